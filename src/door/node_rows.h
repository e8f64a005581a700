#pragma once
// One row of the who's-online table per node: read the node's status file,
// choose what each column shows, write the colour-coded row.

#include <array>
#include <string_view>

#include "display/colour_codes.h"
#include "door/list_files.h"
#include "records/node_record.h"
#include "rtl/short_string.h"

namespace door {

struct RowState {
  // Reused for every node and never cleared between nodes: a node whose
  // file is missing shows what the node before it left here.
  records::NodeRecord Buffer;
  rtl::Str InfoText;
  // The buffer's handle and location are the sysop's substitute texts, not
  // a user's: a node whose file is missing shows them as the sysop wrote them.
  bool HandleIsSysops = false;
  bool LocationIsSysops = false;
  // Each node's record as last read, to tell a record that changed (and so
  // may have been read while its node rewrote it) from one that did not.
  std::array<records::NodeRecord, 256> LastRead{};
  std::array<bool, 256> Known{};
};
RowState& Rows();
void ResetRows();

// How often a status file found shorter than a record is read again, with a
// 1-ms pause before each retry, before the node is shown as unreadable.
inline constexpr int kShortReadRetries = 5;
// How often a record that changed since the last read is read again, until
// two reads in a row agree.
inline constexpr int kChangedReadRetries = 5;
// Fills the buffer from the node's status file and returns true.  A missing
// file, or one that stays shorter than a record (its node is rewriting it),
// marks the buffer as an error instead: action 33 with the text "Error!",
// every other field kept.
bool ReadNodeStatus(int node, std::string_view dir, records::NodeRecord& buffer);
// The text with "@INFO@" replaced by the node's info text from the list, or
// "N/A" when the list has none for it.
rtl::Str SubstituteInfo(std::string_view text, int node, const InfoEntry* list);
// Replaces every occurrence of token; text brought in by a replacement is
// not scanned again.  The result is cut to 255 characters.
void ReplaceAll(rtl::Str& text, std::string_view token, std::string_view replacement);
// Exactly w characters: cut, or padded with spaces on the right.
rtl::Str FitText(std::string_view text, std::size_t w);
// At least two digits: 7 gives 07, 120 gives 120.
rtl::Str TwoDigits(int node);
// A row as it is written: the five values and which of them are outside
// text (display::TextPiece).  What the node's users and programs wrote may
// colour its own column, nothing more, and fills its column by what it shows;
// the sysop's list-file texts and the program's own are coded text, fitted
// to their columns with FitText.
struct NodeRow {
  rtl::Str Number, Handle, Location, Action, Info;
  bool HandleOutside = false, LocationOutside = false, InfoOutside = false;
  // The frame and the values in order, ready for display::WritePiecesLn.
  std::array<display::TextPiece, 11> Pieces() const;
};
inline constexpr std::size_t kHandleWidth = 16, kLocationWidth = 18, kActionWidth = 18, kInfoWidth = 15;

// Builds node m's row from its status file, the list files' settings and
// the info list, leaving the substituted values in the buffer.
NodeRow BuildNodeRow(int node, std::string_view node_files_dir, const InfoEntry* list);
// BuildNodeRow, then the row and a line end, as WriteCodesLn writes a text.
void WriteNodeRow(int node, std::string_view node_files_dir, const InfoEntry* list);

}  // namespace door
