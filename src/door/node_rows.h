#pragma once
// One row of the who's-online table per node: read the node's status file,
// choose what each column shows, write the colour-coded row.

#include <string_view>

#include "door/list_files.h"
#include "records/node_record.h"
#include "rtl/short_string.h"

namespace door {

struct RowState {
  // Reused for every node and never cleared between nodes: a node whose
  // file is missing shows what the node before it left here.
  records::NodeRecord Buffer;
  rtl::Str InfoText;
};
RowState& Rows();
void ResetRows();

// How often a status file found shorter than a record is read again, with a
// 1-ms pause before each retry, before the node is shown as unreadable.
inline constexpr int kShortReadRetries = 5;
// What a control character (00h..1Fh) in another node's texts is shown as.
inline constexpr char kControlStandIn = '?';

// Fills the buffer from the node's status file.  A missing file, or one that
// stays shorter than a record (its node is rewriting it), marks the buffer as
// an error: action 33 with the text "Error!", every other field kept.
void ReadNodeStatus(int node, std::string_view dir, records::NodeRecord& buffer);
// The text with "@INFO@" replaced by the node's info text from the list, or
// "N/A" when the list has none for it.
rtl::Str SubstituteInfo(rtl::Str text, int node, const InfoEntry* list);
// Replaces every occurrence of token; text brought in by a replacement is
// not scanned again.  The result is cut to 255 characters.
void ReplaceAll(rtl::Str& text, std::string_view token, std::string_view replacement);
// Exactly w characters: cut, or padded with spaces on the right.
rtl::Str FitText(rtl::Str text, std::size_t w);
// At least two digits: 7 gives 07, 120 gives 120.
rtl::Str TwoDigits(int node);
// Control characters shown as kControlStandIn; colour codes stay as they are.
rtl::Str Harmless(rtl::Str text);

// Builds node m's row from its status file, the list files' settings and
// the info list, leaving the substituted values in the buffer.
rtl::Str BuildNodeRow(int node, std::string_view node_files_dir, const InfoEntry* list);
// BuildNodeRow, then WriteCodesLn of the row.
void WriteNodeRow(int node, std::string_view node_files_dir, const InfoEntry* list);

}  // namespace door
