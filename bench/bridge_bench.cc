// The foreign node stores' costs, each beside what it is measured against in
// the same run, in turns, so that load that comes and goes weighs on all:
//  - one redraw of a 255-node Synchronet table (one node.dab read, the names
//    and the locations of 255 users) beside today's 255-node redraw from node
//    files (goal: at most its cost) and beside a plain floor that reads the
//    same Synchronet files with plain host calls (goal: within twice it);
//  - one redraw of a 255-node table from ENiGMA's HTTP node list beside one
//    request for the same list by curl's own command-line tool (goal: within
//    twice it).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bridge/enigma_store.h"
#include "bridge/store_folder.h"
#include "bridge/synchronet_store.h"
#include "door/node_rows.h"
#include "door/who_is_online.h"
#include "paired.h"
#include "pc/machine.h"
#include "tools/store_builder.h"
#include "support/http_stub.h"
#include "support/run_program.h"
#include "table255.h"

extern char** environ;

namespace {

using bench_support::Paired;
using bench_support::Table255;
using testing_support::Now;
namespace fs = std::filesystem;
namespace sbbs = bridge::synchronet;

constexpr unsigned kUsers = 2000;

// Synchronet's files for 255 nodes in use, each by one of 2000 users.
void WriteSynchronet(const std::string& dir) {
  fs::create_directories(dir + "/ctrl");
  fs::create_directories(dir + "/data/user");
  bbs::Filler f;
  std::mt19937 rng(255);
  std::string dab, names, tab;
  for (int n = 1; n <= 255; ++n) {
    bbs::SbbsNode node{3, static_cast<std::uint8_t>(n % 26),
                                   static_cast<std::uint16_t>(1 + rng() % kUsers), 0xFFFF, 0};
    dab += bbs::AsString(bbs::SbbsNodeBytes(node, f));
  }
  for (unsigned u = 1; u <= kUsers; ++u) {
    names += bbs::AsString(bbs::SbbsNameRecord("Caller " + std::to_string(u)));
    tab += bbs::AsString(bbs::SbbsUserLine(u, "Town " + std::to_string(u % 97), f));
  }
  testing_support::WriteFile(dir + "/ctrl/node.dab", dab);
  testing_support::WriteFile(dir + "/data/user/name.dat", names);
  testing_support::WriteFile(dir + "/data/user/user.tab", tab);
}

// The floor of a Synchronet redraw: the reads the store makes, with plain
// host calls: node.dab twice around a question about its locks, then the
// users' name.dat records and user.tab lines in the same runs (neighbours
// up to 8 records apart in one read of at most 64 KiB; a user.tab run under
// a shared lock tried and let go).
void ReadRuns(int fd, std::vector<unsigned> recs, unsigned size, bool lock) {
  std::sort(recs.begin(), recs.end());
  recs.erase(std::unique(recs.begin(), recs.end()), recs.end());
  static unsigned char buf[64 * 1024];
  for (std::size_t i = 0; i < recs.size();) {
    std::size_t j = i + 1;
    while (j < recs.size() && recs[j] - recs[j - 1] <= 8 && (recs[j] - recs[i] + 1) * size <= sizeof buf) ++j;
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_start = static_cast<off_t>(recs[i]) * size;
    fl.l_len = static_cast<off_t>(recs[j - 1] - recs[i] + 1) * size;
    if (lock) ::fcntl(fd, F_OFD_SETLK, &fl);
    benchmark::DoNotOptimize(::pread(fd, buf, static_cast<std::size_t>(fl.l_len), fl.l_start));
    fl.l_type = F_UNLCK;
    if (lock) ::fcntl(fd, F_OFD_SETLK, &fl);
    i = j;
  }
}

void ReadSynchronetPlainly(const std::string& dir) {
  unsigned char dab[255 * 15], again[255 * 15];
  int fd = ::open((dir + "/ctrl/node.dab").c_str(), O_RDONLY | O_CLOEXEC);
  benchmark::DoNotOptimize(::pread(fd, dab, sizeof dab, 0));
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_len = sizeof dab;
  ::fcntl(fd, F_OFD_GETLK, &probe);
  benchmark::DoNotOptimize(::pread(fd, again, sizeof again, 0));
  ::close(fd);
  std::vector<unsigned> users;
  for (int n = 0; n < 255; ++n) users.push_back(static_cast<unsigned>(dab[n * 15 + 3] | dab[n * 15 + 4] << 8) - 1);
  int names = ::open((dir + "/data/user/name.dat").c_str(), O_RDONLY | O_CLOEXEC);
  ReadRuns(names, users, 27, false);
  ::close(names);
  int tab = ::open((dir + "/data/user/user.tab").c_str(), O_RDONLY | O_CLOEXEC);
  ReadRuns(tab, users, 1000, true);
  ::close(tab);
}

// The door's 255-node table, shown from Synchronet's files or from its own
// node files, in turns.
struct SynchronetTable255 : Table255 {
  std::string store_dir = tree.path() + "/sbbs";
  sbbs::Store store{store_dir, bridge::Words(sbbs::DefaultWords())};
  bridge::StoreFolder folder{store, std::chrono::milliseconds(1000)};
  SynchronetTable255() { WriteSynchronet(store_dir); }
  void FromStore(bool on) { pc::M().dos.SetMadeFiles(NodeFolder(), on ? &folder : nullptr); }
};

void BM_SynchronetRedraw255(benchmark::State& state) {
  SynchronetTable255 t;
  t.FromStore(true);
  for (auto _ : state) door::DrawTable();
  state.SetItemsProcessed(state.iterations() * 255);
}
BENCHMARK(BM_SynchronetRedraw255)->Unit(benchmark::kMicrosecond);

void BM_SynchronetRedraw255BesideNativeAndFloor(benchmark::State& state) {
  SynchronetTable255 t;
  Paired beside_native, beside_floor;
  for (auto _ : state) {
    t.FromStore(true);
    const double t0 = Now();
    door::DrawTable();
    const double t1 = Now();
    t.FromStore(false);
    door::DrawTable();
    const double t2 = Now();
    ReadSynchronetPlainly(t.store_dir);
    const double t3 = Now();
    beside_native.Add((t1 - t0) * 1e6, (t2 - t1) * 1e6);
    beside_floor.Add((t1 - t0) * 1e6, (t3 - t2) * 1e6);
    state.SetIterationTime(t1 - t0);
  }
  beside_native.Report(state, "synchronet_vs_native_us");
  beside_floor.Report(state, "synchronet_vs_floor_us");
}
BENCHMARK(BM_SynchronetRedraw255BesideNativeAndFloor)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The reading alone: the door's own read of every node's status file, made
// from the store, beside the same floor.
void BM_SynchronetReads255BesideFloor(benchmark::State& state) {
  SynchronetTable255 t;
  t.FromStore(true);
  const rtl::Str dir = door::Who().ConfigRecord.NodeFilesDir();
  records::NodeRecord buffer;
  Paired beside_floor;
  for (auto _ : state) {
    const double t0 = Now();
    for (int n = 1; n <= 255; ++n) door::ReadNodeStatus(n, dir.view(), buffer);
    const double t1 = Now();
    ReadSynchronetPlainly(t.store_dir);
    const double t2 = Now();
    beside_floor.Add((t1 - t0) * 1e6, (t2 - t1) * 1e6);
    state.SetIterationTime(t1 - t0);
  }
  beside_floor.Report(state, "reads_vs_floor_us");
}
BENCHMARK(BM_SynchronetReads255BesideFloor)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- ENiGMA's node list over HTTP

std::string EnigmaList255() {
  std::string body = "{\"data\": [";
  for (int n = 1; n <= 255; ++n) {
    if (n > 1) body += ",";
    body += "{\"node\": " + std::to_string(n) + ", \"authenticated\": true, \"action\": \"Main Menu\", " +
            "\"isSecure\": false, \"username\": \"Caller " + std::to_string(n) + "\", \"location\": \"Town " +
            std::to_string(n % 97) + "\", \"affils\": \"\", \"timeOnMinutes\": 12}";
  }
  return body + "], \"meta\": {\"count\": 255}}";
}

// One request by curl's command-line tool, as a sysop's script would make it.
void CurlOnce(const std::string& url) {
  const char* argv[] = {"curl", "-s", "-o", "/dev/null", url.c_str(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  pid_t pid;
  if (posix_spawnp(&pid, "curl", &fa, nullptr, const_cast<char**>(argv), environ) == 0) ::waitpid(pid, nullptr, 0);
  posix_spawn_file_actions_destroy(&fa);
}

void BM_EnigmaRedraw255BesideCurl(benchmark::State& state) {
  testing_support::HttpStub web;
  web.Serve(200, EnigmaList255());
  Table255 t;
  bridge::enigma::Store store(web.Url(), bridge::Words(bridge::enigma::DefaultWords()));
  bridge::StoreFolder folder(store, std::chrono::milliseconds(0));
  pc::M().dos.SetMadeFiles(t.NodeFolder(), &folder);
  const std::string url = bridge::enigma::NodeListUrl(web.Url());
  Paired beside_curl;
  for (auto _ : state) {
    const double t0 = Now();
    door::DrawTable();
    const double t1 = Now();
    CurlOnce(url);
    const double t2 = Now();
    beside_curl.Add((t1 - t0) * 1e6, (t2 - t1) * 1e6);
    state.SetIterationTime(t1 - t0);
  }
  beside_curl.Report(state, "enigma_vs_curl_us");
  state.counters["requests"] = web.answered();
}
BENCHMARK(BM_EnigmaRedraw255BesideCurl)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
