#pragma once
// Node activity publishing: what this node's caller is doing, written into
// this node's status file for the node lists of the whole BBS.

#include <cstdint>

#include "records/node_record.h"
#include "rtl/short_string.h"

namespace session {

struct NodeActivityState {
  records::NodeRecord Record;  // reused by every call
};
NodeActivityState& NodeActivity();
void ResetNodeActivity();

// Rewrites this node's status file from the session's door record, the
// action code and its text (cut to 20 characters).  The file is replaced
// whole, so a reader on another node finds the old record or the new one,
// never an empty file.  Failures are fatal I/O errors.
void SetNodeActivity(std::uint8_t action, rtl::Str text);

}  // namespace session
