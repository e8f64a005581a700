#pragma once
// A demo BBS of 255 nodes with the door started in process, as the in-process
// benchmarks of a redraw take it.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <memory>
#include <string>

#include "door/list_files.h"
#include "door/who_is_online.h"
#include "pc/machine.h"
#include "session/kit.h"
#include "session/node_activity.h"
#include "session/startup.h"
#include "support/fresh_machine.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"

namespace bench_support {

inline pc::MachineConfig Config255(const std::string& root) {
  pc::MachineConfig config;
  config.env = {{"SYSTEM", "C:\\BBS"}};
  config.args = {"1"};
  config.drives['C'] = root;
  config.cwd = root + "/BBS/DOORS/PELORIND";
  return config;
}

// What the door does before its first table: the kit's start-up, its own
// records and list files, its activity.
inline void StartDoor() {
  session::KitInit();
  door::ReadRecords();
  door::LoadActionNames();
  door::LoadInfoList(door::Who().InfoList);
  session::SetNodeActivity(door::kCustomAction, door::kActivityText);
  door::Who().FirstPass = true;
}

// The BBS's folders have not changed for an hour, as on a running BBS, whose
// node files are rewritten in place.
inline void AgeFolders(const std::string& root) {
  timespec hour_ago[2];
  clock_gettime(CLOCK_REALTIME, &hour_ago[0]);
  hour_ago[0].tv_sec -= 3600;
  hour_ago[1] = hour_ago[0];
  for (const char* d : {"", "/BBS", "/BBS/NODES", "/BBS/DOORS", "/BBS/DOORS/PELORIND"})
    ::utimensat(AT_FDCWD, (root + d).c_str(), hour_ago, 0);
}

struct Table255 {
  testing_support::TempDir tree;
  explicit Table255(std::unique_ptr<pc::Clock> clock = nullptr) {
    bbs::WriteDemo(tree.path(), 255, 2000);
    AgeFolders(tree.path());
    if (clock) testing_support::FreshMachine(Config255(tree.path()), std::move(clock));
    else testing_support::FreshMachine(Config255(tree.path()));
    StartDoor();
  }
  ~Table255() { door::ResetWho(); }
  std::string Node(int n) const { return tree.path() + "/BBS/NODES/NODE." + std::to_string(n); }
  std::string NodeFolder() const { return tree.path() + "/BBS/NODES"; }
};

}  // namespace bench_support
