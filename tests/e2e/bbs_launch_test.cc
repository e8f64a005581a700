// The door started as each BBS of today starts it, from the facts of how they
// do: Synchronet's Socket I/O and Standard I/O, Mystic, ENiGMA's standard I/O
// and socket modes, WWIV, and DOOR.SYS as Synchronet and ENiGMA write it.
// Each launch is run twice: a caller's key ends it, then the BBS's hang-up.
// Every run checks the caller's screen (libvterm), the sysop's status bar,
// the exit code, how soon a hang-up ends it, the terminal's modes, and that
// no file of the BBS changed.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/bbs_standin.h"
#include "records/door_record.h"
#include "support/loopback.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tmux_pane.h"
#include "tools/bbs_builder.h"

namespace {

using testing_support::Now;

enum class Bbs {
  kSynchronetSocket,
  kSynchronetStdio,
  kMystic,
  kEnigmaStdio,
  kEnigmaSocket,
  kWwiv,
  kSynchronetDoorSys,
  kEnigmaDoorSys,
};

struct Case {
  const char* name;
  Bbs bbs;
  bool hang_up;  // else the caller's key ends it
};

std::string Name(const testing::TestParamInfo<Case>& info) {
  return std::string(info.param.name) + (info.param.hang_up ? "_HangUp" : "_Key");
}

bool Contains(const std::vector<std::string>& rows, const std::string& text) {
  for (const std::string& r : rows)
    if (r.find(text) != std::string::npos) return true;
  return false;
}

std::string Rows(const std::vector<std::string>& rows) {
  std::string s;
  for (const std::string& r : rows) s += r + "\n";
  return s;
}

class BbsLaunchTest : public testing::TestWithParam<Case> {};

TEST_P(BbsLaunchTest, RunsAsTheBbsStartsItAndEndsInOrder) {
  const Case& c = GetParam();
  e2e::DropFileBbs bbs;
  testing_support::TempDir sockets;
  const std::string control = sockets / "node3.sock";
  e2e::DoorLaunch how;
  how.cwd = bbs.DoorDir();
  how.env = {{"DOORPC_LOG", bbs.LogPath()}, {"DOORPC_CONSOLE", "control " + control}};
  int bbs_end = -1, door_end = -1, listener = -1, port = 0;
  std::string drop;
  std::int32_t minutes_as_seconds = 30 * 60;
  std::string handle = "Night Owl";
  switch (c.bbs) {
    case Bbs::kSynchronetSocket:
      // A loopback pair, the door's end as descriptor 5, nothing else open.
      ASSERT_TRUE(e2e::LoopbackPair(bbs_end, door_end));
      drop = bbs.WriteDropFile("door32.sys", e2e::Door32Sys("2", "5"));
      how.socket_fd = door_end;
      how.as_fd = 5;
      break;
    case Bbs::kWwiv:
      // Comm type 0 with the socket, and 60 times the minutes on line 9.
      ASSERT_TRUE(e2e::LoopbackPair(bbs_end, door_end));
      drop = bbs.WriteDropFile("door32.sys", e2e::Door32Sys("0", "9", "\r\n", "1800"));
      how.socket_fd = door_end;
      how.as_fd = 9;
      break;
    case Bbs::kSynchronetStdio:
      drop = bbs.WriteDropFile("door32.sys", e2e::Door32Sys("0", "-1"));
      how.pty = true;
      how.args = {"--line", "stdio"};
      break;
    case Bbs::kMystic:
      drop = bbs.WriteDropFile("DOOR32.SYS", e2e::Door32Sys("2", "0"));
      how.pty = true;
      how.rows = 25;
      how.through_shell = true;
      break;
    case Bbs::kEnigmaStdio:
      drop = bbs.WriteDropFile("DOOR32.SYS", e2e::Door32Sys("2", "-1", "\r\n", "546"));
      minutes_as_seconds = 546 * 60;
      how.pty = true;
      how.rows = 25;
      break;
    case Bbs::kEnigmaSocket:
      // ENiGMA listens on a loopback port; the door, on its terminal all the
      // same, connects to it.
      listener = testing_support::ListenLoopback(port);
      ASSERT_GE(listener, 0);
      drop = bbs.WriteDropFile("DOOR32.SYS", e2e::Door32Sys("2", "-1", "\r\n", "546"));
      minutes_as_seconds = 546 * 60;
      how.pty = true;
      how.rows = 25;
      how.args = {"--line=connect 127.0.0.1:" + std::to_string(port)};
      break;
    case Bbs::kSynchronetDoorSys:
      drop = bbs.WriteDropFile("DOOR.SYS", e2e::SynchronetDoorSys());
      minutes_as_seconds = 15360;
      handle = "Rosalind Quay";  // the 31-line form has no alias: the full name
      how.pty = true;
      break;
    case Bbs::kEnigmaDoorSys:
      drop = bbs.WriteDropFile("door.sys", e2e::EnigmaDoorSys());
      minutes_as_seconds = 15360;
      how.pty = true;
      how.rows = 25;
      break;
  }
  how.args.insert(how.args.begin(), {"--dropfile", drop});
  e2e::RunningDoor door(how);
  if (door_end >= 0) ::close(door_end);
  if (bbs_end >= 0) door.SetLine(bbs_end);
  if (listener >= 0) {
    int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    ASSERT_GE(conn, 0);
    door.SetLine(conn);
  }

  // The caller's screen: the table, with the drop file's user on node 3.
  ASSERT_TRUE(door.ReadUntil("velkamor/tind")) << bbs.Log() << door.received();
  std::vector<std::string> screen = door.Screen(how.rows);
  EXPECT_TRUE(Contains(screen, " Nd. Handle          . Location")) << Rows(screen);
  EXPECT_TRUE(Contains(screen, "|03| " + (handle + "                ").substr(0, 16) + "|")) << Rows(screen);
  EXPECT_TRUE(Contains(screen, "|02| Waiting for call| -                 | Waiting for caller")) << Rows(screen);
  // The sysop's screen: the status bar with the drop file's user.
  std::vector<std::string> sysop = e2e::SysopScreen(control);
  ASSERT_FALSE(sysop.empty()) << bbs.Log();
  EXPECT_EQ(sysop[0].rfind(handle, 0), 0u) << Rows(sysop);
  EXPECT_NE(sysop[0].find("SecLvl:[50 ]"), std::string::npos) << Rows(sysop);

  std::optional<int> code;
  double took = 0;
  if (!c.hang_up) {
    ASSERT_TRUE(door.Send("x"));
    code = door.WaitExit();
  } else {
    double start = Now();
    switch (c.bbs) {
      case Bbs::kSynchronetSocket:
      case Bbs::kWwiv:
        door.CloseLine();  // no signal: the door reads the end of its socket
        break;
      case Bbs::kEnigmaSocket:
        door.CloseLine();
        ::usleep(3000);
        door.Signal(SIGHUP);
        break;
      default:
        door.Signal(SIGHUP);
        break;
    }
    code = door.WaitExit(5);
    took = Now() - start;
    // Synchronet's Standard I/O goes on to SIGTERM and SIGKILL; a door that
    // needed them would have failed already.
    if (!code) {
      door.Signal(SIGTERM);
      code = door.WaitExit(5);
    }
  }
  ASSERT_TRUE(code) << "the door did not end\n" << bbs.Log();
  // Mystic's shell goes with the hang-up; the door's own end is in its log.
  if (!(how.through_shell && c.hang_up && *code == 128 + SIGHUP)) {
    EXPECT_EQ(*code, 0) << bbs.Log();
  }
  std::string which;
  EXPECT_TRUE(bbs.BbsFilesUnchanged(&which)) << which;
  if (how.pty) {
    EXPECT_EQ(door.PtyModes(), door.ModesAtStart()) << "the terminal's modes are given back";
  }
  const std::string log = bbs.Log();
  auto written = bbs::ReadImage<records::DoorRecord>(bbs.StateFile("VHDOOR.3"));
  if (c.hang_up) {
    EXPECT_LT(took, 1.0) << "the hang-up ended the door in " << took << " s\n" << bbs.Log();
    EXPECT_NE(log.find("exit 0: carrier lost"), std::string::npos) << log;
    EXPECT_TRUE(written.CarrierLost()) << "the record went back to the state folder";
    EXPECT_LE(written.TimeLeftSecs(), minutes_as_seconds);
    EXPECT_GT(written.TimeLeftSecs(), minutes_as_seconds - 60);
  } else {
    EXPECT_NE(log.find("exit 0: the caller pressed a key"), std::string::npos) << log;
    EXPECT_EQ(written.TimeLeftSecs(), minutes_as_seconds) << "a key leaves the record as it was made";
  }
  // The node is free again for the next caller's table.
  EXPECT_EQ(testing_support::ReadFile(bbs.StateFile("NODE.3")), std::string(106, '\0'));
  EXPECT_EQ(log.find("Runtime error"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    EachBbs, BbsLaunchTest,
    testing::ValuesIn(std::vector<Case>{
        {"SynchronetSocketIo", Bbs::kSynchronetSocket, false}, {"SynchronetSocketIo", Bbs::kSynchronetSocket, true},
        {"SynchronetStandardIo", Bbs::kSynchronetStdio, false}, {"SynchronetStandardIo", Bbs::kSynchronetStdio, true},
        {"Mystic", Bbs::kMystic, false},                       {"Mystic", Bbs::kMystic, true},
        {"EnigmaStdio", Bbs::kEnigmaStdio, false},             {"EnigmaStdio", Bbs::kEnigmaStdio, true},
        {"EnigmaSocket", Bbs::kEnigmaSocket, false},           {"EnigmaSocket", Bbs::kEnigmaSocket, true},
        {"Wwiv", Bbs::kWwiv, false},                           {"Wwiv", Bbs::kWwiv, true},
        {"SynchronetDoorSys", Bbs::kSynchronetDoorSys, false}, {"SynchronetDoorSys", Bbs::kSynchronetDoorSys, true},
        {"EnigmaDoorSys", Bbs::kEnigmaDoorSys, false},         {"EnigmaDoorSys", Bbs::kEnigmaDoorSys, true},
    }),
    Name);

struct BadDrop {
  const char* name;
  std::string bytes;
  const char* says;       // after "Drop file PATH"
  bool caller_told;       // the lines before the fault placed the caller
};

// Each bad drop file, in a Synchronet Socket I/O launch: its one message,
// to the caller when the file placed the caller, on the sysop's screen and
// in the log; exit 0; nothing made, nothing else sent.
TEST(BadDropFileTest, EachGivesItsMessageAndNothingElse) {
  std::string cut = e2e::Door32Sys("2", "5");
  cut = cut.substr(0, cut.find("\n30\n") + 1);  // eight lines
  std::string minutes = e2e::Door32Sys("2", "5");
  minutes.replace(minutes.find("\n30\n"), 4, "\nsoon\n");
  const std::vector<BadDrop> cases = {
      {"empty", "", ", line 1: the file is empty", false},
      {"cut short", cut, ", line 9: missing (the minutes left): the DOOR32.SYS ends after line 8", true},
      {"not a number", minutes, ", line 9: 'soon' is not a number (the minutes left)", true},
      {"descriptor not open", e2e::Door32Sys("2", "7"), ", line 2: descriptor 7 is not open", false},
      {"binary", std::string("2\n5\n\x7F" "ELF\x02\x01\x01\0\0\0", 14), ", line 3: not text (a byte 02h)", false},
      {"huge", std::string(100000, '2') + "\n", ": larger than 64 KiB: not a drop file", false},
  };
  for (const BadDrop& b : cases) {
    SCOPED_TRACE(b.name);
    e2e::DropFileBbs bbs;
    testing_support::TempDir sockets;
    const std::string control = sockets / "node3.sock";
    int bbs_end = -1, door_end = -1;
    ASSERT_TRUE(e2e::LoopbackPair(bbs_end, door_end));
    const std::string drop = bbs.WriteDropFile("door32.sys", b.bytes);
    e2e::DoorLaunch how;
    how.cwd = bbs.DoorDir();
    how.env = {{"DOORPC_LOG", bbs.LogPath()}, {"DOORPC_CONSOLE", "control " + control + " wait"}};
    how.args = {"--dropfile", drop};
    how.socket_fd = door_end;
    how.as_fd = 5;
    e2e::RunningDoor door(how);
    ::close(door_end);
    door.SetLine(bbs_end);
    const std::string message = "\xFE Drop file " + drop + b.says;
    std::vector<std::string> sysop = e2e::SysopFinalScreen(control);
    EXPECT_TRUE(Contains(sysop, "Drop file " + drop)) << Rows(sysop);
    std::optional<int> code = door.WaitExit();
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0);
    // Read to the end of the line: the door has closed its end.
    door.ReadUntil("\x01never\x01", 2);
    EXPECT_EQ(door.received(), b.caller_told ? message + "\r\n" : "");
    const std::string log = bbs.Log();
    EXPECT_NE(log.find(message.substr(2)), std::string::npos) << log;
    EXPECT_NE(log.find("exit 0: start-up failed: "), std::string::npos) << log;
    EXPECT_FALSE(testing_support::Exists(bbs.StateFile("VHDOOR.3"))) << "nothing is made for it";
    std::string which;
    EXPECT_TRUE(bbs.BbsFilesUnchanged(&which)) << which;
  }
}

// A signal that kills the door without its orderly end (here SIGQUIT, as a
// crash would) still gives the BBS's terminal its modes back.
TEST(TerminalModesTest, AKillingSignalGivesTheTerminalBack) {
  struct rlimit no_core {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  e2e::DropFileBbs bbs;
  e2e::DoorLaunch how;
  how.cwd = bbs.DoorDir();
  how.env = {{"DOORPC_LOG", bbs.LogPath()}};
  how.pty = true;
  how.args = {"--dropfile", bbs.WriteDropFile("door32.sys", e2e::Door32Sys("0", "-1")), "--line", "stdio"};
  e2e::RunningDoor door(how);
  ASSERT_TRUE(door.ReadUntil("velkamor/tind")) << bbs.Log();
  EXPECT_NE(door.PtyModes(), door.ModesAtStart()) << "raw while the door runs";
  ASSERT_EQ(::kill(door.pid(), SIGQUIT), 0);
  EXPECT_EQ(door.WaitExit(), 128 + SIGQUIT);
  EXPECT_EQ(door.PtyModes(), door.ModesAtStart());
}

// A command line the door cannot take is refused before anything starts,
// with 64, on stderr and in the log, as a malformed setting is.
TEST(DropFileCommandLineTest, AMalformedLineOrAnotherNodeIsRefused) {
  e2e::DropFileBbs bbs;
  const std::string drop = bbs.WriteDropFile("door32.sys", e2e::Door32Sys("0", "-1"));
  const std::vector<std::string> env{"DOORPC_LOG=" + bbs.LogPath(), "DOORPC_CONSOLE=headless"};
  // The door runs in the door folder, as a BBS starts it.
  ASSERT_EQ(::chdir(bbs.DoorDir().c_str()), 0);
  struct Refused {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--dropfile", drop, "--line", "dial 555-0100"}, "--line: unknown line kind 'dial'"},
      {{"--dropfile", drop, "4"}, "NODE 4 is not the drop file's node 3"},
      {{"--line=stdio", "3"}, "--line goes with --dropfile"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> argv{PELORIND_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testing_support::WriteFile(bbs.LogPath(), "");
    testing_support::Result r = testing_support::RunProgram(argv, env);
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    const std::string log = bbs.Log();
    EXPECT_NE(log.find(c.says), std::string::npos) << log;
    EXPECT_EQ(log.find(c.says), log.rfind(c.says)) << "once: " << log;
    EXPECT_FALSE(testing_support::Exists(bbs.StateFile("CONFIG.3"))) << "nothing is made for a refused start";
  }
}

// A real caller: Debian's telnet in an 80x25 tmux pane, through the stand-in
// that answers the call and starts the door as Synchronet's Socket I/O does.
TEST(RealCallerTest, TelnetThroughASynchronetSocketStandIn) {
  if (!testing_support::HaveTmux() || testing_support::RunProgram({"sh", "-c", "command -v telnet"}).status != 0)
    GTEST_SKIP() << "tmux and telnet are needed (scripts/deps.sh)";
  e2e::DropFileBbs bbs;
  const std::string out = bbs.root() + "/standin.out";
  const std::string command = "exec '" STANDIN_BIN "' synchronet-socket --port 0 --utf8 --dir '" + bbs.BbsDir() +
                              "' -- '" PELORIND_BIN "' --dropfile %Ndoor32.sys > '" + out + "'";
  pid_t standin = testing_support::StartProgram({"/bin/sh", "-c", command},
                                                {"PATH=/usr/bin:/bin", "DOORPC_LOG=" + bbs.LogPath()}, bbs.DoorDir());
  ASSERT_GT(standin, 0);
  int port = 0;
  const std::string waiting = "waiting for a caller on 127.0.0.1:";
  for (double until = Now() + 10; port == 0 && Now() < until; ::usleep(10000)) {
    std::string said = testing_support::Exists(out) ? testing_support::ReadFile(out) : "";
    if (auto at = said.find(waiting); at != std::string::npos && said.find('\n', at) != std::string::npos)
      port = std::atoi(said.c_str() + at + waiting.size());
  }
  ASSERT_GT(port, 0);
  testing_support::Pane pane(80, 25, "tmux-256color");
  ASSERT_TRUE(pane.started());
  pane.Line("telnet 127.0.0.1 " + std::to_string(port));
  ASSERT_TRUE(pane.WaitForText("velkamor/tind")) << bbs.Log();
  std::vector<std::string> screen = pane.Screen();
  EXPECT_TRUE(Contains(screen, "|01| Night Owl       |")) << Rows(screen);
  EXPECT_TRUE(Contains(screen, "|02| Waiting for call|")) << Rows(screen);
  pane.Literal("q");
  EXPECT_TRUE(pane.WaitForText("Back at the stand-in BBS: the door ended with exit code 0.")) << Rows(pane.Screen());
  int status = 0;
  ::waitpid(standin, &status, 0);
  EXPECT_NE(bbs.Log().find("exit 0: the caller pressed a key"), std::string::npos) << bbs.Log();
}

// The stand-in is run by hand as the manual shows: its command line follows
// the conventions of every program of the build.
struct StandinMistake {
  const char* kind;    // nullptr: no word at all
  const char* option;  // nullptr: none
  const char* said;
};
const StandinMistake kStandinMistakes[] = {
    {nullptr, nullptr, "no kind"},
    {"pcboard", nullptr, "unknown kind 'pcboard'"},
    {"mystic", "--bogus", "unknown option '--bogus'"},
    {"mystic", nullptr, "no command after --"},
};

TEST(StandinCommandLineTest, HelpVersionAndMistakes) {
  for (const char* word : {"--help", "-h"}) {
    auto help = testing_support::RunProgram({STANDIN_BIN, word});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: bbs-standin ", 0), 0u) << help.out;
  }
  EXPECT_EQ(testing_support::RunProgram({STANDIN_BIN, "--version"}).out, "bbs-standin (pelorind) 1.2\n");
  for (const StandinMistake& m : kStandinMistakes) {
    std::vector<std::string> argv{STANDIN_BIN};
    if (m.kind) argv.push_back(m.kind);
    if (m.option) argv.insert(argv.end(), {m.option, "--", "true"});
    auto r = testing_support::RunProgram(argv);
    EXPECT_EQ(r.status, 64) << m.said;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("bbs-standin: ") + m.said + "\nTry 'bbs-standin --help' for more information.\n");
  }
}

}  // namespace
