// The kit's remote session on the real UART driver and the machine's chip,
// with a scripted caller: the start-up's two opens, output to the caller with
// a drain per character, the carrier end with CarrierLost written back, the
// caller's ESC pairs and a lone ESC, and shutdown's drain and close.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/script_line.h"
#include "display/output.h"
#include "pc/machine.h"
#include "rtl/heap.h"
#include "serial/port_ops.h"
#include "serial/uart_open.h"
#include "serial/uart_service.h"
#include "session/keys.h"
#include "session/kit.h"
#include "session/shutdown.h"
#include "session_fixture.h"

namespace {

using records::DoorRecord;

struct OpenCall {
  std::uint8_t index;
  std::uint16_t in, out;
  friend bool operator==(const OpenCall&, const OpenCall&) = default;
};
std::vector<OpenCall> opens;

class RemoteSessionTest : public testing_support::SessionTest {
 protected:
  void SetUp() override {
    door.SetFlag(DoorRecord::kLocalSession, false);
    door.SetFlag(DoorRecord::kStatusBarOn, false);
    door.SetBaud(19200);
    config.SetComPort(2);
    config.SetPortBase("$2F8");
    config.SetPortIrq(3);
    config.SetPortVector("$0B");
    opens.clear();
    before_kit = [this] {
      serial::uart::InitUartDriver();
      // Each open is seen on its way to the driver.
      serial::Ops().InitPort = [](serial::PortRef& p, std::uint8_t index, std::uint16_t in, std::uint16_t out) {
        opens.push_back({index, in, out});
        serial::uart::InitPort(p, index, in, out);
      };
      pc::M().AttachCom(0x2F8, 3, pc::UartChip::k16550A, &caller);
    };
  }
  static void Settle(int safe_points = 500) {
    for (int i = 0; i < safe_points; ++i) pc::M().SafePoint();
  }
  static std::uint64_t Now() { return pc::TestClock().NowMicros(); }
  serial::PortRef Port() { return session::Kit().PortHandle; }
  // A caller who takes nothing, and 1,002 characters sent: the chip holds two
  // (its FIFO is off) and the output ring is full with the other 1,000.
  void FillTheOutputRing() {
    caller.can_send = false;
    display::SendRemote(rtl::Str(std::string(255, 'x')));
    display::SendRemote(rtl::Str(std::string(255, 'y')));
    display::SendRemote(rtl::Str(std::string(255, 'z')));
    display::SendRemote(rtl::Str(std::string(237, 'w')));
    Settle();
  }

  testing_support::ScriptLine caller;
};

TEST_F(RemoteSessionTest, StartUpOpensTwiceAndLeavesTheSessionPortWithTheLineUp) {
  ASSERT_EQ(Start(), -1) << ScreenText();
  EXPECT_EQ(opens, (std::vector<OpenCall>{{1, 2148, 4096}, {1, 1000, 1000}}));
  serial::PortRef p = Port();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(session::Kit().PortError, 0);
  EXPECT_EQ(session::Kit().PortSlot, 1);
  EXPECT_EQ(p->InSize, 1000);
  EXPECT_EQ(p->OutSize, 1000);
  EXPECT_EQ(p->Base, 0x2F8);
  EXPECT_EQ(p->Options, 0x47);
  // The first open is closed again: one port, one entry, one handler.
  EXPECT_EQ(serial::Table().OpenPorts[1], p);
  EXPECT_EQ(serial::Table().OpenPorts[2], nullptr);
  EXPECT_FALSE(serial::uart::Driver().HandlerInUse[2]);
  EXPECT_EQ(pc::M().vectors.Get(0x0B), serial::uart::HandlerEntry(1));
  // 19200 bits/s, 8 data bits, no parity, 1 stop bit; DTR and RTS raised.
  EXPECT_EQ(caller.format.divisor, 6);
  EXPECT_EQ(caller.format.lcr, 0x03);
  EXPECT_TRUE(caller.dtr);
  EXPECT_TRUE(caller.rts);
  Settle();
  EXPECT_EQ(caller.sent, "");  // nothing is sent at start-up
}

TEST_F(RemoteSessionTest, NoUartAtTheConfiguredAddressEndsTheStartUpWith8906) {
  config.SetPortBase("$3E0");
  EXPECT_EQ(Start(), 0);
  EXPECT_EQ(session::Kit().PortError, 8906);
  EXPECT_NE(ScreenText().find("\xFE Failed to open port: 8906"), std::string::npos);
  EXPECT_EQ(opens.size(), 1u);
  EXPECT_EQ(Port(), nullptr);
  EXPECT_EQ(rtl::MemAvail(), rtl::kHeapBudget);
}

TEST_F(RemoteSessionTest, OutputReachesTheCallerInOrderWithBackspacesExpanded) {
  ASSERT_EQ(Start(), -1);
  display::DoorWrite("Hi\x08!");
  Settle();
  EXPECT_EQ(caller.sent, "Hi\x08 \x08!");

  // More than the ring holds: each character waits for room.
  std::string big;
  for (int i = 0; i < 3000; ++i) big.push_back(static_cast<char>('A' + i % 26));
  caller.sent.clear();
  for (std::size_t at = 0; at < big.size(); at += 250) display::SendRemote(rtl::Str(big.substr(at, 250)));
  Settle(5000);
  EXPECT_EQ(caller.sent, big);
}

TEST_F(RemoteSessionTest, ACallerWhoStopsReadingCostsOneDrainPerCharacterAndTheByteIsDropped) {
  ASSERT_EQ(Start(), -1);
  FillTheOutputRing();
  serial::PortRef p = Port();
  // The chip holds one byte in its shift register and one in THR (its FIFO
  // is off): the ring is full with the other 1000.
  ASSERT_EQ(p->OutCount, p->OutSize);
  const std::uint32_t before = pc::M().TickCount();
  display::SendRemote("!");
  const std::uint32_t waited = pc::M().TickCount() - before;
  EXPECT_GE(waited, 100u);
  EXPECT_LE(waited, 102u);
  EXPECT_EQ(serial::PortStatus(), 12921);  // PutChar found no room after the drain
  EXPECT_EQ(p->OutCount, p->OutSize);

  caller.can_send = true;
  Settle(20000);
  EXPECT_EQ(caller.sent.find('!'), std::string::npos);
  EXPECT_EQ(caller.sent.back(), 'w');
}

TEST_F(RemoteSessionTest, OnceTheHostAsksToEndNoDrainWaitsAndTheNextPollEnds) {
  // Output that never leaves (a line that takes nothing, an interrupt that
  // never comes): 500 characters would cost 500 drains of 100 ticks.
  ASSERT_EQ(Start(), -1);
  FillTheOutputRing();
  pc::M().RequestEnd();
  const std::uint32_t before = pc::M().TickCount();
  display::SendRemote(rtl::Str(std::string(250, 'a')));
  display::SendRemote(rtl::Str(std::string(250, 'b')));
  EXPECT_LE(pc::M().TickCount() - before, 2u);
  EXPECT_EQ(Poll(), 0);
  EXPECT_LE(pc::M().TickCount() - before, 2u) << "shutdown's drain is cut short too";
  EXPECT_TRUE(WrittenDoor().CarrierLost()) << "the host's end is a hang-up in a remote session";
}

TEST_F(RemoteSessionTest, CarrierLossEndsTheSessionWithCarrierLostWrittenBack) {
  ASSERT_EQ(Start(), -1);
  EXPECT_EQ(Poll(), -1);
  AdvanceSeconds(60);
  caller.inputs.dcd = false;
  Settle();
  EXPECT_EQ(Poll(), 0);
  DoorRecord written = WrittenDoor();
  EXPECT_TRUE(written.CarrierLost());
  EXPECT_EQ(written.TimeLeftSecs(), 3600 - 60);
  // Closed by the kit, the line left as it was for the BBS.
  EXPECT_EQ(serial::Table().OpenPorts[1], nullptr);
  EXPECT_EQ(Port(), nullptr);
  EXPECT_TRUE(caller.dtr);
  EXPECT_TRUE(caller.rts);
  EXPECT_EQ(rtl::MemAvail(), rtl::kHeapBudget);
}

TEST_F(RemoteSessionTest, ACarrierThatStaysKeepsTheRecordAsTheBbsWroteIt) {
  ASSERT_EQ(Start(), -1);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Poll(), -1);
  EXPECT_FALSE(WrittenDoor().CarrierLost());
}

TEST_F(RemoteSessionTest, TheSysopsKeyIsTakenInItsPollWhateverTheCallerSends) {
  ASSERT_EQ(Start(), -1);
  // A caller's character waits at every poll; the sysop's key comes first,
  // and the caller's waits for the next poll.
  caller.Type(std::string(200, '\0'));
  Settle();
  PushKey('s', 31);
  std::uint8_t key = 0;
  ASSERT_EQ(Poll(&key), -1);
  EXPECT_EQ(key, 's');
  EXPECT_TRUE(session::Keys().LastKeyLocal);
  ASSERT_EQ(Poll(&key), -1);
  EXPECT_EQ(key, 0);
  EXPECT_FALSE(session::Keys().LastKeyLocal) << "the caller's NUL, next";
  // Alt-X ends the door in the poll that finds it.
  PushExtended(45);
  EXPECT_EQ(Poll(&key), 0);
  EXPECT_FALSE(WrittenDoor().CarrierLost());
}

TEST_F(RemoteSessionTest, APasteLongerThanTheDriversBufferArrivesWhole) {
  ASSERT_EQ(Start(), -1);
  // The host has all of it at once; the chip takes it at 19200 bits/s.
  std::string paste;
  for (int i = 0; i < 3000; ++i) paste += static_cast<char>('a' + i % 26);
  caller.Type(paste);
  std::string got;
  for (int polls = 0; polls < 200000 && got.size() < paste.size(); ++polls) {
    std::uint8_t key = 0;
    ASSERT_EQ(Poll(&key), -1);
    if (key != 0) got += static_cast<char>(key);
  }
  EXPECT_EQ(got, paste);
}

TEST_F(RemoteSessionTest, TheCallersCursorPairsSetTheirFlagsAndEscStaysTheResult) {
  ASSERT_EQ(Start(), -1);
  struct {
    const char* sent;
    int flag;  // -1: none
  } cases[] = {{"\x1b[A", session::kCursorUp},   {"\x1b[B", session::kCursorDown},
               {"\x1b[D", session::kCursorLeft}, {"\x1b[C", session::kCursorRight},
               {"\x1b[H", session::kCursorHome}, {"\x1b[K", session::kCursorEnd},
               {"\x1b[Z", -1},                   {"\x1bOA", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent + 1);
    caller.Type(c.sent);
    Settle();
    std::uint8_t key = 0;
    ASSERT_EQ(Poll(&key), -1);
    EXPECT_EQ(key, 27);
    for (int f = 0; f < 6; ++f) EXPECT_EQ(session::Keys().CursorKeys[f], f == c.flag ? 1 : 0) << f;
    EXPECT_FALSE(session::Keys().LastKeyLocal);
    EXPECT_FALSE(serial::Ops().CharReady(Port()));  // the pair is consumed
  }
  caller.Type("q");
  Settle();
  std::uint8_t key = 0;
  ASSERT_EQ(Poll(&key), -1);
  EXPECT_EQ(key, 'q');
  for (int f = 0; f < 6; ++f) EXPECT_EQ(session::Keys().CursorKeys[f], 0);
}

TEST_F(RemoteSessionTest, ALoneEscFromTheCallerIsAnsweredAfterAQuarterSecond) {
  ASSERT_EQ(Start(), -1);
  caller.Type("\x1b");
  Settle();
  std::uint64_t t0 = Now();
  std::uint8_t key = 0;
  ASSERT_EQ(Poll(&key), -1);
  EXPECT_EQ(key, 27);
  const std::uint64_t waited = Now() - t0;
  EXPECT_GE(waited, 250000u);
  EXPECT_LT(waited, 300000u);
  for (int f = 0; f < 6; ++f) EXPECT_EQ(session::Keys().CursorKeys[f], 0);

  // The door goes on: the next character is the next poll's, at once.
  caller.Type("y");
  Settle();
  t0 = Now();
  ASSERT_EQ(Poll(&key), -1);
  EXPECT_EQ(key, 'y');
  EXPECT_LT(Now() - t0, 10000u);

  // ESC and one more: a quarter second for the second, and the first is spent.
  caller.Type("\x1b[");
  Settle();
  t0 = Now();
  ASSERT_EQ(Poll(&key), -1);
  EXPECT_EQ(key, 27);
  EXPECT_GE(Now() - t0, 250000u);
  EXPECT_FALSE(serial::Ops().CharReady(Port()));
}

TEST_F(RemoteSessionTest, ACarrierLostWhileWaitingAfterEscEndsTheWaitAndThenTheSession) {
  ASSERT_EQ(Start(), -1);
  caller.Type("\x1b");
  Settle();
  caller.inputs.dcd = false;
  const std::uint64_t t0 = Now();
  std::uint8_t key = 0;
  ASSERT_EQ(Poll(&key), -1);
  EXPECT_EQ(key, 27);
  EXPECT_LT(Now() - t0, 250000u);
  EXPECT_EQ(Poll(), 0);
  EXPECT_TRUE(WrittenDoor().CarrierLost());
}

TEST_F(RemoteSessionTest, ShutdownLetsTheOutputDrainThenClosesWithTheLineUp) {
  ASSERT_EQ(Start(), -1);
  display::DoorWrite("Goodbye");
  PushExtended(45);  // Alt-X
  EXPECT_EQ(Poll(), 0);
  EXPECT_EQ(caller.sent, "Goodbye");
  EXPECT_EQ(Port(), nullptr);
  EXPECT_EQ(serial::Table().OpenPorts[1], nullptr);
  EXPECT_TRUE(caller.dtr);
  EXPECT_FALSE(WrittenDoor().CarrierLost());
  EXPECT_EQ(rtl::MemAvail(), rtl::kHeapBudget);
}

TEST_F(RemoteSessionTest, ShutdownGivesUpOnACallerWhoDoesNotReadAfter100Ticks) {
  ASSERT_EQ(Start(), -1);
  caller.can_send = false;
  display::SendRemote(rtl::Str(std::string(100, '.')));
  const std::uint32_t before = pc::M().TickCount();
  EXPECT_EQ(Run([] {
              session::DoorShutdown();
            }),
            -1);
  const std::uint32_t waited = pc::M().TickCount() - before;
  EXPECT_GE(waited, 100u);
  EXPECT_LE(waited, 102u);
  EXPECT_EQ(Port(), nullptr);  // closed all the same; what was left is discarded
  EXPECT_EQ(rtl::MemAvail(), rtl::kHeapBudget);
}

}  // namespace
