#pragma once
// The door's two list files in the current directory: "pelorind.cnf" (the
// redraw pause, the substitute texts, the names of the 34 action codes) and
// "Pelorind.Nde" (per-node info texts).  Both are read once at start.

#include <array>
#include <cstdint>

#include "rtl/short_string.h"

namespace door {

inline constexpr int kActionCount = 34;
inline constexpr int kCustomAction = 33;

struct ListSettings {
  std::int16_t RedrawPause = 0;
  rtl::Str NoHandleText;
  rtl::Str NoLocationText;
  rtl::Str HiddenText;
  std::array<rtl::ShortString<18>, kActionCount> ActionNames{};
};
ListSettings& ListFiles();
void ResetListFiles();

// One line of "Pelorind.Nde".  Entries live on the run-time heap.
struct InfoEntry {
  std::int16_t Node = 0;
  rtl::ShortString<30> Text;
  InfoEntry* Next = nullptr;
};

// Reads "pelorind.cnf" into ListFiles(); a missing file or a malformed number
// is a fatal I/O error.
void LoadActionNames();
// Reads "Pelorind.Nde", one entry per line put at the head of the list, so
// the head holds the file's last line.  The caller empties the head first.
// A missing file is told to the caller and ends the program with exit code 1.
void LoadInfoList(InfoEntry*& head);
// Releases every entry, head first, and leaves the head empty.
void FreeInfoList(InfoEntry*& head);

}  // namespace door
