/*
 * Turns WWIV's instance.dat and names.lst into the rows of the node list. Refresh takes one look
 * at the files and keeps the records and names; Node builds its row from what was kept, so it
 * shows the state of the last Refresh. NodeCount stands apart and opens instance.dat itself.
 * UserToShow decides both whether names.lst is worth reading and which name a row gets.
 */
#include "bridge/wwiv_store.h"

#include <algorithm>

#include "bridge/shown_node.h"
#include "bridge/store_files.h"

namespace bridge::wwiv {
namespace {

constexpr WordDefault kDefaults[] = {
    {kLocDown, "Down"},          {3, "Main menu"},           {5, "In a door"},
    {13, "Logging on"},          {kLocWaiting, "Awaiting call"}, {word::kWaiting, "Awaiting call"},
    {word::kLocal, "Local"},     {word::kUnknown, "Unknown"}, {word::kNoData, "No node data"},
    {word::kBeingWritten, "Being written"}, {word::kUnknownUser, "Unknown user"},
};

// names.lst beyond this (some 30000 users) is not read: those users show as
// unknown rather than the door reading a huge file at every redraw.
constexpr std::size_t kMaxNamesBytes = 1 << 20;

// Low byte first: 2C 01 reads as 300. Nothing checks the range here, so callers test the record's
// size before they ask.
std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace

std::span<const WordDefault> DefaultWords() { return kDefaults; }

std::map<std::uint16_t, std::string> NamesByUser(std::span<const std::uint8_t> names_lst) {
  std::map<std::uint16_t, std::string> names;
  // A cut-off last record is left out: of 70 bytes, the records at 0 and 33 are read and the last
  // 4 bytes are not.
  for (std::size_t at = 0; at + kNameSize <= names_lst.size(); at += kNameSize) {
    std::span<const std::uint8_t> rec = names_lst.subspan(at, kNameSize);
    std::string name = FieldText({reinterpret_cast<const char*>(rec.data()), 31});
    // A nameless record is skipped before it can claim its number, so a later one with a name
    // still counts.
    if (!name.empty()) names.emplace(U16(rec, 31), std::move(name));
  }
  return names;
}

std::uint16_t UserToShow(std::span<const std::uint8_t> record) {
  if (record.size() < kInstanceSize || !(U16(record, instance::kFlags) & flags::kOnline)) return 0;
  // The number is taken as signed, so 65535 reads as -1 and means no user, like 0.
  auto user = static_cast<std::int16_t>(U16(record, instance::kUser));
  return user > 0 ? static_cast<std::uint16_t>(user) : 0;
}

records::NodeRecord ShowNode(int n, std::span<const std::uint8_t> record, const std::string& name,
                             const Words& words) {
  if (record.size() < kInstanceSize) return ToNodeRecord(Nobody(words, word::kNoData));
  const std::uint16_t f = U16(record, instance::kFlags);
  const std::uint16_t loc = U16(record, instance::kLoc);
  // Offline, only the two idle locations keep their own word; a location such as 3, left from an
  // earlier call, shows as waiting.
  if (!(f & flags::kOnline))
    return ToNodeRecord(Nobody(words, loc == kLocDown || loc == kLocWaiting ? loc : word::kWaiting));
  // A record that is not this node's is none of its business.
  if (static_cast<std::int16_t>(U16(record, instance::kNumber)) != n)
    return ToNodeRecord(Nobody(words, word::kUnknown));
  ShownNode s;
  s.handle = UserToShow(record) != 0 ? name : std::string();
  if (s.handle.empty()) s.handle = words[word::kUnknownUser];
  s.activity = words[loc];
  if (s.activity.empty()) s.activity = words[word::kUnknown];
  const std::uint16_t speed = U16(record, instance::kModemSpeed);
  s.connection = speed == 0 ? std::string(words[word::kLocal]) : std::to_string(speed);
  s.baud = speed;
  s.hidden = (f & flags::kInvisible) != 0;
  return ToNodeRecord(s);
}

Store::Store(std::string dir, Words words) : NodeStore(std::move(words)), dir_(std::move(dir)) {}

int Store::NodeCount() {
  ReadOnlyFile f(dir_ + "/data/instance.dat");
  if (!f.is_open()) return 0;
  // Division drops a partial record: 550 bytes hold 5 records, so 4 nodes. An empty file would
  // give -1, which the clamp makes 0.
  off_t records = f.size() / static_cast<off_t>(kInstanceSize);
  return static_cast<int>(std::clamp<off_t>(records - 1, 0, kMaxNodes));
}

void Store::Refresh() {
  // Cleared before the early returns, so names from an earlier look never outlive it.
  names_.clear();
  ReadOnlyFile f(dir_ + "/data/instance.dat");
  if (!f.is_open()) {
    instances_.Forget();
    return;
  }
  // Starting at record 1 puts node n at index n - 1, which Node relies on.
  instances_.Look(f, 1, kMaxNodes);
  bool any_user = false;
  for (std::size_t i = 0; i < instances_.count() && !any_user; ++i) any_user = UserToShow(instances_.Record(i)) != 0;
  if (!any_user) return;
  if (ReadOnlyFile names(dir_ + "/data/names.lst"); names.is_open())
    names_ = NamesByUser(names.ReadAll(kMaxNamesBytes));
}

records::NodeRecord Store::Node(int n) {
  const std::size_t i = static_cast<std::size_t>(n - 1);
  // Asked before the record is used, so a row in the middle of a write says so. Testing n first
  // keeps the wrapped index of node 0 from being used.
  if (n >= 1 && instances_.BeingWritten(i)) return ToNodeRecord(Nobody(words_, word::kBeingWritten));
  std::span<const std::uint8_t> rec = n >= 1 ? instances_.Record(i) : std::span<const std::uint8_t>();
  static const std::string kNone;
  auto it = names_.find(UserToShow(rec));
  return ShowNode(n, rec, it == names_.end() ? kNone : it->second, words_);
}

}  // namespace bridge::wwiv
