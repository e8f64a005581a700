#include "session/chat.h"

#include "display/colour_codes.h"
#include "display/output.h"
#include "pc/machine.h"
#include "records/door_record.h"
#include "rtl/strings.h"
#include "session/clock.h"
#include "session/key_poll.h"
#include "session/kit.h"
#include "session/status_bar.h"
#include "session/supervision.h"

namespace session {
namespace {

constexpr std::size_t kWrapAt = 80;
constexpr std::size_t kTabLimit = 79;

// The keys the chat line acts on; other control characters are ignored.
constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kTab = 9;
constexpr std::uint8_t kEnter = 13;
constexpr std::uint8_t kEraseLine = 24;  // Ctrl-X
constexpr std::uint8_t kFirstPrintable = 32;

bool IsAnsi() { return Kit().GraphicsMode == "ANS"; }

// Sends the colour of the side that typed last, once per change of side.
void FollowSide(bool sysop) {
  ChatState& c = Chat();
  if (c.SysopSide == sysop) return;
  if (IsAnsi()) display::WriteCodes(sysop ? kSysopColour : kCallerColour);
  c.SysopSide = sysop;
}

void Tab(rtl::ShortString<255>& line) {
  if (line.size() >= kTabLimit) return;
  std::size_t n = 8 * (line.size() / 8 + 1) - line.size();
  for (std::size_t i = 0; i < n; ++i) {
    display::DoorWrite(" ");
    line += ' ';
  }
}

void Enter(rtl::ShortString<255>& line) {
  display::DoorWriteLn("");
  if (rtl::UpperCase(line.view()) == "EXIT") {
    Keys().ChatActive = false;
    display::WriteCodes(kChatExited);
  }
  line.clear();
}

void Printable(rtl::ShortString<255>& line, char ch) {
  line += ch;
  if (WordWrap(line)) display::DoorWrite(rtl::Str("\r\n") + line);
  else display::DoorWrite(rtl::Str(ch));
}

void Act(std::uint8_t ch) {
  rtl::ShortString<255>& line = Chat().ChatLine;
  switch (ch) {
    case kBackspace:
      display::EraseChars(1);
      if (!line.empty()) line.SetLength(line.size() - 1);
      break;
    case kTab:
      Tab(line);
      break;
    case kEnter:
      Enter(line);
      break;
    case kEraseLine:
      display::EraseChars(static_cast<std::uint8_t>(line.size()));
      line.clear();
      break;
    default:
      if (ch >= kFirstPrintable) Printable(line, static_cast<char>(ch));
      break;
  }
}

}  // namespace

ChatState& Chat() {
  static ChatState c;
  return c;
}

bool WordWrap(rtl::ShortString<255>& line) {
  const std::size_t len = line.size();
  if (len < kWrapAt) return false;
  if (len > kWrapAt) {
    // Only a tab takes a line to 80 (it fills with spaces up to column 80),
    // so the screen row is already full and the terminal has moved to the
    // next one by itself: nothing is erased or carried.  The line starts
    // afresh with what stands past column 80, the new character, which the
    // caller shows alone at the start of the next row.
    line = line.substr(kWrapAt);
    return false;
  }
  const std::string_view v = line.view();
  const std::size_t space = v.rfind(' ');
  if (v.back() == ' ' || space == std::string_view::npos) {
    line.clear();
    return false;
  }
  const std::size_t p = space + 1;  // 1-based
  for (std::size_t i = p; i < kWrapAt; ++i) display::DoorWrite("\b \b");
  line = line.substr(p);
  return true;
}

void SysopChat() {
  KeyState& keys = Keys();
  if (!keys.ChatActive) {
    display::WriteCodes(kChatEnded);
    return;
  }
  auto& door = Door();
  display::WriteCodes(kChatGreeting);
  door.SetFlag(records::DoorRecord::kSysopChatted, true);
  door.SetFlag(records::DoorRecord::kPageAlert, false);
  ChatState& c = Chat();
  c.SysopSide = true;
  if (!door.Handle().empty() && door.StatusBarOn()) StatusBar(kStatusFull);
  if (IsAnsi()) display::WriteCodes(kSysopColour);
  c.ChatLine.clear();
  pc::Machine& m = pc::M();
  while (keys.ChatActive) {
    // Typing or not, a chat never ends for inactivity; the time limit still
    // runs in every poll.
    SessionClock().IdleMark = m.TickCount();
    std::uint8_t ch = DoorReadKey();
    if (keys.LastKeyLocal) FollowSide(true);
    else FollowSide(false);
    Act(ch);
    // Between keys the chat waits for a millisecond instead of spinning.
    if (ch == 0 && keys.ChatActive) m.Delay(1, PollQuiet());
  }
}

}  // namespace session
