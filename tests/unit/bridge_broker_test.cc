// The broker's pushes: the status payload and topics as plain functions, and
// the client against a real Mosquitto on a loopback port, pumped only at the
// machine's safe points.

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <string>
#include <vector>

#include "bridge/broker_client.h"
#include "bridge/broker_payload.h"
#include "pc/machine.h"
#include "support/fresh_machine.h"
#include "support/mosquitto_broker.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using bridge::broker::NodeImage;
using testing_support::StatusPayload;

// Builds the expected record byte by byte, wider values low byte first. The arguments follow the
// record's order, which is not the payload's: errors is the second byte here but the last field of
// the text.
NodeImage Image(std::uint8_t status, std::uint8_t errors, std::uint8_t action, std::uint16_t useron,
                std::uint16_t connection, std::uint16_t misc, std::uint16_t aux, std::uint32_t extaux) {
  NodeImage r{};
  r[0] = status;
  r[1] = errors;
  r[2] = action;
  r[3] = static_cast<std::uint8_t>(useron), r[4] = static_cast<std::uint8_t>(useron >> 8);
  r[5] = static_cast<std::uint8_t>(connection), r[6] = static_cast<std::uint8_t>(connection >> 8);
  r[7] = static_cast<std::uint8_t>(misc), r[8] = static_cast<std::uint8_t>(misc >> 8);
  r[9] = static_cast<std::uint8_t>(aux), r[10] = static_cast<std::uint8_t>(aux >> 8);
  // 70000 is 0x11170, so bytes 11 to 14 become 0x70, 0x11, 0x01 and 0x00.
  for (int i = 0; i < 4; ++i) r[11 + i] = static_cast<std::uint8_t>(extaux >> (8 * i));
  return r;
}

// In the first case the misc text "1000" is read as 0x1000, giving bytes 0x00 and 0x10 at 7 and 8.
// The last two cases show that one line ending, LF or CRLF, is allowed after the eighth field.
TEST(BrokerPayload, FieldsLandWhereNodeDabHasThem) {
  struct Case {
    const char* payload;
    NodeImage want;
  } cases[] = {
      {"3\t8\t12\t65535\t1000\t5\t70000\t2", Image(3, 2, 8, 12, 0xFFFF, 0x1000, 5, 70000)},
      {"0\t0\t0\t0\t0\t0\t0\t0", Image(0, 0, 0, 0, 0, 0, 0, 0)},
      // misc is hex, either case; the widest value of every field.
      {"255\t255\t65535\t65535\tFfFf\t65535\t4294967295\t255",
       Image(255, 255, 255, 65535, 65535, 0xFFFF, 65535, 4294967295u)},
      {"1\t15\t7\t33600\ta\t0\t0\t0\n", Image(1, 0, 15, 7, 33600, 0xA, 0, 0)},
      {"1\t15\t7\t33600\ta\t0\t0\t0\r\n", Image(1, 0, 15, 7, 33600, 0xA, 0, 0)},
  };
  for (const Case& c : cases) {
    auto got = bridge::broker::ParseNodeStatus(c.payload);
    // This must be an ASSERT, because the next check dereferences the result.
    ASSERT_TRUE(got.has_value()) << c.payload;
    EXPECT_EQ(*got, c.want) << c.payload;
  }
}

// The limits here sit one past the widest values accepted above: 256 for a byte, 65536 or hex
// 10000 for 16 bits, 4294967296 for 32. Signs, blanks and prefixes that a lenient number parser
// would take are refused too.
TEST(BrokerPayload, MalformedPayloadsAreNoNode) {
  const std::string cases[] = {
      "",
      "3",
      "3\t8\t12\t65535\t1000\t5\t70000",          // seven fields
      "3\t8\t12\t65535\t1000\t5\t70000\t2\t9",    // nine
      "3\t8\t12\t65535\t1000\t5\t70000\t2\t",     // a TAB after the last
      "3\t\t12\t65535\t1000\t5\t70000\t2",        // an empty field
      "256\t8\t12\t65535\t1000\t5\t70000\t2",     // status past a byte
      "3\t8\t65536\t65535\t1000\t5\t70000\t2",    // useron past 16 bits
      "3\t8\t12\t65535\t10000\t5\t70000\t2",      // misc past 16 bits
      "3\t8\t12\t65535\t1000\t5\t4294967296\t2",  // extaux past 32 bits
      "3\t8\t12\t65535\t0x10\t5\t70000\t2",       // a prefix on the hex
      "3\t8\t12\t65535\tzz\t5\t70000\t2",
      "-1\t8\t12\t65535\t1000\t5\t70000\t2",
      "+3\t8\t12\t65535\t1000\t5\t70000\t2",
      " 3\t8\t12\t65535\t1000\t5\t70000\t2",
      "3 8 12 65535 1000 5 70000 2",
      "3\t8\t12\t65535\t1000\t5\t70000\t2x",
      "99999999999999999999\t8\t12\t65535\t1000\t5\t70000\t2",
      std::string("3\t8\t12\0\t65535\t1000\t5\t70000\t2", 24),
  };
  for (const std::string& p : cases) EXPECT_FALSE(bridge::broker::ParseNodeStatus(p).has_value()) << p;
}

// Node numbers run from 1 to 255 without leading zeros, and the topic must end right after the
// number or after "/status". Whatever else arrives is kOther with node 0.
TEST(BrokerPayload, TopicsOfTheSystemOnly) {
  using bridge::broker::Topic;
  // The slash after the system's name is part of the prefix, which is what keeps VERTX from
  // matching VERT.
  const std::string prefix = bridge::broker::NodeTopicPrefix("VERT");
  EXPECT_EQ(prefix, "sbbs/VERT/node/");
  struct Case {
    const char* topic;
    Topic::Kind kind;
    int node;
  } cases[] = {
      {"sbbs/VERT/node/1/status", Topic::kStatus, 1},
      {"sbbs/VERT/node/255/status", Topic::kStatus, 255},
      {"sbbs/VERT/node/12", Topic::kVerbose, 12},
      {"sbbs/VERT/node/0/status", Topic::kOther, 0},
      {"sbbs/VERT/node/256/status", Topic::kOther, 0},
      {"sbbs/VERT/node/07/status", Topic::kOther, 0},
      {"sbbs/VERT/node/x/status", Topic::kOther, 0},
      {"sbbs/VERT/node/3/status/more", Topic::kOther, 0},
      {"sbbs/VERT/node/3/", Topic::kOther, 0},
      {"sbbs/VERTX/node/3/status", Topic::kOther, 0},
      {"sbbs/OTHER/node/3/status", Topic::kOther, 0},
  };
  for (const Case& c : cases) {
    Topic t = bridge::broker::ParseTopic(c.topic, prefix);
    EXPECT_EQ(t.kind, c.kind) << c.topic;
    EXPECT_EQ(t.node, c.node) << c.topic;
  }
}

// The parser returns an empty string for success and a message otherwise. An address without a
// port leaves port 0, and the brackets around an IPv6 host are dropped.
TEST(BrokerAddress, HostPortAndSystem) {
  using bridge::broker::BrokerSettings;
  struct Case {
    const char* text;
    const char* host;
    int port;
    const char* sysid;
  } good[] = {
      {"127.0.0.1:1883/VERT", "127.0.0.1", 1883, "VERT"},
      {"broker.example:8883/A_B", "broker.example", 8883, "A_B"},
      {"broker/VERT", "broker", 0, "VERT"},
      {"[::1]:1884/V", "::1", 1884, "V"},
  };
  for (const Case& c : good) {
    // A fresh object for each address, so that a value left from the case before can't pass for a
    // parsed one.
    BrokerSettings s;
    EXPECT_EQ(bridge::broker::ParseBrokerAddress(c.text, s), "") << c.text;
    EXPECT_EQ(s.host, c.host);
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.sysid, c.sysid);
  }
  // A port must lie in 1 to 65535. The system's name may not be empty or hold a slash, nor + or #,
  // which are wildcards in MQTT topic filters.
  for (const char* bad : {"127.0.0.1:1883", "127.0.0.1:1883/", ":1883/V", "h:0/V", "h:65536/V", "h:12x/V",
                          "h:1883/V/W", "h:1883/+", "h:1883/#", "[::1:1883/V", "[::1]x/V"}) {
    BrokerSettings s;
    EXPECT_NE(bridge::broker::ParseBrokerAddress(bad, s), "") << bad;
  }
}

// A client on a fresh machine, pumped as the machine pumps it: at safe
// points, with the test waiting on its descriptors in between.
class BrokerClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::FreshMachine();
    // The sink is handed a view, so each line is copied into a string of its own.
    pc::M().SetLogSink([this](std::string_view line) { log_.emplace_back(line); });
  }
  // The machine was given a plain pointer, so the client is taken off its wiring before it is
  // destroyed. A test that never started a client has nothing to remove.
  void TearDown() override {
    if (client_) pc::M().RemoveWiring(client_.get());
    client_.reset();
  }

  // The client joins the machine's wiring only once Start has returned no error. A failed ASSERT
  // leaves this helper but not the calling test, which would run on with an unwired client.
  void StartClient(bridge::broker::BrokerSettings s) {
    client_ = std::make_unique<bridge::broker::Client>(std::move(s), nodes_);
    ASSERT_EQ(client_->Start(), "");
    pc::M().AddWiring(client_.get());
  }
  // The system is VERT throughout, so the tests publish under sbbs/VERT/ to reach the client.
  bridge::broker::BrokerSettings Settings(const testing_support::MosquittoBroker& b) {
    bridge::broker::BrokerSettings s;
    EXPECT_EQ(bridge::broker::ParseBrokerAddress(b.address() + "/VERT", s), "");
    return s;
  }
  // Safe points until done() holds, waiting on the client's descriptors
  // between them; machine time moves by `step` each round, so back-off runs
  // out.  False after `seconds` of host time.
  bool PumpUntil(const std::function<bool()>& done, double seconds = 20, std::uint64_t step = 10000) {
    // Host time bounds the loop while machine time moves only through Advance. done() is checked
    // after a safe point, so it sees what that round brought in.
    for (double until = testing_support::Now() + seconds; testing_support::Now() < until;) {
      pc::M().SafePoint(true);
      if (done()) return true;
      std::vector<int> r, w;
      client_->WakeFds(r);
      client_->WriteWakeFds(w);
      // With no descriptors to watch, poll still waits its 10 ms, which keeps the rounds paced
      // between connection attempts.
      std::vector<pollfd> fds;
      for (int fd : r) fds.push_back({fd, POLLIN, 0});
      for (int fd : w) fds.push_back({fd, POLLOUT, 0});
      ::poll(fds.data(), fds.size(), 10);
      // The default step of 10000 microseconds matches the poll's 10 ms, so an idle wait runs at
      // about host speed; a step of 200000 runs about twenty times faster.
      pc::TestClock().Advance(step);
    }
    return false;
  }
  // Counts lines that contain the text, not occurrences: a line holding it twice adds one.
  int LogLinesWith(const std::string& text) const {
    int n = 0;
    for (auto& l : log_) n += l.find(text) != std::string::npos;
    return n;
  }

  // The client writes into this table, so it is declared first and outlives client_.
  bridge::broker::PushedNodes nodes_;
  std::unique_ptr<bridge::broker::Client> client_;
  std::vector<std::string> log_;
};

TEST_F(BrokerClientTest, RetainedStateAtStartThenChangesAsNews) {
  testing_support::MosquittoBroker broker;
  ASSERT_TRUE(broker.running());
  {
    // This publisher is gone before the client exists, so only the broker's retained copies can
    // bring these states.
    testing_support::Publisher pub(broker.port());
    ASSERT_TRUE(pub.connected());
    pub.Publish("sbbs/VERT/node/1/status", StatusPayload(3, 1, 12));
    pub.Publish("sbbs/VERT/node/2/status", StatusPayload(0, 0, 0));
    pub.Publish("sbbs/OTHER/node/3/status", StatusPayload(3, 2, 9));  // another system's
    ASSERT_TRUE(pub.Flush());
  }
  StartClient(Settings(broker));
  ASSERT_TRUE(PumpUntil([&] { return nodes_.Status(1) && nodes_.Status(2); }));
  // Byte 0 is the status and byte 3 the low byte of the user number.
  EXPECT_EQ((*nodes_.Status(1))[0], 3);
  EXPECT_EQ((*nodes_.Status(1))[3], 12);
  EXPECT_EQ(nodes_.Status(3), nullptr);
  // Take also empties the set, so each later Take shows only what has come since.
  auto first = pc::M().node_news.Take();
  EXPECT_TRUE(first.test(1) && first.test(2));
  EXPECT_FALSE(first.test(3));
  EXPECT_EQ(LogLinesWith("connected, subscribed to sbbs/VERT/node/+/status"), 1);

  testing_support::Publisher pub(broker.port());
  pub.Publish("sbbs/VERT/node/2/status", StatusPayload(3, 8, 4));
  pub.Publish("sbbs/VERT/node/2", "Bob\trunning a door\x1B[2J");
  ASSERT_TRUE(pub.Flush());
  // The verbose line was sent after the status, and the test counts on that order: once the line
  // is there, the status can be checked without another wait.
  ASSERT_TRUE(PumpUntil([&] { return !nodes_.Verbose(2).empty(); }));
  EXPECT_EQ((*nodes_.Status(2))[2], 8);
  // Control characters never reach a row.
  EXPECT_EQ(nodes_.Verbose(2), "Bob running a door [2J");
  auto news = pc::M().node_news.Take();
  EXPECT_TRUE(news.test(2));
  EXPECT_FALSE(news.test(1));

  // The same status again is no news; an empty retained message takes the
  // node away.
  pub.Publish("sbbs/VERT/node/2/status", StatusPayload(3, 8, 4));
  // Sent after the repeated status, so that node 1 disappearing tells the test the repeat has been
  // handled.
  pub.Publish("sbbs/VERT/node/1/status", "");
  ASSERT_TRUE(pub.Flush());
  ASSERT_TRUE(PumpUntil([&] { return nodes_.Status(1) == nullptr; }));
  news = pc::M().node_news.Take();
  EXPECT_TRUE(news.test(1));
  EXPECT_FALSE(news.test(2));
  // The empty payload is taken as a removal and not counted as bad, although ParseNodeStatus
  // refuses an empty string.
  EXPECT_EQ(client_->bad_payloads(), 0u);
}

TEST_F(BrokerClientTest, NonsenseIsCountedAndChangesNothing) {
  testing_support::MosquittoBroker broker;
  StartClient(Settings(broker));
  // The nonsense below is sent without the retain flag, so it would be lost if the client had not
  // subscribed yet.
  ASSERT_TRUE(PumpUntil([&] { return client_->subscribed(); }));
  testing_support::Publisher pub(broker.port());
  pub.Publish("sbbs/VERT/node/4/status", StatusPayload(3, 1, 2));
  ASSERT_TRUE(pub.Flush());
  ASSERT_TRUE(PumpUntil([&] { return nodes_.Status(4) != nullptr; }));
  // Drops the news of node 4's good status, so that the check at the end speaks only for the
  // nonsense.
  pc::M().node_news.Take();
  // A copy, because the table's own entry is what a bad payload might change.
  const NodeImage before = *nodes_.Status(4);
  for (const char* p : {"garbage", "3\t1\t2", "3\t1\t2\t65535\t0\t0\t0\t0\t0", "\xFF\xFE\x00"})
    pub.Publish("sbbs/VERT/node/4/status", p, false);
  pub.Publish("sbbs/VERT/node/0/status", StatusPayload(3, 1, 2), false);
  pub.Publish("sbbs/VERT/node/999/status", StatusPayload(3, 1, 2), false);
  pub.Publish("sbbs/VERT/node/5/status", StatusPayload(3, 7, 7), false);  // a good one last
  ASSERT_TRUE(pub.Flush());
  ASSERT_TRUE(PumpUntil([&] { return nodes_.Status(5) != nullptr; }));
  // Four malformed payloads and two node numbers out of range, 0 and 999, make six.
  EXPECT_EQ(client_->bad_payloads(), 6u);
  EXPECT_EQ(*nodes_.Status(4), before);
  auto news = pc::M().node_news.Take();
  EXPECT_FALSE(news.test(4));
  EXPECT_TRUE(news.test(5));
}

TEST_F(BrokerClientTest, DownAtStartKilledAndBackSaidOnceEach) {
  // A port nobody listens on yet: the broker comes up there later.
  testing_support::MosquittoBroker broker;
  bridge::broker::BrokerSettings s = Settings(broker);
  // The address was taken while the broker ran; killing it before the client starts makes the very
  // first attempt fail.
  broker.Kill();
  StartClient(s);
  // Several attempts fail while it is down; the log says so once.
  std::uint64_t start = pc::TestClock().NowMicros();
  // The condition is only that 40 seconds of machine time pass. At 0.2 seconds a round that takes
  // about 200 rounds, some two seconds of host time.
  PumpUntil([&] { return pc::TestClock().NowMicros() - start > 40'000'000; }, 30, 200000);
  EXPECT_FALSE(client_->subscribed());
  EXPECT_EQ(LogLinesWith("cannot connect (Connection refused); the table shows the node store"), 1);
  // The whole log is one line, so the repeated failures were not reported in other words either.
  EXPECT_EQ(log_.size(), 1u);

  ASSERT_TRUE(broker.Restart());
  ASSERT_TRUE(PumpUntil([&] { return client_->subscribed(); }, 30, 100000));
  // The client had not been connected before, yet it says "again" because a failure was logged
  // first.
  EXPECT_EQ(LogLinesWith("connected again"), 1);

  broker.Kill();
  // The loss must be noticed before the broker returns, or there might be no "lost" line to count.
  ASSERT_TRUE(PumpUntil([&] { return !client_->subscribed(); }));
  ASSERT_TRUE(broker.Restart());
  testing_support::Publisher pub(broker.port());
  // Retained, so it reaches the client whether that reconnects before or after the publishing.
  pub.Publish("sbbs/VERT/node/1/status", StatusPayload(3, 2, 5));
  ASSERT_TRUE(pub.Flush());
  ASSERT_TRUE(PumpUntil([&] { return nodes_.Status(1) != nullptr; }, 30, 100000));
  EXPECT_EQ(LogLinesWith("lost ("), 1);
  // The count covers the whole test: one for the late first connection and one for the return
  // after the kill.
  EXPECT_EQ(LogLinesWith("connected again"), 2);
}

// The figure includes "." and ".." and the descriptor opendir itself uses, so it is good only for
// comparing one call with another.
int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

TEST_F(BrokerClientTest, RefusedLoginSaidOnceAndTriedAgainWithoutLeaks) {
  testing_support::MosquittoBroker broker({.logins = {{"door", "right"}}});
  ASSERT_TRUE(broker.running());
  testing_support::TempDir dir;
  testing_support::WriteFile(dir / "password", "wrong\n");
  bridge::broker::BrokerSettings s = Settings(broker);
  s.user = "door";
  s.password_file = dir / "password";
  StartClient(s);
  const std::uint64_t start = pc::TestClock().NowMicros();
  ASSERT_TRUE(PumpUntil([&] { return LogLinesWith("refused") > 0; }));
  // Counted after the first refusal, when whatever the client keeps open for good is already open;
  // growth past this would be a descriptor lost per attempt.
  const int fds = OpenDescriptors();
  // Attempt after attempt, with the back-off between them.  Machine time
  // runs 100 ms a round: a broker slow to answer under load is still given
  // its ten seconds of machine time, at least a second of the host's.
  PumpUntil([&] { return pc::TestClock().NowMicros() - start > 60'000'000; }, 60, 100000);
  EXPECT_FALSE(client_->subscribed());
  EXPECT_EQ(LogLinesWith("the login was refused (Connection Refused: not authorised.)"), 1);
  EXPECT_EQ(log_.size(), 1u);
  // At most, not equal, since the first count may include a connection that was still open.
  EXPECT_LE(OpenDescriptors(), fds);
  // More than one attempt reached the broker, fewer than a steady retry
  // would make.
  const std::string blog = broker.Log();
  int attempts = 0;
  // Stepping one past each match keeps the search from finding the same one again.
  for (std::size_t at = 0; (at = blog.find("not authorised", at)) != std::string::npos; ++at) ++attempts;
  // The range is for some 60 seconds of machine time, so changing the back-off or that span means
  // changing these limits too.
  EXPECT_GE(attempts, 3);
  EXPECT_LE(attempts, 10);
}

TEST_F(BrokerClientTest, RightLoginIsAccepted) {
  testing_support::MosquittoBroker broker({.logins = {{"door", "right"}}});
  testing_support::TempDir dir;
  // The file ends in a newline that is not part of the login's password, so acceptance also shows
  // that the line ending is cut.
  testing_support::WriteFile(dir / "password", "right\n");
  bridge::broker::BrokerSettings s = Settings(broker);
  s.user = "door";
  s.password_file = dir / "password";
  StartClient(s);
  ASSERT_TRUE(PumpUntil([&] { return client_->subscribed(); }));
}

// No broker is needed: Start reports both files itself, by its returned text, so port 1 is never
// expected to answer.
TEST(BrokerClientStart, AnUnreadablePasswordFileIsSaid) {
  testing_support::FreshMachine();
  bridge::broker::PushedNodes nodes;
  bridge::broker::BrokerSettings s;
  ASSERT_EQ(bridge::broker::ParseBrokerAddress("127.0.0.1:1/V", s), "");
  s.user = "door";
  s.password_file = "/nonexistent/password";
  bridge::broker::Client c(s, nodes);
  EXPECT_NE(c.Start().find("cannot read the broker's password file /nonexistent/password"), std::string::npos);
  // With the password file cleared, the CA file is the one left to be reported.
  s.password_file.clear();
  s.ca_file = "/nonexistent/ca.pem";
  bridge::broker::Client tls(s, nodes);
  EXPECT_NE(tls.Start().find("cannot use the CA file /nonexistent/ca.pem"), std::string::npos);
}

}  // namespace
