// The broker's pushes on the running program: a Synchronet BBS's node change
// published to a real Mosquitto broker, to the caller's first byte of the
// changed row over TCP; and the door's CPU while the BBS publishes 100
// changes a second.  Each beside its floor in the same run: a plain
// subscriber (mosquitto_sub) given the same messages, its delivery time and
// its CPU with its output to /dev/null.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "support/loopback.h"
#include "support/mosquitto_broker.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"

namespace {

using testing_support::ReadSome;
using testing_support::Now;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The door started from a Synchronet door32.sys on node 3 of 8, its line
// dialled out to the bench (the caller) and its nodes the broker's.
struct BrokerDoor {
  testing_support::TempDir tree;
  pid_t pid = -1;
  int caller = -1;
  std::string received;

  BrokerDoor(const testing_support::MosquittoBroker& broker, int listener, int listen_port) {
    const std::string door = tree / "door", sbbs = tree / "sbbs";
    bbs::WriteHostFile(door + "/pelorind.cnf", bbs::DemoCnf(30000));
    bbs::WriteHostFile(door + "/Pelorind.Nde", bbs::DemoNde());
    bbs::WriteHostFile(door + "/pelorind.ini", "node_count = 8\n");
    const std::vector<std::string> lines = {"0", "-1", "115200", "Bench BBS", "17", "Rosalind Quay", "Night Owl",
                                            "50", "60", "1", "3"};
    std::string drop;
    for (auto& l : lines) drop += l + "\n";
    bbs::WriteHostFile(sbbs + "/node3/door32.sys", drop);
    pid = testing_support::StartProgram(
        {PELORIND_BIN, "--dropfile", sbbs + "/node3/door32.sys", "--line",
         "connect 127.0.0.1:" + std::to_string(listen_port), "--mqtt", broker.address() + "/VERT"},
        {"DOORPC_CONSOLE=headless", "DOORPC_LOG=" + tree / "door.log", "PATH=/usr/bin:/bin"}, door);
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 10000) > 0) caller = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ~BrokerDoor() {
    if (caller >= 0) ::close(caller);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Reads until text appears at or after from; false on time-out.
  bool ReadUntil(const std::string& text, std::size_t from = 0, double seconds = 10) {
    for (double until = Now() + seconds; received.find(text, from) == std::string::npos;)
      if (Now() > until || !ReadSome(caller, received, 20)) return false;
    return true;
  }
};

// A plain subscriber to the same topics, its output to `out` (a pipe, or
// /dev/null when out is -1).
struct PlainSubscriber {
  pid_t pid = -1;
  int read_end = -1;
  explicit PlainSubscriber(int port, bool piped) {
    int fds[2] = {-1, -1};
    if (piped && ::pipe2(fds, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      int out = piped ? fds[1] : ::open("/dev/null", O_WRONLY);
      ::dup2(out, 1);
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 2);
      ::execl("/usr/bin/mosquitto_sub", "mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(port).c_str(), "-t",
              "sbbs/VERT/node/+/status", "-t", "sbbs/VERT/node/+", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (piped) {
      ::close(fds[1]);
      read_end = fds[0];
    }
  }
  ~PlainSubscriber() {
    if (read_end >= 0) ::close(read_end);
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// A broker, the door with its caller, a plain subscriber (its output piped
// to the bench or to /dev/null) and a publisher, once the door has drawn its
// table and subscribed (a change to node 8 shows).
struct Rig {
  testing_support::MosquittoBroker broker;
  std::unique_ptr<BrokerDoor> door;
  std::unique_ptr<PlainSubscriber> sub;
  std::unique_ptr<testing_support::Publisher> pub;
  bool up = false;
  explicit Rig(bool piped_subscriber) {
    int port = 0;
    int listener = testing_support::ListenLoopback(port);
    door = std::make_unique<BrokerDoor>(broker, listener, port);
    ::close(listener);
    sub = std::make_unique<PlainSubscriber>(broker.port(), piped_subscriber);
    pub = std::make_unique<testing_support::Publisher>(broker.port());
    if (door->caller < 0 || !door->ReadUntil("velkamor/tind") || !pub->connected()) return;
    for (double until = Now() + 10; !up && Now() < until;) {
      pub->Publish("sbbs/VERT/node/8/status", testing_support::StatusPayload(3, 14, 20));
      pub->Flush();
      up = door->ReadUntil("Listing files", 0, 0.5);
    }
  }
};

// Publish to the caller's first byte of the changed row (the cursor move
// that starts its redraw), and to the whole row; beside the plain
// subscriber's line for the same message.
void BM_ChangeToTheCallersFirstByte(benchmark::State& state) {
  Rig rig(true);
  if (!rig.up) return state.SkipWithError("the door did not draw for its caller or never subscribed");
  BrokerDoor& door = *rig.door;
  PlainSubscriber& sub = *rig.sub;
  testing_support::Publisher& pub = *rig.pub;
  std::string sub_out;
  ::usleep(200000);
  door.received.clear();
  ReadSome(sub.read_end, sub_out, 100);
  sub_out.clear();
  constexpr int kChanges = 60;
  std::vector<double> first_byte, whole_row, plain;
  for (auto _ : state) {
    for (int i = 0; i < kChanges; ++i) {
      // Downloading and uploading by turns: each change shows a new word.
      const unsigned action = i % 2 ? 11 : 12;
      const std::string payload = testing_support::StatusPayload(3, action, 7);
      const std::string name = i % 2 ? "Downloading" : "Uploading";
      door.received.clear();
      sub_out.clear();
      const double t0 = Now();
      pub.Publish("sbbs/VERT/node/5/status", payload);
      pub.Flush(1);
      double first = -1, row = -1, line = -1;
      for (double until = t0 + 5; Now() < until && (first < 0 || row < 0 || line < 0);) {
        pollfd p[2] = {{door.caller, POLLIN, 0}, {sub.read_end, POLLIN, 0}};
        ::poll(p, 2, 50);
        if (p[0].revents) ReadSome(door.caller, door.received, 0);
        if (p[1].revents) ReadSome(sub.read_end, sub_out, 0);
        const double t = Now();
        if (first < 0 && !door.received.empty()) first = t;
        if (row < 0 && door.received.find(name) != std::string::npos) row = t;
        if (line < 0 && sub_out.find('\n') != std::string::npos) line = t;
      }
      if (first < 0 || row < 0 || line < 0) return state.SkipWithError("a change did not arrive");
      first_byte.push_back((first - t0) * 1e3);
      whole_row.push_back((row - t0) * 1e3);
      plain.push_back((line - t0) * 1e3);
      // Past the door's 100 ms between two redraws of changed rows.
      ::usleep(150000);
    }
    state.SetIterationTime(Median(first_byte) / 1e3);
  }
  state.counters["first_byte_ms_median"] = Median(first_byte);
  state.counters["first_byte_ms_max"] = *std::max_element(first_byte.begin(), first_byte.end());
  state.counters["row_ms_median"] = Median(whole_row);
  state.counters["plain_sub_ms_median"] = Median(plain);
  state.counters["floor_ms"] = 20;
}
BENCHMARK(BM_ChangeToTheCallersFirstByte)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// CPU while the BBS publishes 100 changes a second for 10 s, of the door
// (its caller reading) and of a plain subscriber writing to /dev/null.
void BM_CpuAtAHundredChangesASecond(benchmark::State& state) {
  Rig rig(false);
  if (!rig.up) return state.SkipWithError("the door did not draw for its caller or never subscribed");
  BrokerDoor& door = *rig.door;
  PlainSubscriber& sub = *rig.sub;
  testing_support::Publisher& pub = *rig.pub;
  constexpr double kSeconds = 10;
  double door_pct = 0, sub_pct = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    door.received.clear();
    const auto door0 = testing_support::SampleCpu(door.pid), sub0 = testing_support::SampleCpu(sub.pid);
    const double t0 = Now();
    int sent = 0;
    while (Now() < t0 + kSeconds) {
      const int due = static_cast<int>((Now() - t0) * 100);
      for (; sent < due; ++sent)
        pub.Publish("sbbs/VERT/node/" + std::to_string(1 + sent % 8) + "/status",
                    testing_support::StatusPayload(3, static_cast<unsigned>(sent % 20), 1 + sent % 19));
      pub.Flush(0.01);
      ReadSome(door.caller, door.received, 5);
    }
    const double took = Now() - t0;
    const auto door1 = testing_support::SampleCpu(door.pid), sub1 = testing_support::SampleCpu(sub.pid);
    door_pct = (door1.cpu_ns - door0.cpu_ns) / 1e9 / took * 100;
    sub_pct = (sub1.cpu_ns - sub0.cpu_ns) / 1e9 / took * 100;
    bytes = door.received.size();
    state.SetIterationTime(took);
  }
  state.counters["door_cpu_pct"] = door_pct;
  state.counters["plain_sub_cpu_pct"] = sub_pct;
  state.counters["ratio"] = sub_pct > 0 ? door_pct / sub_pct : 0;
  state.counters["floor_pct"] = 1;
  state.counters["caller_bytes_per_s"] = static_cast<double>(bytes) / kSeconds;
}
BENCHMARK(BM_CpuAtAHundredChangesASecond)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
