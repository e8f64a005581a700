#pragma once
// A door started by a BBS of today: `pelorind --dropfile PATH [--line
// SETTING] [NODE]`.  Before the machine is wired, the drop file and the
// sysop's settings become the records the kit reads, in the door's state
// folder, and the caller's line becomes the COM1 setting; the machine then
// runs the door as a native BBS's records would have it.  A command line
// without options is a native BBS's and passes through unchanged.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/broker_feed.h"
#include "bridge/door_settings.h"
#include "bridge/drop_file.h"
#include "bridge/node_store.h"
#include "bridge/store_folder.h"
#include "bridge/state_records.h"
#include "pc/dos.h"

namespace bridge {

struct CommandLine {
  bool options = false;  // any option given: not a native BBS's command line
  std::optional<std::string> dropfile;
  std::optional<std::string> line;
  std::optional<std::string> node;
  std::optional<std::string> nodes;
  std::optional<std::string> mqtt;
};

// The options of the command line (without the program's name); nullopt with
// `error` set when it is malformed.
std::optional<CommandLine> ReadCommandLine(const std::vector<std::string>& args, std::string& error);

// The caller's line a drop file implies, as a DOORPC_COMn value; empty for a
// local session.
std::string ImpliedLine(const DropFile& d);

struct Launch {
  bool bridged = false;       // started from a drop file
  int exit_code = 0;          // 64: a malformed command line, `error` says why
  std::string error;
  std::string failure;        // a start-up failure (code page 437): say it and end
  std::vector<std::string> env;   // the machine's environment
  std::vector<std::string> args;  // the machine's command line
  char drive = 0;                 // where the view goes
  std::unique_ptr<StateView> view;
  std::string node_file;  // this node's status file (host path), freed at the end
  // A BBS's own node store shown as the node folder (--nodes).
  std::unique_ptr<NodeStore> store;
  std::unique_ptr<StoreFolder> store_folder;
  std::string node_folder;
  // A Synchronet BBS's broker (--mqtt): the node files are made from what
  // it pushes, over the node store.
  std::unique_ptr<broker::Feed> feed;
};

// For a drop-file launch (the command line `cmd`, read from `args`),
// everything the command line names; otherwise the launch as it stands.
// Outside input is checked before it is trusted: a descriptor the drop file
// names is looked at before the door opens anything of its own, so call this
// first thing (after the command line has been checked whole).  cwd is the
// door's folder.
Launch PrepareLaunch(const CommandLine& cmd, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const std::string& cwd);
// The same from the arguments: a malformed command line gives exit code 64.
Launch PrepareLaunch(const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::string& cwd);

// Shows the state folder to the kit, on the powered-on machine's DOS, and
// the BBS's node store as its node folder.
void AttachLaunch(Launch& launch, pc::Dos& dos);

// At the end of a session it started: the node is free again, as a BBS would
// mark it (no BBS of today writes these files).
void EndLaunch(const Launch& launch);

}  // namespace bridge
