// The door's costs, each figure beside its floor in the same run:
//  - the wait between redraws, measured on the running program: CPU time over
//    wall time while it waits (goal: at most 0.1% of a core), how often it
//    wakes, how fast a key ends it (the viewer told, the process gone while
//    the viewer still holds its socket), its peak resident memory; on a BBS whose
//    nodes keep changing, with and without a viewer watching the screen.  The
//    floor is a plain C program (bench/floors/door_floor.c) that reads the
//    same files, writes what the viewer got to the same kind of socket and
//    wakes as often; the two take turns, and each figure is given as its
//    minimum, median and maximum, with the ratio of each pair;
//  - one redraw of a 255-node table, in process (goal: at most twice its
//    floor), quiet and while other processes rewrite node files; start-up to
//    the full table (goal: at most 5 ms); each beside its floor, the same
//    files read with plain host calls in the same run;
//  - the door's CPU while its table goes out on a 2400 bits/s serial line,
//    against a process writing the same bytes at the same pace.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "display/colour_codes.h"
#include "display/output.h"
#include "door/list_files.h"
#include "door/who_is_online.h"
#include "paired.h"
#include "table255.h"
#include "pc/machine.h"
#include "records/door_record.h"
#include "rtl/files.h"
#include "rtl/heap.h"
#include "session/kit.h"
#include "session/startup.h"
#include "host/wall_clock.h"
#include "session/node_activity.h"
#include "support/fresh_machine.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"

namespace {

using bench_support::AgeFolders;
using bench_support::Config255;
using bench_support::Paired;
using bench_support::StartDoor;
using bench_support::Table255;
using testing_support::Now;


// ---- the running program

struct RunFigures {
  double wall = 0, cpu = 0, key_ms = 0, exit_ms = 0;
  double wait_cpu_share = 0, wakeups_per_second = 0;  // over the quiet window only
  long max_rss_kib = 0;
  int code = -1;
  std::string watched;  // what a watching viewer received
  int watched_updates = 0;
};

// The BBS around the door keeps changing: mkbbs --live rewrites node files.
struct LiveBbs {
  pid_t pid = -1;
  LiveBbs(const std::string& root, double seconds) {
    pid = ::fork();
    if (pid == 0) {
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      std::string secs = std::to_string(seconds);
      ::execl(MKBBS_BIN, MKBBS_BIN, root.c_str(), "--live", secs.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~LiveBbs() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

using testing_support::CpuSample;
using testing_support::SampleCpu;

// An 8-node demo BBS for the door in a local session, its console on a
// control socket; and its floor's arguments.
struct LocalBbs {
  testing_support::TempDir tree;
  int redraw_pause;
  explicit LocalBbs(int pause) : redraw_pause(pause) { bbs::WriteDemo(tree.path(), 8, pause); }
  std::string Sock() const { return tree.path() + "/c.sock"; }
  std::string Cwd() const { return tree.path() + "/BBS/DOORS/PELORIND"; }
  std::vector<std::string> DoorEnv() const {
    return {"DOORPC_CONSOLE=control " + Sock() + " wait", "DOORPC_DRIVE_C=" + tree.path(), "SYSTEM=C:\\BBS",
            "PATH=/usr/bin:/bin"};
  }
  // The floor reads the door's files, a node file for each node at every
  // redraw, writes `update` every update_ms to its viewer, and wakes `wakes`
  // times a second.
  std::vector<std::string> FloorArgs(double wakes, const std::string& update = "", int update_ms = 0) const {
    std::vector<std::string> a = {DOOR_FLOOR_BIN, "--unix", Sock(), "--system", tree.path() + "/BBS",
                                  "--lists", Cwd(), "--nodes", tree.path() + "/BBS/NODES", "8",
                                  "--pause", std::to_string(redraw_pause), "--wakes", std::to_string(wakes)};
    if (!update.empty()) a.insert(a.end(), {"--update", update, "--update-every", std::to_string(update_ms)});
    return a;
  }
};

// Runs a program (the door or its floor) with its viewer socket at sock for
// `seconds`, then types a key and times the end.  The child's rusage gives
// its CPU time and peak resident memory.  watch: the client watches the
// screen meanwhile, as pelorind-console does.
RunFigures RunWithViewer(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& cwd, const std::string& sock, double seconds, bool watch) {
  RunFigures f;
  double start = Now();
  pid_t pid = testing_support::StartProgram(argv, env, cwd);
  int fd = -1;
  while (Now() - start < 10) {
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    ::close(fd);
    fd = -1;
    ::usleep(2000);
  }
  if (fd < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return f;
  }
  // A second to settle after start-up and the first drawing, then the quiet
  // window, measured on the process itself.
  ::usleep(1000000);
  double waited_from = Now();
  if (watch && ::send(fd, "watch\n", 6, MSG_NOSIGNAL) != 6) return f;
  CpuSample before = SampleCpu(pid);
  while (Now() - waited_from < seconds) {
    if (!watch) {
      ::usleep(50000);
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[8192];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    f.watched.append(buf, static_cast<std::size_t>(n));
  }
  for (std::size_t at = 0; (at = f.watched.find("\n.\n", at)) != std::string::npos; at += 3) ++f.watched_updates;
  CpuSample after = SampleCpu(pid);
  double window = Now() - waited_from;
  f.wait_cpu_share = (after.cpu_ns - before.cpu_ns) / 1e9 / window;
  f.wakeups_per_second = (after.switches - before.switches) / window;
  const char type[] = "type x\n";
  double key_at = Now();
  if (::send(fd, type, sizeof type - 1, MSG_NOSIGNAL) < 0) return f;
  // The reply "ok", then "end 0" once the program has ended.
  std::string got;
  char buf[4096];
  while (got.find("end ") == std::string::npos && Now() - key_at < 10) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  f.key_ms = (Now() - key_at) * 1000;
  // The viewer holds its side open, as socat does for half a second after
  // the end: the program's end must not wait for it.
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  f.exit_ms = (Now() - key_at) * 1000;
  ::close(fd);
  f.wall = Now() - start;
  f.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  f.max_rss_kib = ru.ru_maxrss;
  f.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return f;
}

// The wait's figures of a door run and a floor run, pair by pair.
struct WaitPairs {
  Paired window_cpu_percent, wakes, key_ms, exit_ms, rss_mib;
  void Add(const RunFigures& door, const RunFigures& floor) {
    window_cpu_percent.Add(100.0 * door.wait_cpu_share, 100.0 * floor.wait_cpu_share);
    wakes.Add(door.wakeups_per_second, floor.wakeups_per_second);
    key_ms.Add(door.key_ms, floor.key_ms);
    exit_ms.Add(door.exit_ms, floor.exit_ms);
    rss_mib.Add(static_cast<double>(door.max_rss_kib) / 1024.0, static_cast<double>(floor.max_rss_kib) / 1024.0);
  }
  void Report(benchmark::State& state) const {
    window_cpu_percent.Report(state, "wait_cpu_percent_of_one_core");
    wakes.Report(state, "wakeups_per_second");
    key_ms.Report(state, "key_to_end_ms");
    exit_ms.Report(state, "key_to_exit_ms");
    rss_mib.Report(state, "peak_rss_MiB");
  }
};

// The wait alone: no redraw falls in the window.  The floor wakes as often
// as the door did.
void BM_WaitBetweenRedraws(benchmark::State& state) {
  constexpr int kPairs = 2;
  constexpr double kWindow = 5.0;
  LocalBbs bbs(30000);
  WaitPairs pairs;
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      RunFigures door = RunWithViewer({PELORIND_BIN, "1"}, bbs.DoorEnv(), bbs.Cwd(), bbs.Sock(), kWindow, false);
      RunFigures floor =
          RunWithViewer(bbs.FloorArgs(door.wakeups_per_second), {}, bbs.Cwd(), bbs.Sock(), kWindow, false);
      if (door.code != 0 || floor.code != 0) return state.SkipWithError("a run did not end with code 0");
      pairs.Add(door, floor);
    }
    state.SetIterationTime(kWindow * kPairs);
  }
  pairs.Report(state);
}
BENCHMARK(BM_WaitBetweenRedraws)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The wait on a BBS whose nodes keep changing (a redraw every second), with
// no viewer (0) and with a viewer that watches the screen (1), as
// pelorind-console does.  The floor reads the node files every second too
// and writes its viewer as many bytes in as many writes as the door's got.
void BM_WaitOnALiveBbs(benchmark::State& state) {
  constexpr int kPairs = 2;
  constexpr double kWindow = 6.0;
  const bool watch = state.range(0) != 0;
  LocalBbs bbs(1000);
  WaitPairs pairs;
  Paired update_bytes;
  std::vector<double> updates;
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      RunFigures door, floor;
      {
        LiveBbs live(bbs.tree.path(), kWindow + 5);
        door = RunWithViewer({PELORIND_BIN, "1"}, bbs.DoorEnv(), bbs.Cwd(), bbs.Sock(), kWindow, watch);
      }
      if (watch && door.watched_updates == 0) return state.SkipWithError("the viewer saw no update");
      std::string update;
      int every_ms = 0;
      if (watch) {
        // The door's updates, as many and as large, evenly spread.
        update = bbs.tree / "update.bin";
        testing_support::WriteFile(update, door.watched.substr(0, door.watched.size() / door.watched_updates));
        every_ms = static_cast<int>(kWindow * 1000 / door.watched_updates);
      }
      {
        LiveBbs live(bbs.tree.path(), kWindow + 5);
        floor = RunWithViewer(bbs.FloorArgs(door.wakeups_per_second, update, every_ms), {}, bbs.Cwd(), bbs.Sock(),
                              kWindow, watch);
      }
      if (door.code != 0 || floor.code != 0) return state.SkipWithError("a run did not end with code 0");
      pairs.Add(door, floor);
      if (watch) {
        updates.push_back(door.watched_updates);
        update_bytes.Add(static_cast<double>(door.watched.size()), static_cast<double>(floor.watched.size()));
      }
    }
    state.SetIterationTime(kWindow * kPairs);
  }
  pairs.Report(state);
  if (watch) {
    bench_support::Report(state, "updates", bench_support::SpreadOf(updates));
    update_bytes.Report(state, "update_bytes");
  }
}
BENCHMARK(BM_WaitOnALiveBbs)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// ---- one redraw of 255 nodes, in process

// ---- 255 nodes, in process
//
// Each figure has its floor in the same run: the same files read with plain
// host calls (open, read, close; a missing node file is one failed open).
// A loop through our own DOS file layer is no floor and is not measured.

// The floor of a redraw: every node file opened, 106 bytes read, closed.
void ReadNodesPlainly(const std::vector<std::string>& paths) {
  unsigned char buf[106];
  for (auto& p : paths) {
    int fd = ::open(p.c_str(), O_RDONLY);
    if (fd < 0) continue;
    benchmark::DoNotOptimize(::read(fd, buf, sizeof buf));
    ::close(fd);
  }
}

void BM_Redraw255Nodes(benchmark::State& state) {
  Table255 t;
  for (auto _ : state) door::DrawTable();
  state.SetItemsProcessed(state.iterations() * 255);
}
BENCHMARK(BM_Redraw255Nodes)->Unit(benchmark::kMicrosecond);

void BM_Floor255HostOpenReadClose(benchmark::State& state) {
  Table255 t;
  std::vector<std::string> paths;
  for (int n = 1; n <= 255; ++n) paths.push_back(t.Node(n));
  for (auto _ : state) ReadNodesPlainly(paths);
  state.SetItemsProcessed(state.iterations() * 255);
}
BENCHMARK(BM_Floor255HostOpenReadClose)->Unit(benchmark::kMicrosecond);

// The redraw and its floor taken in turns, a pass of each per iteration, so
// that a machine whose load comes and goes weighs on both alike: the ratio
// of their sums is the figure the goal is about.
void BM_Redraw255NodesBesideItsFloor(benchmark::State& state) {
  Table255 t;
  std::vector<std::string> paths;
  for (int n = 1; n <= 255; ++n) paths.push_back(t.Node(n));
  double redraw = 0, floor = 0;
  for (auto _ : state) {
    const double t0 = Now();
    door::DrawTable();
    const double t1 = Now();
    ReadNodesPlainly(paths);
    const double t2 = Now();
    redraw += t1 - t0;
    floor += t2 - t1;
    state.SetIterationTime(t1 - t0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["redraw_us"] = redraw / n * 1e6;
  state.counters["floor_us"] = floor / n * 1e6;
  state.counters["redraw_over_floor"] = floor > 0 ? redraw / floor : 0;
}
BENCHMARK(BM_Redraw255NodesBesideItsFloor)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A live BBS: two other processes rewrite random node files the way other
// BBS programs do (truncate, then write), one every 200 us each, while the
// table redraws on the wall clock, so a file met between truncation and write
// costs its real retry naps.  Arg 0 is the same redraw with the writers
// stopped, and its floor.
struct NodeRewriters {
  std::vector<pid_t> pids;
  NodeRewriters(const Table255& t, int count) {
    for (int w = 0; w < count; ++w) {
      pid_t pid = ::fork();
      if (pid == 0) {
        unsigned seed = 12345u + static_cast<unsigned>(w);
        std::string rec(106, '\0');
        rec[0] = 5;
        rec.replace(1, 5, "Other");
        rec[71] = 2;
        for (;;) {
          int n = 1 + static_cast<int>(rand_r(&seed) % 255);
          if (n % 8 == 7) continue;  // the demo's missing nodes stay missing
          int fd = ::open(t.Node(n).c_str(), O_WRONLY | O_TRUNC);
          if (fd >= 0) {
            if (::write(fd, rec.data(), rec.size()) != 106) ::_exit(3);
            ::close(fd);
          }
          ::usleep(200);
        }
      }
      pids.push_back(pid);
    }
  }
  ~NodeRewriters() {
    for (pid_t p : pids) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
  }
};

void BM_Redraw255NodesLiveBbs(benchmark::State& state) {
  Table255 t(std::make_unique<host::WallClock>());
  std::unique_ptr<NodeRewriters> writers;
  if (state.range(0)) writers = std::make_unique<NodeRewriters>(t, 2);
  for (auto _ : state) door::DrawTable();
  state.SetItemsProcessed(state.iterations() * 255);
}
BENCHMARK(BM_Redraw255NodesLiveBbs)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Floor255HostOpenReadCloseLiveBbs(benchmark::State& state) {
  Table255 t;
  std::unique_ptr<NodeRewriters> writers;
  if (state.range(0)) writers = std::make_unique<NodeRewriters>(t, 2);
  std::vector<std::string> paths;
  for (int n = 1; n <= 255; ++n) paths.push_back(t.Node(n));
  for (auto _ : state) ReadNodesPlainly(paths);
  state.SetItemsProcessed(state.iterations() * 255);
}
BENCHMARK(BM_Floor255HostOpenReadCloseLiveBbs)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Start-up to the full table at 255 nodes (goal: at most 5 ms): a fresh
// machine, the kit's start-up, the door's records, list files and activity,
// and the first drawing.
// Arg 1: folders quiet for an hour; arg 0: made just now, as when the door
// starts just after a node logged on or off, so that no folder listing can
// yet say for sure that a node file is absent.
void BM_StartupToFullTable255(benchmark::State& state) {
  testing_support::TempDir tree;
  bbs::WriteDemo(tree.path(), 255, 2000);
  if (state.range(0)) AgeFolders(tree.path());
  for (auto _ : state) {
    testing_support::FreshMachine(Config255(tree.path()));
    StartDoor();
    door::DrawTable();
    state.PauseTiming();
    door::ResetWho();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartupToFullTable255)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Its floor: the same files read (and the node file written) plainly.
void BM_FloorStartupFiles255(benchmark::State& state) {
  testing_support::TempDir tree;
  bbs::WriteDemo(tree.path(), 255, 2000);
  std::string bbs = tree.path() + "/BBS/";
  std::vector<std::string> nodes;
  for (int n = 1; n <= 255; ++n) nodes.push_back(bbs + "NODES/NODE." + std::to_string(n));
  std::vector<unsigned char> buf(10000);
  auto read_whole = [&](const std::string& p, std::size_t n) {
    int fd = ::open(p.c_str(), O_RDONLY);
    if (fd < 0) return;
    benchmark::DoNotOptimize(::read(fd, buf.data(), n));
    ::close(fd);
  };
  for (auto _ : state) {
    read_whole(bbs + "CONFIG.1", 10000);
    read_whole(bbs + "NODES/VHDOOR.1", 1453);
    read_whole(bbs + "CONFIG.1", 10000);
    read_whole(bbs + "NODES/VHDOOR.1", 1453);
    read_whole(bbs + "DOORS/PELORIND/pelorind.cnf", 10000);
    read_whole(bbs + "DOORS/PELORIND/Pelorind.Nde", 10000);
    int fd = ::open(nodes[0].c_str(), O_WRONLY);
    if (fd >= 0) {
      benchmark::DoNotOptimize(::pwrite(fd, buf.data(), 106, 0));
      ::close(fd);
    }
    ReadNodesPlainly(nodes);
  }
}
BENCHMARK(BM_FloorStartupFiles255)->Unit(benchmark::kMillisecond);

// ---- a caller on a slow serial line
//
// The door on a 2400 bits/s serial line (a pty here, which the door's line
// paces as a real port paces itself), the table going out the whole time: the
// door's CPU while it waits for the line, against a process that writes the
// same bytes at the same pace.

constexpr double kSlowLineSeconds = 5.0;
double g_slow_line_bytes_per_second = 240;

void BM_TableOutOnA2400BaudLine(benchmark::State& state) {
  testing_support::TempDir tree;
  bbs::WriteDemo(tree.path(), 8, 100, true);
  bbs::EditImage<records::DoorRecord>(tree.path() + "/BBS/NODES/VHDOOR.1",
                                      [](records::DoorRecord& d) { d.SetBaud(2400); });
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return state.SkipWithError("no pty");
  std::string slave = ::ptsname(master);
  std::vector<std::string> env = {"DOORPC_CONSOLE=headless", "DOORPC_DRIVE_C=" + tree.path(), "SYSTEM=C:\\BBS",
                                  "DOORPC_LOG=" + tree.path() + "/door.log", "DOORPC_COM1=tty " + slave,
                                  "PATH=/usr/bin:/bin"};
  double cpu_share = 0, rate = 0;
  for (auto _ : state) {
    pid_t pid = testing_support::StartProgram({PELORIND_BIN, "1"}, env, tree.path() + "/BBS/DOORS/PELORIND");
    auto read_for = [&](double seconds) {
      std::size_t got = 0;
      char buf[4096];
      for (double until = Now() + seconds; Now() < until;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) got += static_cast<std::size_t>(n);
      }
      return got;
    };
    read_for(1.0);  // start-up and the first bytes
    CpuSample before = SampleCpu(pid);
    double t0 = Now();
    std::size_t bytes = read_for(kSlowLineSeconds);
    CpuSample after = SampleCpu(pid);
    double wall = Now() - t0;
    state.SetIterationTime(wall);
    cpu_share = (after.cpu_ns - before.cpu_ns) / 1e9 / wall;
    rate = static_cast<double>(bytes) / wall;
    ::kill(pid, SIGTERM);
    read_for(0.3);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(master);
  if (rate < 100) state.SkipWithError("the line carried too little: is the door sending?");
  g_slow_line_bytes_per_second = rate;
  state.counters["cpu_percent_of_one_core"] = 100.0 * cpu_share;
  state.counters["bytes_per_second"] = rate;
}
BENCHMARK(BM_TableOutOnA2400BaudLine)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Its floor: a process that writes as many bytes to a pty, 16 at a time, at
// the pace the door's line kept.
void BM_FloorWriteTheSameBytesAtTheSamePace(benchmark::State& state) {
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return state.SkipWithError("no pty");
    std::string slave = ::ptsname(master);
    double start = Now();
    pid_t pid = ::fork();
    if (pid == 0) {
      int fd = ::open(slave.c_str(), O_WRONLY | O_NOCTTY);
      if (fd < 0) ::_exit(1);
      const char chunk[16] = {'x'};
      const double per_chunk = 16.0 / g_slow_line_bytes_per_second;
      for (int i = 1; i * per_chunk <= kSlowLineSeconds; ++i) {
        double left = start + i * per_chunk - Now();
        if (left > 0) ::usleep(static_cast<useconds_t>(left * 1e6));
        if (::write(fd, chunk, sizeof chunk) < 0) ::_exit(1);
      }
      ::_exit(0);
    }
    char buf[4096];
    int status = 0;
    rusage ru{};
    while (::wait4(pid, &status, WNOHANG, &ru) == 0) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) benchmark::DoNotOptimize(::read(master, buf, sizeof buf));
    }
    wall = Now() - start;
    cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    ::close(master);
    state.SetIterationTime(wall);
  }
  state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_FloorWriteTheSameBytesAtTheSamePace)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
