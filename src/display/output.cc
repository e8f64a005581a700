#include "display/output.h"

namespace display {

SessionRecords& Session() {
  static SessionRecords s;
  return s;
}

OutputState& Out() {
  static OutputState o;
  return o;
}

void ResetOutput() {
  Session() = SessionRecords{};
  OutputState& o = Out();
  if (o.CaptureFile.is_open()) o.CaptureFile.TryClose();
  o.LocalCol = 1;
  o.LocalRow = 1;
  o.ScreenRows = 25;
  o.PortHandle = nullptr;
  o.GraphicsMode = "ASC";
}

}  // namespace display
