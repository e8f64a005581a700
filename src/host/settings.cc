/*
 * Builds the Settings from environment entries of the form NAME=value. ReadSettings takes those
 * whose name starts with DOORPC_, hands each COM value to ParseLine and reads the rest itself.
 * Anything it does not understand throws a SettingError through Bad, naming the variable, so the
 * caller gets either complete settings or none. Rules that join two settings are checked after the
 * loop, because the environment has no set order.
 */
#include "host/settings.h"

#include <sys/stat.h>

#include <cctype>
#include <set>
#include <sstream>

#include "pc/ascii.h"

namespace host {
namespace {

// The words of s between white space, as a stream reads them; a loop of its
// own because a stream's first use sets up the C++ locales, some thousands
// of instructions and a few dozen pages touched at every start.
std::vector<std::string> Words(const std::string& s) {
  // The range from tab to CR also takes in line feed, vertical tab and form feed.
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::vector<std::string> w;
  for (std::size_t i = 0; i < s.size();) {
    if (space(s[i])) {
      ++i;
      continue;
    }
    // The word runs from i up to j, the next white space or the end, so an empty word cannot
    // arise.
    std::size_t j = i;
    while (j < s.size() && !space(s[j])) ++j;
    w.emplace_back(s, i, j - i);
    i = j;
  }
  return w;
}

// Does not return, so the code after a call may rely on the check having passed.
[[noreturn]] void Bad(const std::string& var, const std::string& why) { throw SettingError(var + ": " + why); }

// True only when the whole of s is one number from lo to hi. On false, v may be unset or hold the
// rejected number, so callers must not use it.
bool ParseInt(const std::string& s, long long lo, long long hi, long long& v, int base = 10) {
  if (s.empty()) return false;
  std::size_t used = 0;
  try {
    v = std::stoll(s, &used, base);
  } catch (...) {
    return false;
  }
  // stoll stops quietly at the first character it cannot use: "23x" gives 23 with used at 2, and
  // the size comparison refuses it. In base 16 both "3F8" and "0x3F8" pass.
  return used == s.size() && v >= lo && v <= hi;
}

void HostPort(const std::string& var, const std::string& s, LineSetting& l) {
  std::string host, port;
  if (!s.empty() && s.front() == '[') {
    // An IPv6 address: [ADDRESS]:PORT, the bracket closed before the port.
    auto close = s.find(']');
    if (close == std::string::npos) Bad(var, "'[' without ']' in '" + s + "' (write [ADDRESS]:PORT)");
    if (close == 1) Bad(var, "no address between the brackets in '" + s + "'");
    // The size is tested first, so a string that ends in "]" is not indexed past its end.
    if (close + 1 >= s.size() || s[close + 1] != ':') Bad(var, "expected [ADDRESS]:PORT, got '" + s + "'");
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
  } else {
    // The last colon divides host from port, and position 0 would mean an empty host.
    auto colon = s.rfind(':');
    if (colon == std::string::npos || colon == 0) Bad(var, "expected HOST:PORT, got '" + s + "'");
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
    if (host.find_first_of("[]") != std::string::npos) Bad(var, "expected HOST:PORT, got '" + s + "'");
  }
  long long number;
  if (!ParseInt(port, 0, 65535, number)) Bad(var, "bad port in '" + s + "'");
  // Stored without brackets, the form getaddrinfo takes. Port 0 is allowed.
  l.host = host;
  l.port = static_cast<int>(number);
}

// A word given twice (`telnet telnet`, `speed=2 speed=3`) is a slip: which
// one was meant cannot be told, so it is refused rather than guessed.
void Once(const std::string& var, const std::string& word, std::set<std::string>& seen) {
  // The key keeps its "=", so "speed=2" and "speed=3" both become "speed=" and collide, while a
  // plain word such as "telnet" is its own key.
  std::string key = word.substr(0, word.find('=') == std::string::npos ? word.size() : word.find('=') + 1);
  if (!seen.insert(key).second) Bad(var, "'" + key + (key.ends_with("=") ? "' given twice" : "' said twice"));
}

// The first word names the kind and decides how many words belong to it; the rest are options in
// any order. In "listen *:2323 telnet irq=5" the options start at word 2, in "stdio utf8" at word
// 1.
LineSetting ParseLine(const std::string& var, const std::string& value) {
  auto w = Words(value);
  if (w.empty()) Bad(var, "empty line setting");
  LineSetting l;
  std::size_t i = 1;
  if (w[0] == "listen" || w[0] == "connect") {
    l.kind = w[0] == "listen" ? LineSetting::Kind::kListen : LineSetting::Kind::kConnect;
    if (w.size() < 2) Bad(var, w[0] + " needs HOST:PORT");
    HostPort(var, w[1], l);
    i = 2;
  } else if (w[0] == "fd") {
    long long fd;
    if (w.size() < 2 || !ParseInt(w[1], 0, 65535, fd)) Bad(var, "fd needs a descriptor number");
    l.kind = LineSetting::Kind::kFd;
    l.fd = static_cast<int>(fd);
    i = 2;
  } else if (w[0] == "stdio") {
    l.kind = LineSetting::Kind::kStdio;
  } else if (w[0] == "tty") {
    if (w.size() < 2) Bad(var, "tty needs a device path");
    l.kind = LineSetting::Kind::kTty;
    l.path = w[1];
    i = 2;
  } else {
    Bad(var, "unknown line kind '" + w[0] + "' (listen, connect, fd, stdio or tty)");
  }
  std::set<std::string> seen;
  for (; i < w.size(); ++i) {
    const std::string& o = w[i];
    long long v;
    // Only known words are checked for repeats, so an unknown one falls through to the "unknown
    // word" message.
    if (o == "telnet" || o == "utf8" || o.rfind("chip=", 0) == 0 || o.rfind("base=", 0) == 0 ||
        o.rfind("irq=", 0) == 0)
      Once(var, o, seen);
    if (o == "telnet") l.telnet = true;
    else if (o == "utf8") l.utf8 = true;
    else if (o.rfind("chip=", 0) == 0) {
      l.chip = o.substr(5);
      if (l.chip != "16550A" && l.chip != "16550" && l.chip != "16450" && l.chip != "8250B")
        Bad(var, "unknown chip '" + l.chip + "' (16550A, 16550, 16450 or 8250B)");
    } else if (o.rfind("base=", 0) == 0) {
      // The base is read as hexadecimal with or without 0x, so "base=3E8" means 3E8h. Zero is
      // refused.
      if (!ParseInt(o.substr(5), 1, 0xFFFF, v, 16)) Bad(var, "bad base address '" + o.substr(5) + "'");
      l.base = static_cast<std::uint16_t>(v);
    } else if (o.rfind("irq=", 0) == 0) {
      if (!ParseInt(o.substr(4), 0, 15, v)) Bad(var, "bad irq '" + o.substr(4) + "'");
      l.irq = static_cast<int>(v);
    } else {
      Bad(var, "unknown word '" + o + "'");
    }
  }
  return l;
}

// These are the words DOORPC_VIDEO accepts, so an error message names the adapter as the sysop
// would write it.
const char* AdapterName(pc::Adapter a) {
  switch (a) {
    case pc::Adapter::kCga: return "cga";
    case pc::Adapter::kMono: return "mono";
    case pc::Adapter::kEga: return "ega";
    case pc::Adapter::kMcga: return "mcga";
    default: return "vga";
  }
}

}  // namespace

Settings ReadSettings(const std::vector<std::string>& environment) {
  Settings s;
  for (const std::string& entry : environment) {
    auto eq = entry.find('=');
    // Split at the first "=" only: DOORPC_CLOCK=speed=2 has the value "speed=2".
    if (eq == std::string::npos) continue;
    std::string var = entry.substr(0, eq), value = entry.substr(eq + 1);
    if (var.rfind("DOORPC_", 0) != 0) continue;
    std::string key = var.substr(7);
    // The digit itself is the index, so COM1 is kept in com[1] and not com[0].
    if (key.size() == 4 && key.rfind("COM", 0) == 0 && key[3] >= '1' && key[3] <= '8') {
      s.com[key[3] - '0'] = ParseLine(var, value);
    } else if (key == "CONSOLE") {
      auto w = Words(value);
      if (w.size() == 1 && w[0] == "tty") s.console = Settings::ConsoleKind::kTty;
      else if (w.size() == 1 && w[0] == "headless") s.console = Settings::ConsoleKind::kHeadless;
      else if ((w.size() == 2 || (w.size() == 3 && w[2] == "wait")) && w[0] == "control") {
        s.console = Settings::ConsoleKind::kControl;
        s.control_path = w[1];
        s.control_wait = w.size() == 3;
      } else {
        Bad(var, "expected 'tty', 'control PATH [wait]' or 'headless', got '" + value + "'");
      }
    } else if (key.size() == 7 && key.rfind("DRIVE_", 0) == 0 && std::isalpha(static_cast<unsigned char>(key[6]))) {
      if (value.empty()) Bad(var, "empty folder");
      // Refused now rather than met later as "path not found" on some record.
      struct stat st;
      if (::stat(value.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) Bad(var, "no such folder: " + value);
      // The letter is stored in upper case, so DRIVE_c and DRIVE_C set the same drive and the
      // later entry wins.
      s.drives[pc::AsciiUpper(key[6])] = value;
    } else if (key == "CLOCK") {
      std::set<std::string> seen;
      if (Words(value).empty()) Bad(var, "empty clock setting (start=HH:MM:SS, speed=N; unset it for real time)");
      for (const std::string& w : Words(value)) {
        if (w.rfind("start=", 0) == 0 || w.rfind("speed=", 0) == 0) Once(var, w, seen);
        if (w.rfind("start=", 0) == 0) {
          int h, m, sec;
          char c1, c2;
          std::istringstream in(w.substr(6));
          std::string rest;
          // The stream alone would also take "1:2:3". The word must therefore be 14 characters
          // long, 6 for "start=" and 8 for the time.
          if (!(in >> h >> c1 >> m >> c2 >> sec) || c1 != ':' || c2 != ':' || (in >> rest) || h < 0 || h > 23 ||
              m < 0 || m > 59 || sec < 0 || sec > 59 || w.size() != 14)
            Bad(var, "start must be HH:MM:SS, got '" + w.substr(6) + "'");
          // Microseconds since midnight: 13:30:05 is 48605 seconds, stored as 48605000000.
          const auto seconds = static_cast<std::uint64_t>((h * 60 + m) * 60 + sec);
          s.clock_start_micros = seconds * 1000000;
        } else if (w.rfind("speed=", 0) == 0) {
          std::size_t used = 0;
          double v = 0;
          try {
            v = std::stod(w.substr(6), &used);
          } catch (...) {
            used = 0;
          }
          // stod must have used everything after "speed=", so "2x" fails. Writing !(v > 0) rather
          // than v <= 0 also refuses NaN, which compares false with everything. Fractions such as
          // 0.5 are allowed.
          if (used == 0 || used != w.size() - 6 || !(v > 0) || v > 100000) Bad(var, "bad speed '" + w.substr(6) + "'");
          s.clock_speed = v;
        } else {
          Bad(var, "unknown word '" + w + "' (start=HH:MM:SS, speed=N)");
        }
      }
    } else if (key == "ROWS") {
      // The texts are compared exactly, so the stoi that follows cannot throw.
      if (value != "25" && value != "43" && value != "50") Bad(var, "rows must be 25, 43 or 50, got '" + value + "'");
      s.rows = std::stoi(value);
    } else if (key == "LOG") {
      if (value.empty()) Bad(var, "empty file name");
      // A FIFO or a device would hold the door at every line it logs.
      struct stat st;
      // A path that stat cannot find passes, since the log file need not exist yet.
      if (::stat(value.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) Bad(var, "'" + value + "' is not a regular file");
      s.log_path = value;
    } else if (key == "VIDEO") {
      if (value == "vga") s.video = pc::Adapter::kVga;
      else if (value == "ega") s.video = pc::Adapter::kEga;
      else if (value == "mcga") s.video = pc::Adapter::kMcga;
      else if (value == "cga") s.video = pc::Adapter::kCga;
      else if (value == "mono") s.video = pc::Adapter::kMono;
      else Bad(var, "expected vga, ega, mcga, cga or mono, got '" + value + "'");
    } else {
      // A misspelt DOORPC_ name ends here as an error, rather than being ignored like other
      // programs' variables.
      Bad(var, "unknown setting (known: " + std::string(kKnownSettings) + ")");
    }
  }
  // The rows are the adapter's: CGA and the monochrome adapter have 25, EGA
  // 25 or 43 (its 8x8 font); only VGA and MCGA have 50.
  const bool only_25 = s.video == pc::Adapter::kCga || s.video == pc::Adapter::kMono;
  // Checked here because DOORPC_ROWS and DOORPC_VIDEO may come in either order. EGA with 50 rows
  // is refused and EGA with 43 passes.
  if ((only_25 && s.rows != 25) || (s.video == pc::Adapter::kEga && s.rows == 50))
    Bad("DOORPC_ROWS", std::to_string(s.rows) + " rows cannot be shown by the " + AdapterName(s.video) +
                           " adapter (DOORPC_VIDEO); it shows " + (only_25 ? "25" : "25 or 43"));
  return s;
}

}  // namespace host
