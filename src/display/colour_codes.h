#pragma once
// Colour code translation: "@X" + background + foreground codes become ANSI
// sequences for the caller and attribute changes locally; "@CLS@" clears the
// screen; the character 01h pauses with a prompt.

#include <cstdint>
#include <span>
#include <string_view>

#include "rtl/short_string.h"

namespace display {

struct CodesState {
  // The background digit last sent to the caller; a space after a bright
  // foreground, so that the next background is sent again; empty at first.
  rtl::ShortString<1> RemoteBackground;
  // Characters shown by the latest WriteCodes (a pause inside it restarts
  // the count at the prompt's).
  std::uint8_t ShownCount = 0;
};
CodesState& Codes();
// Clears the state above; the installed key poll stays (it is wiring).
void ResetCodes();

// What one poll of the pause prompt's key poll found: the key or 0, and
// whether the sysop acted in it (a chat, a macro), which ends the prompt too.
struct PolledKey {
  std::uint8_t key = 0;
  bool sysop_acted = false;
};
// The key poll that the pause prompt waits with (the kit's DoorReadKey): one
// non-blocking poll.  Without one, the prompt polls the local keyboard.
using KeyPoll = PolledKey (*)();
void SetKeyPoll(KeyPoll poll);

inline constexpr char kPauseChar = 0x01;
inline constexpr char kPausePromptText[] = "@X02(@X06Pause@X02)@X01...@X02Space to Resume@X06:@X07 ";

// Walks the text once: colour codes become ANSI sequences (mode "ANS") or
// vanish (mode "ASC"), "@" words are shown upper-cased (":A"/":B" suffixes
// cut), "@CLS@" clears the screen, 01h pauses; everything else is shown with
// WriteDirect.  The cursor is hidden while it draws and ends at the kit
// cursor.  A colour code cut off by the end of the text is dropped.  Only
// the text's first 255 characters count.
void WriteCodes(std::string_view text);
// WriteCodes of the text with CR LF, cut to 255 characters.
void WriteCodesLn(std::string_view text);

// What a control character (00h..1Fh) in a text from outside is shown as.
inline constexpr char kControlStandIn = '?';

// A piece of a text written by WritePieces.  The program's own and the
// sysop's texts follow the code grammar above.  A text from outside (another
// node's status file, written by its user or by another program) is shown as
// it stands, each control character as kControlStandIn, in exactly `width`
// characters (cut, or padded with spaces in its last colour); only its
// complete colour codes act ("@X" + background + foreground, the four
// characters in the piece, at least one of the two a colour) and they take
// no room.  So it may colour itself, but cannot clear the screen, pause,
// change case, or reach into the next piece or past its column.
struct TextPiece {
  std::string_view text;
  bool outside = false;
  std::size_t width = 0;  // outside only
};
// True when a complete colour code that acts starts at t[at].
bool IsOutsideColourCode(std::string_view t, std::size_t at);
// The pieces in order in one pass, as WriteCodes writes a text.
void WritePieces(std::span<const TextPiece> pieces);
// WritePieces, then CR LF.
void WritePiecesLn(std::span<const TextPiece> pieces);
// Shows the prompt, polls until Enter, Space or a sysop action, then erases
// the prompt locally and at the caller.
void PausePrompt();

// The screen cursor through the video BIOS.
void HideCursor();
void ShowCursor();
// Absolute 1-based screen position, on display page 0.
void PlaceCursor(std::uint8_t col, std::uint8_t row);

}  // namespace display
