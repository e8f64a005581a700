#include "support/mosquitto_broker.h"

#include <mosquitto.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "support/loopback.h"
#include "support/run_program.h"

namespace testing_support {
namespace {

const char kBroker[] = "/usr/sbin/mosquitto";

struct Library {
  Library() { mosquitto_lib_init(); }
  ~Library() { mosquitto_lib_cleanup(); }
};
void NeedLibrary() { static Library lib; }

}  // namespace

MosquittoBroker::MosquittoBroker(BrokerOptions options) {
  std::string conf;
  // Started as root, the broker would become user mosquitto, who cannot read
  // the test's folder: it stays who the test is.
  if (const passwd* me = ::getpwuid(::getuid())) conf += "user " + std::string(me->pw_name) + "\n";
  conf += "log_dest file " + dir_ / "broker.log" + "\nlog_type all\nmax_queued_messages 100000\n";
  if (options.logins.empty()) {
    conf += "allow_anonymous true\n";
  } else {
    conf += "allow_anonymous false\npassword_file " + dir_ / "passwords" + "\n";
    WriteFile(dir_ / "passwords", "");
    for (auto& [user, password] : options.logins) {
      Result r = RunProgram({"/usr/bin/mosquitto_passwd", "-b", dir_ / "passwords", user, password});
      if (r.status != 0) throw std::runtime_error("mosquitto_passwd failed: " + r.err);
    }
  }
  WriteFile(dir_ / "common.conf", conf);
  // A port the kernel has just handed out is free, unless another test takes
  // it in the instant between: then try another.
  for (int tries = 0; tries < 5 && pid_ < 0; ++tries) {
    int fd = ListenLoopback(port_);
    if (fd < 0) continue;
    ::close(fd);
    Launch();
  }
}

MosquittoBroker::~MosquittoBroker() { Stop(SIGTERM); }

std::string MosquittoBroker::address() const { return "127.0.0.1:" + std::to_string(port_); }

bool MosquittoBroker::Launch() {
  WriteFile(dir_ / "broker.conf", ReadFile(dir_ / "common.conf") + "listener " + std::to_string(port_) +
                                      " 127.0.0.1\n");
  pid_ = StartProgram({kBroker, "-c", dir_ / "broker.conf"}, {}, dir_.path(), dir_ / "broker.err");
  if (pid_ < 0) return false;
  // Up once it accepts a connection; gone when it exits first.
  for (double until = Now() + 10; Now() < until;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    int fd = DialLoopback(port_);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    ::usleep(10000);
  }
  Stop(SIGKILL);
  return false;
}

void MosquittoBroker::Stop(int signal) {
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

void MosquittoBroker::Kill() { Stop(SIGKILL); }

bool MosquittoBroker::Restart() {
  Stop(SIGTERM);
  // The old listener's port may linger a moment.
  for (int tries = 0; tries < 50; ++tries) {
    if (Launch()) return true;
    ::usleep(100000);
  }
  return false;
}

std::string MosquittoBroker::Log() const {
  return Exists(dir_ / "broker.log") ? ReadFile(dir_ / "broker.log") : std::string();
}

Publisher::Publisher(int port, const std::string& user, const std::string& password) {
  NeedLibrary();
  mosq_ = mosquitto_new(nullptr, true, nullptr);
  if (!mosq_) return;
  if (!user.empty()) mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
  connected_ = mosquitto_connect(mosq_, "127.0.0.1", port, 60) == MOSQ_ERR_SUCCESS;
}

Publisher::~Publisher() {
  if (!mosq_) return;
  if (connected_) {
    mosquitto_disconnect(mosq_);
    mosquitto_loop(mosq_, 100, 1);
  }
  mosquitto_destroy(mosq_);
}

bool Publisher::Publish(const std::string& topic, const std::string& payload, bool retain) {
  if (!connected_) return false;
  int rc = mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0,
                             retain);
  // Keep the queue short: the loop writes out what is pending.
  if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(mosq_)) mosquitto_loop_write(mosq_, 1);
  return rc == MOSQ_ERR_SUCCESS;
}

bool Publisher::Flush(double seconds) {
  for (double until = Now() + seconds; Now() < until;) {
    if (!mosquitto_want_write(mosq_)) {
      // What was written, the broker has in hand once it answers a ping;
      // a short loop lets it read.
      mosquitto_loop(mosq_, 10, 1);
      if (!mosquitto_want_write(mosq_)) return true;
    }
    if (mosquitto_loop(mosq_, 10, 1) != MOSQ_ERR_SUCCESS) return false;
  }
  return false;
}

std::string StatusPayload(unsigned status, unsigned action, unsigned useron, unsigned connection, unsigned misc,
                          unsigned aux, unsigned long extaux, unsigned errors) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%u\t%u\t%u\t%u\t%x\t%u\t%lu\t%u", status, action, useron, connection, misc, aux,
                extaux, errors);
  return buf;
}

}  // namespace testing_support
