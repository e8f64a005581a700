// mkbbs DIR [--nodes N] [--remote] [--live SECONDS]: writes a small demo BBS
// under DIR (which stands for drive C:).  With --remote the callers' door
// records are a remote caller's on COM1, for a door wired to a line.  With
// --live it then keeps rewriting some node files every few seconds, as the
// other nodes of a busy BBS would, until it is stopped.  It writes only into
// a folder that is missing, empty, or a demo BBS it wrote before.

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "tools/bbs_builder.h"

namespace {
volatile std::sig_atomic_t stop = 0;
void OnSignal(int) { stop = 1; }

int Usage() {
  std::fprintf(stderr,
               "usage: mkbbs DIR [--nodes N] [--remote] [--live SECONDS]\n"
               "  writes a demo BBS of N nodes (default 8) under DIR (drive C:);\n"
               "  --remote: the callers are remote, on COM1 at 38400 bit/s;\n"
               "  --live: rewrites node files every SECONDS seconds until interrupted\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  int nodes = 8;
  double live = 0;
  bool remote = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--live" && i + 1 < argc) live = std::atof(argv[++i]);
    else if (a == "--nodes" && i + 1 < argc) {
      char* end = nullptr;
      nodes = static_cast<int>(std::strtol(argv[++i], &end, 10));
      if (*argv[i] == '\0' || *end != '\0') return Usage();
    }
    else if (a == "--remote") remote = true;
    else if (!a.empty() && a[0] != '-' && dir.empty()) dir = a;
    else return Usage();
  }
  if (dir.empty() || nodes < 0 || nodes > 255) return Usage();
  if (!bbs::MayWriteDemo(dir)) {
    std::fprintf(stderr, "mkbbs: %s is not a demo BBS that mkbbs wrote (no %s in it): not writing over it\n",
                 dir.c_str(), bbs::kDemoMarker);
    return 1;
  }
  try {
    bbs::WriteDemo(dir, nodes, 2000, remote);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkbbs: %s\n", e.what());
    return 1;
  }
  std::printf("Demo BBS written under %s (drive C:). Run the door from %s/BBS/DOORS/PELORIND with\n"
              "  DOORPC_DRIVE_C=%s SYSTEM='C:\\BBS' %spelorind 1\n",
              dir.c_str(), dir.c_str(), dir.c_str(), remote ? "DOORPC_COM1='listen 127.0.0.1:2323 telnet' " : "");
  if (live <= 0) return 0;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  for (int step = 1; !stop; ++step) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(live);
    while (!stop && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (stop) break;
    // Nodes 2..N change; node 1 is the door's own and is left to it.
    for (int n = 2; n <= nodes; ++n) {
      bbs::DemoNode dn = bbs::DemoNodeAt(n, step);
      if (dn.missing) continue;
      bbs::WriteImage(dir + "/BBS/NODES/NODE." + std::to_string(n), bbs::MakeNode(dn));
    }
  }
  return 0;
}
