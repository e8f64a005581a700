#pragma once
// What a row shows of a foreign node, and the node record it is shown as: the
// table reads that record exactly as it reads a native node's file.

#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/store_words.h"
#include "records/node_record.h"

namespace bridge {

// Texts in code page 437, as the store gave them.
struct ShownNode {
  std::string handle, location;  // empty: the list file's substitute text shows
  std::string activity;          // the BBS's word, or its own free text
  std::string connection;        // "Telnet", "SSH", a speed; empty when unknown
  bool hidden = false;
  std::int32_t baud = 0;  // bits per second when the store gives them
};

// The info column's width on the caller's screen: the connection follows the
// activity only when both fit in it whole.
inline constexpr std::size_t kShownInfoWidth = 15;

// A custom activity (action 33) whose text is the activity, with the
// connection after it where the column has room; every other byte is 0.
records::NodeRecord ToNodeRecord(const ShownNode& shown);

// A node nobody is on, shown with the word for its state.
ShownNode Nobody(const Words& words, int state_word);

// The characters of a fixed field up to its first NUL (or `stop`), with
// trailing spaces cut.
std::string FieldText(std::string_view field, char stop = '\0');

}  // namespace bridge
