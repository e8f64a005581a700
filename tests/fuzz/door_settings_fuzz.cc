// The sysop's settings file for a drop-file launch: any bytes.  What is
// accepted is within the records' ranges; what is refused names a line and
// says why; nothing crashes, hangs or throws.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge/door_settings.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = bridge::ParseDoorSettings(text);
  if (auto* e = std::get_if<bridge::SettingsError>(&r)) {
    fuzz::Check(e->line >= 0 && !e->text.empty(), "an error without a line or words");
    return 0;
  }
  const bridge::DoorSettings& s = std::get<bridge::DoorSettings>(r);
  fuzz::Check(!s.node_count || (*s.node_count >= 1 && *s.node_count <= 255), "node count outside 1..255");
  fuzz::Check(s.status_foreground < 16 && s.status_background < 16 && s.alert_foreground < 16,
              "a colour outside 0..15");
  for (const auto& m : s.macros) fuzz::Check(m.size() <= 65, "a macro longer than the record holds");
  fuzz::Check(!s.state_folder.empty(), "an empty state folder");
  return 0;
}
