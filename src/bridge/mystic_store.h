#pragma once
// Mystic: <data>/chat<N>.dat, one 117-byte record for node N while the node
// runs (erased when it ends), written whole without a lock.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge/node_store.h"
#include "bridge/store_files.h"
#include "bridge/store_words.h"

namespace bridge::mystic {

inline constexpr std::size_t kRecordSize = 117;
inline constexpr char kWordsFile[] = "mystic.act";
std::span<const WordDefault> DefaultWords();

namespace chat {
inline constexpr std::size_t kActive = 0, kName = 1, kAction = 32, kLocation = 73, kGender = 104, kAge = 105,
                             kBaud = 106, kInvisible = 113, kAvailable = 114, kInChat = 115, kRoom = 116;
}  // namespace chat

// The node's row from its chat<N>.dat (none: the file is not there).
records::NodeRecord ShowNode(std::optional<std::span<const std::uint8_t>> record, const Words& words);

class Store : public NodeStore {
 public:
  Store(std::string data_dir, Words words);
  // The highest node with a chat<N>.dat now.
  int NodeCount() override;
  void Refresh() override {}
  // Read when asked: each node has its own file.
  records::NodeRecord Node(int n) override;

 private:
  std::string dir_;
  std::vector<SettledRecords> records_;  // one a node
};

}  // namespace bridge::mystic
