// The caller's line, measured on the running program with a TCP caller on
// loopback, each against its plain floor in the same run:
//  - a redraw (8 nodes, about 2 KiB; and 255 nodes) reaching the caller, first
//    byte to last, against the same bytes written to a socket in one call;
//  - start-up to the caller's first byte, against a process that only
//    connects and writes a byte;
//  - the caller's key to the program's exit, against a process that only
//    reads a byte and exits;
//  - CPU while the door waits with a caller connected, against a process
//    blocked in a read on the same kind of connection;
//  - 1 MB of text through SendRemote (the kit's remote session on the driver,
//    the chip and the host line, in process) to a TCP caller, against the
//    same bytes written to the socket directly.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "display/output.h"
#include "host/stream_line.h"
#include "host/wall_clock.h"
#include "pc/com_board.h"
#include "pc/machine.h"
#include "records/door_record.h"
#include "rtl/halt.h"
#include "serial/port_ops.h"
#include "serial/uart_open.h"
#include "session/startup.h"
#include "support/fresh_machine.h"
#include "support/loopback.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"

namespace {

using testing_support::Now;

const char* g_self = nullptr;  // this program, for the floors


int Listener(int& port) { return testing_support::ListenLoopback(port); }
int Dial(int port) { return testing_support::DialLoopback(port); }

// Reads what is there (waiting up to ms); false at the end of the stream.
bool ReadSome(int fd, std::string& into, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return true;
  char buf[65536];
  ssize_t r = ::recv(fd, buf, sizeof buf, 0);
  if (r <= 0) return false;
  into.append(buf, static_cast<std::size_t>(r));
  return true;
}

double CpuSeconds(pid_t pid) { return testing_support::SampleCpu(pid).cpu_ns / 1e9; }

// The door on a remote demo BBS, its COM1 dialling out to the bench (the
// BBS's line server), so the clock starts at the program's start.
struct RemoteDoor {
  testing_support::TempDir tree;
  pid_t pid = -1;
  int caller = -1;
  double started = 0, first_byte = 0;
  std::string received;

  RemoteDoor(int nodes, int redraw_pause) {
    bbs::WriteDemo(tree.path(), nodes, redraw_pause);
    bbs::EditImage<records::DoorRecord>(tree.path() + "/BBS/NODES/VHDOOR.1", [](records::DoorRecord& d) {
      d.SetFlag(records::DoorRecord::kLocalSession, false);
      d.SetBaud(38400);
    });
    int port;
    int server = Listener(port);
    std::vector<std::string> env = {"DOORPC_CONSOLE=headless", "DOORPC_DRIVE_C=" + tree.path(), "SYSTEM=C:\\BBS",
                                    "DOORPC_LOG=" + tree.path() + "/door.log",
                                    "DOORPC_COM1=connect 127.0.0.1:" + std::to_string(port), "PATH=/usr/bin:/bin"};
    std::string cwd = tree.path() + "/BBS/DOORS/PELORIND";
    started = Now();
    pid = testing_support::StartProgram({PELORIND_BIN, "1"}, env, cwd);
    pollfd p{server, POLLIN, 0};
    if (::poll(&p, 1, 10000) > 0) caller = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(server);
    while (caller >= 0 && received.empty() && Now() - started < 10) ReadSome(caller, received, 100);
    first_byte = Now();
  }
  ~RemoteDoor() {
    if (caller >= 0) ::close(caller);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  bool ok() const { return caller >= 0 && !received.empty(); }
  // Reads until text appears after `from`; the time it arrived.
  double ReadUntil(const std::string& text, std::size_t from, double seconds = 10) {
    double until = Now() + seconds;
    while (received.find(text, from) == std::string::npos && Now() < until)
      if (!ReadSome(caller, received, 50)) break;
    return Now();
  }
  // The caller's key; the seconds until the program has exited.
  double KeyToExit() {
    double t0 = Now();
    if (::send(caller, "q", 1, MSG_NOSIGNAL) != 1) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    double t = Now() - t0;
    pid = -1;
    return t;
  }
};

const std::string kFooterEnd = "velkamor/tind \x1B[34m__|\r\n";
std::map<int, std::string> g_drawing;  // one drawing as the caller got it, by node count

void BM_RedrawToTcpCaller(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  RemoteDoor door(nodes, 100);
  if (!door.ok()) {
    state.SkipWithError("the door did not reach the caller");
    return;
  }
  const std::string up = "\x1B[" + std::to_string(nodes + 4) + "A";
  door.ReadUntil(kFooterEnd, 0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::size_t from = door.received.size();
    // Wait for the next drawing's first bytes, then for its last.
    while (door.received.size() == from) ReadSome(door.caller, door.received, 1000);
    double first = Now();
    std::size_t start = door.received.find(up, from);
    if (start == std::string::npos) start = from;
    double last = door.ReadUntil(kFooterEnd, start);
    std::size_t end = door.received.find(kFooterEnd, start);
    if (end == std::string::npos) {
      state.SkipWithError("a drawing did not end");
      return;
    }
    bytes = end + kFooterEnd.size() - start;
    g_drawing[nodes] = door.received.substr(start, bytes);
    state.SetIterationTime(last - first);
    door.received.erase(0, end + kFooterEnd.size());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RedrawToTcpCaller)->Arg(8)->Arg(255)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor: the same bytes written to a loopback TCP socket in one call.
void BM_FloorRedrawWrittenToSocket(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  std::string bytes = g_drawing.count(nodes) ? g_drawing[nodes] : std::string(nodes * 200 + 400, 'x');
  int port;
  int server = Listener(port);
  int reader = Dial(port);
  int writer = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  int one = 1;
  ::setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  for (auto _ : state) {
    std::thread w([&] { (void)!::send(writer, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
    std::string got;
    while (got.empty()) ReadSome(reader, got, 1000);
    double first = Now();
    while (got.size() < bytes.size()) ReadSome(reader, got, 1000);
    state.SetIterationTime(Now() - first);
    w.join();
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
  for (int fd : {reader, writer, server}) ::close(fd);
}
BENCHMARK(BM_FloorRedrawWrittenToSocket)->Arg(8)->Arg(255)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StartupToFirstByte(benchmark::State& state) {
  for (auto _ : state) {
    RemoteDoor door(8, 2000);
    if (!door.ok()) {
      state.SkipWithError("the door did not reach the caller");
      return;
    }
    state.SetIterationTime(door.first_byte - door.started);
  }
}
BENCHMARK(BM_StartupToFirstByte)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_KeyToExit(benchmark::State& state) {
  for (auto _ : state) {
    RemoteDoor door(8, 2000);
    if (!door.ok()) {
      state.SkipWithError("the door did not reach the caller");
      return;
    }
    door.ReadUntil(kFooterEnd, 0);
    state.SetIterationTime(door.KeyToExit());
  }
}
BENCHMARK(BM_KeyToExit)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floors of the two above: a process that connects, writes a byte,
// waits for one and exits.
struct FloorProcess {
  pid_t pid = -1;
  int conn = -1;
  double started = 0, first_byte = 0;
  FloorProcess() {
    int port;
    int server = Listener(port);
    std::string p = std::to_string(port);
    started = Now();
    pid = ::fork();
    if (pid == 0) {
      ::execl(g_self, g_self, "--floor", p.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    conn = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(server);
    std::string got;
    while (got.empty()) ReadSome(conn, got, 1000);
    first_byte = Now();
  }
  double KeyToExit() {
    double t0 = Now();
    (void)!::send(conn, "q", 1, MSG_NOSIGNAL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
    return Now() - t0;
  }
  ~FloorProcess() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::close(conn);
  }
};

void BM_FloorStartupToFirstByte(benchmark::State& state) {
  for (auto _ : state) {
    FloorProcess f;
    state.SetIterationTime(f.first_byte - f.started);
  }
}
BENCHMARK(BM_FloorStartupToFirstByte)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FloorKeyToExit(benchmark::State& state) {
  for (auto _ : state) {
    FloorProcess f;
    state.SetIterationTime(f.KeyToExit());
  }
}
BENCHMARK(BM_FloorKeyToExit)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// CPU over three seconds of the wait between redraws, a caller connected.
// RedrawPause is a 16-bit number: 30000 ms puts no redraw in the window
// (60000 did not fit, and the door fell back to a redraw a second).
void BM_CpuWhileWaitingWithACaller(benchmark::State& state) {
  for (auto _ : state) {
    RemoteDoor door(8, 30000);
    if (!door.ok()) {
      state.SkipWithError("the door did not reach the caller");
      return;
    }
    door.ReadUntil(kFooterEnd, 0);
    ::usleep(500000);
    double c0 = CpuSeconds(door.pid), t0 = Now();
    ::usleep(3000000);
    double c1 = CpuSeconds(door.pid), t1 = Now();
    state.SetIterationTime(t1 - t0);
    state.counters["cpu_percent"] = (c1 - c0) / (t1 - t0) * 100;
  }
}
BENCHMARK(BM_CpuWhileWaitingWithACaller)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_FloorCpuBlockedOnTheConnection(benchmark::State& state) {
  for (auto _ : state) {
    FloorProcess f;
    double c0 = CpuSeconds(f.pid), t0 = Now();
    ::usleep(3000000);
    double c1 = CpuSeconds(f.pid), t1 = Now();
    state.SetIterationTime(t1 - t0);
    state.counters["cpu_percent"] = (c1 - c0) / (t1 - t0) * 100;
  }
}
BENCHMARK(BM_FloorCpuBlockedOnTheConnection)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---- 1 MB through SendRemote, in process: the kit's remote session on the
// real driver and chip, the host line on a loopback TCP connection, against
// writing the same bytes to such a socket directly.

constexpr std::size_t kMegabyte = 1 << 20;

std::string Text255() {
  std::string s;
  for (int i = 0; s.size() < 253; ++i) s += "The quick brown fox " + std::to_string(i) + ". ";
  s.resize(253);
  return s + "\r\n";
}

// Reads n bytes on fd in a thread; the time the last arrived.
struct Reader {
  std::thread t;
  std::size_t got = 0;
  Reader(int fd, std::size_t n) {
    t = std::thread([this, fd, n] {
      char buf[65536];
      while (got < n) {
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
      }
    });
  }
  void Join() { t.join(); }
};

void BM_SendRemoteOneMegabyteToATcpCaller(benchmark::State& state) {
  testing_support::TempDir tree;
  bbs::WriteDemo(tree.path(), 8, 2000);
  bbs::EditImage<records::DoorRecord>(tree.path() + "/BBS/NODES/VHDOOR.1", [](records::DoorRecord& d) {
    d.SetFlag(records::DoorRecord::kLocalSession, false);
    d.SetFlag(records::DoorRecord::kCaptureOn, false);
    d.SetBaud(38400);
  });
  int port;
  int server = Listener(port);
  int caller = Dial(port);
  int conn = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(server);
  host::StreamLine line("DOORPC_COM1", conn, conn, {});
  pc::MachineConfig mc;
  mc.env = {{"SYSTEM", "C:\\BBS"}};
  mc.args = {"1"};
  mc.drives = {{'C', tree.path()}};
  mc.cwd = tree.path() + "/BBS/DOORS/PELORIND";
  testing_support::FreshMachine(mc, std::make_unique<host::WallClock>(1.0));
  serial::InitPortTable();
  serial::uart::InitUartDriver();
  pc::M().AttachCom(0x3F8, 4, pc::UartChip::k16550A, &line);
  try {
    session::KitInit();
  } catch (const rtl::ProgramEnd& e) {
    state.SkipWithError(("the kit ended at start-up: " + std::to_string(e.code)).c_str());
    return;
  }
  const std::string text = Text255();
  for (auto _ : state) {
    Reader r(caller, kMegabyte);
    double t0 = Now();
    for (std::size_t sent = 0; sent < kMegabyte; sent += text.size())
      display::SendRemote(rtl::Str(text.substr(0, std::min(text.size(), kMegabyte - sent))));
    while (r.got < kMegabyte && Now() - t0 < 60) pc::M().Delay(1);
    state.SetIterationTime(Now() - t0);
    bool all = r.got >= kMegabyte;
    if (!all) ::shutdown(caller, SHUT_RDWR);
    r.Join();
    if (!all) {
      state.SkipWithError("not every byte reached the caller");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMegabyte));
  pc::M().FindCom(0x3F8)->SetLine(nullptr);
  ::close(caller);
}
BENCHMARK(BM_SendRemoteOneMegabyteToATcpCaller)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FloorOneMegabyteWrittenToTheSocket(benchmark::State& state) {
  int port;
  int server = Listener(port);
  int caller = Dial(port);
  int conn = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(server);
  const std::string text = Text255();
  for (auto _ : state) {
    Reader r(caller, kMegabyte);
    double t0 = Now();
    for (std::size_t sent = 0; sent < kMegabyte; sent += text.size()) {
      std::size_t n = std::min(text.size(), kMegabyte - sent);
      (void)!::send(conn, text.data(), n, MSG_NOSIGNAL);
    }
    r.Join();
    state.SetIterationTime(Now() - t0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMegabyte));
  ::close(conn);
  ::close(caller);
}
BENCHMARK(BM_FloorOneMegabyteWrittenToTheSocket)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int Floor(int port) {
  int fd = Dial(port);
  if (fd < 0) return 1;
  if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) return 1;
  char c;
  return ::recv(fd, &c, 1, 0) == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  g_self = argv[0];
  if (argc == 3 && std::strcmp(argv[1], "--floor") == 0) return Floor(std::atoi(argv[2]));
  ::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
