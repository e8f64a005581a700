// Why the program ended, as the line every end leaves on the diagnostics
// says it: the ends that need a caller on a line (carrier lost, the caller's
// key), on a scripted port.  The others are run end to end in e2e/ends_test.

#include <gtest/gtest.h>

#include <deque>

#include "door/who_is_online.h"
#include "serial/port_record.h"
#include "session/keys.h"
#include "session_fixture.h"

namespace {

struct Line {
  serial::PortRecord record;
  bool carrier = true;
  std::deque<std::uint8_t> from_caller;
};
Line& TheLine() {
  static Line l;
  return l;
}

void InstallScriptedPort() {
  TheLine() = Line{};
  serial::PortOps& o = serial::Table().ops;
  o.InitPort = [](serial::PortRef& p, std::uint8_t, std::uint16_t, std::uint16_t) {
    p = &TheLine().record;
    serial::PortStatus() = 0;
  };
  o.DonePort = [](serial::PortRef& p) { p = nullptr; };
  o.SetLine = [](serial::PortRef, std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t) {};
  o.SetModem = [](serial::PortRef, bool, bool) {};
  o.GetModem = [](serial::PortRef, bool& dtr, bool& rts) { dtr = rts = true; };
  o.PutChar = [](serial::PortRef, std::uint8_t) {};
  o.CharReady = [](serial::PortRef) { return !TheLine().from_caller.empty(); };
  o.GetChar = [](serial::PortRef, std::uint8_t& c) {
    c = TheLine().from_caller.front();
    TheLine().from_caller.pop_front();
  };
  o.ModemStatus = [](serial::PortRef) -> std::uint8_t { return TheLine().carrier ? 0x80 | 0x20 | 0x10 : 0x20 | 0x10; };
  o.BufferCounts = [](serial::PortRef, std::uint16_t& in_free, std::uint16_t& out_free, std::uint16_t& in_used,
                      std::uint16_t& out_used) {
    in_free = out_free = 1000;
    in_used = out_used = 0;
  };
  o.FlushBuffers = [](serial::PortRef, bool, bool) {};
  o.SetPortResources = [](std::uint8_t, std::uint16_t, std::uint8_t, std::uint8_t) {};
}

class EndReasonTest : public testing_support::SessionTest {
 protected:
  void SetUp() override {
    door.SetFlag(records::DoorRecord::kLocalSession, false);
    door.SetBaud(38400);
    before_kit = InstallScriptedPort;
    ASSERT_EQ(Start(), -1) << log;
  }
};

TEST_F(EndReasonTest, CarrierLost) {
  TheLine().carrier = false;
  rtl::ProgramEnd end = testing_support::EndOf([] { session::DoorReadKey(); });
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(rtl::EndLine(end.code, end.why), "exit 0: carrier lost");
  EXPECT_TRUE(WrittenDoor().CarrierLost());
}

TEST_F(EndReasonTest, TheCallersKeyIsTold) {
  testing_support::WriteFile(dir / "pelorind.cnf", bbs::DemoCnf(5));
  testing_support::WriteFile(dir / "Pelorind.Nde", bbs::DemoNde());
  TheLine().from_caller.push_back('x');
  rtl::ProgramEnd end = testing_support::EndOf([] { door::WhoIsOnline(); });
  EXPECT_EQ(rtl::EndLine(end.code, end.why), "exit 0: the caller pressed a key");
}

TEST(EndLineTest, OneLineWhateverTheReason) {
  testing_support::FreshMachine();
  pc::M().SetLogSink([](std::string_view) {});
  EXPECT_EQ(rtl::EndLine(0, ""), "exit 0: the program ended");
  EXPECT_EQ(rtl::EndLine(0, "start-up failed: a\r\nb"), "exit 0: start-up failed: a b");
  rtl::ProgramEnd end = testing_support::EndOf([] { rtl::RunError(5, "file open failed", "C:\\X"); });
  EXPECT_EQ(end.code, 5);
  EXPECT_EQ(rtl::EndLine(end.code, end.why), "exit 5: run-time error 5: file open failed (C:\\X)");
}

}  // namespace
