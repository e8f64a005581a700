#pragma once
// The records the kit reads at start-up, made from a drop file and the
// sysop's settings, and the folder view that shows them to it: one drive
// whose CONFIG.n and VHDOOR.n are the state folder's, its NODE.n the node
// folder's and its capture files the capture folder's.

#include <string>
#include <string_view>

#include "bridge/door_settings.h"
#include "bridge/drop_file.h"
#include "pc/dos.h"
#include "records/config_record.h"
#include "records/door_record.h"

namespace bridge {

// The table's nodes: the settings' count, else 8, or the caller's own node
// when that is higher (the caller is always in the table).
int NodeCount(const DoorSettings& s, int node);

// The configuration record: folders on the view's drive (`drive_root`, as
// "Z:"), the caller's line on COM1 at its usual resources, the rest from
// the settings.
records::ConfigRecord MakeConfigRecord(const DoorSettings& s, int node, std::string_view drive_root);

// The door record: the caller as the drop file tells, the status bar as the
// settings say; local when nobody is on a line.  Every other field is zero.
records::DoorRecord MakeDoorRecord(const DropFile& d, const DoorSettings& s, bool local);

class StateView : public pc::FolderView {
 public:
  StateView(std::string state, std::string nodes, std::string capture)
      : state_(std::move(state)), nodes_(std::move(nodes)), capture_(std::move(capture)) {}
  std::string FolderFor(std::string_view name) override;

 private:
  std::string state_, nodes_, capture_;
};

}  // namespace bridge
