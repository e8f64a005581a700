#pragma once
// Turns the bytes a terminal sends for key presses into the PC keyboard's
// (character, scan code) pairs.  The decoder reads raw bytes rather than
// trusting terminfo: xterm-compatible terminals and tmux send the same
// sequences whatever TERM says, and a plain decoder can be tested whole.
//
// Understood: printable characters (UTF-8 or single bytes), Enter, Esc,
// Backspace (DEL or ^H), Tab and Shift-Tab, the cursor and editing keys, F1 to
// F12 alone and with Shift, Ctrl or Alt (xterm's CSI 1;m P..S, CSI n;m ~ and
// SS3 forms, the Linux console's CSI [ A..E), and Alt with a letter or a digit
// (ESC and the key, or a byte with the meta bit).  Bytes from 80h up are taken
// as UTF-8 first; one that does not begin a well-formed sequence carries the
// meta bit, as terminals without UTF-8 send Alt.  A lone ESC becomes Esc once
// no byte has followed it for kEscTimeoutMs.  Sequences it does not know are
// swallowed whole.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pc/keyboard.h"

namespace host {

class KeyDecoder {
 public:
  // How long an ESC (or an unfinished sequence) waits for the rest.
  static constexpr std::uint64_t kEscTimeoutMs = 100;

  // Bytes that arrived at now_ms (any monotonic milliseconds); the keys they
  // complete are appended to keys.
  void Feed(std::string_view bytes, std::uint64_t now_ms, std::vector<pc::Key>& keys);
  // No bytes arrived: gives up an unfinished sequence that has waited long
  // enough (a lone ESC becomes Esc).
  void Tick(std::uint64_t now_ms, std::vector<pc::Key>& keys);
  // Whether bytes wait for more, and until when.
  bool Pending() const { return !pending_.empty(); }
  std::uint64_t Deadline() const { return last_ms_ + kEscTimeoutMs; }
  void Reset() { pending_.clear(); }

 private:
  // Decodes keys from the front of pending_; stops when it needs more bytes.
  // flush: the bytes have waited long enough, so nothing more is coming.
  void Drain(std::vector<pc::Key>& keys, bool flush);
  // One key or sequence at the front of p: the bytes it used, 0 when it
  // needs more bytes.
  std::size_t DecodeOne(std::string_view p, std::vector<pc::Key>& keys, bool flush);
  std::size_t DecodeEscape(std::string_view p, std::vector<pc::Key>& keys, bool flush);
  std::size_t DecodeCsi(std::string_view p, std::vector<pc::Key>& keys, bool flush);
  std::size_t DecodeSs3(std::string_view p, std::vector<pc::Key>& keys, bool flush);
  std::size_t DecodeUtf8(std::string_view p, std::vector<pc::Key>& keys, bool flush);

  std::string pending_;
  std::uint64_t last_ms_ = 0;
};

}  // namespace host
