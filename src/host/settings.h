#pragma once
// The DOORPC_* settings: how the PC is wired on this host.  Read once,
// before the door starts.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pc/video.h"

namespace host {

struct LineSetting {
  enum class Kind { kListen, kConnect, kFd, kStdio, kTty } kind = Kind::kStdio;
  std::string host;  // listen / connect
  int port = 0;
  int fd = -1;
  std::string path;  // tty
  bool telnet = false;
  bool utf8 = false;
  std::string chip = "16550A";
  std::optional<std::uint16_t> base;
  std::optional<int> irq;
};

struct Settings {
  std::map<int, LineSetting> com;  // 1..8
  enum class ConsoleKind { kAuto, kTty, kControl, kHeadless } console = ConsoleKind::kAuto;
  std::string control_path;
  bool control_wait = false;
  std::map<char, std::string> drives;
  std::optional<std::uint64_t> clock_start_micros;  // time of day at power-on
  double clock_speed = 1.0;
  int rows = 25;
  std::string log_path;
  pc::Adapter video = pc::Adapter::kVga;
};

// A malformed setting: what() names the variable.
struct SettingError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Every name the program knows, as a sysop would write them.
inline constexpr char kKnownSettings[] =
    "DOORPC_COM1..DOORPC_COM8, DOORPC_CONSOLE, DOORPC_DRIVE_A..DOORPC_DRIVE_Z, DOORPC_CLOCK, DOORPC_ROWS, DOORPC_LOG, "
    "DOORPC_VIDEO";

// Reads the settings from an environment (NAME=VALUE strings).  A DOORPC_*
// name it does not know is malformed too: a misspelt setting must not be
// silently ignored.
Settings ReadSettings(const std::vector<std::string>& environment);

}  // namespace host
