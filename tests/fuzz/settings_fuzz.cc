// The DOORPC_* settings: an environment of NAME=VALUE entries, one per line
// of the input.  A malformed value must come back as a SettingError naming
// its variable, never as another exception; what is accepted must be within
// the ranges the wiring relies on.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "host/settings.h"

// Splits the input into environment entries, has host::ReadSettings parse them, and holds the
// outcome to one of two ends. A SettingError stops the run once its text is checked, while
// accepted settings go through the range checks below, COM lines first and drives last.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FreshMachine();
  std::vector<std::string> env;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  // Each newline closes an entry and is dropped with it, so "A=1\n\nB=2" gives "A=1", an empty
  // entry and, from the line after the loop, "B=2". A final newline adds no further entry.
  for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1))
    env.emplace_back(rest.substr(0, nl));
  if (!rest.empty()) env.emplace_back(rest);

  host::Settings s;
  try {
    s = host::ReadSettings(env);
  } catch (const host::SettingError& e) {
    fuzz::Check(std::string_view(e.what()).starts_with("DOORPC_"), "setting error does not name its variable");
    return 0;
  } catch (const std::exception& e) {
    fuzz::Fail((std::string("settings threw something other than a SettingError: ") + e.what()).c_str());
  }
  for (const auto& [slot, line] : s.com) {
    fuzz::Check(slot >= 1 && slot <= 8, "COM slot outside 1..8");
    fuzz::Check(line.port >= 0 && line.port <= 65535, "port outside 0..65535");
    // An unset irq or base passes; only a value that was given is held to its range.
    fuzz::Check(!line.irq || (*line.irq >= 0 && *line.irq <= 15), "irq outside 0..15");
    fuzz::Check(!line.base || *line.base != 0, "base address 0 accepted");
    fuzz::Check(line.chip == "16550A" || line.chip == "16550" || line.chip == "16450" || line.chip == "8250B",
                "unknown chip accepted");
    if (line.kind == host::LineSetting::Kind::kListen || line.kind == host::LineSetting::Kind::kConnect)
      fuzz::Check(!line.host.empty(), "listen/connect without a host");
    if (line.kind == host::LineSetting::Kind::kTty) fuzz::Check(!line.path.empty(), "tty without a path");
  }
  fuzz::Check(s.rows == 25 || s.rows == 43 || s.rows == 50, "rows other than 25, 43 or 50");
  fuzz::Check(s.clock_speed > 0 && s.clock_speed <= 100000, "clock speed out of range");
  // The limit is a day in microseconds, 86,400,000,000, itself excluded, so 23:59:59.999999 is the
  // last start accepted. The ULL factors keep the product in 64 bits.
  fuzz::Check(!s.clock_start_micros || *s.clock_start_micros < 86400ULL * 1000000ULL, "start time past midnight");
  if (s.console == host::Settings::ConsoleKind::kControl)
    fuzz::Check(!s.control_path.empty(), "control console without a path");
  for (const auto& [drive, folder] : s.drives) {
    fuzz::Check(drive >= 'A' && drive <= 'Z', "drive not a letter A..Z");
    fuzz::Check(!folder.empty(), "drive with an empty folder");
  }
  return 0;
}
