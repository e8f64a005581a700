#include "session/keys.h"

#include "display/colour_codes.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "rtl/halt.h"
#include "serial/port_ops.h"
#include "serial/port_record.h"
#include "serial/modem_status.h"
#include "session/capture.h"
#include "session/clock.h"
#include "session/kit.h"
#include "session/shutdown.h"
#include "session/supervision.h"

namespace session {
namespace {

// How long the poll waits for each of the two characters that follow a
// caller's ESC.  A terminal sends them together; a caller who pressed ESC
// alone must not stall the door, so after this the pair is taken as incomplete.
constexpr unsigned kEscapePairWaitMs = 250;

// Waits up to kEscapePairWaitMs for a character from the caller.
bool CallerChar(std::uint8_t& ch) {
  serial::PortRef port = Kit().PortHandle;
  auto& ops = serial::Table().ops;
  for (unsigned waited = 0;; ++waited) {
    if (ops.CharReady(port)) {
      ops.GetChar(port, ch);
      return true;
    }
    if (waited >= kEscapePairWaitMs || !serial::CarrierDetect(port)) return false;
    pc::M().Delay(1);
  }
}

void CursorPair(std::uint8_t a, std::uint8_t b) {
  if (a != '[') return;
  KeyState& k = Keys();
  switch (b) {
    case 'A': k.CursorKeys[kCursorUp] = 1; break;
    case 'B': k.CursorKeys[kCursorDown] = 1; break;
    case 'D': k.CursorKeys[kCursorLeft] = 1; break;
    case 'C': k.CursorKeys[kCursorRight] = 1; break;
    case 'H': k.CursorKeys[kCursorHome] = 1; break;
    case 'K': k.CursorKeys[kCursorEnd] = 1; break;
    default: break;
  }
}

void SendMacro(std::size_t index) {
  display::WriteCodes(Config().SysopMacro(index));
  display::Codes().SysopActed = true;
}

// The sysop's extended keys.
void HotKey(std::uint8_t scan) {
  auto& door = Door();
  KeyState& k = Keys();
  using records::DoorRecord;
  switch (scan) {
    case 16:  // Alt-Q: capture on or off
      Toggle(door.Flag(DoorRecord::kCaptureOn));
      if (door.CaptureOn()) StartCapture();
      else CloseCapture();
      break;
    case 30:  // Alt-A: ANSI colour for the caller on or off
      Kit().GraphicsMode = Kit().GraphicsMode == "ANS" ? "ASC" : "ANS";
      break;
    case 31: Toggle(door.Flag(DoorRecord::kFlagS)); break;
    case 33: Toggle(door.Flag(DoorRecord::kFlagF)); break;
    case 46: Toggle(door.Flag(DoorRecord::kFlagC)); break;
    case 35:  // Alt-H
    case 45:  // Alt-X
      DoorShutdown();
      rtl::Halt(0);
    case 71: k.CursorKeys[kCursorHome] = 1; break;
    case 72: k.CursorKeys[kCursorUp] = 1; break;
    case 73: AdjustTime(300); break;
    case 75: k.CursorKeys[kCursorLeft] = 1; break;
    case 77: k.CursorKeys[kCursorRight] = 1; break;
    case 79: k.CursorKeys[kCursorEnd] = 1; break;
    case 80: k.CursorKeys[kCursorDown] = 1; break;
    case 81: AdjustTime(-300); break;
    default:
      if (scan >= 84 && scan <= 93) SendMacro(scan - 84u);
      else if (scan >= 94 && scan <= 103) SendMacro(scan - 94u + 10u);
      break;
  }
}

}  // namespace

KeyState& Keys() {
  static KeyState k;
  return k;
}

void Toggle(std::uint8_t& flag) { flag = flag != 0 ? 0 : 1; }

std::uint8_t DoorReadKey() {
  pc::Machine& m = pc::M();
  auto& door = Door();
  KeyState& k = Keys();
  k.CursorKeys.fill(0);
  display::Codes().SysopActed = false;
  std::uint8_t result = 0;
  bool from_caller = false;

  if (!door.LocalSession()) {
    serial::PortRef port = Kit().PortHandle;
    if (!serial::CarrierDetect(port)) {
      door.SetFlag(records::DoorRecord::kCarrierLost, true);
      DoorShutdown();
      rtl::Halt(0);
    }
    if (serial::Table().ops.CharReady(port)) {
      serial::Table().ops.GetChar(port, result);
      k.LastKeyLocal = false;
      from_caller = true;
      if (result == 27) {
        std::uint8_t a = 0, b = 0;
        if (CallerChar(a) && CallerChar(b)) CursorPair(a, b);
      }
    }
  }

  // A local key that arrives in the same poll as the caller's character waits
  // in the keyboard buffer for the next poll, so neither is lost.
  if (!from_caller && m.KeyPressed()) {
    result = m.keyboard.Take().value_or(0);
    k.LastKeyLocal = true;
    if (result == 0 && m.keyboard.Waiting()) HotKey(m.keyboard.Take().value_or(0));
  }

  if (result != 0) Clock().IdleMark = m.TickCount();
  SuperviseTime();
  return result;
}

}  // namespace session
