// Synchronet's node store: each node.dab record, with its user's name.dat
// record and user.tab line, as the row the table shows; then the store read
// from its files as Synchronet's own programs write and lock them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bridge/store_words.h"
#include "bridge/synchronet_store.h"
#include "support/temp_dir.h"
#include "tools/store_builder.h"

namespace {

using namespace testing_support;
using namespace bbs;
namespace sbbs = bridge::synchronet;

// Built at the first call and shared by the tests, which get it as const; a test that changes
// words makes its own.
const bridge::Words& DefaultWords() {
  static const bridge::Words w(sbbs::DefaultWords());
  return w;
}

// The row as plain strings, copied out so that it can outlive the record it came from.
struct Shown {
  std::string handle, location, text;
  int hidden = 0;
};

// Checks the action number on the way, so the tests that use it need compare only the texts.
Shown Show(const records::NodeRecord& r) {
  EXPECT_EQ(r.Action(), 33);
  return {r.Handle().str(), r.Location().str(), r.ActionText().str(), r.Hidden()};
}

struct RowCase {
  const char* name;
  SbbsNode node;
  std::string want_handle, want_location, want_text;
  int want_hidden = 0;
  // The user's records as the files hold them.
  std::string alias = "Night Owl";
  // Hands over no name record at all, as when the user number lies beyond the file.
  bool name_past_end = false;
  unsigned line_user = 0;  // user.tab line's own number; 0: the node's user
  std::string ext = {};    // node.exb's text
};

// The joining of a node with its user, checked on bytes in memory, without files or locks.
TEST(SynchronetRows, EachNodeRecordAsItsRow) {
  const std::uint16_t anon = sbbs::misc::kAnonymous, ext = sbbs::misc::kExtText;
  // A node's numbers are its status, action, user, connection and flags. Status 3 takes its text
  // from the action, the others from the status itself. Connections from the top of the 16-bit
  // range are protocols (0xFFFF Telnet, 0xFFFE RLogin, 0xFFFD SSH, 0xFFFC Raw), 0 is local and
  // 28800 is shown as a speed. A connection is shown only if it fits: "Main menu 28800" is 15
  // characters and stays, "Main menu Telnet" is 16 and loses it.
  const std::vector<RowCase> cases = {
      {"waiting for a call", {0, 0, 0}, "", "", "Awaiting call"},
      {"quiet: in use, listed as waiting", {4, 1, 7}, "", "", "Awaiting call"},
      {"offline", {5}, "", "", "Offline"},
      {"networking", {6}, "", "", "Networking"},
      {"event waiting", {7}, "", "", "Event waiting"},
      {"event running", {8}, "", "", "Event running"},
      {"event limbo", {9}, "", "", "Event limbo"},
      {"logging out", {10}, "", "", "Logging out"},
      {"status past the table", {11, 0, 7}, "", "", "Unknown"},
      {"status invalid", {0xFF, 0, 7}, "", "", "Unknown"},
      {"logging on, no user yet", {1, 0, 0, 0xFFFD}, "", "", "Logging on SSH"},
      {"logging on as a user", {1, 0, 7}, "Night Owl", "Harbour Town", "Logging on"},
      {"new user", {2, 0, 0, 0xFFFD}, "", "", "New user SSH"},
      {"in use at the main menu over SSH", {3, 0, 7, 0xFFFD}, "Night Owl", "Harbour Town", "Main menu SSH"},
      {"paging over telnet", {3, 23, 7}, "Night Owl", "Harbour Town", "Paging Telnet"},
      {"RLogin", {3, 23, 7, 0xFFFE}, "Night Owl", "Harbour Town", "Paging RLogin"},
      {"local", {3, 11, 7, 0}, "Night Owl", "Harbour Town", "Downloading"},
      {"a speed", {3, 0, 7, 28800}, "Night Owl", "Harbour Town", "Main menu 28800"},
      {"raw and SFTP", {3, 9, 7, 0xFFFC}, "Night Owl", "Harbour Town", "Defaults Raw"},
      {"no room for the connection", {3, 1, 7, 0xFFFB}, "Night Owl", "Harbour Town", "Reading msgs"},
      {"the last action", {3, 25, 7}, "Night Owl", "Harbour Town", "Custom Telnet"},
      {"an action past the table", {3, 26, 7}, "Night Owl", "Harbour Town", "Unknown Telnet"},
      {"extended text", {3, 8, 7, 0xFFFF, ext}, "Night Owl", "Harbour Town", "Playing LORD", 0, "Night Owl", false, 0,
       "Playing LORD"},
      {"extended text flag without text", {3, 8, 7, 0xFFFF, ext}, "Night Owl", "Harbour Town", "External prog", 0,
       "Night Owl", false, 0, ""},
      {"text without the flag", {3, 8, 7, 0xFFFF, 0}, "Night Owl", "Harbour Town", "External prog", 0, "Night Owl",
       false, 0, "Playing LORD"},
      {"anonymous", {3, 0, 7, 0xFFFF, anon}, "Night Owl", "Harbour Town", "Main menu", 1},
      {"user 0 in use", {3, 0, 0}, "Unknown user", "", "Main menu"},
      {"user past the end of name.dat", {3, 0, 7}, "Unknown user", "", "Main menu", 0, "Night Owl", true},
      {"deleted user", {3, 0, 7}, "Unknown user", "", "Main menu", 0, ""},
      {"another user's user.tab line", {3, 0, 7}, "Night Owl", "", "Main menu", 0, "Night Owl", false, 8},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    Filler f;
    Bytes node = SbbsNodeBytes(c.node, f);
    Bytes name = c.name_past_end ? Bytes() : SbbsNameRecord(c.alias);
    // The line names its user. When that isn't the node's user the location must stay empty, so
    // that nobody is shown with another caller's town.
    Bytes line = SbbsUserLine(c.line_user ? c.line_user : c.node.useron, "Harbour Town", f);
    Bytes ext_record = SbbsExtRecord(c.ext, f);
    // Four pieces in a fixed order: node record, extended text, name record and user line. An
    // empty one stands for a record that couldn't be read.
    Shown s = Show(sbbs::ShowNode({node, ext_record, name, line}, DefaultWords()));
    EXPECT_EQ(s.handle, c.want_handle);
    EXPECT_EQ(s.location, c.want_location);
    EXPECT_EQ(s.text, c.want_text);
    EXPECT_EQ(s.hidden, c.want_hidden);
  }
}

TEST(SynchronetRows, CutOffRecordsSaySo) {
  Filler f;
  Bytes node = SbbsNodeBytes({3, 0, 7}, f);
  Bytes name = SbbsNameRecord("Night Owl");
  Bytes line = SbbsUserLine(7, "Harbour Town", f);
  // The whole records are shown first, so that each loss below is known to come from the one piece
  // that was damaged.
  Shown whole = Show(sbbs::ShowNode({node, {}, name, line}, DefaultWords()));
  EXPECT_EQ(whole.handle, "Night Owl");
  // A node record one byte short is none; a name record without its CR LF
  // is no name (the file is not laid out as name.dat); a user.tab line cut
  // before field 9 has no location.
  Bytes short_node(node.begin(), node.end() - 1);
  EXPECT_EQ(Show(sbbs::ShowNode({short_node, {}, name, line}, DefaultWords())).text, "No node data");
  Bytes shifted = name;
  shifted[26] = 'x';
  EXPECT_EQ(Show(sbbs::ShowNode({node, {}, shifted, line}, DefaultWords())).handle, "Unknown user");
  // Counted from 0, the 7 is field 0 and h is field 8, so the line ends just where the location
  // would begin.
  std::string cut = "7\ta\tb\tc\td\te\tf\tg\th";
  EXPECT_EQ(Show(sbbs::ShowNode({node, {}, name, Bytes(cut.begin(), cut.end())}, DefaultWords())).location, "");
}

// Words replaced by the sysop must reach the row through the same rules as the built-in ones, the
// joining of action and connection included.
TEST(SynchronetRows, TheSysopsWordsAreShown) {
  bridge::Words w(sbbs::DefaultWords());
  w.Set(0, "At the menu");
  w.Set(bridge::word::kTelnet, "tn");
  // An empty word is a choice too: the row of a waiting node is then blank and doesn't fall back
  // to the default text.
  w.Set(bridge::word::kWaiting, "");
  Filler f;
  Bytes name = SbbsNameRecord("Night Owl");
  Bytes line = SbbsUserLine(7, "Harbour Town", f);
  EXPECT_EQ(Show(sbbs::ShowNode({SbbsNodeBytes({3, 0, 7}, f), {}, name, line}, w)).text, "At the menu tn");
  EXPECT_EQ(Show(sbbs::ShowNode({SbbsNodeBytes({0}, f), {}, name, line}, w)).text, "");
}

// ---- the store's files

class SynchronetStoreTest : public testing::Test {
 protected:
  // Makes the folders but no files, so a test starts with a system that has no nodes or users
  // until it writes them.
  void SetUp() override {
    std::filesystem::create_directories(dir / "ctrl");
    std::filesystem::create_directories(dir / "data/user");
  }
  std::string Path(const std::string& rel) const { return dir / rel; }
  // Users 1..count with aliases "User n" from "Town n".
  void WriteUsers(unsigned count) {
    // Both files are laid out by position: user n is record n - 1 in each, with no gaps. The same
    // number in alias and town lets a test see when the two come from different records.
    std::string names, tab;
    for (unsigned u = 1; u <= count; ++u) {
      names += AsString(SbbsNameRecord("User " + std::to_string(u)));
      tab += AsString(SbbsUserLine(u, "Town " + std::to_string(u), f));
    }
    WriteFile(Path("data/user/name.dat"), names);
    WriteFile(Path("data/user/user.tab"), tab);
  }
  // Replaces the whole file; the first element becomes node 1.
  void WriteNodes(const std::vector<SbbsNode>& nodes) {
    std::string dab;
    for (const SbbsNode& n : nodes) dab += AsString(SbbsNodeBytes(n, f));
    WriteFile(Path("ctrl/node.dab"), dab);
  }
  // Each store made here starts without memory of earlier records, which the lock tests use to
  // compare it with one that has seen them.
  sbbs::Store MakeStore() { return sbbs::Store(dir.path(), bridge::Words(sbbs::DefaultWords())); }

  TempDir dir;
  Filler f;
};

// Another program's lock on a byte range, through a descriptor of its own.
class OtherProgramsLock {
 public:
  // The lock belongs to the open file description and not to the process. An ordinary fcntl lock
  // wouldn't stand in the way of the store, which runs in this same process, and would be lost as
  // soon as the store closed its own descriptor for the file.
  OtherProgramsLock(const std::string& path, short type, off_t start, off_t len) {
    // Open for both, since a write lock needs a descriptor that can write and a read lock one that
    // can read.
    fd_ = ::open(path.c_str(), O_RDWR);
    // Zeroed because this kind of lock requires l_pid to be 0.
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = len;
    EXPECT_EQ(::fcntl(fd_, F_OFD_SETLK, &fl), 0);
  }
  // Closing the only descriptor gives up the lock, so the block a test puts around the object is
  // how long the lock lasts.
  ~OtherProgramsLock() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The count comes from the file's size at each call, without a Refresh. A record is 15 bytes and a
// part of one doesn't count: 15 * 8 + 7 bytes are 8 nodes.
TEST_F(SynchronetStoreTest, CountIsTheFilesRecordsUpTo255) {
  sbbs::Store store = MakeStore();
  EXPECT_EQ(store.NodeCount(), 0) << "no node.dab";
  for (auto [bytes, want] : std::vector<std::pair<std::size_t, int>>{{0, 0}, {14, 0}, {15, 1}, {15 * 8 + 7, 8},
                                                                     {15 * 255, 255}, {15 * 300, 255}}) {
    WriteFile(Path("ctrl/node.dab"), std::string(bytes, '\0'));
    EXPECT_EQ(store.NodeCount(), want) << bytes;
  }
}

// The nodes name their users out of order, so names and towns must find their way back to the
// right node however the store groups its reads. User 401 is one past the last record.
TEST_F(SynchronetStoreTest, UsersNamesAndLocationsFromTheirRecords) {
  WriteUsers(400);
  // Users near each other and far apart, read in runs.
  WriteNodes({{3, 0, 1}, {3, 0, 3}, {0}, {3, 0, 399}, {3, 0, 200}, {3, 0, 401}, {3, 0, 2}});
  sbbs::Store store = MakeStore();
  store.Refresh();
  const std::vector<std::pair<std::string, std::string>> want = {
      {"User 1", "Town 1"},   {"User 3", "Town 3"}, {"", ""},          {"User 399", "Town 399"},
      {"User 200", "Town 200"}, {"Unknown user", ""}, {"User 2", "Town 2"}};
  for (int n = 1; n <= 7; ++n) {
    records::NodeRecord r = store.Node(n);
    EXPECT_EQ(r.Handle().str(), want[n - 1].first) << n;
    EXPECT_EQ(r.Location().str(), want[n - 1].second) << n;
  }
  EXPECT_EQ(store.Node(8).ActionText().str(), "No node data") << "past the file's end";
}

// Node answers from what the last Refresh read, so that the rows of one pass belong together;
// writing the file changes nothing until the next one.
TEST_F(SynchronetStoreTest, AChangeShowsAtTheNextRefresh) {
  WriteUsers(9);
  WriteNodes({{0}, {3, 1, 4}});
  sbbs::Store store = MakeStore();
  store.Refresh();
  EXPECT_EQ(store.Node(1).ActionText().str(), "Awaiting call");
  WriteNodes({{3, 14, 9}, {5}});
  EXPECT_EQ(store.Node(2).Handle().str(), "User 4") << "as of the last look";
  store.Refresh();
  EXPECT_EQ(store.Node(1).Handle().str(), "User 9");
  EXPECT_EQ(store.Node(1).ActionText().str(), "Listing files");
  EXPECT_EQ(store.Node(2).ActionText().str(), "Offline");
}

// A store over missing files still works, and each missing file costs only its own part of the
// row: without the user files the node is shown, its caller unnamed.
TEST_F(SynchronetStoreTest, MissingFilesSaySo) {
  sbbs::Store store = MakeStore();
  store.Refresh();
  EXPECT_EQ(store.Node(1).ActionText().str(), "No node data");
  WriteNodes({{3, 0, 5}});
  store.Refresh();
  EXPECT_EQ(store.Node(1).Handle().str(), "Unknown user") << "no name.dat";
  EXPECT_EQ(store.Node(1).Location().str(), "");
}

// A writer locks a node's record while changing it. The store must neither wait for the lock nor
// show a half-changed record, so it keeps the last whole one for that node and goes on reading the
// others.
TEST_F(SynchronetStoreTest, ARecordUnderAWritersLockShowsAsItLastStoodWhole) {
  WriteUsers(9);
  WriteNodes({{3, 0, 2}, {3, 0, 3}});
  sbbs::Store store = MakeStore();
  store.Refresh();
  {
    // The writer has written half of node 2's new record: the user number
    // of another user, the rest still the old one.
    OtherProgramsLock lock(Path("ctrl/node.dab"), F_WRLCK, 15, 15);
    Bytes half = SbbsNodeBytes({3, 0, 8}, f);
    // Node 2's record begins at byte 15. The five bytes hold the new user number, so a store that
    // ignored the lock would already say User 8.
    ASSERT_EQ(::pwrite(lock.fd(), half.data(), 5, 15), 5);
    store.Refresh();
    EXPECT_EQ(store.Node(1).Handle().str(), "User 2") << "the lock is on node 2 only";
    EXPECT_EQ(store.Node(2).Handle().str(), "User 3");
    // A reader that never saw the record whole says so.
    sbbs::Store fresh = MakeStore();
    // Unlike the first store it has no earlier row to fall back on, and must say so without
    // showing a name from the unfinished record.
    fresh.Refresh();
    EXPECT_EQ(fresh.Node(2).ActionText().str(), "Being written");
    EXPECT_EQ(fresh.Node(2).Handle().str(), "");
    // The other ten bytes, from 15 + 5 on, complete the record before the lock is given up at the
    // end of the block.
    ASSERT_EQ(::pwrite(lock.fd(), half.data() + 5, 10, 20), 10);
  }
  store.Refresh();
  EXPECT_EQ(store.Node(2).Handle().str(), "User 8");
}

// The same rule for user.tab, where a line is 1000 bytes and user 4's begins at 3 * 1000. Here
// only the location depends on the locked line; the name comes from name.dat and is still read.
TEST_F(SynchronetStoreTest, ALocationAWriterHoldsIsTheLastKnown) {
  WriteUsers(5);
  WriteNodes({{3, 0, 4}, {3, 0, 5}});
  sbbs::Store store = MakeStore();
  store.Refresh();
  ASSERT_EQ(store.Node(1).Location().str(), "Town 4");
  {
    // Never waited for: the refresh goes on with what it knew.
    OtherProgramsLock lock(Path("data/user/user.tab"), F_WRLCK, 3 * 1000, 1000);
    Bytes moved = SbbsUserLine(4, "Newtown", f);
    // The new line is complete in the file, yet the lock hasn't been given up, so the old town has
    // to stay until a later refresh finds the line free.
    ASSERT_EQ(::pwrite(lock.fd(), moved.data(), moved.size(), 3 * 1000), 1000);
    store.Refresh();
    EXPECT_EQ(store.Node(1).Location().str(), "Town 4");
    EXPECT_EQ(store.Node(2).Location().str(), "Town 5") << "the lock is on user 4's line only";
    sbbs::Store fresh = MakeStore();
    fresh.Refresh();
    EXPECT_EQ(fresh.Node(1).Location().str(), "") << "nothing known yet";
    EXPECT_EQ(fresh.Node(1).Handle().str(), "User 4");
  }
  store.Refresh();
  EXPECT_EQ(store.Node(1).Location().str(), "Newtown");
}

// Only a writer's lock makes a line doubtful. A read lock leaves its content as it is, so the
// location must be read and not taken for unknown.
TEST_F(SynchronetStoreTest, AReadersSharedLockDoesNotStopTheLocation) {
  WriteUsers(5);
  WriteNodes({{3, 0, 4}});
  // Start 0 with length 0 covers the file to its end. Declared at the top level of the test, the
  // lock is held through the whole refresh.
  OtherProgramsLock lock(Path("data/user/user.tab"), F_RDLCK, 0, 0);
  sbbs::Store store = MakeStore();
  store.Refresh();
  EXPECT_EQ(store.Node(1).Location().str(), "Town 4");
}

// node.exb is laid out by node like node.dab, its first record being node 1's. The text replaces
// the action and the same room applies: "BRE Telnet" fits, "Trade Wars Telnet" would be 17
// characters.
TEST_F(SynchronetStoreTest, ExtendedTextFromNodeExb) {
  WriteUsers(3);
  WriteNodes({{3, 8, 1, 0xFFFF, sbbs::misc::kExtText}, {3, 8, 2, 0xFFFF, sbbs::misc::kExtText}});
  WriteFile(Path("ctrl/node.exb"), AsString(SbbsExtRecord("Trade Wars", f)) + AsString(SbbsExtRecord("BRE", f)));
  sbbs::Store store = MakeStore();
  store.Refresh();
  EXPECT_EQ(store.Node(1).ActionText().str(), "Trade Wars");
  EXPECT_EQ(store.Node(2).ActionText().str(), "BRE Telnet");
}

// Opening a FIFO for reading normally waits for a writer, and none comes here, so a store that did
// so would hang the test instead of failing it. It must treat the FIFO like a file that isn't
// there.
TEST_F(SynchronetStoreTest, AFifoInPlaceOfAFileIsNotWaitedOn) {
  ASSERT_EQ(::mkfifo(Path("ctrl/node.dab").c_str(), 0600), 0);
  sbbs::Store store = MakeStore();
  EXPECT_EQ(store.NodeCount(), 0);
  store.Refresh();
  EXPECT_EQ(store.Node(1).ActionText().str(), "No node data");
}

}  // namespace
