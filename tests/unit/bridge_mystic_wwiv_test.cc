// Mystic's chat<N>.dat and WWIV's instance.dat with names.lst: each node's
// record as the row the table shows, and the stores read from their files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridge/mystic_store.h"
#include "bridge/wwiv_store.h"
#include "support/temp_dir.h"
#include "tools/store_builder.h"

namespace {

using namespace testing_support;
using namespace bbs;
namespace mystic = bridge::mystic;
namespace wwiv = bridge::wwiv;

// What a node's row must show. hidden is left out of most cases and then stands for a visible
// node, so a case names it only when the row must be hidden.
struct Want {
  std::string handle, location, text;
  int hidden = 0;
};

// Compares field by field with EXPECT, so one wrong field doesn't keep the others from being
// reported. Both bridges' rows must carry action 33, because what the node is doing travels as
// words in the action text and not as an action number.
void ExpectRow(const records::NodeRecord& r, const Want& w) {
  EXPECT_EQ(r.Action(), 33);
  EXPECT_EQ(r.Handle().str(), w.handle);
  EXPECT_EQ(r.Location().str(), w.location);
  EXPECT_EQ(r.ActionText().str(), w.text);
  EXPECT_EQ(r.Hidden(), w.hidden);
}

// ---- Mystic

struct MysticCase {
  const char* name;
  std::optional<MysticNode> node;  // none: no chat<N>.dat
  Want want;
};

// Each case builds a chat record from a MysticNode and has ShowNode turn it into a row. A record
// that isn't active must show neither handle nor location, though both still stand in its bytes.
TEST(MysticRows, EachChatRecordAsItsRow) {
  const bridge::Words words(mystic::DefaultWords());
  // The connection is added after the action only when the whole text fits. "Files Telnet" is 12
  // characters and keeps it; "Main Menu Telnet" would be 16 and "Message Base Local" 18, so these
  // show the action alone. An action on its own may be longer, and is cut at 20 characters:
  // "Reading messages in " keeps its last blank. A case that gives no connection gets the
  // builder's, which shows as Telnet.
  const std::vector<MysticCase> cases = {
      {"no file: the node is not running", std::nullopt, {"", "", "Awaiting call"}},
      {"not active", MysticNode{false, "Bob", "Main Menu", "Anytown"}, {"", "", "Awaiting call"}},
      {"active, no room for the connection", MysticNode{true, "Bob", "Main Menu", "Anytown"},
       {"Bob", "Anytown", "Main Menu"}},
      {"telnet", MysticNode{true, "Bob", "Files", "Anytown"}, {"Bob", "Anytown", "Files Telnet"}},
      {"local", MysticNode{true, "Sysop", "Message Base", "Here", "LOCAL"}, {"Sysop", "Here", "Message Base"}},
      {"local when it fits", MysticNode{true, "Sysop", "Doors", "Here", "LOCAL"}, {"Sysop", "Here", "Doors Local"}},
      {"another connection as written", MysticNode{true, "Al", "Chat", "X", "33600"}, {"Al", "X", "Chat 33600"}},
      {"invisible", MysticNode{true, "Bob", "Main Menu", "Anytown", "TELNET", true}, {"Bob", "Anytown",
                                                                                      "Main Menu", 1}},
      {"a long action is cut to the record's text", MysticNode{true, "Bob", "Reading messages in General Chat",
                                                               "Anytown"}, {"Bob", "Anytown", "Reading messages in "}},
      {"no location", MysticNode{true, "Bob", "Main Menu", ""}, {"Bob", "", "Main Menu"}},
  };
  for (const MysticCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Filler for each case, so that one case's record doesn't depend on how many were built
    // before it.
    Filler f;
    std::optional<Bytes> rec;
    if (c.node) rec = MysticRecord(*c.node, f);
    // The optional is spelled out so that both arms of the ?: have one type. The span only looks
    // into rec, which therefore has to live until the row is made.
    ExpectRow(mystic::ShowNode(rec ? std::optional<std::span<const std::uint8_t>>(*rec) : std::nullopt, words),
              c.want);
  }
}

// The strings here are a length byte followed by a field of fixed size. A length larger than its
// field must not carry the reader into the bytes of the next one, and a record short of its full
// size must not be read at all.
TEST(MysticRows, LengthBytesStayInTheirFields) {
  const bridge::Words words(mystic::DefaultWords());
  Filler f;
  Bytes rec = MysticRecord({true, "Bob", "Main Menu", "Anytown"}, f);
  // A length byte past the field's 30 characters takes the field's own.
  rec[1] = 200;
  // All 30 characters are filled, so the handle shows exactly where reading stopped: 200 is taken
  // as 30, giving 30 times N and nothing of what follows.
  PutChars(rec, 2, std::string(30, 'N'));
  records::NodeRecord r = mystic::ShowNode(std::span<const std::uint8_t>(rec), words);
  EXPECT_EQ(r.Handle().str(), std::string(30, 'N'));
  // The action lies in another field and must come through unchanged by the bad length before it.
  EXPECT_EQ(r.ActionText().str(), "Main Menu");
  // One byte less than a whole record is enough to refuse it, though the fields checked above were
  // readable.
  Bytes cut(rec.begin(), rec.end() - 1);
  EXPECT_EQ(mystic::ShowNode(std::span<const std::uint8_t>(cut), words).ActionText().str(), "No node data");
}

// Goes through one store's life while files appear, change, get cut and vanish under it. Node
// reads the file at each call, so the changes after the single Refresh have to show without
// another one.
TEST(MysticStore, ReadsEachNodesFileWhenAsked) {
  TempDir dir;
  Filler f;
  // The store is made over an empty folder: having no chat files is no error, only a count of 0.
  mystic::Store store(dir.path(), bridge::Words(mystic::DefaultWords()));
  EXPECT_EQ(store.NodeCount(), 0);
  WriteFile(dir / "chat2.dat", AsString(MysticRecord({true, "Bob", "Main Menu", "Anytown"}, f)));
  WriteFile(dir / "chat12.dat", AsString(MysticRecord({false, "Old", "Gone", "Away"}, f)));
  // Three names that must not count: no number, a number above 255, and a further suffix. Were
  // they taken, the count would be 300 instead of 12.
  WriteFile(dir / "chatx.dat", "");
  WriteFile(dir / "chat300.dat", "");
  WriteFile(dir / "chat7.dat.bak", "");
  EXPECT_EQ(store.NodeCount(), 12) << "the highest node present";
  store.Refresh();
  // Node 1 has no file although nodes 2 and 12 do; a gap below the highest number is a node that
  // isn't running.
  EXPECT_EQ(store.Node(1).ActionText().str(), "Awaiting call");
  EXPECT_EQ(store.Node(2).Handle().str(), "Bob");
  // The file is there but its record isn't active, so the old caller's name must stay out of the
  // row.
  EXPECT_EQ(store.Node(12).Handle().str(), "");
  // No Refresh comes between this write and the next read. A store that kept node 2 from its first
  // read would still say Bob.
  WriteFile(dir / "chat2.dat", AsString(MysticRecord({true, "Carol", "Doors", "Elsewhere"}, f)));
  EXPECT_EQ(store.Node(2).Handle().str(), "Carol");
  WriteFile(dir / "chat2.dat", std::string(40, 'x'));
  EXPECT_EQ(store.Node(2).ActionText().str(), "No node data") << "cut short";
  std::filesystem::remove(dir / "chat2.dat");
  EXPECT_EQ(store.Node(2).ActionText().str(), "Awaiting call") << "erased as the node ended";
}

// ---- WWIV

struct WwivCase {
  const char* name;
  WwivInstance inst;
  Want want;
  // The name found for the record's user number, handed to ShowNode by the caller; empty stands
  // for a number without a name.
  std::string user_name = "Bob";
  // The node asked for. The record carries its own number too, and the two have to agree.
  int n = 1;
};

// ShowNode gets the record and the user's name separately, so the rows are checked here without a
// names.lst.
TEST(WwivRows, EachInstanceRecordAsItsRow) {
  const bridge::Words words(wwiv::DefaultWords());
  const std::uint16_t on = wwiv::flags::kOnline, inv = wwiv::flags::kInvisible;
  // The numbers of an instance are its node, user, flags, location and speed. Without the online
  // flag there is no name: location 0 reads as Down, while 3 and 65535 both read as a node
  // waiting. Speed 0 shows as Local. "In a door 38400" is 15 characters and fits; "Logging on
  // 38400" would be 16, so the speed is dropped.
  const std::vector<WwivCase> cases = {
      {"waiting for a call", {1, 0, 0, 65535}, {"", "", "Awaiting call"}},
      {"down", {1, 0, 0, 0}, {"", "", "Down"}},
      {"offline elsewhere", {1, 4, 0, 3}, {"", "", "Awaiting call"}},
      {"main menu, local", {1, 4, on, 3, 0}, {"Bob", "", "Main menu Local"}},
      {"in a door at a speed", {1, 4, on, 5, 38400}, {"Bob", "", "In a door 38400"}},
      {"logging on, no room", {1, 4, on, 13, 38400}, {"Bob", "", "Logging on"}},
      {"a location past the words", {1, 4, on, 77, 0}, {"Bob", "", "Unknown Local"}},
      {"invisible", {1, 4, on | inv, 3}, {"Bob", "", "Main menu Local", 1}},
      {"a user names.lst lacks", {1, 4, on, 3}, {"Unknown user", "", "Main menu Local"}, ""},
      {"user 0", {1, 0, on, 3}, {"Unknown user", "", "Main menu Local"}},
      {"a negative user", {1, -3, on, 3}, {"Unknown user", "", "Main menu Local"}},
      {"another node's record", {2, 4, on, 3}, {"", "", "Unknown"}},
      {"its own number", {2, 4, on, 3}, {"Bob", "", "Main menu Local"}, "Bob", 2},
  };
  for (const WwivCase& c : cases) {
    SCOPED_TRACE(c.name);
    Filler f;
    Bytes rec = WwivRecord(c.inst, f);
    // User 0 and user -3 are given the name Bob as well, so their "Unknown user" comes from the
    // number and not from a name that is lacking.
    ExpectRow(wwiv::ShowNode(c.n, rec, c.user_name, words), c.want);
  }
  Filler f;
  Bytes rec = WwivRecord({1, 4, on, 3}, f);
  // The record is otherwise a good one for node 1, so only its missing last byte can turn the row
  // into "No node data".
  rec.pop_back();
  ExpectRow(wwiv::ShowNode(1, rec, "Bob", words), {"", "", "No node data"});
}

// Builds the bytes of a names.lst in which the order of the records isn't the order of the user
// numbers, since each record carries its number with it.
TEST(WwivRows, NamesByUserNumber) {
  Filler f;
  Bytes lst;
  for (auto [name, user] : std::vector<std::pair<std::string, std::uint16_t>>{
           {"ALICE", 3}, {"BOB", 1}, {"", 5}, {"CAROL", 3}, {std::string(30, 'Z'), 9}}) {
    Bytes r = WwivNameRecord(name, user, f);
    lst.insert(lst.end(), r.begin(), r.end());
  }
  lst.push_back('x');  // a record cut off
  auto names = wwiv::NamesByUser(lst);
  // Five whole records give three names: user 5 has a blank name and is left out, the second
  // record for user 3 is passed over, and the odd byte at the end adds nothing.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(names[1], "BOB");
  EXPECT_EQ(names[3], "ALICE") << "the first record of a number counts";
  // A name that fills all 30 characters has no terminator or padding to stop at, and must end at
  // the field's edge.
  EXPECT_EQ(names[9], std::string(30, 'Z'));
}

// The count follows instance.dat at once, while the rows are those of the last Refresh, which
// joins both files by user number.
TEST(WwivStore, CountAndRowsFromTheFiles) {
  TempDir dir;
  Filler f;
  std::filesystem::create_directories(dir / "data");
  wwiv::Store store(dir.path(), bridge::Words(wwiv::DefaultWords()));
  EXPECT_EQ(store.NodeCount(), 0);
  // Records are 100 bytes and the first isn't a node, so 5 records make 4 nodes and 1 makes none.
  // 300 would make 299, which is held to 255.
  for (auto [records, want] : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {5, 4}, {300, 255}}) {
    WriteFile(dir / "data/instance.dat", std::string(static_cast<std::size_t>(records) * 100, '\0'));
    EXPECT_EQ(store.NodeCount(), want) << records;
  }
  const std::uint16_t on = wwiv::flags::kOnline;
  std::string inst = AsString(f.Fill(100));  // record 0 is no node
  inst += AsString(WwivRecord({1, 7, on, 3}, f));
  inst += AsString(WwivRecord({2, 0, 0, 65535}, f));
  inst += AsString(WwivRecord({3, 2, on, 5, 19200}, f));
  WriteFile(dir / "data/instance.dat", inst);
  // The names stand in another order than the instances using them: node 1 has user 7 and node 3
  // has user 2. Taking names by position would mix them up.
  WriteFile(dir / "data/names.lst", AsString(WwivNameRecord("ANNE", 2, f)) + AsString(WwivNameRecord("SYSOP", 7, f)));
  store.Refresh();
  ExpectRow(store.Node(1), {"SYSOP", "", "Main menu Local"});
  ExpectRow(store.Node(2), {"", "", "Awaiting call"});
  ExpectRow(store.Node(3), {"ANNE", "", "In a door 19200"});
  // The file ends after node 3. Asking past it gives a row that says so instead of failing.
  ExpectRow(store.Node(4), {"", "", "No node data"});
  // With the file gone, the rows read before must not live on: the next Refresh leaves node 1
  // without data.
  std::filesystem::remove(dir / "data/instance.dat");
  store.Refresh();
  ExpectRow(store.Node(1), {"", "", "No node data"});
}

}  // namespace
