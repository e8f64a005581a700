#include "bridge/drop_file.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

namespace bridge {
namespace {

// What the door records hold of a name (ShortString[30]).
constexpr std::size_t kNameChars = 30;

constexpr std::int32_t kMaxSeconds = std::numeric_limits<std::int32_t>::max();

struct Failed {
  DropFileError error;
};

[[noreturn]] void Fail(int line, std::string text) {
  DropFileError e;
  e.line = line;
  e.text = std::move(text);
  throw Failed{std::move(e)};
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The file's lines, blanks around each taken away.  LF, CR LF and a lone CR
// each end a line; a DOS end-of-file mark (1Ah) at the very end is dropped.
std::vector<std::string_view> SplitLines(std::string_view bytes) {
  while (!bytes.empty() && bytes.back() == '\x1A') bytes.remove_suffix(1);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r' || c == '\n') {
      lines.push_back(TrimBlanks(bytes.substr(start, i - start)));
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      start = i + 1;
    } else if (c < 0x20 && c != '\t') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02Xh", c);
      Fail(static_cast<int>(lines.size()) + 1, std::string("not text (a byte ") + hex + "): not a drop file");
    }
  }
  if (start < bytes.size()) lines.push_back(TrimBlanks(bytes.substr(start)));
  return lines;
}

std::string Quoted(std::string_view s) {
  constexpr std::size_t kShown = 40;
  std::string q = "'";
  q += s.substr(0, kShown);
  if (s.size() > kShown) q += "...";
  return q + "'";
}

class Lines {
 public:
  Lines(std::vector<std::string_view> lines, const char* format) : lines_(std::move(lines)), format_(format) {}
  std::size_t size() const { return lines_.size(); }
  bool Has(int n) const { return n >= 1 && static_cast<std::size_t>(n) <= lines_.size(); }
  // Line n, which the door needs: a file that ends before it is cut short.
  std::string_view Needed(int n, const char* what) const {
    if (!Has(n))
      Fail(n, std::string("missing (") + what + "): the " + format_ + " ends after line " +
                  std::to_string(lines_.size()));
    return lines_[static_cast<std::size_t>(n - 1)];
  }
  std::string_view Optional(int n) const { return Has(n) ? lines_[static_cast<std::size_t>(n - 1)] : ""; }
  // A whole number in [lo, hi] on line n.
  long long Number(int n, const char* what, long long lo, long long hi) const {
    std::string_view s = Needed(n, what);
    std::optional<long long> v = ParseNumber(s);
    if (!v) Fail(n, Quoted(s) + " is not a number (" + what + ")");
    if (*v < lo || *v > hi)
      Fail(n, std::string(what) + " " + std::to_string(*v) + " is not " + std::to_string(lo) + " to " +
                  std::to_string(hi));
    return *v;
  }

  static std::optional<long long> ParseNumber(std::string_view s) {
    bool negative = !s.empty() && s.front() == '-';
    if (negative || (!s.empty() && s.front() == '+')) s.remove_prefix(1);
    if (s.empty() || s.size() > 12) return std::nullopt;
    long long v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    return negative ? -v : v;
  }

 private:
  std::vector<std::string_view> lines_;
  const char* format_;
};

std::string Name(std::string_view s) { return std::string(s.substr(0, kNameChars)); }

// Security levels run to 255 on some BBSes and beyond on others; the door
// record holds a byte, so a higher level is shown as the highest.
int SecurityLevel(const Lines& l, int n) {
  return static_cast<int>(std::min<long long>(255, l.Number(n, "the security level", 0, 999999999)));
}

// DOOR32.SYS, revision 1: eleven lines.
void Door32(const Lines& l, DropFile& d) {
  d.format = DropFile::Format::kDoor32;
  long long comm = l.Number(1, "the comm type", 0, 2);
  long long handle = l.Number(2, "the comm handle", -1, 65535);
  if (comm == 0 && handle < 0) {
    d.caller = DropFile::Caller::kLocal;
  } else if (comm == 0) {
    // WWIV marks its telnet callers local and hands over their socket.
    d.caller = DropFile::Caller::kDescriptor;
    d.needs_socket = true;
  } else if (comm == 1) {
    if (handle < 0) Fail(2, "a serial caller (comm type 1) needs the device's descriptor, not -1");
    d.caller = DropFile::Caller::kSerial;
  } else if (handle <= 0) {
    // -1: ENiGMA's standard input and output; 0: standard input itself
    // (Mystic runs its doors on the node's terminal).
    d.caller = DropFile::Caller::kStdio;
  } else {
    d.caller = DropFile::Caller::kDescriptor;
  }
  if (d.caller == DropFile::Caller::kDescriptor || d.caller == DropFile::Caller::kSerial)
    d.descriptor = static_cast<int>(handle);
  d.descriptor_line = 2;
  d.baud = static_cast<std::int32_t>(l.Number(3, "the baud rate", 0, 999999999));
  std::string_view alias = l.Needed(7, "the alias");
  if (alias.empty()) Fail(7, "no alias: the door needs the caller's handle");
  d.alias = Name(alias);
  d.security = SecurityLevel(l, 8);
  long long minutes = l.Number(9, "the minutes left", 0, 999999999);
  // WWIV writes 60 times the minutes there: the seconds left.
  long long seconds = d.needs_socket ? minutes : minutes * 60;
  d.seconds_left = static_cast<std::int32_t>(std::min<long long>(seconds, kMaxSeconds));
  d.ansi = l.Number(10, "the emulation", 0, 4) != 0;
  d.node = static_cast<int>(l.Number(11, "the node number", 1, 255));
}

bool IsComPort(std::string_view s, int& port) {
  if (s.size() < 4 || (s[0] != 'C' && s[0] != 'c') || (s[1] != 'O' && s[1] != 'o') || (s[2] != 'M' && s[2] != 'm'))
    return false;
  s.remove_prefix(3);
  if (!s.empty() && s.back() == ':') s.remove_suffix(1);
  auto v = Lines::ParseNumber(s);
  if (!v || s.front() == '-' || s.front() == '+' || *v > 255) return false;
  port = static_cast<int>(*v);
  return true;
}

// DOOR.SYS: 52 lines, or the older 31; what the door needs is in the first 20,
// and the alias on line 36 where there is one.
void DoorSys(const Lines& l, int port, DropFile& d) {
  d.format = DropFile::Format::kDoorSys;
  d.caller = port == 0 ? DropFile::Caller::kLocal : DropFile::Caller::kStdio;
  d.descriptor_line = 1;
  // Line 2 is the rate the UART is set to: the caller's rate, or the DTE rate
  // where Synchronet writes that.
  d.baud = static_cast<std::int32_t>(l.Number(2, "the baud rate", 0, 999999999));
  d.node = static_cast<int>(l.Number(4, "the node number", 1, 255));
  std::string_view full = l.Needed(10, "the user's name");
  d.location = Name(l.Needed(11, "the location"));
  d.security = SecurityLevel(l, 15);
  d.seconds_left =
      static_cast<std::int32_t>(std::min<long long>(l.Number(18, "the seconds left", 0, 999999999), kMaxSeconds));
  std::string_view mode = l.Needed(20, "the graphics mode");
  std::string up;
  for (char c : mode) up += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (up == "GR") d.ansi = true;
  else if (up == "NG" || up == "7E") d.ansi = false;
  else Fail(20, Quoted(mode) + " is not a graphics mode (GR, NG or 7E)");
  // The 31-line form has no alias: the caller is known by the full name.
  std::string_view alias = l.Optional(36);
  if (alias.empty()) alias = full;
  if (alias.empty()) Fail(l.Has(36) ? 36 : 10, "no alias or user name: the door needs the caller's handle");
  d.alias = Name(alias);
}

}  // namespace

std::variant<DropFile, DropFileError> ParseDropFile(std::string_view bytes) {
  DropFile d;
  try {
    if (bytes.size() > kMaxDropFileBytes)
      Fail(0, "larger than " + std::to_string(kMaxDropFileBytes / 1024) + " KiB: not a drop file");
    std::vector<std::string_view> lines = SplitLines(bytes);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.empty()) Fail(1, "the file is empty");
    int port = 0;
    if (IsComPort(lines[0], port)) {
      DoorSys(Lines(std::move(lines), "DOOR.SYS"), port, d);
    } else if (Lines::ParseNumber(lines[0])) {
      Door32(Lines(std::move(lines), "DOOR32.SYS"), d);
    } else {
      Fail(1, Quoted(lines[0]) + " is neither a DOOR32.SYS comm type (0, 1 or 2) nor a DOOR.SYS port (COM0: to COM8:)");
    }
    return d;
  } catch (const Failed& f) {
    DropFileError e = f.error;
    e.caller_known = d.descriptor_line != 0;
    if (e.caller_known) e.where = d;
    return e;
  }
}

}  // namespace bridge
