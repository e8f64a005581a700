// A drop-file launch before the machine is wired: the command line, the
// caller's line, the records made in the state folder and the view that shows
// them, and the faults that stop the door before it starts.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/launch.h"
#include "records/config_record.h"
#include "records/door_record.h"
#include "records/node_record.h"
#include "support/temp_dir.h"

namespace {

using bridge::Launch;
using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// The minutes stay at 30, which the tests read back as 1800 seconds, and the node is the eleventh
// and last line. A test that needs another time replaces it in the text.
std::string Door32(const std::string& comm, const std::string& handle, const std::string& node = "3") {
  return comm + "\n" + handle + "\n38400\nSome BBS\n17\nRosalind Quay\nNight Owl\n50\n30\n1\n" + node + "\n";
}

bool Has(const std::vector<std::string>& env, const std::string& entry) {
  return std::find(env.begin(), env.end(), entry) != env.end();
}

template <class Record>
Record RecordAt(const std::string& path) {
  Record r;
  std::string bytes = ReadFile(path);
  // A file of the wrong size is reported, but the test goes on. The copy is bounded by the shorter
  // of the two, so a short file leaves the record's tail as constructed and a long one cannot run
  // past its end.
  EXPECT_EQ(bytes.size(), r.bytes.size()) << path;
  std::copy_n(bytes.begin(), std::min(bytes.size(), r.bytes.size()), r.bytes.begin());
  return r;
}

// The door's folder, with a drop file in it, and a connection handed over
// as descriptor 41 as a BBS would.
class LaunchTest : public testing::Test {
 protected:
  void SetUp() override {
    // A connected pair: one end is moved to 41 for the launch to find, the other is held open as
    // the BBS's side until TearDown, so the checks meet a real, connected socket.
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // dup2 closes whatever was open at 41, and the copy does not carry the close-on-exec flag,
    // like a descriptor inherited from a BBS.
    ASSERT_EQ(::dup2(sv[0], kFd), kFd);
    ::close(sv[0]);
    bbs_end_ = sv[1];
  }
  void TearDown() override {
    ::close(kFd);
    ::close(bbs_end_);
  }
  // Each call rewrites door32.sys but leaves the state folder and pelorind.ini alone, so a second
  // Run in one test sees what the first one made. The extra words follow the --dropfile pair, and
  // PATH is added to show that an unrelated entry survives.
  Launch Run(const std::string& drop, std::vector<std::string> extra = {}, std::vector<std::string> env = {}) {
    WriteFile(door / "door32.sys", drop);
    std::vector<std::string> args{"--dropfile", door / "door32.sys"};
    args.insert(args.end(), extra.begin(), extra.end());
    env.push_back("PATH=/usr/bin");
    return bridge::PrepareLaunch(args, env, door.path());
  }

  static constexpr int kFd = 41;
  TempDir door;
  int bbs_end_ = -1;
};

TEST_F(LaunchTest, ASocketLaunchMakesTheRecordsAndTheLine) {
  const std::string drop = Door32("2", std::to_string(kFd));
  std::filesystem::create_directories(door / "state");
  // Written before the launch so that the later check can tell a file left alone from one that was
  // zeroed or replaced.
  WriteFile(door / "state/NODE.2", "another copy's own");
  Launch l = Run(drop);
  ASSERT_EQ(l.exit_code, 0) << l.error;
  ASSERT_EQ(l.failure, "");
  EXPECT_TRUE(l.bridged);
  // The node from the drop file takes the place of the --dropfile words as the door's one
  // argument.
  EXPECT_EQ(l.args, std::vector<std::string>{"3"});
  EXPECT_TRUE(Has(l.env, "DOORPC_COM1=fd 41"));
  EXPECT_TRUE(Has(l.env, "SYSTEM=Z:\\"));
  EXPECT_TRUE(Has(l.env, "DOORPC_CONSOLE=headless")) << "nobody sits at a BBS's door";
  EXPECT_TRUE(Has(l.env, "PATH=/usr/bin"));
  EXPECT_EQ(l.drive, 'Z');
  auto config = RecordAt<records::ConfigRecord>(door / "state/CONFIG.3");
  EXPECT_EQ(config.NodeFilesDir().str(), "Z:");
  EXPECT_EQ(config.CaptureDir().str(), "Z:");
  EXPECT_EQ(config.ComPort(), 1);
  EXPECT_EQ(config.NodeCount(), 8);
  EXPECT_EQ(config.StatusFore(), 14);
  auto d = RecordAt<records::DoorRecord>(door / "state/VHDOOR.3");
  EXPECT_EQ(d.Handle().str(), "Night Owl");
  EXPECT_EQ(d.TimeLeftSecs(), 1800);
  EXPECT_EQ(d.Emulation().str(), "ANS");
  EXPECT_EQ(d.SecLevel(), 50);
  EXPECT_EQ(d.Baud(), 38400);
  EXPECT_TRUE(d.StatusBarOn());
  EXPECT_FALSE(d.LocalSession());
  EXPECT_EQ(ReadFile(door / "door32.sys"), drop) << "the BBS's file is never written";
  EXPECT_EQ(l.node_file, door / "state/NODE.3");
  // The other nodes of the table that no copy of the door has run are free;
  // what another copy published stays, and the caller's own is the kit's.
  EXPECT_EQ(ReadFile(door / "state/NODE.1"), std::string(records::NodeRecord::kSize, '\0'));
  EXPECT_EQ(ReadFile(door / "state/NODE.8"), std::string(records::NodeRecord::kSize, '\0'));
  EXPECT_FALSE(Exists(door / "state/NODE.9"));
  EXPECT_EQ(ReadFile(door / "state/NODE.2"), "another copy's own");
  EXPECT_FALSE(Exists(door / "state/NODE.3"));
  // The view: the records from the state folder, the nodes from theirs.
  EXPECT_EQ(l.view->FolderFor("CONFIG.3"), door / "state");
  EXPECT_EQ(l.view->FolderFor("Node.7"), door / "state");
}

TEST_F(LaunchTest, TheSettingsFileChoosesTheFoldersAndTheRest) {
  // These two folders are made first because a node_folder that does not exist is a fault.
  // run/state is not made here: the launch creates it, and takes the relative paths from the
  // door's folder.
  std::filesystem::create_directories(door / "nodes");
  std::filesystem::create_directories(door / "cap");
  WriteFile(door / "pelorind.ini",
            "state_folder = run/state\nnode_folder = nodes\ncapture_folder = " + door / "cap" +
                "\nnode_count = 2\nstatus_bar = off\nstatus_background = red\nlocal_colour = off\nmacro11 = bye\\r\\n\n");
  // The sysop maps Z: and Y: for something else: the view takes X:.
  Launch l = Run(Door32("0", "-1", "5"), {},
                 {"DOORPC_DRIVE_Z=/tmp", "DOORPC_DRIVE_y=/tmp"});
  ASSERT_EQ(l.failure, "");
  // The lower-case DOORPC_DRIVE_y counts as taken too, so the choice passes Z and Y and falls on
  // X.
  EXPECT_EQ(l.drive, 'X');
  EXPECT_TRUE(Has(l.env, "SYSTEM=X:\\"));
  EXPECT_TRUE(std::none_of(l.env.begin(), l.env.end(), [](auto& e) { return e.rfind("DOORPC_COM1=", 0) == 0; }))
      << "a local session has no line";
  auto config = RecordAt<records::ConfigRecord>(door / "run/state/CONFIG.5");
  EXPECT_EQ(config.NodeCount(), 2) << "the sysop's count, even below the caller's node";
  EXPECT_EQ(config.StatusBack(), 4);
  EXPECT_EQ(config.LocalNoColor(), 1);
  // The settings count macros from 1 and the record from 0, so macro11 is index 10. The \r and \n
  // spelled out in the file become the control characters.
  EXPECT_EQ(config.SysopMacro(10).str(), "bye\r\n");
  auto d = RecordAt<records::DoorRecord>(door / "run/state/VHDOOR.5");
  EXPECT_TRUE(d.LocalSession());
  EXPECT_FALSE(d.StatusBarOn());
  EXPECT_EQ(l.view->FolderFor("VHDOOR.5"), door / "run/state");
  EXPECT_EQ(l.view->FolderFor("NODE.1"), door / "nodes");
  EXPECT_EQ(l.view->FolderFor("vhcap5.cap"), door / "cap");
  EXPECT_EQ(l.node_file, door / "nodes/NODE.5");
  EXPECT_FALSE(Exists(door / "nodes/NODE.1")) << "the sysop's node folder is read as it is";
}

TEST_F(LaunchTest, TheSysopsLineWinsOverTheDropFiles) {
  // The drop file names a descriptor nobody opened: with --line it is not
  // looked at, and DOORPC_COM1 gives way to --line.
  Launch l = Run(Door32("2", "77"), {"--line", "connect 127.0.0.1:4000"}, {"DOORPC_COM1=stdio"});
  ASSERT_EQ(l.failure, "");
  EXPECT_TRUE(Has(l.env, "DOORPC_COM1=connect 127.0.0.1:4000"));
  // The drop file says local (comm type 0, handle -1), but the line given in the environment is
  // used, and the door record then no longer calls the session local.
  Launch env = Run(Door32("0", "-1"), {}, {"DOORPC_COM1=stdio"});
  EXPECT_TRUE(Has(env.env, "DOORPC_COM1=stdio"));
  EXPECT_FALSE(RecordAt<records::DoorRecord>(door / "state/VHDOOR.3").LocalSession());
}

TEST_F(LaunchTest, DescriptorsAreCheckedBeforeTheyAreTrusted) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  int file = ::open((door / "a-file").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  // Each row pairs a comm type with a descriptor that does not suit it: 77 is not opened here,
  // type 0 with a handle needs a socket and gets a pipe, type 2 gets a plain file, and type 1 gets
  // the socket at 41.
  struct Case {
    std::string drop;
    const char* says;
  } cases[] = {
      {Door32("2", "77"), "line 2: descriptor 77 is not open"},
      {Door32("0", std::to_string(pipe_fds[0])), "is not a socket"},
      {Door32("2", std::to_string(file)), "is a file, not the caller's connection"},
      {Door32("1", std::to_string(kFd)), "is not a serial device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    // Cleared before each launch so that the check for VHDOOR.3 speaks for this row alone.
    std::filesystem::remove_all(door / "state");
    Launch l = Run(c.drop);
    EXPECT_EQ(l.exit_code, 0) << "a start-up failure, not a malformed setting";
    EXPECT_NE(l.failure.find(c.says), std::string::npos) << l.failure;
    EXPECT_NE(l.failure.find(door / "door32.sys"), std::string::npos) << "names the file";
    EXPECT_EQ(l.failure[0], '\xFE');
    EXPECT_FALSE(Exists(door / "state/VHDOOR.3")) << "nothing is made for a door that does not start";
    EXPECT_TRUE(std::none_of(l.env.begin(), l.env.end(), [](auto& e) { return e.rfind("DOORPC_COM1=", 0) == 0; }));
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ::close(file);
}

TEST_F(LaunchTest, AFaultNamesTheFileAndTheLineAndReachesAKnownCaller) {
  std::string drop = Door32("2", std::to_string(kFd));
  drop.replace(drop.find("\n30\n"), 4, "\nsoon\n");
  Launch l = Run(drop);
  EXPECT_NE(l.failure.find("Drop file " + door / "door32.sys" + ", line 9: 'soon' is not a number"),
            std::string::npos)
      << l.failure;
  EXPECT_TRUE(Has(l.env, "DOORPC_COM1=fd 41")) << "the lines before the fault placed the caller";
  // A settings fault names the settings file, the line and the key.
  WriteFile(door / "pelorind.ini", "; mine\nnode_count = 300\n");
  // Here the drop file parses and the settings do not, so both the node and the caller's line are
  // known when the launch fails.
  Launch s = Run(Door32("2", std::to_string(kFd)));
  EXPECT_NE(s.failure.find("Settings " + door / "pelorind.ini" + " line 2, key node_count: 300 is not 1 to 255"),
            std::string::npos)
      << s.failure;
  EXPECT_TRUE(Has(s.env, "DOORPC_COM1=fd 41"));
  EXPECT_EQ(s.args, std::vector<std::string>{"3"}) << "the log names the node the drop file gave";
  EXPECT_TRUE(l.args.empty()) << "a drop file that did not parse gave none";
  WriteFile(door / "pelorind.ini", "\n\nnode_folder = /no/such/folder\n");
  Launch f = Run(Door32("2", std::to_string(kFd)));
  EXPECT_NE(f.failure.find("line 3, key node_folder: no such folder: /no/such/folder"), std::string::npos)
      << f.failure;
}

TEST_F(LaunchTest, TheDropFileMustBeARegularFileItCanRead) {
  std::vector<std::string> env{"PATH=/usr/bin"};
  Launch missing = bridge::PrepareLaunch({"--dropfile", door / "none.sys"}, env, door.path());
  EXPECT_NE(missing.failure.find("none.sys: cannot be read: No such file or directory"), std::string::npos)
      << missing.failure;
  // Opening a FIFO to read normally waits for a writer, and none comes here; the launch has to
  // refuse it by its type, not hang on it.
  ASSERT_EQ(::mkfifo((door / "fifo").c_str(), 0600), 0);
  Launch fifo = bridge::PrepareLaunch({"--dropfile=" + door / "fifo"}, env, door.path());
  EXPECT_NE(fifo.failure.find("not a regular file"), std::string::npos) << fifo.failure;
}

TEST_F(LaunchTest, ANodeNumberGivenAsWellMustAgree) {
  const std::string drop = Door32("2", std::to_string(kFd), "12");
  // A $ marks a hexadecimal number, its digits in either case: $0C is 12. The door still gets the
  // decimal 12.
  for (const char* agrees : {"12", "$0C", "$0c"}) {
    Launch l = Run(drop, {agrees});
    EXPECT_EQ(l.exit_code, 0) << agrees << ": " << l.error;
    EXPECT_EQ(l.args, std::vector<std::string>{"12"});
  }
  // A disagreement is a command-line fault: it sets exit code 64 and fills error, whereas the
  // descriptor faults above keep exit code 0 and fill failure.
  for (const char* differs : {"3", "0", "x", "$"}) {
    Launch l = Run(drop, {differs});
    EXPECT_EQ(l.exit_code, 64) << differs;
    EXPECT_NE(l.error.find(std::string("NODE ") + differs), std::string::npos) << l.error;
  }
}

TEST(CommandLineTest, NativeAndDropFileCommandLines) {
  std::string error;
  // Without a drop file's option every word is the start-up's, as ever.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"3"}, {"--helpme"}, {"3", "--x"}, {}}) {
    auto native = bridge::ReadCommandLine(args, error);
    ASSERT_TRUE(native);
    // No options means the words were not judged: even --helpme is left for the start-up to deal
    // with.
    EXPECT_FALSE(native->options);
  }
  auto all = bridge::ReadCommandLine({"--line=fd 5", "7", "--dropfile", "/bbs/door32.sys"}, error);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->dropfile, "/bbs/door32.sys");
  EXPECT_EQ(all->line, "fd 5");
  EXPECT_EQ(all->node, "7");
  auto nodes = bridge::ReadCommandLine({"--dropfile", "/bbs/door32.sys", "--nodes=synchronet:/sbbs"}, error);
  ASSERT_TRUE(nodes) << error;
  EXPECT_EQ(nodes->nodes, "synchronet:/sbbs");
  // A native BBS's command line passes through as it is.
  Launch l = bridge::PrepareLaunch({"3"}, {"SYSTEM=C:\\BBS"}, "/");
  EXPECT_FALSE(l.bridged);
  EXPECT_EQ(l.args, std::vector<std::string>{"3"});
  EXPECT_EQ(l.env, std::vector<std::string>{"SYSTEM=C:\\BBS"});
  struct Bad {
    std::vector<std::string> args;
    const char* says;
  } bad[] = {
      {{"--dropfile"}, "--dropfile needs a value"},
      {{"--dropfile="}, "--dropfile: empty value"},
      {{"--dropfile", "a", "--dropfile", "b"}, "--dropfile given twice"},
      {{"--dropfile", "a", "--drop-file", "b"}, "unknown option --drop-file"},
      {{"--line", "stdio", "3"}, "--line goes with --dropfile"},
      {{"--dropfile", "a", "3", "4"}, "one node number, not two"},
      {{"--nodes", "synchronet:/sbbs", "3"}, "--nodes goes with --dropfile"},
      {{"--dropfile", "a", "--nodes", "renegade:/bbs"}, "--nodes: 'renegade:/bbs' is not synchronet:DIR"},
      {{"--dropfile", "a", "--nodes=enigma:bbs.example"}, "--nodes: enigma: 'bbs.example' is not an http://"},
  };
  for (const Bad& b : bad) {
    // Each line is tried twice: read alone for its message, then through PrepareLaunch, where the
    // refusal must become exit code 64 and not a complaint about the drop file named a.
    EXPECT_FALSE(bridge::ReadCommandLine(b.args, error)) << b.says;
    EXPECT_NE(error.find(b.says), std::string::npos) << error;
    Launch refused = bridge::PrepareLaunch(b.args, {}, "/");
    EXPECT_EQ(refused.exit_code, 64) << b.says;
  }
}

TEST(StateRecordsTest, TheLineEachDropFileImplies) {
  bridge::DropFile d;
  // A default DropFile is a local caller, who has no line. The same d is then changed step by
  // step, so the 9 set for kDescriptor is still there for kSerial.
  EXPECT_EQ(bridge::ImpliedLine(d), "");
  d.caller = bridge::DropFile::Caller::kStdio;
  EXPECT_EQ(bridge::ImpliedLine(d), "stdio");
  d.caller = bridge::DropFile::Caller::kDescriptor;
  d.descriptor = 9;
  EXPECT_EQ(bridge::ImpliedLine(d), "fd 9");
  d.caller = bridge::DropFile::Caller::kSerial;
  EXPECT_EQ(bridge::ImpliedLine(d), "tty /proc/self/fd/9");
  bridge::DoorSettings s;
  // Without a setting the count is the larger of 8 and the caller's node: 3 gives 8 and 40 gives
  // 40. A node_count that is set is used as it stands, so 4 stays 4 even for node 40.
  EXPECT_EQ(bridge::NodeCount(s, 3), 8);
  EXPECT_EQ(bridge::NodeCount(s, 40), 40) << "the caller's own node is in the table";
  s.node_count = 4;
  EXPECT_EQ(bridge::NodeCount(s, 40), 4);
}

TEST_F(LaunchTest, TheEndFreesTheNode) {
  Launch l = Run(Door32("2", std::to_string(kFd)));
  ASSERT_EQ(l.failure, "");
  // The test writes a busy record where a running door would, so the zeros found afterwards come
  // from EndLaunch. The file is kept at full record size, not removed.
  records::NodeRecord busy;
  busy.SetHandle("Night Owl");
  busy.SetAction(33);
  WriteFile(l.node_file, std::string(busy.bytes.begin(), busy.bytes.end()));
  bridge::EndLaunch(l);
  EXPECT_EQ(ReadFile(l.node_file), std::string(records::NodeRecord::kSize, '\0'));
}

}  // namespace
