/*
 * Reads the sysop's settings text into a DoorSettings, or gives the first error with its line and
 * key. One table, Keys(), drives it: each entry carries a name, help text and a function that
 * checks and stores the value, and the same table makes the example file and the list in the
 * unknown-key message. A parse runs from the size and line checks into inih, which pulls text
 * through ReadLine and calls OnKey for each pair; both work on one shared Reading. The value
 * checkers throw BadValue, and OnKey turns it into the error.
 */
#include "bridge/door_settings.h"

#include <ini.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "bridge/broker_client.h"
#include "bridge/nodes_setting.h"
#include "pc/cp437.h"

namespace bridge {
namespace {

constexpr std::size_t kMacroChars = 65;  // a sysop macro of the configuration record
constexpr std::size_t kMaxSettingsBytes = 256 * 1024;
constexpr std::size_t kMaxLineChars = 1000;

// Thrown by the value checkers, which know neither key nor line; OnKey catches it and adds both.
struct BadValue {
  std::string text;
};

[[noreturn]] void Bad(std::string text) { throw BadValue{std::move(text)}; }

bool Flag(const std::string& v) {
  static const std::map<std::string, bool> kWords = {{"on", true},   {"off", false}, {"yes", true}, {"no", false},
                                                     {"true", true}, {"false", false}, {"1", true}, {"0", false}};
  std::string low;
  for (char c : v) low += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  auto it = kWords.find(low);
  if (it == kWords.end()) Bad("'" + v + "' is not on or off");
  return it->second;
}

// The whole text must be one decimal number: 12x fails because end stops at the x. With bounds 0
// to 15, -5 is read as a number and then refused by range, so its message names the bounds.
long Whole(const std::string& v, long lo, long hi) {
  char* end = nullptr;
  errno = 0;
  long n = v.empty() ? 0 : std::strtol(v.c_str(), &end, 10);
  // The empty test comes first: end is still null then and must not be read. errno catches numbers
  // too large for a long.
  if (v.empty() || *end != '\0' || errno != 0 || v[0] == ' ' || v[0] == '+')
    Bad("'" + v + "' is not a whole number");
  if (n < lo || n > hi) Bad(std::to_string(n) + " is not " + std::to_string(lo) + " to " + std::to_string(hi));
  return n;
}

// The position is the colour's number, so the order must stay: yellow is entry 14.
constexpr const char* kColourNames[16] = {"black",    "blue",      "green",      "cyan",       "red",     "magenta",
                                          "brown",    "lightgray", "darkgray",   "lightblue",  "lightgreen",
                                          "lightcyan", "lightred", "lightmagenta", "yellow", "white"};

// Blanks, hyphens and underscores are dropped before the names are compared, so Light-Blue and
// light_blue both give 9. A value that begins with a digit goes to Whole as it was written.
std::uint8_t Colour(const std::string& v) {
  std::string low;
  for (char c : v)
    if (c != ' ' && c != '-' && c != '_') low += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (low == "lightgrey") low = "lightgray";
  if (low == "darkgrey") low = "darkgray";
  for (int i = 0; i < 16; ++i)
    if (low == kColourNames[i]) return static_cast<std::uint8_t>(i);
  if (!v.empty() && v[0] >= '0' && v[0] <= '9') return static_cast<std::uint8_t>(Whole(v, 0, 15));
  Bad("'" + v + "' is not a colour (0 to 15, or a name such as yellow or lightblue)");
}

std::string Folder(const std::string& v) {
  if (v.empty()) Bad("an empty folder name");
  return v;
}

// A macro's text: \r, \n and \\ stand for CR, LF and a backslash (a macro
// usually ends its line); the rest is UTF-8, shown in code page 437.
std::string Macro(const std::string& v) {
  std::string text;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // The index steps over the second character too, so an escaped backslash before an r gives a
    // backslash and the letter r, not a CR. A backslash before other characters, or at the end, is
    // kept as text.
    if (v[i] == '\\' && i + 1 < v.size() && (v[i + 1] == 'r' || v[i + 1] == 'n' || v[i + 1] == '\\')) {
      ++i;
      text += v[i] == 'r' ? '\r' : v[i] == 'n' ? '\n' : '\\';
    } else {
      text += v[i];
    }
  }
  // The limit applies to the converted text, so \r counts as one character, not the two typed.
  std::string cp437 = pc::Utf8ToCp437(text);
  if (cp437.size() > kMacroChars)
    Bad("the text is " + std::to_string(cp437.size()) + " characters long; a macro holds " +
        std::to_string(kMacroChars));
  return cp437;
}

// One setting. apply checks the value and stores it, or throws BadValue; name must be in lower
// case, since OnKey folds the key before it compares.
struct Key {
  std::string name;
  // Only printed: changing it here does not change the default, which DoorSettings holds.
  std::string example;  // the default, as the example file shows it
  std::vector<std::string> help;
  std::function<void(DoorSettings&, const std::string&)> apply;
};

const std::vector<Key>& Keys() {
  static const std::vector<Key> keys = [] {
    std::vector<Key> k = {
        {"state_folder", "state",
         {"The door's own folder for what it makes at every start: the records the",
          "kit reads (CONFIG.n, VHDOOR.n, written back there at the end), and by",
          "default the node files and the capture files.  Made when missing."},
         [](DoorSettings& s, const std::string& v) { s.state_folder = Folder(v); }},
        {"node_folder", "",
         {"Where every node's status file NODE.n is read, and this node's written:",
          "each copy of the door that names the same folder is in the table.",
          "Empty: the state folder."},
         [](DoorSettings& s, const std::string& v) { s.node_folder = v; }},
        {"node_count", "",
         {"The nodes of the table, 1 to 255.  Empty: 8, or the caller's node",
          "number when that is higher."},
         [](DoorSettings& s, const std::string& v) {
           // Tested before Whole, which refuses an empty text; the reset means that no count was
           // given.
           if (v.empty()) s.node_count.reset();
           else s.node_count = static_cast<int>(Whole(v, 1, 255));
         }},
        {"nodes", "",
         {"The table from a BBS's own record of who is online instead of the node",
          "folder: synchronet:DIR (DIR holds ctrl/ and data/), mystic:DATADIR,",
          "wwiv:DIR or enigma:URL (the BBS's web address; its node list public).",
          "--nodes on the command line wins.  Empty: the node folder."},
         [](DoorSettings& s, const std::string& v) {
           std::string why;
           // Parsed only to check it: the result is dropped and the text is stored as written.
           if (!v.empty() && !ParseNodesSetting(v, ".", why)) Bad(why);
           s.nodes = v;
         }},
        {"capture_folder", "",
         {"Where the sysop's capture (Alt-Q) writes VHCAPn.CAP.  Empty: the state", "folder."},
         [](DoorSettings& s, const std::string& v) { s.capture_folder = v; }},
        {"status_bar", "on",
         {"The two-line status bar on the sysop's screen at the start (F10 switches", "it): on or off."},
         [](DoorSettings& s, const std::string& v) { s.status_bar = Flag(v); }},
        {"status_foreground", "yellow",
         {"Colours of the status bar: 0 to 15 or a name (black, blue, green, cyan,",
          "red, magenta, brown, lightgray, darkgray, lightblue, lightgreen,",
          "lightcyan, lightred, lightmagenta, yellow, white)."},
         [](DoorSettings& s, const std::string& v) { s.status_foreground = Colour(v); }},
        {"status_background", "blue", {}, [](DoorSettings& s, const std::string& v) { s.status_background = Colour(v); }},
        {"alert_foreground", "lightred",
         {"The caller's handle on the bar, blinking, while the caller pages you."},
         [](DoorSettings& s, const std::string& v) { s.alert_foreground = Colour(v); }},
        {"local_colour", "on",
         {"Colour on the sysop's screen: off shows it without colour (the caller", "still gets it)."},
         [](DoorSettings& s, const std::string& v) { s.local_colour = Flag(v); }},
        {"mqtt", "",
         {"A Synchronet BBS's MQTT broker, HOST:PORT/SYSID (--mqtt wins over it):",
          "node changes show as they happen.  Empty: none."},
         [](DoorSettings& s, const std::string& v) {
           broker::BrokerSettings b;
           if (!v.empty())
             if (std::string why = broker::ParseBrokerAddress(v, b); !why.empty()) Bad("'" + v + "' " + why);
           s.mqtt = v;
         }},
        {"mqtt_user", "", {"The user name the broker asks for.  Empty: none."},
         [](DoorSettings& s, const std::string& v) { s.mqtt_user = v; }},
        {"mqtt_password_file", "",
         {"The file whose first line is that user's password (from the door's",
          "folder when relative); the password itself is never written here."},
         [](DoorSettings& s, const std::string& v) { s.mqtt_password_file = v; }},
        {"mqtt_ca_file", "",
         {"The CA certificate (PEM) the broker's certificate is checked against:",
          "given, the door speaks TLS to the broker (port 8883 unless named)."},
         [](DoorSettings& s, const std::string& v) { s.mqtt_ca_file = v; }},
    };
    for (int m = 1; m <= 20; ++m) {
      std::vector<std::string> help;
      if (m == 1)
        help = {"Sysop macros: Shift-F1 to Shift-F10 send macro1 to macro10, Ctrl-F1 to",
                "Ctrl-F10 macro11 to macro20.  At most 65 characters, colour codes",
                "allowed; \\r and \\n are CR and LF, \\\\ a backslash.  Put the text in",
                "double quotes to keep blanks at its ends.  Empty by default."};
      // m is captured by value, as the loop variable is gone when apply runs; macro1 goes to
      // macros[0].
      k.push_back({"macro" + std::to_string(m), "", help,
                   [m](DoorSettings& s, const std::string& v) { s.macros[static_cast<std::size_t>(m - 1)] = Macro(v); }});
    }
    return k;
  }();
  return keys;
}

std::string KnownKeys() {
  std::string known;
  for (const Key& k : Keys()) {
    if (k.name.rfind("macro", 0) == 0) continue;
    known += (known.empty() ? "" : ", ") + k.name;
  }
  return known + ", macro1 to macro20";
}

// inih hands over one line at a time through this reader, so the handler
// knows the line it is called for.
struct Reading {
  // What ReadLine has yet to hand over: a view into the text given to ParseDoorSettings, which
  // must outlive the parse.
  std::string_view rest;
  int line = 0;          // of the text the last read began
  bool at_start = true;  // the next read begins a line
  DoorSettings settings;
  std::optional<SettingsError> error;
};

// Works like fgets for inih: hands over at most size - 1 characters, the line's LF included, and a
// NUL; null ends the input.
char* ReadLine(char* buf, int size, void* stream) {
  Reading& r = *static_cast<Reading*>(stream);
  if (r.rest.empty() || size < 2) return nullptr;
  std::size_t nl = r.rest.find('\n');
  std::size_t take = nl == std::string_view::npos ? r.rest.size() : nl + 1;
  if (take > static_cast<std::size_t>(size - 1)) take = static_cast<std::size_t>(size - 1);
  // Counted only when a read begins a line, so a line cut into pieces keeps one number.
  if (r.at_start) ++r.line;
  std::memcpy(buf, r.rest.data(), take);
  buf[take] = '\0';
  r.at_start = buf[take - 1] == '\n';
  r.rest.remove_prefix(take);
  return buf;
}

// Called by inih for each key with its value; returning 0 reports an error, which ends the parse
// under ini_stop_on_first_error.
int OnKey(void* user, const char* section, const char* name, const char* value) {
  Reading& r = *static_cast<Reading*>(user);
  if (r.error) return 0;
  std::string key;
  for (const char* p = name; *p; ++p) key += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p);
  auto fail = [&](std::string why) {
    r.error = SettingsError{r.line, key, std::move(why)};
    return 0;
  };
  // inih passes an empty section for keys above the first heading, so a heading is refused at the
  // first key below it.
  if (section && *section) return fail(std::string("sections are not used ([") + section + "]): write every key at the top");
  const Key* found = nullptr;
  for (const Key& k : Keys())
    if (k.name == key) found = &k;
  if (!found && key == "mqtt_password")
    return fail("a password is not kept in the settings: put it in a file of its own, named by mqtt_password_file");
  if (!found) return fail("unknown key (known: " + KnownKeys() + ")");
  if (auto it = r.settings.lines.find(key); it != r.settings.lines.end())
    return fail("given twice (first on line " + std::to_string(it->second) + ")");
  // Also goes out with the settings, so a key's line can be found after the parse.
  r.settings.lines[key] = r.line;
  std::string v = value;
  // Double quotes keep the blanks that inih takes off a value's ends.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  // BadValue is caught here so that it does not unwind through inih's C code.
  try {
    found->apply(r.settings, v);
  } catch (const BadValue& b) {
    return fail(b.text);
  }
  return 1;
}

}  // namespace

std::variant<DoorSettings, SettingsError> ParseDoorSettings(std::string_view text) {
  if (text.size() > kMaxSettingsBytes)
    return SettingsError{0, "", "larger than " + std::to_string(kMaxSettingsBytes / 1024) + " KiB"};
  // inih works on C strings: a NUL would end the line early and the rest of it would be lost
  // unnoticed.
  if (text.find('\0') != std::string_view::npos) return SettingsError{0, "", "not a text file (it holds a NUL byte)"};
  // Refused before inih sees it, which would take the rest of a long line
  // as a line of its own.
  int n = 1;
  for (std::size_t at = 0; at < text.size(); ++n) {
    std::size_t nl = text.find('\n', at);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    if (end - at > kMaxLineChars) return SettingsError{n, "", "longer than 1000 characters"};
    at = end + 1;
  }
  // A value goes on one line; a line that starts with blanks is a mistake,
  // not the rest of the value above it.
  ini_allow_multiline = false;
  // These options are global to inih, so they are set before each parse.
  ini_stop_on_first_error = true;
  ini_allow_inline_comments = true;
  ini_use_stack = false;
  ini_allow_realloc = false;
  // The longest line let through needs 1002 characters with LF and NUL, so each line fits in one
  // ReadLine call.
  ini_max_line = static_cast<int>(kMaxLineChars) + 3;  // with CR, LF and the NUL
  Reading r;
  r.rest = text;
  int err = ini_parse_stream(ReadLine, &r, OnKey, &r);
  // OnKey's error goes first: err is positive then too, but carries neither key nor reason.
  if (r.error) return *r.error;
  // Without an error from OnKey, a positive err is the line that inih itself could not read as a
  // pair.
  if (err > 0) return SettingsError{err, "", "not a setting: write key = value (or a ; comment)"};
  if (err < 0) return SettingsError{0, "", "out of memory"};
  return r.settings;
}

std::variant<DoorSettings, SettingsError> ReadDoorSettings(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    // Only a missing file means the defaults; one that is there but cannot be opened is an error,
    // so its settings are not silently ignored.
    if (errno == ENOENT) return DoorSettings{};
    return SettingsError{0, "", std::string("cannot be read: ") + std::strerror(errno)};
  }
  std::string text;
  char buf[8192];
  // Stops once the text is over the limit, by at most one buffer, and leaves the refusal to
  // ParseDoorSettings.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= kMaxSettingsBytes;)
    text.append(buf, n);
  // Asked before fclose, after which f must not be used.
  bool failed = std::ferror(f);
  std::fclose(f);
  if (failed) return SettingsError{0, "", "cannot be read"};
  return ParseDoorSettings(text);
}

std::string SettingsErrorText(const std::string& path, const SettingsError& e) {
  std::string s = path;
  if (e.line > 0) s += " line " + std::to_string(e.line);
  if (!e.key.empty()) s += ", key " + e.key;
  return s + ": " + e.text;
}

std::string ExampleSettings() {
  std::string s =
      "; pelorind.ini: the sysop's settings for the door started from a drop file\n"
      "; (pelorind --dropfile PATH), in the folder the BBS starts the door in.\n"
      "; Every key is shown with its default, commented out: take the ; away to\n"
      "; change one.  A missing file means these defaults.\n";
  for (const Key& k : Keys()) {
    if (!k.help.empty()) {
      s += "\n";
      for (const std::string& h : k.help) s += "; " + h + "\n";
    }
    // Gives ;status_bar = on, or ;node_folder = when the default is empty.
    s += ";" + k.name + " =" + (k.example.empty() ? "" : " " + k.example) + "\n";
  }
  return s;
}

}  // namespace bridge
