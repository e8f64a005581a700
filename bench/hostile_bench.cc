// A caller who pastes or floods, measured on the running program: the demo
// BBS's remote node at 38400 bit/s, the caller on a TCP telnet line (the
// bench as its client) or on a pseudo-terminal (the bench at its master),
// the sysop on the control socket.
//  - a 3,000-character line pasted into the sysop's chat, three times what
//    the driver's input buffer holds: the characters echoed (all 3,000, or
//    the benchmark fails) and the time from the paste to its last echo,
//    beside the 0.78 s the line's speed takes;
//  - ten seconds of each telnet command flood, as fast as the socket takes
//    it (IAC NOP; a malformed subnegotiation, IAC SB 24 05 IAC SE): the
//    door's CPU, the log's size, and how long the sysop's screen requests
//    (ten a second) wait for their answers.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/unix_socket.h"
#include "records/door_record.h"
#include "support/loopback.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"

namespace {

using testing_support::ReadSome;
using testing_support::Now;

constexpr double kLineCharsPerSecond = 3840;  // 38400 bit/s, 10 bits a character

std::string Paste() {
  std::string p;
  for (int i = 0; i < 3000; ++i) p += static_cast<char>('a' + i % 26);
  return p;
}

// The letters among bytes the caller received, ANSI sequences left out.
std::size_t Letters(const std::string& bytes, std::size_t from) {
  std::size_t n = 0;
  for (std::size_t i = from; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b') {
      while (i < bytes.size() && !(bytes[i] >= '@' && bytes[i] <= '~' && bytes[i] != '[')) ++i;
      continue;
    }
    if (bytes[i] >= 'a' && bytes[i] <= 'z') ++n;
  }
  return n;
}

// The sysop's side: one request, its reply lines up to "ok" or ".".
struct Control {
  int fd = -1;
  std::string buf;
  bool Connect(const std::string& path) {
    for (double until = Now() + 10; Now() < until; ::usleep(5000)) {
      fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (host::ConnectUnix(fd, path) == 0) return true;
      ::close(fd);
      fd = -1;
    }
    return false;
  }
  bool Request(const std::string& line) {
    const std::string l = line + "\n";
    if (::send(fd, l.data(), l.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(l.size())) return false;
    const bool multi = line == "screen";
    for (double until = Now() + 10; Now() < until;) {
      std::size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        std::string reply = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        if (multi ? reply == "." : (reply == "ok" || reply.rfind("error", 0) == 0)) return true;
      }
      if (!ReadSome(fd, buf, 100)) return false;
    }
    return false;
  }
  ~Control() {
    if (fd >= 0) ::close(fd);
  }
};

// The door on the remote demo BBS, COM1 the given line, watched through the
// control socket.
struct Door {
  testing_support::TempDir tree;
  pid_t pid = -1;
  Control control;
  explicit Door(const std::string& com1) {
    bbs::WriteDemo(tree.path(), 8, 20000);
    bbs::EditImage<records::DoorRecord>(tree.path() + "/BBS/NODES/VHDOOR.1", [](records::DoorRecord& d) {
      d.SetFlag(records::DoorRecord::kLocalSession, false);
      d.SetBaud(38400);
    });
    const std::string sock = tree.path() + "/node1.sock";
    std::vector<std::string> env = {"DOORPC_CONSOLE=control " + sock, "DOORPC_DRIVE_C=" + tree.path(),
                                    "SYSTEM=C:\\BBS", "DOORPC_LOG=" + Log(), "DOORPC_COM1=" + com1,
                                    "PATH=/usr/bin:/bin"};
    pid = testing_support::StartProgram({PELORIND_BIN, "1"}, env, tree.path() + "/BBS/DOORS/PELORIND");
    if (!control.Connect(sock)) Stop();
  }
  std::string Log() const { return tree.path() + "/door.log"; }
  std::size_t LogBytes() const {
    struct stat st;
    return ::stat(Log().c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
  }
  void Stop() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
  ~Door() { Stop(); }
};

// The caller's end of the line: a TCP connection the door accepted, or the
// master of the door's pseudo-terminal.
struct Caller {
  int fd = -1;
  std::string received;
  bool Send(const std::string& s) {
    std::size_t done = 0;
    for (double until = Now() + 10; done < s.size() && Now() < until;) {
      ssize_t w = ::write(fd, s.data() + done, s.size() - done);
      if (w > 0) done += static_cast<std::size_t>(w);
      else ReadSome(fd, received, 1);  // the door echoes as it takes: keep reading
    }
    return done == s.size();
  }
  bool WaitFor(const std::string& text, double seconds) {
    for (double until = Now() + seconds; received.find(text) == std::string::npos && Now() < until;)
      if (!ReadSome(fd, received, 50)) return false;
    return received.find(text) != std::string::npos;
  }
  ~Caller() {
    if (fd >= 0) ::close(fd);
  }
};

// The door listening on loopback with telnet: the caller dials in.
bool DialTelnetDoor(std::unique_ptr<Door>& door, Caller& caller) {
  int port = 0;
  int probe = testing_support::ListenLoopback(port);
  ::close(probe);  // a port free a moment ago, for the door to listen on
  door = std::make_unique<Door>("listen 127.0.0.1:" + std::to_string(port) + " telnet");
  for (double until = Now() + 10; caller.fd < 0 && Now() < until; ::usleep(10000))
    caller.fd = testing_support::DialLoopback(port);
  return caller.fd >= 0 && caller.WaitFor("velkamor/tind", 10);
}

bool PtyDoor(std::unique_ptr<Door>& door, Caller& caller) {
  int master = -1, slave = -1;
  char name[256];
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
  termios t;
  ::tcgetattr(master, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(master, TCSANOW, &t);
  door = std::make_unique<Door>(std::string("tty ") + name);
  ::close(slave);  // the door has its own
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  caller.fd = master;
  return caller.WaitFor("velkamor/tind", 10);
}

void BM_PasteIntoTheChat(benchmark::State& state) {
  const bool telnet = state.range(0) == 0;
  state.SetLabel(telnet ? "telnet on TCP, 38400 bit/s" : "pseudo-terminal at 38400 bit/s");
  const std::string paste = Paste();
  std::size_t echoed = 0;
  for (auto _ : state) {
    std::unique_ptr<Door> door;
    Caller caller;
    if (!(telnet ? DialTelnetDoor(door, caller) : PtyDoor(door, caller)) || door->pid < 0) {
      state.SkipWithError("the door did not reach the caller");
      return;
    }
    const std::string greeting = "How can I help you?\r\n";
    if (!door->control.Request("key F1") || !caller.WaitFor(greeting, 10)) {
      state.SkipWithError("the chat did not start");
      return;
    }
    const std::size_t from = caller.received.find(greeting) + greeting.size();
    const double t0 = Now();
    if (!caller.Send(paste)) {
      state.SkipWithError("the line did not take the paste");
      return;
    }
    double last = t0;
    for (double until = t0 + 20; Now() < until && Letters(caller.received, from) < paste.size();) {
      const std::size_t before = caller.received.size();
      ReadSome(caller.fd, caller.received, 50);
      if (caller.received.size() > before) last = Now();
    }
    echoed = Letters(caller.received, from);
    state.SetIterationTime(last - t0);
    if (echoed != paste.size()) {
      state.SkipWithError(("echoed " + std::to_string(echoed) + " of 3000 characters").c_str());
      return;
    }
  }
  state.counters["echoed"] = static_cast<double>(echoed);
  state.counters["line_seconds"] = paste.size() / kLineCharsPerSecond;
}
BENCHMARK(BM_PasteIntoTheChat)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TelnetCommandFlood(benchmark::State& state) {
  const bool nop = state.range(0) == 0;
  state.SetLabel(nop ? "IAC NOP" : "IAC SB 24 05 IAC SE");
  const std::string unit = nop ? std::string("\xFF\xF1") : std::string("\xFF\xFA\x18\x05\xFF\xF0");
  std::string block;
  while (block.size() < 64 * 1024) block += unit;
  for (auto _ : state) {
    std::unique_ptr<Door> door;
    Caller caller;
    if (!DialTelnetDoor(door, caller) || door->pid < 0) {
      state.SkipWithError("the door did not reach the caller");
      return;
    }
    ::fcntl(caller.fd, F_SETFL, O_NONBLOCK);
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> sent{0};
    std::thread flood([&] {
      char sink[65536];
      while (!stop) {
        ssize_t n = ::send(caller.fd, block.data(), block.size(), MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<std::size_t>(n);
        while (::recv(caller.fd, sink, sizeof sink, 0) > 0) {
        }
        if (n <= 0) ::usleep(500);
      }
    });
    const double c0 = testing_support::SampleCpu(door->pid).cpu_ns, t0 = Now();
    std::vector<double> waits;
    while (Now() - t0 < 10) {
      const double r0 = Now();
      if (!door->control.Request("screen")) break;
      waits.push_back(Now() - r0);
      ::usleep(100000);
    }
    const double c1 = testing_support::SampleCpu(door->pid).cpu_ns, t1 = Now();
    stop = true;
    flood.join();
    ::close(caller.fd);
    caller.fd = -1;
    // The door ends on the hang-up and writes its end lines.
    for (double until = Now() + 10; Now() < until; ::usleep(10000)) {
      int status;
      if (::waitpid(door->pid, &status, WNOHANG) == door->pid) {
        door->pid = -1;
        break;
      }
    }
    state.SetIterationTime(t1 - t0);
    if (waits.empty()) {
      state.SkipWithError("no request was answered");
      return;
    }
    std::sort(waits.begin(), waits.end());
    state.counters["cpu_percent"] = (c1 - c0) / 1e9 / (t1 - t0) * 100;
    state.counters["log_bytes"] = static_cast<double>(door->LogBytes());
    state.counters["flood_MB"] = static_cast<double>(sent) / 1e6;
    state.counters["requests"] = static_cast<double>(waits.size());
    state.counters["request_ms_median"] = waits[waits.size() / 2] * 1000;
    state.counters["request_ms_max"] = waits.back() * 1000;
    state.counters["door_ended"] = door->pid < 0 ? 1 : 0;
    if (std::getenv("HOSTILE_BENCH_SHOW_LOG")) std::fputs(testing_support::ReadFile(door->Log()).c_str(), stderr);
  }
}
BENCHMARK(BM_TelnetCommandFlood)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
