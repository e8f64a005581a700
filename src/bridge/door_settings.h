#pragma once
// The sysop's settings for a door started from a drop file: what a native
// BBS keeps in CONFIG.n and VHDOOR.n but no drop file carries.  One INI-style
// file in the door's folder; a missing file means the defaults.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace bridge {

// The file's name, in the door's folder (the folder the BBS starts it in).
inline constexpr char kSettingsFileName[] = "pelorind.ini";

struct DoorSettings {
  // Host folders; a relative one is taken from the door's folder.  Empty:
  // the state folder.
  std::string state_folder = "state";
  std::string node_folder;
  std::string capture_folder;
  std::optional<int> node_count;  // unset: 8, or the caller's node when higher
  std::string nodes;              // a BBS's own node store (KIND:WHERE); empty: the node folder
  bool status_bar = true;
  std::uint8_t status_foreground = 14;  // yellow
  std::uint8_t status_background = 1;   // blue
  std::uint8_t alert_foreground = 12;   // light red
  bool local_colour = true;
  std::array<std::string, 20> macros;  // code page 437
  // A Synchronet BBS's MQTT broker (HOST:PORT/SYSID; empty: none), the user
  // name it asks for, the file whose first line is the password (never the
  // password itself), and the CA file that turns TLS on.
  std::string mqtt, mqtt_user, mqtt_password_file, mqtt_ca_file;
  std::map<std::string, int> lines;    // the line each key was given on
};

struct SettingsError {
  int line = 0;     // 0: the file as a whole
  std::string key;  // empty when the line holds none
  std::string text;
};

// The settings in `text` (the file's bytes, UTF-8).
std::variant<DoorSettings, SettingsError> ParseDoorSettings(std::string_view text);

// The file at path; a file that is not there gives the defaults.
std::variant<DoorSettings, SettingsError> ReadDoorSettings(const std::string& path);

// The error as a sysop reads it: "FILE line N, key K: why".
std::string SettingsErrorText(const std::string& path, const SettingsError& e);

// Every key with its default and what it does, as comments: the example
// that mkbbs and the install write.  Read as a settings file it gives the
// defaults.
std::string ExampleSettings();

}  // namespace bridge
