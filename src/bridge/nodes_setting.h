#pragma once
// Which foreign node store the table shows: `--nodes KIND:WHERE`, or the
// settings file's `nodes` key, and the store it names.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/node_store.h"
#include "bridge/store_words.h"

namespace bridge {

struct NodesSetting {
  enum class Kind { kSynchronet, kMystic, kWwiv, kEnigma };
  Kind kind;
  std::string where;  // a host folder, or ENiGMA's web address
};

// The setting in `value`, or none with `error` saying why.  A folder is
// taken as written (relative ones from `base`); an ENiGMA address must be
// http:// or https://.
std::optional<NodesSetting> ParseNodesSetting(std::string_view value, const std::string& base, std::string& error);

// The store a setting names.  Its words are the built-in ones until
// LoadStoreWords reads the sysop's file.
std::unique_ptr<NodeStore> MakeNodeStore(const NodesSetting& setting);

// The sysop's words file of that BBS from the current folder over the
// built-in words (on the running machine: a malformed file is a fatal I/O
// error, as the door's own list files).
Words LoadStoreWords(NodesSetting::Kind kind);

// Each BBS's words file: its name and its built-in words as the file's text.
std::vector<std::pair<std::string, std::string>> BuiltInWordsFiles();

// How many nodes the table lists: Synchronet's and WWIV's own count when the
// store has one; for Mystic and ENiGMA (and a store that says none) the
// settings' count, else the highest node the store has now; never fewer
// than the caller's own node, never more than 255.
int TableNodeCount(const NodesSetting& setting, NodeStore& store, std::optional<int> settings_count, int own_node);

}  // namespace bridge
