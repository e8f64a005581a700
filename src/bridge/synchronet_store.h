#pragma once
// Synchronet: ctrl/node.dab (15 bytes a node) and ctrl/node.exb (128 bytes
// of free action text a node), data/user/name.dat (the aliases) and
// data/user/user.tab (one TAB-separated line a user, the location in it).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bridge/node_store.h"
#include "bridge/store_files.h"
#include "bridge/store_words.h"
#include "records/node_record.h"

namespace bridge::synchronet {

inline constexpr std::size_t kNodeSize = 15, kExtSize = 128, kNameSize = 27, kUserLineSize = 1000;
inline constexpr int kLocationField = 9;
inline constexpr char kWordsFile[] = "synchronet.act";
std::span<const WordDefault> DefaultWords();

// node.dab's record.
namespace node {
inline constexpr std::size_t kStatus = 0, kErrors = 1, kAction = 2, kUseron = 3, kConnection = 5, kMisc = 7,
                             kAux = 9, kExtaux = 11;
}  // namespace node
namespace misc {
inline constexpr std::uint16_t kAnonymous = 1u << 0, kExtText = 1u << 12;
}  // namespace misc

// One node as the store holds it.  A span shorter than its record is cut
// off; an empty name or user line is none (past the end of its file, or
// not known).
struct NodeBytes {
  std::span<const std::uint8_t> node;       // its node.dab record
  std::span<const std::uint8_t> ext;        // its node.exb record
  std::span<const std::uint8_t> name;       // the user's name.dat record
  std::span<const std::uint8_t> user_line;  // the user's user.tab line
};

// The user whose name and location node's row needs (0: none).
std::uint16_t UserToShow(std::span<const std::uint8_t> node);
// Whether its row shows node.exb's text.
bool ShowsExtText(std::span<const std::uint8_t> node);
// The node's row as a node record.
records::NodeRecord ShowNode(const NodeBytes& in, const Words& words);

// Node records pushed as they change (a broker's), which stand before
// node.dab's.
class PushedRecords {
 public:
  virtual ~PushedRecords() = default;
  // The highest node that has one (0: none).
  virtual int HighestPushed() const = 0;
  // Node n's; empty while none has come.
  virtual std::span<const std::uint8_t> Pushed(int n) const = 0;
};

// The store in DIR (the folder of ctrl/ and data/), read without a lock that
// a writer could wait on.
class Store : public NodeStore {
 public:
  Store(std::string dir, Words words);
  // A node with a pushed record shows it, named from the user files as ever.
  void SetPushed(const PushedRecords* pushed) { pushed_ = pushed; }
  int NodeCount() override;
  void Refresh() override;
  records::NodeRecord Node(int n) override;

 private:
  // Node k + 1's record as shown: pushed, else node.dab's.
  std::span<const std::uint8_t> Record(std::size_t k) const;
  std::string dir_;
  const PushedRecords* pushed_ = nullptr;
  SettledRecords nodes_{kNodeSize, true};
  std::map<std::size_t, std::vector<std::uint8_t>> ext_;
  RecordSet names_, lines_;
  // user.tab lines a writer held at the last look, as they stood before.
  std::map<std::uint16_t, std::vector<std::uint8_t>> held_lines_;
};

}  // namespace bridge::synchronet
