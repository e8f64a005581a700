#pragma once
// A drop file: what a BBS of today writes for the door it starts, DOOR32.SYS
// or DOOR.SYS, told apart by their first line.  Taken as the BBSes write
// them: LF or CR LF line ends, blanks around a value, a missing optional line,
// each BBS's own way of filling a line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace bridge {

struct DropFile {
  enum class Format { kDoor32, kDoorSys } format = Format::kDoor32;
  // Where the caller is, as the file says.
  enum class Caller {
    kLocal,       // nobody on a line: the sysop at the keyboard
    kStdio,       // the door's standard input and output
    kDescriptor,  // an inherited connection
    kSerial,      // an inherited serial device
  } caller = Caller::kLocal;
  int descriptor = -1;        // kDescriptor and kSerial
  bool needs_socket = false;  // the descriptor is only taken when it is a socket
  int descriptor_line = 0;    // the line that names it, for messages
  int node = 0;               // 1..255
  std::string alias;          // code page 437, as written, cut to what the records hold
  std::string location;
  int security = 0;  // 0..255
  std::int32_t seconds_left = 0;
  bool ansi = false;
  std::int32_t baud = 0;
};

struct DropFileError {
  int line = 0;  // 1-based; 0 for the file as a whole
  std::string text;
  // Where the caller is, when the lines that say so came before the fault:
  // the message can still reach the caller.
  bool caller_known = false;
  DropFile where;
};

// No BBS writes a drop file anywhere near this size.
inline constexpr std::size_t kMaxDropFileBytes = 64 * 1024;

// The drop file's bytes made into what the door takes from it, or the first
// thing wrong with them (the line that holds it, and why in words).
std::variant<DropFile, DropFileError> ParseDropFile(std::string_view bytes);

}  // namespace bridge
