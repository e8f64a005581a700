// The caller's line, measured on the running program with a TCP caller on
// loopback, each figure beside its floor in the same run: a plain C program
// (bench/floors) that reads the same files, writes the same bytes to the same
// kind of descriptor and wakes as often.  Program and floor take turns, and
// every figure is given as its minimum, median and maximum, with the ratio of
// each pair:
//  - a redraw (8 and 255 nodes) reaching the caller, first byte to last, and
//    the CPU of each redraw (its wait included);
//  - start-up to the full table, exec to its last byte, and the caller's key
//    to the program's exit;
//  - start-up from a drop file to the caller's first byte, beside the native
//    start-up's (the "floor" of that pair);
//  - CPU while the door waits with a caller connected;
//  - 1 MB of text through SendRemote (the kit's remote session on the driver,
//    the chip and the host line, in process) to a TCP caller, against the
//    floor writing it to the socket;
//  - 100 doors on a 255-node BBS, a caller each, redrawing every second: the
//    cores they take.
// Under valgrind BM_SendRemoteCounted takes the place of the last, for
// bench/instructions_per_byte.sh to count what SendRemote costs a byte.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/valgrind.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "paired.h"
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

using testing_support::ReadSome;
using bench_support::Paired;
using testing_support::Now;

const std::string kFooterEnd = "velkamor/tind \x1B[34m__|\r\n";

// A demo BBS whose callers are remote (COM1 at 38400 bit/s), and what the
// door and its floor are started with on it.
struct Bbs {
  testing_support::TempDir tree;
  int nodes;
  int redraw_pause;
  Bbs(int node_count, int pause) : nodes(node_count), redraw_pause(pause) {
    bbs::WriteDemo(tree.path(), nodes, redraw_pause, true);
  }
  std::string Bin(const char* name) const { return tree.path() + "/" + name; }
  std::string Cwd() const { return tree.path() + "/BBS/DOORS/PELORIND"; }
  std::vector<std::string> DoorArgs(int node) const { return {PELORIND_BIN, std::to_string(node)}; }
  std::vector<std::string> DoorEnv(int port) const {
    return {"DOORPC_CONSOLE=headless", "DOORPC_DRIVE_C=" + tree.path(), "SYSTEM=C:\\BBS",
            "DOORPC_LOG=" + tree.path() + "/door.log", "DOORPC_COM1=connect 127.0.0.1:" + std::to_string(port),
            "PATH=/usr/bin:/bin"};
  }
  // The floor: the door's start-up files, its drawings' bytes as the door
  // sent them, the same pause, waking `wakes` times a second.
  std::vector<std::string> FloorArgs(int port, int node, double wakes) const {
    return {DOOR_FLOOR_BIN,
            "--connect", std::to_string(port),
            "--node", std::to_string(node),
            "--system", tree.path() + "/BBS",
            "--lists", Cwd(),
            "--nodes", tree.path() + "/BBS/NODES", std::to_string(nodes),
            "--first", Bin("first.bin"),
            "--redraw", Bin(redraw_pause > 5000 ? "first.bin" : "redraw.bin"),
            "--pause", std::to_string(redraw_pause),
            "--wakes", std::to_string(wakes)};
  }
  bool HasDrawings() const { return testing_support::Exists(Bin("first.bin")) && testing_support::Exists(Bin("redraw.bin")); }
};

// One program on the caller's line, dialling out to the bench (the BBS's
// line server), so the clock starts at the program's start.
struct LineRun {
  pid_t pid = -1;
  int caller = -1;
  double started = 0;
  std::string received;

  LineRun(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
          int server) {
    started = Now();
    pid = testing_support::StartProgram(argv, env, cwd);
    pollfd p{server, POLLIN, 0};
    if (::poll(&p, 1, 10000) > 0) caller = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ~LineRun() {
    if (caller >= 0) ::close(caller);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  bool ok() const { return caller >= 0; }
  // Reads until text appears at or after `from`; the time it arrived, or -1.
  double ReadUntil(const std::string& text, std::size_t from, double seconds = 10) {
    double until = Now() + seconds;
    while (received.find(text, from) == std::string::npos) {
      if (Now() > until || !ReadSome(caller, received, 50)) return -1;
    }
    return Now();
  }
  // The caller's key; the seconds until the program has exited.
  double KeyToExit() {
    double t0 = Now();
    if (::send(caller, "q", 1, MSG_NOSIGNAL) != 1) return -1;
    ::waitpid(pid, nullptr, 0);
    double t = Now() - t0;
    pid = -1;
    return t;
  }
};

struct Listener {
  int fd = -1, port = 0;
  explicit Listener(int backlog = 4) { fd = testing_support::ListenLoopback(port, backlog); }
  ~Listener() {
    if (fd >= 0) ::close(fd);
  }
};

// Takes the door's first drawing, and when it redraws soon one redraw, as its
// caller got them, for the floor to write.  False when they did not come.
bool CaptureDrawings(const Bbs& bbs, LineRun& door) {
  if (door.ReadUntil(kFooterEnd, 0) < 0) return false;
  std::size_t first_end = door.received.find(kFooterEnd) + kFooterEnd.size();
  testing_support::WriteFile(bbs.Bin("first.bin"), door.received.substr(0, first_end));
  if (bbs.redraw_pause > 5000) {
    door.received.erase(0, first_end);
    return true;
  }
  const std::string up = "\x1B[" + std::to_string(bbs.nodes + 4) + "A";
  if (door.ReadUntil(kFooterEnd, first_end) < 0) return false;
  std::size_t start = door.received.find(up, first_end);
  std::size_t end = door.received.find(kFooterEnd, first_end);
  if (start == std::string::npos || end < start) return false;
  testing_support::WriteFile(bbs.Bin("redraw.bin"), door.received.substr(start, end + kFooterEnd.size() - start));
  door.received.erase(0, end + kFooterEnd.size());
  return true;
}

// A program's redraws as its caller sees them: for each, first byte to last
// and the CPU the program took since the one before (the wait included).
struct Redraws {
  std::vector<double> first_to_last, cpu;
  double wakes_per_second = 0;
  bool ok = false;
};

// The first whole drawing still to come is let go by: the clocks start at its
// end.
Redraws MeasureRedraws(LineRun& run, int count) {
  Redraws r;
  if (run.ReadUntil(kFooterEnd, 0) < 0) return r;
  run.received.erase(0, run.received.find(kFooterEnd) + kFooterEnd.size());
  testing_support::CpuSample before = testing_support::SampleCpu(run.pid), last = before;
  const double t0 = Now();
  for (int i = 0; i < count; ++i) {
    while (run.received.empty())
      if (!ReadSome(run.caller, run.received, 1000)) return r;
    const double first = Now();
    const double end = run.ReadUntil(kFooterEnd, 0);
    if (end < 0) return r;
    testing_support::CpuSample now = testing_support::SampleCpu(run.pid);
    r.first_to_last.push_back(end - first);
    r.cpu.push_back((now.cpu_ns - last.cpu_ns) / 1e9);
    last = now;
    run.received.erase(0, run.received.find(kFooterEnd) + kFooterEnd.size());
  }
  r.wakes_per_second = (last.switches - before.switches) / (Now() - t0);
  r.ok = true;
  return r;
}

// A redraw reaching the caller, first byte to last, and its CPU, beside the
// floor's; in rounds of a door run and a floor run.
void BM_RedrawReachingATcpCaller(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  constexpr int kRounds = 3, kRedraws = 8;
  Bbs bbs(nodes, 100);
  Listener server;
  Paired latency, cpu;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      LineRun door(bbs.DoorArgs(1), bbs.DoorEnv(server.port), bbs.Cwd(), server.fd);
      if (!door.ok() || (!bbs.HasDrawings() && !CaptureDrawings(bbs, door)))
        return state.SkipWithError("the door did not draw for its caller");
      Redraws d = MeasureRedraws(door, kRedraws);
      LineRun floor(bbs.FloorArgs(server.port, 1, d.wakes_per_second), {}, bbs.Cwd(), server.fd);
      Redraws f = MeasureRedraws(floor, kRedraws);
      if (!d.ok || !f.ok) return state.SkipWithError("a redraw did not reach the caller");
      for (int i = 0; i < kRedraws; ++i) {
        latency.Add(d.first_to_last[i] * 1e3, f.first_to_last[i] * 1e3);
        cpu.Add(d.cpu[i] * 1e3, f.cpu[i] * 1e3);
      }
    }
    state.SetIterationTime(bench_support::SpreadOf(latency.program()).median / 1e3);
  }
  latency.Report(state, "first_to_last_ms");
  cpu.Report(state, "cpu_ms");
  state.counters["bytes"] = static_cast<double>(testing_support::ReadFile(bbs.Bin("redraw.bin")).size());
}
BENCHMARK(BM_RedrawReachingATcpCaller)->Arg(8)->Arg(255)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Start-up to the full table, from just before the program is started to
// the table's last byte at the caller; then the caller's key to the exit.
void BM_StartupToFullTableOverTcp(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  constexpr int kPairs = 10;
  Bbs bbs(nodes, 2000);
  Listener server;
  Paired startup, key;
  for (auto _ : state) {
    {
      LineRun door(bbs.DoorArgs(1), bbs.DoorEnv(server.port), bbs.Cwd(), server.fd);
      if (!door.ok() || !CaptureDrawings(bbs, door)) return state.SkipWithError("the door did not draw for its caller");
    }
    for (int i = 0; i < kPairs; ++i) {
      double d_start, d_key, f_start, f_key;
      {
        LineRun door(bbs.DoorArgs(1), bbs.DoorEnv(server.port), bbs.Cwd(), server.fd);
        d_start = door.ReadUntil(kFooterEnd, 0) - door.started;
        d_key = door.KeyToExit();
      }
      {
        LineRun floor(bbs.FloorArgs(server.port, 1, 0), {}, bbs.Cwd(), server.fd);
        f_start = floor.ReadUntil(kFooterEnd, 0) - floor.started;
        f_key = floor.KeyToExit();
      }
      if (d_start < 0 || f_start < 0 || d_key < 0 || f_key < 0) return state.SkipWithError("a run did not finish");
      startup.Add(d_start * 1e3, f_start * 1e3);
      key.Add(d_key * 1e3, f_key * 1e3);
    }
    state.SetIterationTime(bench_support::SpreadOf(startup.program()).median / 1e3);
  }
  startup.Report(state, "startup_ms");
  key.Report(state, "key_to_exit_ms");
}
BENCHMARK(BM_StartupToFullTableOverTcp)->Arg(8)->Arg(255)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Start-up from a BBS of today's drop file, from just before the program is
// started to the caller's first byte, beside the native start-up (the BBS's
// own records) on the same line, in turns.  The drop-file start reads the
// drop file and the settings and makes the records in the state folder
// first; its goal is 1.2 times the native one (startup_ms_ratio).
void BM_StartupFromADropFileBesideNative(benchmark::State& state) {
  constexpr int kPairs = 20;
  Bbs bbs(8, 2000);
  Listener server;
  const std::string drop = bbs.tree.path() + "/door32.sys";
  testing_support::WriteFile(drop, "2\r\n-1\r\n115200\r\nA BBS\r\n1\r\nReal Name\r\nNight Owl\r\n50\r\n30\r\n1\r\n1\r\n");
  const std::string line = "connect 127.0.0.1:" + std::to_string(server.port);
  const std::vector<std::string> args{PELORIND_BIN, "--dropfile", drop, "--line", line};
  const std::vector<std::string> env{"DOORPC_LOG=" + bbs.tree.path() + "/dropfile.log", "PATH=/usr/bin:/bin"};
  auto first_byte = [&](LineRun& run) {
    if (!run.ok() || !ReadSome(run.caller, run.received, 10000) || run.received.empty()) return -1.0;
    double t = Now() - run.started;
    run.KeyToExit();
    return t;
  };
  Paired startup;
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      LineRun bridged(args, env, bbs.Cwd(), server.fd);
      double d = first_byte(bridged);
      LineRun native(bbs.DoorArgs(1), bbs.DoorEnv(server.port), bbs.Cwd(), server.fd);
      double n = first_byte(native);
      if (d < 0 || n < 0) return state.SkipWithError("a run did not reach its caller");
      startup.Add(d * 1e3, n * 1e3);
    }
    state.SetIterationTime(bench_support::SpreadOf(startup.program()).median / 1e3);
  }
  startup.Report(state, "startup_ms");
}
BENCHMARK(BM_StartupFromADropFileBesideNative)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// CPU over a window of the wait between redraws, a caller connected.
// RedrawPause is a 16-bit number: 30000 ms puts no redraw in the window.
// The floor wakes as often as the door did in its window.
void BM_CpuWhileWaitingWithACaller(benchmark::State& state) {
  constexpr int kPairs = 3;
  constexpr double kWindow = 2.0;
  Bbs bbs(8, 30000);
  Listener server;
  Paired share, wakes;
  auto window = [&](LineRun& run, double& cpu_percent, double& per_second) {
    if (!run.ok() || run.ReadUntil(kFooterEnd, 0) < 0) return false;
    ::usleep(500000);
    auto c0 = testing_support::SampleCpu(run.pid);
    double t0 = Now();
    ::usleep(static_cast<useconds_t>(kWindow * 1e6));
    auto c1 = testing_support::SampleCpu(run.pid);
    double t = Now() - t0;
    cpu_percent = (c1.cpu_ns - c0.cpu_ns) / 1e9 / t * 100;
    per_second = (c1.switches - c0.switches) / t;
    return true;
  };
  for (auto _ : state) {
    {
      LineRun door(bbs.DoorArgs(1), bbs.DoorEnv(server.port), bbs.Cwd(), server.fd);
      if (!door.ok() || !CaptureDrawings(bbs, door)) return state.SkipWithError("the door did not draw for its caller");
    }
    for (int i = 0; i < kPairs; ++i) {
      double d_cpu = 0, d_wakes = 0, f_cpu = 0, f_wakes = 0;
      LineRun door(bbs.DoorArgs(1), bbs.DoorEnv(server.port), bbs.Cwd(), server.fd);
      if (!window(door, d_cpu, d_wakes)) return state.SkipWithError("the door did not reach the caller");
      LineRun floor(bbs.FloorArgs(server.port, 1, d_wakes), {}, bbs.Cwd(), server.fd);
      if (!window(floor, f_cpu, f_wakes)) return state.SkipWithError("the floor did not reach the caller");
      share.Add(d_cpu, f_cpu);
      wakes.Add(d_wakes, f_wakes);
    }
    state.SetIterationTime(kWindow * kPairs);
  }
  share.Report(state, "cpu_percent");
  wakes.Report(state, "wakes_per_second");
}
BENCHMARK(BM_CpuWhileWaitingWithACaller)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---- bytes through SendRemote, in process: the kit's remote session on the
// real driver and chip, the host line on a loopback TCP connection.

constexpr std::size_t kMegabyte = 1 << 20;

std::string Text255() {
  std::string s;
  for (int i = 0; s.size() < 253; ++i) s += "The quick brown fox " + std::to_string(i) + ". ";
  s.resize(253);
  return s + "\r\n";
}

// Reads n bytes on fd in a thread.
struct Reader {
  std::thread t;
  std::size_t got = 0;
  double last = 0;
  Reader(int fd, std::size_t n) {
    t = std::thread([this, fd, n] {
      char buf[65536];
      while (got < n) {
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
      }
      last = Now();
    });
  }
  void Join() { t.join(); }
};

// The kit's remote session in this process, its COM1 on a TCP connection
// whose far end is `caller`.
struct InProcessKit {
  testing_support::TempDir tree;
  int caller = -1;
  std::unique_ptr<host::StreamLine> line;
  std::string error;
  InProcessKit() {
    bbs::WriteDemo(tree.path(), 8, 2000, true);
    bbs::EditImage<records::DoorRecord>(tree.path() + "/BBS/NODES/VHDOOR.1", [](records::DoorRecord& d) {
      d.SetFlag(records::DoorRecord::kCaptureOn, false);
    });
    Listener server;
    caller = testing_support::DialLoopback(server.port);
    int conn = ::accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC);
    line = std::make_unique<host::StreamLine>("DOORPC_COM1", conn, conn, host::StreamLine::Options{});
    pc::MachineConfig mc;
    mc.env = {{"SYSTEM", "C:\\BBS"}};
    mc.args = {"1"};
    mc.drives = {{'C', tree.path()}};
    mc.cwd = tree.path() + "/BBS/DOORS/PELORIND";
    testing_support::FreshMachine(mc, std::make_unique<host::WallClock>(1.0));
    serial::InitPortTable();
    serial::uart::InitUartDriver();
    pc::M().AttachCom(0x3F8, 4, pc::UartChip::k16550A, line.get());
    try {
      session::KitInit();
    } catch (const rtl::ProgramEnd& e) {
      error = "the kit ended at start-up: " + std::to_string(e.code);
    }
  }
  ~InProcessKit() {
    if (pc::HasMachine())
      if (pc::ComBoard* b = pc::M().FindCom(0x3F8)) b->SetLine(nullptr);
    line.reset();
    if (caller >= 0) ::close(caller);
  }
  // Sends n bytes of text through SendRemote and lets the machine run until
  // the caller has them all.  Seconds from the first call to the last byte,
  // or -1.
  double Send(const std::string& text, std::size_t n) {
    Reader r(caller, n);
    double t0 = Now();
    for (std::size_t sent = 0; sent < n; sent += text.size())
      display::SendRemote(std::string_view(text).substr(0, std::min(text.size(), n - sent)));
    while (r.got < n && Now() - t0 < 60) pc::M().Delay(1);
    bool all = r.got >= n;
    if (!all) ::shutdown(caller, SHUT_RDWR);
    r.Join();
    return all ? r.last - t0 : -1;
  }
};

// 1 MB back to back, in turns with the floor writing the same text to the
// same kind of socket.
void BM_BytesToATcpCaller(benchmark::State& state) {
  constexpr int kPairs = 3;
  InProcessKit kit;
  if (!kit.error.empty()) return state.SkipWithError(kit.error.c_str());
  const std::string text = Text255();
  testing_support::WriteFile(kit.tree / "text.bin", text);
  Listener server;
  pid_t floor = testing_support::StartProgram(
      {STREAM_FLOOR_BIN, std::to_string(server.port), kit.tree / "text.bin", std::to_string(kMegabyte)}, {},
      kit.tree.path());
  int floor_caller = -1;
  pollfd p{server.fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) > 0) floor_caller = ::accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC);
  Paired ms_per_mb;
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      double door = kit.Send(text, kMegabyte);
      Reader r(floor_caller, kMegabyte);
      double t0 = Now();
      if (floor_caller < 0 || ::send(floor_caller, "g", 1, MSG_NOSIGNAL) != 1) ::shutdown(floor_caller, SHUT_RDWR);
      r.Join();
      if (door < 0 || r.got < kMegabyte) {
        state.SkipWithError("not every byte reached the caller");
        break;
      }
      ms_per_mb.Add(door * 1e3, (r.last - t0) * 1e3);
    }
    state.SetIterationTime(bench_support::SpreadOf(ms_per_mb.program()).median / 1e3);
  }
  if (floor_caller >= 0) ::close(floor_caller);
  ::waitpid(floor, nullptr, 0);
  ms_per_mb.Report(state, "ms_per_MB");
  state.SetBytesProcessed(static_cast<std::int64_t>(kMegabyte));
}

// Under callgrind: 256 KiB through SendRemote, nothing else, for
// instructions_per_byte.sh to count.
constexpr std::size_t kCountedBytes = 256 * 1024;
void BM_SendRemoteCounted(benchmark::State& state) {
  InProcessKit kit;
  if (!kit.error.empty()) return state.SkipWithError(kit.error.c_str());
  const std::string text = Text255();
  for (auto _ : state)
    if (kit.Send(text, kCountedBytes) < 0) state.SkipWithError("not every byte reached the caller");
  state.counters["bytes"] = kCountedBytes;
}

// ---- 100 doors on a 255-node BBS, each with a caller, redrawing every second

// Reads and drops what every caller receives, in a thread, and tells how
// many have had a whole table.
struct Callers {
  std::vector<int> fds;
  std::vector<std::string> tails;
  std::vector<bool> drawn;
  std::thread t;
  std::atomic<bool> stop{false};
  std::atomic<int> drawn_count{0};
  void Run() {
    t = std::thread([this] {
      std::vector<pollfd> p;
      for (int fd : fds) p.push_back({fd, POLLIN, 0});
      char buf[65536];
      while (!stop) {
        if (::poll(p.data(), p.size(), 50) <= 0) continue;
        for (std::size_t i = 0; i < p.size(); ++i) {
          if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
          ssize_t r = ::recv(p[i].fd, buf, sizeof buf, MSG_DONTWAIT);
          if (r <= 0) {
            p[i].fd = -1;
            continue;
          }
          if (drawn[i]) continue;
          tails[i].append(buf, static_cast<std::size_t>(r));
          if (tails[i].find(kFooterEnd) != std::string::npos) {
            drawn[i] = true;
            ++drawn_count;
          }
        }
      }
    });
  }
  void Stop() {
    stop = true;
    if (t.joinable()) t.join();
  }
  ~Callers() {
    Stop();
    for (int fd : fds) ::close(fd);
  }
};

// The cores a hundred programs take over a window once each has drawn its
// first table, and their wakes a second each.
struct Crowd {
  double cores = -1, wakes_per_second = 0;
};

Crowd RunCrowd(const Bbs& bbs, Listener& server, int count, bool floors, double floor_wakes) {
  Crowd c;
  std::vector<pid_t> pids;
  Callers callers;
  for (int node = 1; node <= count; ++node) {
    std::vector<std::string> args = floors ? bbs.FloorArgs(server.port, node, floor_wakes) : bbs.DoorArgs(node);
    std::vector<std::string> env = floors ? std::vector<std::string>{} : bbs.DoorEnv(server.port);
    pids.push_back(testing_support::StartProgram(args, env, bbs.Cwd()));
  }
  for (int i = 0; i < count; ++i) {
    pollfd p{server.fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;
    callers.fds.push_back(::accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC));
  }
  callers.tails.resize(callers.fds.size());
  callers.drawn.assign(callers.fds.size(), false);
  callers.Run();
  const double deadline = Now() + 30;
  while (callers.drawn_count < count && Now() < deadline) ::usleep(10000);
  if (callers.drawn_count == count) {
    ::usleep(1500000);  // past the first redraws
    auto sum = [&] {
      testing_support::CpuSample s;
      for (pid_t pid : pids) {
        auto one = testing_support::SampleCpu(pid);
        s.cpu_ns += one.cpu_ns;
        s.switches += one.switches;
      }
      return s;
    };
    auto c0 = sum();
    const double t0 = Now();
    ::usleep(5000000);
    auto c1 = sum();
    const double t = Now() - t0;
    c.cores = (c1.cpu_ns - c0.cpu_ns) / 1e9 / t;
    c.wakes_per_second = (c1.switches - c0.switches) / t / count;
  }
  for (int fd : callers.fds) (void)!::send(fd, "q", 1, MSG_NOSIGNAL);
  for (pid_t pid : pids) {
    for (int i = 0; i < 200 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) ::usleep(10000);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return c;
}

void BM_HundredDoorsOnA255NodeBbs(benchmark::State& state) {
  constexpr int kDoors = 100, kRounds = 2;
  Bbs bbs(255, 1000);
  Listener server(kDoors + 8);
  Paired cores, wakes;
  for (auto _ : state) {
    {
      LineRun door(bbs.DoorArgs(1), bbs.DoorEnv(server.port), bbs.Cwd(), server.fd);
      if (!door.ok() || !CaptureDrawings(bbs, door)) return state.SkipWithError("the door did not draw for its caller");
    }
    for (int round = 0; round < kRounds; ++round) {
      Crowd doors = RunCrowd(bbs, server, kDoors, false, 0);
      Crowd floors = RunCrowd(bbs, server, kDoors, true, doors.wakes_per_second);
      if (doors.cores < 0 || floors.cores < 0) return state.SkipWithError("not every caller got a table");
      cores.Add(doors.cores, floors.cores);
      wakes.Add(doors.wakes_per_second, floors.wakes_per_second);
    }
    state.SetIterationTime(bench_support::SpreadOf(cores.program()).median);
  }
  cores.Report(state, "cores");
  wakes.Report(state, "wakes_per_second_each");
}
BENCHMARK(BM_HundredDoorsOnA255NodeBbs)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (RUNNING_ON_VALGRIND) {
    benchmark::RegisterBenchmark("BM_SendRemoteCounted", BM_SendRemoteCounted)->Iterations(1);
  } else {
    benchmark::RegisterBenchmark("BM_BytesToATcpCaller", BM_BytesToATcpCaller)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
