#pragma once
// The door's subscription to a BBS's MQTT broker, through libmosquitto with
// no thread of its own: its socket is one more descriptor the machine waits
// on, and messages are taken in only when the machine pumps it at a safe
// point.  The broker may be down at start, go away, come back or send
// nonsense; none of it ever blocks the door.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/pushed_nodes.h"
#include "pc/machine.h"

struct mosquitto;
struct mosquitto_message;

namespace bridge::broker {

struct BrokerSettings {
  std::string host;
  int port = 0;  // 0: 1883, or 8883 with TLS
  std::string sysid;
  std::string user;           // empty: no login
  std::string password_file;  // its first line is the password
  std::string ca_file;        // TLS with the broker's certificate checked against it
};

// "HOST:PORT/SYSID" ("[v6address]:PORT/SYSID"; PORT may be left out).
// Returns why it is not one, or an empty text.
std::string ParseBrokerAddress(std::string_view text, BrokerSettings& out);

// Back-off between attempts: from the first to the cap, doubling.
inline constexpr std::uint64_t kFirstRetryMicros = 1'000'000, kMaxRetryMicros = 15'000'000;
// A connection that the broker has not answered (CONNACK) in this time is
// given up and tried again.
inline constexpr std::uint64_t kConnectTimeoutMicros = 10'000'000;
inline constexpr int kKeepAliveSeconds = 20;
// Messages taken in per pump, so a flood cannot hold up the caller's keys.
inline constexpr int kMessagesPerPump = 512;

class Client : public pc::Wiring {
 public:
  Client(BrokerSettings settings, PushedNodes& nodes);
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Reads the password file and sets the client up; returns why it cannot
  // (the door does not start then), or an empty text.  The first attempt
  // to connect is made at the first pump.
  std::string Start();

  void Pump(pc::Machine& m) override;
  void WakeFds(std::vector<int>& fds) const override;
  void WriteWakeFds(std::vector<int>& fds) const override;

  bool subscribed() const { return state_ == State::kSubscribed; }
  // Messages on the node topics that did not parse, ignored.
  std::uint64_t bad_payloads() const { return bad_payloads_; }
  std::uint64_t messages() const { return messages_; }
  const BrokerSettings& settings() const { return settings_; }
  // The topics subscribed to.
  std::string StatusTopic() const;
  std::string VerboseTopic() const;

 private:
  enum class State { kIdle, kConnecting, kSubscribed };
  void Attempt(std::uint64_t now);
  void Failed(std::uint64_t now, const std::string& why, bool was_up);
  void OnConnect(int rc);
  void OnDisconnect(int rc);
  void OnMessage(const mosquitto_message& msg);
  void Say(const std::string& what);
  static void ConnectCb(mosquitto*, void* self, int rc);
  static void DisconnectCb(mosquitto*, void* self, int rc);
  static void MessageCb(mosquitto*, void* self, const mosquitto_message* msg);

  BrokerSettings settings_;
  PushedNodes& nodes_;
  std::string prefix_, where_;
  mosquitto* mosq_ = nullptr;
  pc::Machine* m_ = nullptr;  // while pumping
  const pc::NodeNews* news_ = nullptr;  // the machine's, once pumped
  bool drained_ = true;                 // the last pump read all there was
  State state_ = State::kIdle;
  std::uint64_t next_attempt_ = 0, attempt_started_ = 0, retry_ = kFirstRetryMicros;
  // What the log last said: nothing yet, up or down; it speaks only when
  // that changes.
  enum class Said { kNothing, kUp, kDown } said_ = Said::kNothing;
  std::string failure_;  // set by a callback for the pump to act on
  bool dropped_ = false;
  std::uint64_t bad_payloads_ = 0, messages_ = 0;
  std::uint32_t jitter_ = 0;
};

}  // namespace bridge::broker
