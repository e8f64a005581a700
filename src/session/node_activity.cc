#include "session/node_activity.h"

#include "records/record_io.h"
#include "session/kit.h"

namespace session {

NodeActivityState& NodeActivity() {
  static NodeActivityState s;
  return s;
}

void ResetNodeActivity() { NodeActivity() = NodeActivityState{}; }

void SetNodeActivity(std::uint8_t action, rtl::Str text) {
  const records::DoorRecord& door = Door();
  records::NodeRecord& r = NodeActivity().Record;
  r.Clear();
  r.SetHandle(door.Handle().view());
  r.SetLocation(door.Location().view());
  r.SetConnectBaud(door.Baud());
  r.SetInitBaud(door.Baud());
  r.SetAction(action);
  r.SetActionText(text.view());
  r.SetRelayLong1(door.RelayLong1());
  // As stored: the time handed over, with the sysop's adjustments, not
  // reduced by the time spent so far.
  r.SetTimeLeftSecs(door.TimeLeftSecs());
  r.SetRelayLong2(door.RelayLong2());
  r.SetRelayByte(door.RelayByte());
  r.SetHidden(door.Hidden());
  records::WriteRecord(NodeStatusPath(Kit().NodeNumber).view(), r);
}

}  // namespace session
