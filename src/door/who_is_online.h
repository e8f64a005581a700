#pragma once
// The who's-online door: a table of every node of the BBS, redrawn in place
// until the caller or the sysop presses a key.

#include <bitset>
#include <cstdint>

#include "door/list_files.h"
#include "records/config_record.h"
#include "records/door_record.h"
#include "rtl/short_string.h"

namespace door {

// The table's fixed lines, in colour codes.
extern const char kHeader[];
extern const char kHeaderRule[];
extern const char kBottomRule[];
extern const char kFooter[];
inline constexpr char kActivityText[] = "PELORIND v1.1";
// The wait used when the list file asks for none at all (0 or less): a door
// that never polls could not be left and would not notice a hang-up, the
// time limit or the sysop's keys.
inline constexpr std::int16_t kFallbackRedrawPause = 1000;
// Rows the host says have changed are redrawn at once, but a burst of
// changes at most once in this time.
inline constexpr std::uint64_t kNewsRedrawMicros = 100000;

struct WhoState {
  // The program's own copies, read at start; only NodeCount and NodeFilesDir
  // are used.
  records::ConfigRecord ConfigRecord;
  records::DoorRecord DoorRecord;
  InfoEntry* InfoList = nullptr;
  rtl::ShortString<255> UpCount;
  bool FirstPass = false;
  std::uint8_t Key = 0;
  // When changed rows were last redrawn (machine time; 0: not yet).
  std::uint64_t NewsDrawnAt = 0;
};
WhoState& Who();
// Back to the state of a fresh program (tests): the table's state, the list
// files' settings (the info list is released) and the row buffer.
void ResetWho();

// Reads the program's own ConfigRecord and DoorRecord, naming the files with
// the node argument exactly as it was typed.  Failures are fatal I/O errors.
void ReadRecords();
// The number of 1-ms pauses between two drawings.
std::int32_t EffectiveRedrawPause(std::int16_t redraw_pause);
// One drawing of the whole table: header, rule, a row per node, bottom rule
// and footer; from the second drawing on, preceded by the cursor-up sequence
// that puts it over the previous one.
void DrawTable();
// Redraws the rows of the nodes in `changed` (bit n for node n) in place,
// from below the table, and puts the cursor back there.
void RedrawRows(const std::bitset<256>& changed);
// Redraws the rows the host says have changed, unless changed rows were
// redrawn less than kNewsRedrawMicros ago.
void DrawNews();
// Waits between two drawings, polling for a key after every 1-ms pause;
// returns the key, or 0 when the wait ran out.  Changed rows are redrawn in
// the wait as the host reports them.
std::uint8_t WaitForKey();
// The door's main code, run once after the kit's start-up.  Does not return:
// it ends the program with exit code 0 after a key.
[[noreturn]] void WhoIsOnline();

}  // namespace door
