#include "session/keys.h"

#include "display/colour_codes.h"
#include "records/door_record.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "serial/modem_lines.h"
#include "serial/port_ops.h"
#include "serial/port_record.h"
#include "session/capture.h"
#include "session/chat.h"
#include "session/clock.h"
#include "session/ends.h"
#include "session/kit.h"
#include "session/status_bar.h"
#include "session/supervision.h"

namespace session {
namespace {

// How long the poll waits for each of the two characters that follow a
// caller's ESC.  A terminal sends them together; a caller who pressed ESC
// alone must not stall the door, so after this the pair is taken as incomplete.
constexpr unsigned kEscapePairWaitMs = 250;
constexpr std::uint8_t kEsc = 27;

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

void SendMacro(std::size_t index) {
  display::WriteCodes(Config().SysopMacro(index));
  Keys().SysopActed = true;
}

// After a toggle the bar's letters follow it.
void FlagsRefresh() {
  if (Door().StatusBarOn()) StatusBar(kStatusFlags);
}

template <std::size_t Offset>
void ToggleDoorFlag() {
  Toggle(Door().Flag(Offset));
  FlagsRefresh();
}

void ToggleCapture() {
  Toggle(Door().Flag(records::DoorRecord::kCaptureOn));
  if (Door().CaptureOn()) StartCapture();
  else CloseCapture();
  FlagsRefresh();
}

// ANSI colour for the caller on or off; the door record's emulation stays.
void ToggleGraphics() {
  Kit().GraphicsMode = Kit().GraphicsMode == "ANS" ? "ASC" : "ANS";
  FlagsRefresh();
}

// F1 starts the chat, or ends the one running; so does ESC in a chat.  The
// chat runs inside this call, nesting the key poll.
void ChatKey() {
  KeyState& k = Keys();
  k.SysopActed = true;
  k.ChatActive = !k.ChatActive;
  SysopChat();
  k.SysopActed = true;
}

template <CursorKey Flag>
void Cursor() {
  Keys().CursorKeys[Flag] = 1;
}

// What PgUp gives the caller and PgDn takes, in seconds.
constexpr std::int16_t kTimeKeySecs = 300;

void AddFiveMinutes() { AdjustTime(kTimeKeySecs); }
void TakeFiveMinutes() { AdjustTime(-kTimeKeySecs); }

struct KeyAction {
  std::uint8_t scan;
  // The final character of the caller's ESC [ pair for the same key; only
  // cursor keys have one, so a caller reaches nothing else of this table.
  char ansi_final;
  void (*run)();
};

using records::DoorRecord;
namespace scan = pc::scan;

// Alt-H and Alt-X are not here: they end the session, which WhichEnd decides.
constexpr KeyAction kKeyActions[] = {
    {scan::AltLetter('Q'), 0, ToggleCapture},
    {scan::AltLetter('A'), 0, ToggleGraphics},
    {scan::AltLetter('S'), 0, ToggleDoorFlag<DoorRecord::kFlagS>},
    {scan::AltLetter('F'), 0, ToggleDoorFlag<DoorRecord::kFlagF>},
    {scan::AltLetter('C'), 0, ToggleDoorFlag<DoorRecord::kFlagC>},
    {scan::kF1, 0, ChatKey},
    {scan::kF10, 0, ToggleStatusBar},
    {scan::kPgUp, 0, AddFiveMinutes},
    {scan::kPgDn, 0, TakeFiveMinutes},
    {scan::kUp, 'A', Cursor<kCursorUp>},
    {scan::kDown, 'B', Cursor<kCursorDown>},
    {scan::kRight, 'C', Cursor<kCursorRight>},
    {scan::kLeft, 'D', Cursor<kCursorLeft>},
    {scan::kHome, 'H', Cursor<kCursorHome>},
    {scan::kEnd, 'K', Cursor<kCursorEnd>},
};

// Shift-F1..F10 send macros 1..10, Ctrl-F1..F10 macros 11..20.
constexpr std::size_t kMacroKeys = 10;

// A caller's ESC a b: the cursor key it names, if any.
void CursorPair(std::uint8_t a, std::uint8_t b) {
  if (a != '[') return;
  for (const KeyAction& k : kKeyActions)
    if (k.ansi_final != 0 && k.ansi_final == static_cast<char>(b)) return k.run();
}

// The sysop's extended keys.
void HotKey(std::uint8_t code) {
  for (const KeyAction& k : kKeyActions)
    if (k.scan == code) return k.run();
  if (code >= scan::kShiftF1 && code < scan::kShiftF1 + kMacroKeys) SendMacro(code - scan::kShiftF1);
  else if (code >= scan::kCtrlF1 && code < scan::kCtrlF1 + kMacroKeys) SendMacro(code - scan::kCtrlF1 + kMacroKeys);
}

}  // namespace

KeyState& Keys() {
  static KeyState k;
  return k;
}

void Toggle(std::uint8_t& flag) { flag = flag != 0 ? 0 : 1; }

std::uint8_t DoorReadKey() {
  pc::Machine& m = pc::M();
  KeyState& k = Keys();
  k.CursorKeys.fill(0);
  k.SysopActed = false;
  std::uint8_t result = 0;

  // What may end the session is asked as soon as it is known, so an end
  // leaves the rest of the poll undone.
  EndState end;
  end.local_session = Door().LocalSession();
  end.host_asked = m.EndRequested();
  if (!end.local_session) end.carrier = serial::CarrierDetect(Kit().PortHandle);
  EndIfDue(end);

  // The sysop's key first: a caller whose characters wait at every poll
  // must not keep it in the keyboard buffer.  The caller's character then
  // waits in the port's buffer for the next poll, so neither is lost.
  if (m.KeyPressed()) {
    result = m.keyboard.Take().value_or(0);
    k.LastKeyLocal = true;
    if (result == kEsc && k.ChatActive) ChatKey();
    else if (result == 0 && m.keyboard.Waiting()) {
      end.sysop_scan = m.keyboard.Take().value_or(0);
      HotKey(end.sysop_scan);
      EndIfDue(end);
    }
  } else if (!end.local_session) {
    serial::PortRef port = Kit().PortHandle;
    if (serial::Table().ops.CharReady(port)) {
      serial::Table().ops.GetChar(port, result);
      k.LastKeyLocal = false;
      if (result == kEsc) {
        std::uint8_t a = 0, b = 0;
        if (CallerChar(a) && CallerChar(b)) CursorPair(a, b);
      }
    }
  }

  if (result != 0) SessionClock().IdleMark = m.TickCount();
  SuperviseTime(end);
  return result;
}

display::PolledKey PromptPoll() {
  const std::uint8_t key = DoorReadKey();
  return {key, Keys().SysopActed};
}

}  // namespace session
