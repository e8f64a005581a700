// A caller who attacks the line rather than use the door: telnet commands
// by the hundred thousand, subnegotiations that never end.  The door on a
// telnet line at 38400 bit/s, the caller a raw TCP client (a telnet client
// would not send these), the sysop on the control socket.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/caller.h"
#include "e2e/harness.h"
#include "e2e/remote_bbs.h"
#include "support/run_program.h"

namespace {

using e2e::RemoteBbs;

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

const std::string kSb = Bytes({255, 250, 24});
const std::string kSe = Bytes({255, 240});

std::vector<std::string> LinesWith(const std::string& log, const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1)
    if (log.substr(at, nl - at).find(text) != std::string::npos) out.push_back(log.substr(at, nl - at));
  return out;
}

class HostileCallerTest : public testing::Test {
 protected:
  void Start() {
    door_ = std::make_unique<e2e::Door>(bbs.Options("listen 127.0.0.1:0 telnet"));
    auto port = e2e::ListeningPort(bbs.LogPath());
    ASSERT_TRUE(port) << bbs.Log();
    auto c = e2e::TcpCaller::Dial(*port);
    ASSERT_TRUE(c);
    caller_.emplace(std::move(*c));
    ASSERT_TRUE(caller_->ReadUntil([](const std::string& r) { return r.find("velkamor/tind") != std::string::npos; }))
        << bbs.Log();
  }
  RemoteBbs bbs{200};
  std::unique_ptr<e2e::Door> door_;
  std::optional<e2e::TcpCaller> caller_;
};

TEST_F(HostileCallerTest, ASubnegotiationOfAnyLengthIsNoKeystroke) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Past libtelnet's 16 KiB, and not ended: none of it is the caller's key.
  ASSERT_TRUE(caller_->Send(kSb + std::string(20000, 'A') + "xLEAKED"));
  // Read at the line's speed, 20 KB take about five seconds; the door is
  // still there after them.
  ::sleep(6);
  EXPECT_FALSE(door_->Request("cursor").empty()) << "the table did not end: " << bbs.Log();
  ASSERT_TRUE(caller_->Send(kSe + "q"));
  EXPECT_EQ(door_->WaitEnd(), 0) << bbs.Log();
  EXPECT_EQ(bbs.DoorFile(), bbs.OriginalDoorFile()) << "the caller's own key ended it";
  EXPECT_EQ(LinesWith(bbs.Log(), "subnegotiation buffer size limit").size(), 1u) << bbs.Log();
}

// Three seconds of each kind of command flood, as fast as the socket takes
// it: the sysop is answered throughout, the log stays short, and the
// caller's hang-up behind the flood ends the door at once.
TEST_F(HostileCallerTest, ACommandFloodIsReadAtTheLinesSpeedAndLoggedInSummary) {
  struct Case {
    const char* what;
    std::string unit;
    bool complaint;
  } cases[] = {
      {"IAC NOP", Bytes({255, 241}), false},
      {"malformed subnegotiations", kSb + Bytes({5, 255, 240}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bbs.ClearLog();
    ASSERT_NO_FATAL_FAILURE(Start());
    std::string block;
    while (block.size() < 64 * 1024) block += c.unit;
    std::atomic<bool> stop{false};
    std::size_t sent = 0;
    std::thread flood([&] {
      while (!stop) {
        ssize_t n = ::send(caller_->fd(), block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) sent += static_cast<std::size_t>(n);
        else ::usleep(1000);
      }
    });
    int answered = 0;
    for (int i = 0; i < 30; ++i, ::usleep(100000))
      if (!door_->Request("screen").empty()) ++answered;
    stop = true;
    flood.join();
    caller_->Close();
    EXPECT_EQ(answered, 30) << "every request of the sysop answered during the flood";
    EXPECT_EQ(door_->WaitEnd(), 0) << bbs.Log();
    EXPECT_TRUE(bbs.WrittenDoor().CarrierLost());
    std::string log = bbs.Log();
    EXPECT_GT(sent, 1u << 20) << "the flood filled the connection";
    EXPECT_LT(log.size(), 10u * 1024) << log;
    std::vector<std::string> telnet = LinesWith(log, "DOORPC_COM1: telnet:");
    if (c.complaint) {
      ASSERT_GE(telnet.size(), 2u) << log;
      EXPECT_LE(telnet.size(), 3u) << "the first, a count within the three seconds at most, the total: " << log;
      EXPECT_NE(telnet.back().find("protocol errors from the caller in all"), std::string::npos) << log;
    } else {
      EXPECT_TRUE(telnet.empty()) << log;
    }
    EXPECT_EQ(LinesWith(log, "DOORPC_COM1: the caller hung up").size(), 1u) << log;
  }
}

TEST_F(HostileCallerTest, AStreamOfNulsDoesNotLockTheSysopOut) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // NULs at about 4,000 a second, a character waiting at every poll, for
  // longer than the test waits for the end.
  std::atomic<bool> stop{false}, flooding{true};
  std::thread nuls([&] {
    const std::string some(40, '\0');
    for (int i = 0; i < 1500 && !stop; ++i, ::usleep(10000))
      if (::send(caller_->fd(), some.data(), some.size(), MSG_NOSIGNAL) <= 0) break;
    flooding = false;
  });
  ::usleep(1000000);
  EXPECT_TRUE(door_->Key("Alt-X"));
  std::optional<int> code = door_->WaitEnd(5);
  const bool ended_during_flood = flooding;
  stop = true;
  nuls.join();
  EXPECT_EQ(code, 0) << bbs.Log();
  EXPECT_TRUE(ended_during_flood) << "Alt-X ended the door while the caller still sent";
  EXPECT_FALSE(bbs.WrittenDoor().CarrierLost());
}

TEST_F(HostileCallerTest, ASignalEndsASessionWhoseInterruptNeverComes) {
  // The record's IRQ is not the board's: the driver's output never drains
  // and it never sees the carrier drop, yet SIGTERM ends the session, the
  // record written, in well under the 5.5 s a single drain would take.
  bbs.EditConfig([](records::ConfigRecord& c) { c.SetPortIrq(5); });
  door_ = std::make_unique<e2e::Door>(bbs.Options("listen 127.0.0.1:0"));
  auto port = e2e::ListeningPort(bbs.LogPath());
  ASSERT_TRUE(port) << bbs.Log();
  auto caller = e2e::TcpCaller::Dial(*port);
  ASSERT_TRUE(caller);
  ASSERT_TRUE(caller->ReadUntil([](const std::string& r) { return !r.empty(); }));
  ::usleep(300000);
  EXPECT_FALSE(door_->Request("cursor").empty()) << "the door runs on, its output stuck";
  const double t0 = testing_support::Now();
  ASSERT_EQ(::kill(door_->pid(), SIGTERM), 0);
  EXPECT_EQ(door_->WaitEnd(10), 0) << bbs.Log();
  EXPECT_LT(testing_support::Now() - t0, 3.0);
  EXPECT_TRUE(bbs.WrittenDoor().CarrierLost()) << bbs.Log();
  EXPECT_FALSE(door_->SocketExists());
}

TEST_F(HostileCallerTest, AnIrqThatCannotBeTheRecordsPortIsRefusedBeforeTheCallerIsLetIn) {
  // CONFIG.1 leaves COM1 at its default, IRQ 4.
  e2e::Door door(bbs.Options("listen 127.0.0.1:0 irq=5"));
  EXPECT_EQ(door.process_exit_code(), 69);
  const std::string said =
      "DOORPC_COM1: irq=5 is not the door's port: CONFIG.1 has COM1 on IRQ 4; change irq= to 4 (or PortIrq in "
      "CONFIG.1)";
  EXPECT_NE(bbs.Log().find(said), std::string::npos) << bbs.Log();
  EXPECT_NE(door.Stderr().find(said), std::string::npos) << door.Stderr();
  EXPECT_EQ(bbs.Log().find("waiting for a caller"), std::string::npos) << "refused before it listened";
}

}  // namespace
