/*
 * Fills the configuration and door records from the settings and the drop file, and maps file
 * names to three real folders: the configuration record names the same drive root for node and
 * capture files, and StateView tells them apart by name alone.
 */
#include "bridge/state_records.h"

#include <algorithm>

#include "pc/ascii.h"

namespace bridge {

namespace {
constexpr int kDefaultNodes = 8;
}  // namespace

// With no count set, node 3 gives 8 and node 12 gives 12.
int NodeCount(const DoorSettings& s, int node) { return s.node_count.value_or(std::max(kDefaultNodes, node)); }

records::ConfigRecord MakeConfigRecord(const DoorSettings& s, int node, std::string_view drive_root) {
  records::ConfigRecord c;
  c.SetNodeFilesDir(drive_root);
  c.SetCaptureDir(drive_root);
  c.SetComPort(1);
  c.SetNodeCount(static_cast<std::uint8_t>(NodeCount(s, node)));
  c.SetStatusFore(s.status_foreground);
  c.SetStatusBack(s.status_background);
  c.SetAlertFore(s.alert_foreground);
  c.SetLocalNoColor(s.local_colour ? 0 : 1);
  for (std::size_t k = 0; k < s.macros.size(); ++k) c.SetSysopMacro(k, s.macros[k]);
  return c;
}

records::DoorRecord MakeDoorRecord(const DropFile& d, const DoorSettings& s, bool local) {
  records::DoorRecord r;
  r.SetHandle(d.alias);
  r.SetLocation(d.location);
  r.SetSecLevel(static_cast<std::uint8_t>(d.security));
  r.SetTimeLeftSecs(d.seconds_left);
  r.SetEmulation(d.ansi ? "ANS" : "ASC");
  r.SetBaud(d.baud);
  r.SetFlag(records::DoorRecord::kStatusBarOn, s.status_bar);
  r.SetFlag(records::DoorRecord::kLocalSession, local);
  return r;
}

std::string StateView::FolderFor(std::string_view name) {
  std::string up = pc::AsciiUpper(name);
  // Upper-casing first makes the match ignore case; the dot belongs to the prefix, so "NODES.TXT"
  // falls through to the state folder.
  if (up.rfind("NODE.", 0) == 0) return nodes_;
  if (up.rfind("VHCAP", 0) == 0) return capture_;
  return state_;
}

}  // namespace bridge
