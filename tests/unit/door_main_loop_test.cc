// The who's-online main loop run on a demo BBS in a fresh machine: start,
// drawings and redraws in place, the wait and its polls, the ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "display/colour_codes.h"
#include "display/output.h"
#include "door/list_files.h"
#include "door/node_rows.h"
#include "door/who_is_online.h"
#include "pc/machine.h"
#include "records/door_record.h"
#include "records/node_record.h"
#include "rtl/halt.h"
#include "rtl/heap.h"
#include "session/keys.h"
#include "session/kit.h"
#include "session/startup.h"
#include "session/node_activity.h"
#include "support/slack_clock.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"
#include "support/fresh_machine.h"
#include "support/screen_rows.h"

namespace {

using testing_support::RowText;

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Presses a key once machine time reaches a moment.
class KeyAt : public pc::Wiring {
 public:
  explicit KeyAt(std::uint64_t micros, char ch = 'x') : at_(micros), ch_(ch) {}
  void Pump(pc::Machine& m) override {
    if (pushed_ || m.clock().NowMicros() < at_) return;
    pushed_ = true;
    m.keyboard.Push(pc::KeyForChar(static_cast<std::uint8_t>(ch_)));
  }
  bool pushed() const { return pushed_; }

 private:
  std::uint64_t at_;
  char ch_;
  bool pushed_ = false;
};

class MainLoopTest : public testing::Test {
 protected:
  void SetUp() override {
    bbs::WriteDemo(root.path(), 8, 2000);
    // No status bar (the table starts on screen row 1) and capture on, so
    // the capture file holds exactly what the caller was sent.
    EditDoor(1, [](records::DoorRecord& d) {
      d.SetFlag(records::DoorRecord::kStatusBarOn, false);
      d.SetFlag(records::DoorRecord::kCaptureOn, true);
    });
  }
  void TearDown() override { pc::PowerOff(); }

  std::string Nodes() const { return root / "BBS/NODES"; }
  std::string DoorDir() const { return root / "BBS/DOORS/PELORIND"; }
  template <typename F>
  void EditDoor(int node, F f) {
    bbs::EditImage<records::DoorRecord>(Nodes() + "/VHDOOR." + std::to_string(node), f);
  }
  void SetNodeCount(int n) {
    for (int k = 1; k <= 8; ++k)
      bbs::EditImage<records::ConfigRecord>(root / ("BBS/CONFIG." + std::to_string(k)), [n](records::ConfigRecord& c) {
        c.SetNodeCount(static_cast<std::uint8_t>(n));
      });
  }
  void SetPause(const std::string& pause) { WriteFile(DoorDir() + "/pelorind.cnf", bbs::DemoCnf(0).replace(0, 1, pause)); }

  // Starts the kit and the door with the argument; returns the exit code.
  // clock: one of the test's own instead of the manual clock.
  int Run(const std::string& arg = "1", pc::Wiring* wiring = nullptr, std::unique_ptr<pc::Clock> clock = nullptr) {
    pc::MachineConfig config;
    config.env = {{"SYSTEM", "C:\\BBS"}};
    config.args = {arg};
    config.drives['C'] = root.path();
    config.cwd = DoorDir();
    if (clock) testing_support::FreshMachine(config, std::move(clock));
    else testing_support::FreshMachine(config);
    heap_before = rtl::MemAvail();
    if (wiring) pc::M().AddWiring(wiring);
    int code = -1;
    try {
      session::KitInit();
      door::WhoIsOnline();
    } catch (const rtl::ProgramEnd& end) {
      code = end.code;
    }
    if (wiring) pc::M().RemoveWiring(wiring);
    rtl::RunExitProcs();
    ended_at = pc::M().clock().NowMicros();
    return code;
  }
  std::string Sent() { return ReadFile(root / "BBS/CAPTURE/VHCAP1.CAP"); }
  static int Count(const std::string& s, const std::string& what) {
    int n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
  }

  TempDir root;
  std::uint32_t heap_before = 0;
  std::uint64_t ended_at = 0;
};

TEST_F(MainLoopTest, RedrawsMoveUpOverTheWholeTable) {
  KeyAt key(4500 * 1000);  // after the drawings at 0, about 2 s and about 4 s
  ASSERT_EQ(Run("1", &key), 0);
  std::string sent = Sent();
  EXPECT_EQ(Count(sent, "Misc Info"), 3);
  EXPECT_EQ(Count(sent, "\x1b[12A"), 2);
  // The first drawing is not preceded by a cursor-up; each later one is.
  EXPECT_LT(sent.find("Misc Info"), sent.find("\x1b[12A"));
  EXPECT_LT(sent.find("\x1b[12A"), sent.find("Misc Info", sent.find("Misc Info") + 1));
  // Every drawing landed on the same screen rows.
  EXPECT_NE(RowText(1).find("Misc Info"), std::string::npos);
  EXPECT_EQ(RowText(12).substr(0, 17), " |_______________");
  EXPECT_EQ(RowText(13), "");
}

TEST_F(MainLoopTest, OtherNodesTextsCannotMoveOrClearTheTable) {
  // A 16-character handle ending in "@" once wrapped its row and the table
  // crept down a row a redraw; "@CLS@" cleared the screen mid-drawing.
  bbs::WriteImage(Nodes() + "/NODE.2", bbs::MakeNode({"ABCDEFGHIJKLMNO@", "Town@X", 10, "F.ZIP", 0, 0, false}));
  bbs::WriteImage(Nodes() + "/NODE.3", bbs::MakeNode({"@CLS@", "@X", 33, "x@", 0, 0, false}));
  KeyAt key(4500 * 1000);
  ASSERT_EQ(Run("1", &key), 0);
  const std::string sent = Sent();
  EXPECT_EQ(Count(sent, "Misc Info"), 3);
  EXPECT_EQ(Count(sent, "\x1b[2J"), 0);
  EXPECT_NE(RowText(1).find("Misc Info"), std::string::npos);
  EXPECT_EQ(RowText(4), "|02| ABCDEFGHIJKLMNO@| Town@X            | Uploading         | UL:F.ZIP       |");
  EXPECT_EQ(RowText(5), "|03| @CLS@           | @X                | Dial-in 28.8k     | x@             |");
  EXPECT_EQ(RowText(12).substr(0, 17), " |_______________");
  EXPECT_EQ(RowText(13), "");
}

TEST_F(MainLoopTest, NoNodesGivesFourLines) {
  SetNodeCount(0);
  KeyAt key(2500 * 1000);
  ASSERT_EQ(Run("1", &key), 0);
  std::string sent = Sent();
  EXPECT_EQ(Count(sent, "\x1b[4A"), 1);
  EXPECT_EQ(Count(sent, "\r\n"), 8);
  EXPECT_EQ(RowText(1).substr(0, 4), " Nd.");
  EXPECT_EQ(RowText(2).substr(0, 4), ".--+");
  EXPECT_EQ(RowText(3).substr(0, 4), "|__|");
  EXPECT_EQ(RowText(4).substr(0, 4), " |__");
  EXPECT_EQ(RowText(5), "");
}

TEST_F(MainLoopTest, PlainTextCallerStillGetsTheCursorUp) {
  EditDoor(1, [](records::DoorRecord& d) { d.SetEmulation("asc"); });
  KeyAt key(2500 * 1000);
  ASSERT_EQ(Run("1", &key), 0);
  std::string sent = Sent();
  EXPECT_EQ(Count(sent, "\x1b"), 1);
  EXPECT_EQ(Count(sent, "\x1b[12A"), 1);
  EXPECT_EQ(Count(sent, "@X"), 0);
}

TEST_F(MainLoopTest, KeyDuringTheWaitEndsAtTheNextPoll) {
  KeyAt key(500 * 1000);
  ASSERT_EQ(Run("1", &key), 0);
  EXPECT_EQ(Count(Sent(), "Misc Info"), 1);
  EXPECT_EQ(Count(Sent(), "\x1b[12A"), 0);
  // Ended within a millisecond of the key, long before the 2-second wait.
  EXPECT_GE(ended_at, 500u * 1000);
  EXPECT_LE(ended_at, 502u * 1000);
}

// On host time pauses may sleep ahead: the wait then wakes about once a
// second (for the kit's clock), yet each redraw comes when its pauses add up
// and a key still ends the wait at once.
TEST_F(MainLoopTest, SleepingAheadKeepsTheRedrawsOnTimeAndAKeyEndsAtOnce) {
  struct Case {
    std::uint64_t key_at;
    int drawings;
  };
  // Drawings at 0, 2 s and 4 s (and the start-up's few ms).
  for (Case c : {Case{3990000, 2}, Case{4030000, 3}}) {
    SCOPED_TRACE(c.key_at);
    std::filesystem::remove(root / "BBS/CAPTURE/VHCAP1.CAP");
    auto clock = std::make_unique<testing_support::SlackClock>();
    testing_support::SlackClock* slack = clock.get();
    slack->input_at = c.key_at;
    KeyAt key(c.key_at);
    ASSERT_EQ(Run("1", &key, std::move(clock)), 0);
    EXPECT_EQ(Count(Sent(), "Misc Info"), c.drawings) << ended_at << " sleeps " << slack->sleeps << " longest " << slack->longest_sleep;
    EXPECT_GE(ended_at, c.key_at);
    EXPECT_LE(ended_at, c.key_at + 2000);
    EXPECT_LE(slack->sleeps, 12) << "a wake-up a tick would be about 75";
  }
}

TEST_F(MainLoopTest, ZeroOrNegativePauseStillWaitsAndPolls) {
  for (const char* pause : {"0", "-1", "-32768"}) {
    SCOPED_TRACE(pause);
    SetPause(pause);
    std::filesystem::remove(root / "BBS/CAPTURE/VHCAP1.CAP");
    KeyAt key(2500 * 1000);
    ASSERT_EQ(Run("1", &key), 0);
    EXPECT_TRUE(key.pushed());
    // Drawings at 0, 1 s and 2 s: the fallback pause between them.
    EXPECT_EQ(Count(Sent(), "Misc Info"), 3);
    EXPECT_LE(ended_at, 2502u * 1000);
  }
}

TEST_F(MainLoopTest, PositivePauseIsTakenAsIs) {
  SetPause("1");
  KeyAt key(20 * 1000);
  ASSERT_EQ(Run("1", &key), 0);
  EXPECT_GE(Count(Sent(), "Misc Info"), 10);
  EXPECT_EQ(door::EffectiveRedrawPause(1), 1);
  EXPECT_EQ(door::EffectiveRedrawPause(32767), 32767);
}

TEST_F(MainLoopTest, KeyEndLeavesDoorRecordAndPublishesTheActivity) {
  std::string door_before = ReadFile(Nodes() + "/VHDOOR.1");
  KeyAt key(100 * 1000);
  ASSERT_EQ(Run("1", &key), 0);
  EXPECT_EQ(ReadFile(Nodes() + "/VHDOOR.1"), door_before);
  auto r = bbs::ReadImage<records::NodeRecord>(Nodes() + "/NODE.1");
  EXPECT_EQ(r.Action(), 33);
  EXPECT_EQ(r.ActionText(), "PELORIND v1.1");
  EXPECT_EQ(r.Handle(), "The Sysop");
  // The info list was released before the end.
  EXPECT_EQ(door::Who().InfoList, nullptr);
  EXPECT_EQ(rtl::MemAvail(), heap_before);
}

// The node as a BBS may write it (leading zeros, hexadecimal after "$"): the
// kit takes it as the number it names, and the table reads that node's
// records by the number in decimal, CONFIG.7 and VHDOOR.7, as the kit does.
TEST_F(MainLoopTest, TheProgramsOwnFileNamesUseTheNodeNumberInDecimal) {
  for (const char* arg : {"007", "$07", "$7", "07"}) {
    SCOPED_TRACE(arg);
    std::filesystem::remove(Nodes() + "/NODE.7");
    KeyAt key(100 * 1000);
    EXPECT_EQ(Run(arg, &key), 0);
    auto r = bbs::ReadImage<records::NodeRecord>(Nodes() + "/NODE.7");
    EXPECT_EQ(r.ActionText(), "PELORIND v1.1");
  }
}

TEST_F(MainLoopTest, ListFileEnds) {
  std::filesystem::remove(DoorDir() + "/Pelorind.Nde");
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(Sent(), "* ERROR * Pelorind.Nde not found. Please leave mail to sysop.\r\n");
  // The activity is published only after both files were read.
  auto r = bbs::ReadImage<records::NodeRecord>(Nodes() + "/NODE.1");
  EXPECT_EQ(r.Action(), 31);

  std::filesystem::remove(root / "BBS/CAPTURE/VHCAP1.CAP");
  std::filesystem::remove(DoorDir() + "/pelorind.cnf");
  EXPECT_EQ(Run(), 2);
  EXPECT_EQ(Sent(), "");

  WriteFile(DoorDir() + "/pelorind.cnf", "soon\r\n");
  EXPECT_EQ(Run(), 106);
}

// Rings the host's node news: node `node`'s file is rewritten with a new
// handle at `at`, or, with `until`, every node in turn at each moment of
// machine time from `at` to `until` (a burst).  Notes when screen row `watch_row` first
// shows `watch` after the first ring.
class NewsAt : public pc::Wiring {
 public:
  NewsAt(std::string nodes, std::uint64_t at, std::uint64_t until = 0) : nodes_(std::move(nodes)), at_(at), until_(until) {}
  void Pump(pc::Machine& m) override {
    const std::uint64_t now = m.clock().NowMicros();
    // At most one ring a moment of machine time: the door pauses a
    // millisecond at a time, and rewriting a file at every safe point of a
    // row's drawing would take the test minutes.
    if (now >= at_ && now != last_ring_ && (until_ == 0 ? rings == 0 : now < until_)) {
      last_ring_ = now;
      const int node = until_ == 0 ? 3 : 1 + static_cast<int>(rings % 8);
      bbs::WriteImage(nodes_ + "/NODE." + std::to_string(node),
                      bbs::MakeNode({"Ring" + std::to_string(rings), "Here", 4, "", 0, 0, false}));
      m.node_news.Note(node);
      if (rings++ == 0) rung_at = now;
    }
    if (rings > 0 && seen_at == 0 && !watch.empty()) {
      std::string row;
      for (int c = 1; c <= 80; ++c) row += static_cast<char>(m.video.CharAt(watch_row, c));
      if (row.find(watch) != std::string::npos) seen_at = now;
    }
  }
  std::string nodes_;
  std::uint64_t at_, until_, last_ring_ = UINT64_MAX;
  std::uint64_t rings = 0, rung_at = 0, seen_at = 0;
  std::string watch;
  int watch_row = 0;
};

// Pumps a list of wirings as one.
struct Both : pc::Wiring {
  Both(pc::Wiring& first, pc::Wiring& second) : a(first), b(second) {}
  void Pump(pc::Machine& m) override {
    a.Pump(m);
    b.Pump(m);
  }
  pc::Wiring &a, &b;
};

TEST_F(MainLoopTest, AChangedNodeIsRedrawnAtOnceInItsRowAlone) {
  NewsAt news(Nodes(), 700 * 1000);
  news.watch = "Ring0", news.watch_row = 5;  // node 3, below the header and its rule
  KeyAt key(1500 * 1000);
  Both both(news, key);
  ASSERT_EQ(Run("1", &both), 0);
  ASSERT_NE(news.seen_at, 0u);
  EXPECT_LE(news.seen_at - news.rung_at, 2000u);
  const std::string sent = Sent();
  // Up from below the footer to node 3's row, the row, and back down.
  const std::size_t up = sent.find("\x1b[8A");
  ASSERT_NE(up, std::string::npos);
  const std::size_t down = sent.find("\x1b[7B", up);
  ASSERT_NE(down, std::string::npos);
  const std::string redrawn = sent.substr(up, down - up);
  EXPECT_EQ(Count(redrawn, "\r\n"), 1);
  EXPECT_NE(redrawn.find("Ring0"), std::string::npos);
  EXPECT_EQ(Count(sent, "Misc Info"), 1);  // no whole drawing before the key
  EXPECT_EQ(RowText(5).substr(0, 24), "|03| Ring0           | H");
  EXPECT_EQ(RowText(12).substr(0, 17), " |_______________");
  EXPECT_EQ(RowText(13), "");
  EXPECT_EQ(pc::M().crt.WhereY(), 13);
}

TEST_F(MainLoopTest, ABurstOfChangesIsRedrawnAtMostEveryTenthOfASecond) {
  // Every node changes every millisecond or sooner for a second, between
  // drawings.
  NewsAt news(Nodes(), 100 * 1000, 1100 * 1000);
  KeyAt key(1800 * 1000);
  Both both(news, key);
  ASSERT_EQ(Run("1", &both), 0);
  ASSERT_GE(news.rings, 1000u);
  const std::string sent = Sent();
  int redraws = 0;
  for (int up = 3; up <= 10; ++up) redraws += Count(sent, "\x1b[" + std::to_string(up) + "A");
  EXPECT_GE(redraws, 10);
  EXPECT_LE(redraws, 11);
  // The last change of each node shows, every row in its place.
  for (int node = 1; node <= 8; ++node) {
    const std::uint64_t last = news.rings - 1 - (news.rings - node) % 8;
    EXPECT_EQ(RowText(node + 2).substr(0, 4 + 1 + 4 + std::to_string(last).size()),
              "|0" + std::to_string(node) + "| Ring" + std::to_string(last)) << node;
  }
  EXPECT_EQ(RowText(12).substr(0, 17), " |_______________");
  EXPECT_EQ(RowText(13), "");
}

}  // namespace
