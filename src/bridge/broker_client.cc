#include "bridge/broker_client.h"

#include <dlfcn.h>
#include <mosquitto.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <string>
#include <type_traits>

namespace bridge::broker {
namespace {

// ---- libmosquitto, loaded when a broker is given
//
// Linked in, libmosquitto and the TLS libraries it brings (libssl,
// libcrypto) are loaded and relocated at every start of the door, broker or
// none: some 2 ms and 1.7 MiB of each launch.  Only a door with a broker
// needs them.

constexpr const char* kLibrary = "libmosquitto.so.1";

// The functions the client uses, typed as the header declares them.
struct Api {
  decltype(&::mosquitto_lib_init) lib_init;
  decltype(&::mosquitto_lib_cleanup) lib_cleanup;
  decltype(&::mosquitto_strerror) strerror;
  decltype(&::mosquitto_connack_string) connack_string;
  decltype(&::mosquitto_new) create;
  decltype(&::mosquitto_destroy) destroy;
  decltype(&::mosquitto_connect_callback_set) connect_callback_set;
  decltype(&::mosquitto_disconnect_callback_set) disconnect_callback_set;
  decltype(&::mosquitto_message_callback_set) message_callback_set;
  decltype(&::mosquitto_username_pw_set) username_pw_set;
  decltype(&::mosquitto_tls_set) tls_set;
  decltype(&::mosquitto_connect_async) connect_async;
  decltype(&::mosquitto_disconnect) disconnect;
  decltype(&::mosquitto_subscribe) subscribe;
  decltype(&::mosquitto_want_write) want_write;
  decltype(&::mosquitto_loop_read) loop_read;
  decltype(&::mosquitto_loop_write) loop_write;
  decltype(&::mosquitto_loop_misc) loop_misc;
  decltype(&::mosquitto_socket) socket;
};

struct Loaded {
  Api api{};
  bool ok = false;
  std::string error;  // why it could not be loaded
  Loaded() {
    void* lib = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      error = ::dlerror();
      return;
    }
    auto get = [&](auto& fn, const char* name) {
      if (!error.empty()) return;
      ::dlerror();
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
      if (!fn) error = ::dlerror();
    };
    get(api.lib_init, "mosquitto_lib_init");
    get(api.lib_cleanup, "mosquitto_lib_cleanup");
    get(api.strerror, "mosquitto_strerror");
    get(api.connack_string, "mosquitto_connack_string");
    get(api.create, "mosquitto_new");
    get(api.destroy, "mosquitto_destroy");
    get(api.connect_callback_set, "mosquitto_connect_callback_set");
    get(api.disconnect_callback_set, "mosquitto_disconnect_callback_set");
    get(api.message_callback_set, "mosquitto_message_callback_set");
    get(api.username_pw_set, "mosquitto_username_pw_set");
    get(api.tls_set, "mosquitto_tls_set");
    get(api.connect_async, "mosquitto_connect_async");
    get(api.disconnect, "mosquitto_disconnect");
    get(api.subscribe, "mosquitto_subscribe");
    get(api.want_write, "mosquitto_want_write");
    get(api.loop_read, "mosquitto_loop_read");
    get(api.loop_write, "mosquitto_loop_write");
    get(api.loop_misc, "mosquitto_loop_misc");
    get(api.socket, "mosquitto_socket");
    if (!error.empty()) return;
    // The library's global set-up, once a process, undone at its end.
    api.lib_init();
    ok = true;
  }
  ~Loaded() {
    if (ok) api.lib_cleanup();
  }
};

const Loaded& Library() {
  static const Loaded lib;
  return lib;
}

// The library, once a client has started: every call below is made for a
// client whose Start loaded it.
const Api& Mosq() { return Library().api; }

std::string Reason(int rc) {
  // An error of the system call, the likeliest (a refused or unreachable
  // host), says more in the system's words.
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return Mosq().strerror(rc);
}

}  // namespace

std::string ParseBrokerAddress(std::string_view text, BrokerSettings& out) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return "is not HOST:PORT/SYSID (no /SYSID)";
  std::string_view where = text.substr(0, slash), sysid = text.substr(slash + 1);
  // The system's id is a topic level: no wildcard, no further level.
  if (sysid.empty() || sysid.find_first_of("/+#") != std::string_view::npos)
    return "names no system id after the / (one topic level, without + or #)";
  std::string_view host = where, port;
  if (where.starts_with('[')) {
    const std::size_t close = where.find(']');
    if (close == std::string_view::npos) return "has a [ without its ]";
    host = where.substr(1, close - 1);
    std::string_view rest = where.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return "has text after the ]";
    if (!rest.empty()) port = rest.substr(1);
  } else if (std::size_t colon = where.rfind(':'); colon != std::string_view::npos) {
    host = where.substr(0, colon);
    port = where.substr(colon + 1);
  }
  if (host.empty()) return "names no host";
  int p = 0;
  if (!port.empty()) {
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (ec != std::errc() || end != port.data() + port.size() || p < 1 || p > 65535)
      return "has a port that is not 1 to 65535";
  }
  out.host = std::string(host);
  out.port = p;
  out.sysid = std::string(sysid);
  return {};
}

Client::Client(BrokerSettings settings, PushedNodes& nodes)
    : settings_(std::move(settings)), nodes_(nodes), prefix_(NodeTopicPrefix(settings_.sysid)) {
  if (settings_.port == 0) settings_.port = settings_.ca_file.empty() ? 1883 : 8883;
  const bool v6 = settings_.host.find(':') != std::string::npos;
  where_ = (v6 ? "[" + settings_.host + "]" : settings_.host) + ":" + std::to_string(settings_.port);
  jitter_ = static_cast<std::uint32_t>(::getpid()) * 2654435761u;
}

Client::~Client() {
  if (mosq_) {
    if (state_ == State::kSubscribed) Mosq().disconnect(mosq_);
    Mosq().destroy(mosq_);
  }
}

std::string Client::StatusTopic() const { return prefix_ + "+/status"; }
std::string Client::VerboseTopic() const { return prefix_ + "+"; }

std::string Client::Start() {
  if (const Loaded& lib = Library(); !lib.ok)
    return std::string("cannot load the broker's client library ") + kLibrary + " (" + lib.error + ")";
  std::string password;
  if (!settings_.password_file.empty()) {
    std::ifstream in(settings_.password_file);
    if (!in || !std::getline(in, password))
      return "cannot read the broker's password file " + settings_.password_file + ": " +
             (errno ? std::strerror(errno) : "it is empty");
    if (!password.empty() && password.back() == '\r') password.pop_back();
  }
  mosq_ = Mosq().create(nullptr, true, this);
  if (!mosq_) return std::string("cannot set up the broker's client: ") + std::strerror(errno);
  Mosq().connect_callback_set(mosq_, &Client::ConnectCb);
  Mosq().disconnect_callback_set(mosq_, &Client::DisconnectCb);
  Mosq().message_callback_set(mosq_, &Client::MessageCb);
  if (!settings_.user.empty()) {
    int rc = Mosq().username_pw_set(mosq_, settings_.user.c_str(),
                                       settings_.password_file.empty() ? nullptr : password.c_str());
    std::fill(password.begin(), password.end(), '\0');
    if (rc != MOSQ_ERR_SUCCESS) return "the broker's user name is refused: " + Reason(rc);
  }
  if (!settings_.ca_file.empty()) {
    int rc = Mosq().tls_set(mosq_, settings_.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return "cannot use the CA file " + settings_.ca_file + ": " + Reason(rc);
  }
  return {};
}

void Client::Say(const std::string& what) {
  if (m_) m_->Log("MQTT broker " + where_ + ": " + what);
}

void Client::Attempt(std::uint64_t now) {
  failure_.clear();
  dropped_ = false;
  attempt_started_ = now;
  // Not the blocking connect: a host that does not answer would hold the
  // door until the system gives up.  The name is resolved here, at once for
  // an address or a name the host file gives.
  const int rc = Mosq().connect_async(mosq_, settings_.host.c_str(), settings_.port, kKeepAliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS) {
    Failed(now, "cannot connect (" + Reason(rc) + ")", false);
    return;
  }
  state_ = State::kConnecting;
}

void Client::Failed(std::uint64_t now, const std::string& why, bool was_up) {
  state_ = State::kIdle;
  if (said_ != Said::kDown) {
    Say(was_up ? "lost (" + why + "); the table keeps what it showed, and the door tries again"
               : why + "; the table shows the node store, and the door tries again");
    said_ = Said::kDown;
  }
  // Many doors on one broker should not all come back in the same instant.
  jitter_ = jitter_ * 1664525u + 1013904223u;
  const std::uint64_t wait = retry_ + retry_ * ((jitter_ >> 16) % 256) / 1024;
  next_attempt_ = now + wait;
  retry_ = std::min(retry_ * 2, kMaxRetryMicros);
}

void Client::Pump(pc::Machine& m) {
  if (!mosq_) return;
  m_ = &m;
  news_ = &m.node_news;
  const std::uint64_t now = m.clock().NowMicros();
  if (state_ == State::kIdle) {
    if (now >= next_attempt_) Attempt(now);
    m_ = nullptr;
    return;
  }
  const bool was_up = state_ == State::kSubscribed;
  int rc = MOSQ_ERR_SUCCESS;
  const Api& mosq = Mosq();
  if (mosq.want_write(mosq_)) rc = mosq.loop_write(mosq_, 1);
  drained_ = false;
  for (int i = 0; rc == MOSQ_ERR_SUCCESS && failure_.empty() && i < kMessagesPerPump; ++i) {
    errno = 0;
    rc = mosq.loop_read(mosq_, 1);
    // Nothing more to read (EWOULDBLOCK is EAGAIN on Linux).
    if (errno == EAGAIN) {
      drained_ = true;
      break;
    }
  }
  if (rc == MOSQ_ERR_SUCCESS && failure_.empty()) rc = mosq.loop_misc(mosq_);
  if (rc == MOSQ_ERR_SUCCESS && failure_.empty() && mosq.want_write(mosq_)) rc = mosq.loop_write(mosq_, 1);
  if (!failure_.empty()) {
    Failed(now, failure_, was_up);
  } else if (rc != MOSQ_ERR_SUCCESS || dropped_) {
    Failed(now, Reason(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : rc), was_up);
  } else if (state_ == State::kConnecting && now - attempt_started_ >= kConnectTimeoutMicros) {
    Failed(now, "no answer to the login", false);
  }
  m_ = nullptr;
}

void Client::WakeFds(std::vector<int>& fds) const {
  // While changed rows wait to be drawn (a burst held back), what comes
  // meanwhile need not wake the door: it is taken in at the pump before
  // they are drawn.  A door woken for each message of a burst spent more on
  // waking than on drawing.  A flood that one pump could not take in whole
  // still wakes it, so that it keeps up.
  if (drained_ && news_ && news_->Pending()) return;
  if (state_ != State::kIdle && mosq_) {
    const int fd = Mosq().socket(mosq_);
    if (fd >= 0) fds.push_back(fd);
  }
}

void Client::WriteWakeFds(std::vector<int>& fds) const {
  if (state_ != State::kIdle && mosq_ && Mosq().want_write(mosq_)) {
    const int fd = Mosq().socket(mosq_);
    if (fd >= 0) fds.push_back(fd);
  }
}

void Client::OnConnect(int rc) {
  if (rc != 0) {
    failure_ = std::string("the login was refused (") + Mosq().connack_string(rc) + ")";
    return;
  }
  for (const std::string& topic : {StatusTopic(), VerboseTopic()}) {
    int s = Mosq().subscribe(mosq_, nullptr, topic.c_str(), 0);
    if (s != MOSQ_ERR_SUCCESS) {
      failure_ = "cannot subscribe to " + topic + " (" + Reason(s) + ")";
      return;
    }
  }
  state_ = State::kSubscribed;
  retry_ = kFirstRetryMicros;
  if (said_ != Said::kUp)
    Say(std::string(said_ == Said::kDown ? "connected again" : "connected") + ", subscribed to " + StatusTopic());
  said_ = Said::kUp;
}

void Client::OnDisconnect(int rc) {
  if (failure_.empty() && rc != 0) failure_ = Reason(rc == MOSQ_ERR_ERRNO ? rc : MOSQ_ERR_CONN_LOST);
  dropped_ = true;
}

void Client::OnMessage(const mosquitto_message& msg) {
  ++messages_;
  const Topic t = ParseTopic(msg.topic ? msg.topic : "", prefix_);
  std::string_view payload(static_cast<const char*>(msg.payload), msg.payload ? static_cast<std::size_t>(msg.payloadlen) : 0);
  bool changed = false;
  switch (t.kind) {
    case Topic::kStatus:
      // An empty retained message takes the node's away.
      if (payload.empty()) {
        changed = nodes_.Forget(t.node);
      } else if (auto rec = ParseNodeStatus(payload)) {
        changed = nodes_.SetStatus(t.node, *rec);
      } else {
        ++bad_payloads_;
      }
      break;
    case Topic::kVerbose: changed = nodes_.SetVerbose(t.node, payload); break;
    case Topic::kOther: ++bad_payloads_; break;
  }
  if (changed && m_) m_->node_news.Note(t.node);
}

void Client::ConnectCb(mosquitto*, void* self, int rc) { static_cast<Client*>(self)->OnConnect(rc); }
void Client::DisconnectCb(mosquitto*, void* self, int rc) { static_cast<Client*>(self)->OnDisconnect(rc); }
void Client::MessageCb(mosquitto*, void* self, const mosquitto_message* msg) {
  if (msg) static_cast<Client*>(self)->OnMessage(*msg);
}

}  // namespace bridge::broker
