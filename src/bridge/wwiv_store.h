#pragma once
// WWIV: data/instance.dat, one 100-byte record per node (record N = node N,
// record 0 none), and data/names.lst (33-byte records: the name, then the
// user number).  Both read and written without locks.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "bridge/node_store.h"
#include "bridge/store_files.h"
#include "bridge/store_words.h"

namespace bridge::wwiv {

inline constexpr std::size_t kInstanceSize = 100, kNameSize = 33;
inline constexpr char kWordsFile[] = "wwiv.act";
std::span<const WordDefault> DefaultWords();

namespace instance {
inline constexpr std::size_t kNumber = 0, kUser = 2, kFlags = 4, kLoc = 6, kSubloc = 8, kLastUpdate = 10,
                             kModemSpeed = 14, kStarted = 16, kExtra = 20;
}  // namespace instance
namespace flags {
inline constexpr std::uint16_t kOnline = 1, kMessageWaiting = 2, kInvisible = 4;
}  // namespace flags
inline constexpr std::uint16_t kLocDown = 0, kLocWaiting = 65535;

// names.lst's name for each user number it holds (the first record of a
// number counts).
std::map<std::uint16_t, std::string> NamesByUser(std::span<const std::uint8_t> names_lst);
// The user node n's record names (0: none).
std::uint16_t UserToShow(std::span<const std::uint8_t> record);
// Node n's row from its instance.dat record (shorter: cut off) and the name
// names.lst has for its user (empty: none).
records::NodeRecord ShowNode(int n, std::span<const std::uint8_t> record, const std::string& name,
                             const Words& words);

class Store : public NodeStore {
 public:
  Store(std::string dir, Words words);
  // instance.dat's records less record 0.
  int NodeCount() override;
  void Refresh() override;
  records::NodeRecord Node(int n) override;

 private:
  std::string dir_;
  SettledRecords instances_{kInstanceSize, false};  // from record 1 on
  std::map<std::uint16_t, std::string> names_;
};

}  // namespace bridge::wwiv
