// mkbbs DIR [--nodes N] [--remote] [--live SECONDS]: writes a small demo BBS
// under DIR (which stands for drive C:).  With --remote the callers' door
// records are a remote caller's on COM1, for a door wired to a line.  With
// --live it then keeps rewriting some node files every few seconds, as the
// other nodes of a busy BBS would, until it is stopped.  It writes only into
// a folder that is missing, empty, or a demo BBS it wrote before.

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "host/usage.h"
#include "tools/bbs_builder.h"
#include "tools/store_builder.h"

namespace {
volatile std::sig_atomic_t stop = 0;
void OnSignal(int) { stop = 1; }

constexpr char kUsage[] =
    "Usage: mkbbs DIR [--nodes N] [--remote] [--live SECONDS]\n"
    "       mkbbs --store synchronet|mystic|wwiv|enigma DIR\n"
    "       mkbbs --help | -h | --version\n"
    "Writes a demo BBS of N nodes (1 to 255, default 8) under DIR, which stands\n"
    "for drive C:, and prints the command that runs the door on it.\n"
    "  --remote        the callers are remote, on COM1 at 38400 bit/s\n"
    "  --live SECONDS  then rewrites some node files every SECONDS seconds, as a\n"
    "                  busy BBS would, until interrupted\n"
    "  --store KIND    writes a sample node store of that BBS under DIR instead,\n"
    "                  for trying pelorind --nodes\n"
    "It writes only into a folder that is new, empty, or a demo BBS it wrote.\n"
    "Exit codes: 0 written, 1 not written (DIR is something else, or cannot be\n"
    "written), 64 a wrong command line.\n";

int Mistake(const std::string& what) { return host::RefuseUsage("mkbbs", what); }

// A shell word that stands for text exactly, quotes and spaces included.
std::string Quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}
}  // namespace

namespace {

// mkbbs --store KIND DIR.
int WriteStore(int argc, char** argv) {
  if (argc != 4) return Mistake("--store takes a kind of BBS and a folder");
  const std::string kind = argv[2], dir = argv[3];
  if (kind != "synchronet" && kind != "mystic" && kind != "wwiv" && kind != "enigma")
    return Mistake("--store takes synchronet, mystic, wwiv or enigma, not '" + kind + "'");
  if (dir.empty()) return Mistake("an empty folder name");
  if (!bbs::MayWriteDemo(dir)) {
    std::fprintf(stderr, "mkbbs: %s is not empty and not written by mkbbs (no %s in it): not writing over it\n",
                 dir.c_str(), bbs::kDemoMarker);
    return 1;
  }
  try {
    bbs::WriteSampleStore(kind, dir);
    bbs::WriteHostFile(dir + "/" + bbs::kDemoMarker, "A sample node store written by mkbbs.\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkbbs: %s\n", e.what());
    return 1;
  }
  std::printf("Sample %s node store written under %s.\n", kind.c_str(), dir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--store") return WriteStore(argc, argv);
  std::string dir;
  int nodes = 8;
  double live = 0;
  bool remote = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::fputs(host::VersionLine("mkbbs").c_str(), stdout);
      return 0;
    }
    if (a == "--nodes" || a == "--live") {
      if (i + 1 >= argc) return Mistake(a + " needs a value");
      const std::string v = argv[++i];
      char* end = nullptr;
      errno = 0;
      if (a == "--nodes") {
        long n = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end != '\0' || errno != 0 || n < 1 || n > 255)
          return Mistake("--nodes takes a number of nodes from 1 to 255, not '" + v + "'");
        nodes = static_cast<int>(n);
      } else {
        live = std::strtod(v.c_str(), &end);
        if (v.empty() || *end != '\0' || errno != 0 || !(live > 0) || live > 86400)
          return Mistake("--live takes a number of seconds above 0 (at most 86400), not '" + v + "'");
      }
    } else if (a == "--remote") {
      remote = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return Mistake("unknown option '" + a + "'");
    } else if (!dir.empty()) {
      return Mistake("one folder, not two ('" + dir + "' and '" + a + "')");
    } else if (a.empty()) {
      return Mistake("an empty folder name");
    } else {
      dir = a;
    }
  }
  if (dir.empty()) return Mistake("no folder given");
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
  // The command names the folder whole, so it runs from wherever the sysop is.
  std::error_code ec;
  const std::string root = std::filesystem::absolute(dir, ec).lexically_normal().string();
  const std::string shown = ec ? dir : (root.size() > 1 && root.back() == '/' ? root.substr(0, root.size() - 1) : root);
  std::printf("Demo BBS written under %s (drive C:). Run the door on node 1 with\n"
              "  cd %s && DOORPC_DRIVE_C=%s SYSTEM='C:\\BBS' %spelorind 1\n",
              shown.c_str(), Quoted(shown + "/BBS/DOORS/PELORIND").c_str(), Quoted(shown).c_str(),
              remote ? "DOORPC_COM1='listen 127.0.0.1:2323 telnet' " : "");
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
