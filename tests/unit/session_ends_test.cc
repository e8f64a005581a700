// Which end a session takes, and why the program ended, as the line every end
// leaves on the diagnostics says it: the ends that need a caller on a line
// (carrier lost, the caller's key), on a scripted port.  The others are run
// end to end in e2e/ends_test.

#include <gtest/gtest.h>

#include <deque>

#include "door/who_is_online.h"
#include "pc/keyboard.h"
#include "serial/port_record.h"
#include "session/ends.h"
#include "session/keys.h"
#include "session_fixture.h"
#include "support/fake_port.h"

namespace {

using session::EndState;
using session::SessionEnd;

// Remote and Local differ in the one field they set. The rest keep their defaults, under which no
// end applies, so each row of the table names just the facts that matter to it.
EndState Remote() { return EndState{.local_session = false}; }
EndState Local() { return EndState{.local_session = true}; }
// Takes the state by value and hands back the changed copy, so a table row can build its state in
// one expression without touching another row's.
template <typename F>
EndState With(EndState s, F change) {
  change(s);
  return s;
}

// Facts learnt together are told in the order a poll learns them: the line
// first, then the sysop's key, then the clock, and last the door's own key.
TEST(WhichEndTest, TheFirstEndThatApplies) {
  const std::uint8_t alt_h = pc::scan::AltLetter('H'), alt_x = pc::scan::AltLetter('X');
  // Rows with one fact show that it ends the session, or that it does not; rows with several show
  // which one wins. Both countdowns end at 0 and below, while 1 still runs on. A host's request
  // counts as a lost carrier on a remote session and as the host's own end on a local one. The
  // local-key mark means nothing unless a door key came with it.
  struct Case {
    const char* what;
    EndState state;
    SessionEnd end;
  } cases[] = {
      {"nothing known", EndState{}, SessionEnd::kNone},
      {"remote, carrier up", Remote(), SessionEnd::kNone},
      {"remote, carrier lost", With(Remote(), [](EndState& s) { s.carrier = false; }), SessionEnd::kCarrierLost},
      {"local: no carrier to consult", With(Local(), [](EndState& s) { s.carrier = false; }), SessionEnd::kNone},
      {"local, the host asks", With(Local(), [](EndState& s) { s.host_asked = true; }), SessionEnd::kHostAsked},
      {"remote, the host asks: its hang-up, though the driver has not seen the carrier drop",
       With(Remote(), [](EndState& s) { s.host_asked = true; }), SessionEnd::kCarrierLost},
      {"remote, the host asks and the carrier is gone",
       With(Remote(), [](EndState& s) { s.host_asked = true, s.carrier = false; }),
       SessionEnd::kCarrierLost},
      {"Alt-H", With(Local(), [&](EndState& s) { s.sysop_scan = alt_h; }), SessionEnd::kSysopAltH},
      {"Alt-X", With(Remote(), [&](EndState& s) { s.sysop_scan = alt_x; }), SessionEnd::kSysopAltX},
      {"F1 ends nothing", With(Local(), [](EndState& s) { s.sysop_scan = pc::scan::kF1; }), SessionEnd::kNone},
      {"Alt-Q ends nothing", With(Local(), [](EndState& s) { s.sysop_scan = pc::scan::AltLetter('Q'); }),
       SessionEnd::kNone},
      {"the host asks and Alt-X", With(Local(), [&](EndState& s) { s.host_asked = true, s.sysop_scan = alt_x; }),
       SessionEnd::kHostAsked},
      {"carrier lost, Alt-X and no time",
       With(Remote(), [&](EndState& s) { s.carrier = false, s.sysop_scan = alt_x, s.time_left = 0; }),
       SessionEnd::kCarrierLost},
      {"Alt-X and no time", With(Local(), [&](EndState& s) { s.sysop_scan = alt_x, s.time_left = -3; }),
       SessionEnd::kSysopAltX},
      {"one second left", With(Local(), [](EndState& s) { s.time_left = 1; }), SessionEnd::kNone},
      {"no time left", With(Local(), [](EndState& s) { s.time_left = 0; }), SessionEnd::kTimeUp},
      {"time overdrawn", With(Remote(), [](EndState& s) { s.time_left = -400; }), SessionEnd::kTimeUp},
      {"no time and idle", With(Local(), [](EndState& s) { s.time_left = 0, s.idle_left = 0; }), SessionEnd::kTimeUp},
      {"one idle second left", With(Local(), [](EndState& s) { s.idle_left = 1; }), SessionEnd::kNone},
      {"idle", With(Local(), [](EndState& s) { s.idle_left = 0; }), SessionEnd::kIdle},
      {"the caller's key", With(Remote(), [](EndState& s) { s.door_key = 'x'; }), SessionEnd::kCallerKey},
      {"the sysop's key", With(Local(), [](EndState& s) { s.door_key = 27, s.key_local = true; }),
       SessionEnd::kSysopKey},
      {"no key, though local", With(Local(), [](EndState& s) { s.key_local = true; }), SessionEnd::kNone},
      {"idle before the door's key", With(Local(), [](EndState& s) { s.idle_left = -1, s.door_key = 'q'; }),
       SessionEnd::kIdle},
  };
  // WhichEnd is given all it needs in the state, so the table runs without a fixture or a started
  // kit; the row's label tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(session::WhichEnd(c.state), c.end) << c.what;
}

// The caller's line: a fake port whose carrier and typed keys the tests set.
testing_support::FakePortLine& TheLine() { return testing_support::FakePort(); }

// Starts a remote session on the fake port for each test, so that a test can drop the carrier or
// queue a caller's key and then look at why the program ended.
class EndReasonTest : public testing_support::SessionTest {
 protected:
  void SetUp() override {
    // WhichEnd ignores the carrier of a local session, so the carrier test could not end the door
    // with this flag set.
    door.SetFlag(records::DoorRecord::kLocalSession, false);
    door.SetBaud(38400);
    // The hook has to be set before Start, because the kit comes up in there and must find the
    // fake port in place.
    before_kit = testing_support::InstallFakePort;
    // A failure here keeps the test body from running, and the log is printed to show why the kit
    // did not start.
    ASSERT_EQ(Start(), -1) << log;
  }
};

TEST_F(EndReasonTest, CarrierLost) {
  // The carrier drops after a normal start, so it is the next poll inside DoorReadKey that finds
  // it gone.
  TheLine().carrier = false;
  // DoorReadKey does not return here, it ends the program; EndOf runs it and hands back the exit
  // code and the reason instead.
  rtl::ProgramEnd end = testing_support::EndOf([] { session::DoorReadKey(); });
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(rtl::EndLine(end.code, end.why), "exit 0: carrier lost");
  // The loss is told to the BBS through the door record as well as on the diagnostics line.
  EXPECT_TRUE(WrittenDoor().CarrierLost());
}

// Every end is carried out in one place: what it leaves in the door record
// and on the line, and the line it leaves on the diagnostics.
TEST_F(EndReasonTest, EachEndCarriedOut) {
  struct Case {
    SessionEnd end;
    const char* line;
    // True where the end goes through the kit's shutdown, which writes the time left back and
    // closes the port. The two key ends and kNone do neither, though they leave with the same exit
    // code 0.
    bool shut_down;
  } cases[] = {
      {SessionEnd::kCarrierLost, "exit 0: carrier lost", true},
      {SessionEnd::kHostAsked, "exit 0: the host asked the program to end (a signal), as Alt-X does", true},
      {SessionEnd::kSysopAltH, "exit 0: the sysop ended the session (Alt-H)", true},
      {SessionEnd::kSysopAltX, "exit 0: the sysop ended the session (Alt-X)", true},
      {SessionEnd::kTimeUp, "exit 0: the caller's time ran out", true},
      {SessionEnd::kIdle, "exit 0: no key for 300 seconds", true},
      {SessionEnd::kCallerKey, "exit 0: the caller pressed a key", false},
      {SessionEnd::kSysopKey, "exit 0: the sysop pressed a key", false},
      {SessionEnd::kNone, "exit 0: the program ended", false},
  };
  // Set once for all rounds, as the kit counts from its own copy. Each Start must hand the record
  // over anew: the caller's key round follows rounds that wrote 990 and still expects 1000.
  door.SetTimeLeftSecs(1000);
  for (const Case& c : cases) {
    // Every round ends its session, so the next needs a fresh start; the first one replaces the
    // session that SetUp began.
    ASSERT_EQ(Start(), -1) << log;
    // Ten seconds have to pass, or a record written back at shutdown would hold the same 1000 as
    // one left untouched.
    AdvanceTicks(TicksFor(10));
    rtl::ProgramEnd end = testing_support::EndOf([&] { session::EndSession(c.end); });
    EXPECT_EQ(rtl::EndLine(end.code, end.why), c.line);
    records::DoorRecord written = WrittenDoor();
    // 1000 - 10 = 990 where the shutdown wrote the record, and the 1000 handed over where it did
    // not.
    EXPECT_EQ(written.TimeLeftSecs(), c.shut_down ? 990 : 1000) << c.line;
    // Checked in every round, so an end that marks the carrier as lost by mistake is caught too.
    EXPECT_EQ(written.CarrierLost(), c.end == SessionEnd::kCarrierLost) << c.line;
    // Compares two truth values: the handle must be null after a shutdown and must still be there
    // after the other ends.
    EXPECT_EQ(session::Kit().PortHandle == nullptr, c.shut_down) << c.line << ": the port closed";
  }
}

TEST_F(EndReasonTest, TheCallersKeyIsTold) {
  testing_support::WriteFile(dir / "pelorind.cnf", bbs::DemoCnf(5));
  testing_support::WriteFile(dir / "Pelorind.Nde", bbs::DemoNde());
  // The key is queued before the call, so it is already waiting when WhoIsOnline looks for one.
  // That key ends the program, which is why the call runs under EndOf.
  TheLine().from_caller.push_back('x');
  rtl::ProgramEnd end = testing_support::EndOf([] { door::WhoIsOnline(); });
  EXPECT_EQ(rtl::EndLine(end.code, end.why), "exit 0: the caller pressed a key");
}

TEST(EndLineTest, OneLineWhateverTheReason) {
  // There is no fixture here, so the test sets up its own machine before it uses pc::M().
  testing_support::FreshMachine();
  // Throws the log text away, so the run-time error provoked below does not end up in the test's
  // output.
  pc::M().SetLogSink([](std::string_view) {});
  EXPECT_EQ(rtl::EndLine(0, ""), "exit 0: the program ended");
  // The CR LF pair becomes a single space, so a reason of several lines still fits on one.
  EXPECT_EQ(rtl::EndLine(0, "start-up failed: a\r\nb"), "exit 0: start-up failed: a b");
  // The error number serves as the exit code too, and the path follows the message in brackets.
  rtl::ProgramEnd end = testing_support::EndOf([] { rtl::RunError(5, "file open failed", "C:\\X"); });
  EXPECT_EQ(end.code, 5);
  EXPECT_EQ(rtl::EndLine(end.code, end.why), "exit 5: run-time error 5: file open failed (C:\\X)");
}

}  // namespace
