#include "display/colour_codes.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "display/local_window.h"
#include "display/output.h"
#include "display/session_view.h"
#include "pc/ascii.h"
#include "pc/machine.h"

namespace display {
namespace {

// The session's key poll; wiring, not session state, so resets keep it.
KeyPoll& InstalledPoll() {
  static KeyPoll poll = nullptr;
  return poll;
}

// Video BIOS functions (interrupt 10h, AH) and the cursor shapes they set.
constexpr std::uint8_t kSetCursorShape = 0x01;
constexpr std::uint8_t kSetCursorPosition = 0x02;
constexpr std::uint8_t kCursorOff = 0x20;  // start-line bit 5: no cursor
constexpr std::uint8_t kUnderlineStart = 6, kUnderlineEnd = 7;

bool IsAnsi() { return View().Ansi(); }

// Background digit 0..7 -> the sequence sent; every one starts with a reset.
constexpr std::string_view kBackgroundSeq[8] = {"\x1b[0m",       "\x1b[0;34;44m", "\x1b[0;34;42m",
                                                "\x1b[0;34;46m", "\x1b[0;34;41m", "\x1b[0;34;45m",
                                                "\x1b[0;34;43m", "\x1b[0;34;47m"};
// Foreground 0..9, A..F (upper case only) -> the sequence sent.
constexpr std::string_view kForegroundSeq[16] = {
    "\x1b[30m",   "\x1b[34m",   "\x1b[32m",   "\x1b[36m",   "\x1b[31m",   "\x1b[35m",   "\x1b[33m", "\x1b[37m",
    "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m", "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[0;1m"};

int ForegroundIndex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void ColourCode(char background, char foreground) {
  if (!IsAnsi()) return;
  CodesState& s = Codes();
  bool same = !s.RemoteBackground.empty() && s.RemoteBackground[0] == background;
  if (!same && background >= '0' && background <= '7') {
    s.RemoteBackground = background;
    SendRemote(kBackgroundSeq[background - '0']);
    SetBackground(static_cast<std::uint8_t>(background - '0'));
  }
  int fg = ForegroundIndex(foreground);
  if (fg < 0) return;
  if (fg >= 10) s.RemoteBackground = ' ';
  SetForeground(static_cast<std::uint8_t>(fg));
  SendRemote(kForegroundSeq[fg]);
}

void ClearScreen() {
  ClearWindow();
  SendRemote("\x1b[2J");
  HomeKitCursor();
}

void Show(std::string_view text) {
  WriteDirect(text);
  Codes().ShownCount = static_cast<std::uint8_t>(Codes().ShownCount + text.size());
}

void Word(rtl::Str& word) {
  if (word.contains(":A") || word.contains(":B")) word = word.substr(0, word.find(":")) + "@";
  if (word == "@CLS@") ClearScreen();
  else Show(word.view());
}

PolledKey PollLocalKeyboard() {
  pc::Machine& m = pc::M();
  if (!m.KeyPressed()) return {};
  std::uint8_t k = m.ReadKey();
  if (k == 0 && m.KeyPressed()) m.ReadKey();  // an extended key's scan code
  return {k, false};
}

void VideoCall(pc::Regs r) { pc::M().video.Int10(r); }

}  // namespace

CodesState& Codes() {
  static CodesState c;
  return c;
}

void ResetCodes() { Codes() = CodesState{}; }

void SetKeyPoll(KeyPoll poll) { InstalledPoll() = poll; }

namespace {

// One coded text, as the grammar says; the cursor is the caller's business.
void WalkCoded(std::string_view t) {
  const std::size_t n = t.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = t[i];
    if (c == '@' && i + 1 < n) {
      if (pc::AsciiUpper(t[i + 1]) == 'X') {
        if (i + 3 < n) ColourCode(t[i + 2], t[i + 3]);
        i += 4;  // a code cut short by the end of the text is dropped with it
        continue;
      }
      rtl::Str word("@");
      std::size_t j = i + 1;
      while (j < n) {
        char u = pc::AsciiUpper(t[j++]);
        word += u;
        if (u == '@' || u == ' ') break;
      }
      Word(word);
      i = j;
    } else if (c == kPauseChar) {
      ShowCursor();
      PausePrompt();
      HideCursor();
      ++i;
    } else if (c == '@') {  // the last character of the text
      Show("@");
      ++i;
    } else {
      // A run of plain characters goes out and is drawn in one pass.
      std::size_t j = i + 1;
      while (j < n && t[j] != '@' && t[j] != kPauseChar) ++j;
      Show(t.substr(i, j - i));
      i = j;
    }
  }
}

// A text from outside: shown as it stands but for its complete colour codes,
// in exactly width characters.
void WalkOutside(std::string_view t, std::size_t width) {
  const std::size_t n = t.size();
  std::size_t i = 0, shown = 0;
  char run[256];
  while (shown < width) {
    if (IsOutsideColourCode(t, i)) {
      ColourCode(t[i + 2], t[i + 3]);
      i += 4;
      continue;
    }
    const std::size_t room = std::min(width - shown, sizeof run);
    const std::size_t own = i < n ? std::min(room, n - i) : 0;
    std::size_t len = 0;
    // The text's own characters up to the next code that acts (only an '@'
    // can start one: the test is asked of nothing else), ...
    for (; len < own; ++len) {
      char c = t[i + len];
      if (c == '@' && IsOutsideColourCode(t, i + len)) break;
      if (static_cast<unsigned char>(c) < 0x20) c = kControlStandIn;
      run[len] = c;
    }
    // ... and past its end, spaces to the width.
    if (i + len >= n) {
      std::memset(run + len, ' ', room - len);
      len = room;
    }
    i += len;
    shown += len;
    Show(std::string_view(run, len));
  }
}

}  // namespace

bool IsOutsideColourCode(std::string_view t, std::size_t at) {
  if (at + 3 >= t.size() || t[at] != '@' || pc::AsciiUpper(t[at + 1]) != 'X') return false;
  const char background = t[at + 2], foreground = t[at + 3];
  return (background >= '0' && background <= '7') || ForegroundIndex(foreground) >= 0;
}

void WriteCodes(std::string_view text) {
  HideCursor();
  Codes().ShownCount = 0;
  WalkCoded(text.substr(0, rtl::Str::kCapacity));
  PlaceCursor(Out().LocalCol, Out().LocalRow);
  ShowCursor();
}

namespace {
void PiecesPass(std::span<const TextPiece> pieces, bool line_end) {
  HideCursor();
  Codes().ShownCount = 0;
  for (const TextPiece& p : pieces) {
    if (p.outside) WalkOutside(p.text, p.width);
    else WalkCoded(p.text);
  }
  if (line_end) WalkCoded("\r\n");
  PlaceCursor(Out().LocalCol, Out().LocalRow);
  ShowCursor();
}
}  // namespace

void WritePieces(std::span<const TextPiece> pieces) { PiecesPass(pieces, false); }

void WritePiecesLn(std::span<const TextPiece> pieces) { PiecesPass(pieces, true); }

void WriteCodesLn(std::string_view text) { WriteCodes(rtl::Str(text) + "\r\n"); }

void PausePrompt() {
  WriteCodes(kPausePromptText);
  KeyPoll poll = InstalledPoll() ? InstalledPoll() : PollLocalKeyboard;
  for (;;) {
    const PolledKey p = poll();
    if (p.key == '\r' || p.key == ' ' || p.sysop_acted) break;
    // The caller may read for minutes: wait without spinning the host's CPU.
    if (p.key == 0) pc::M().Delay(1);
  }
  EraseChars(Codes().ShownCount);
}

void HideCursor() {
  pc::Regs r;
  r.set_ah(kSetCursorShape);
  r.set_ch(kCursorOff);
  r.set_cl(0);
  VideoCall(r);
}

void ShowCursor() {
  pc::Regs r;
  r.set_ah(kSetCursorShape);
  r.set_ch(kUnderlineStart);
  r.set_cl(kUnderlineEnd);
  VideoCall(r);
}

void PlaceCursor(std::uint8_t col, std::uint8_t row) {
  pc::Regs r;
  r.set_ah(kSetCursorPosition);
  r.set_bh(0);
  r.set_dh(static_cast<std::uint8_t>(row - 1));
  r.set_dl(static_cast<std::uint8_t>(col - 1));
  VideoCall(r);
}

}  // namespace display
