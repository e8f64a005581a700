/*
 * Builds node records from a foreign BBS's files: node.dab for each node's state, node.exb for its
 * own activity text, name.dat for aliases and user.tab for locations. Refresh reads them and keeps
 * the bytes; Node then gathers one node's pieces and ShowNode turns them into a record, so Refresh
 * must come before Node. Pushed records, asked for at each use, take the place of the file's
 * record for the same node. User numbers start at 1 and file records at 0, so user u is looked up
 * as record u - 1.
 */
#include "bridge/synchronet_store.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "bridge/shown_node.h"
#include "bridge/store_files.h"

namespace bridge::synchronet {
namespace {

// Numbers 0 to 25 are values of a node's action byte, which ShowNode uses as the word number
// directly; the named ones start at 100, clear of them.
constexpr WordDefault kDefaults[] = {
    {0, "Main menu"},        {1, "Reading msgs"},      {2, "Reading mail"},    {3, "Sending mail"},
    {4, "Reading text"},     {5, "Sent mail"},         {6, "Posting msg"},     {7, "Auto-message"},
    {8, "External prog"},    {9, "Defaults"},          {10, "Transfer menu"},  {11, "Downloading"},
    {12, "Uploading"},       {13, "Bidir transfer"},   {14, "Listing files"},  {15, "Logging on"},
    {16, "Local chat"},      {17, "Multinode chat"},   {18, "Guru chat"},      {19, "Chat section"},
    {20, "Sysop activity"},  {21, "QWK transfer"},     {22, "Private chat"},   {23, "Paging"},
    {24, "Retrieving file"}, {25, "Custom"},
    {word::kWaiting, "Awaiting call"}, {word::kLoggingOn, "Logging on"}, {word::kNewUser, "New user"},
    {word::kOffline, "Offline"},       {word::kNetworking, "Networking"}, {word::kEventWaiting, "Event waiting"},
    {word::kEventRunning, "Event running"}, {word::kEventLimbo, "Event limbo"}, {word::kLoggingOut, "Logging out"},
    {word::kLocal, "Local"},   {word::kTelnet, "Telnet"}, {word::kRLogin, "RLogin"}, {word::kSsh, "SSH"},
    {word::kRaw, "Raw"},       {word::kSftp, "SFTP"},
    {word::kUnknown, "Unknown"}, {word::kNoData, "No node data"}, {word::kBeingWritten, "Being written"},
    {word::kUnknownUser, "Unknown user"},
};

constexpr int kLastAction = 25;
constexpr std::uint8_t kEtx = 0x03;

// Low byte first: bytes 2A 01 give 0x012A, which is 298. The caller must make sure that at + 1
// lies inside b.
std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::string_view Chars(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The alias of a name.dat record: up to its ETX padding.  A record that does
// not end in CR LF is not one (the file is not laid out as expected).
std::string NameOf(std::span<const std::uint8_t> rec) {
  if (rec.size() < kNameSize || rec[25] != '\r' || rec[26] != '\n') return {};
  return FieldText(Chars(rec.first(25)), static_cast<char>(kEtx));
}

// Field 9 of the user's user.tab line, when the line is that user's.
std::string LocationOf(std::span<const std::uint8_t> line, std::uint16_t user) {
  std::string_view l = Chars(line.first(std::min(line.size(), kUserLineSize)));
  std::size_t from = 0;
  for (int field = 0;; ++field) {
    std::size_t end = from;
    while (end < l.size() && l[end] != '\t' && l[end] != '\r' && l[end] != '\n') ++end;
    std::string_view text = l.substr(from, end - from);
    if (field == 0) {
      unsigned n = 0;
      // The whole field must be the number: for user 12, "12" passes, while "12x", "13" or an
      // empty field gives no location.
      auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (ec != std::errc() || p != text.data() + text.size() || n != user) return {};
    }
    if (field == kLocationField) return FieldText(text);
    if (end == l.size() || l[end] != '\t') return {};  // the line ends before it
    from = end + 1;
  }
}

// Zero and the five highest values are codes and leave baud as the caller set it. Any other value
// is a speed: 2400 sets baud to 2400 and gives the text "2400".
std::string Connection(const Words& words, std::uint16_t c, std::int32_t& baud) {
  switch (c) {
    case 0: return std::string(words[word::kLocal]);
    case 0xFFFF: return std::string(words[word::kTelnet]);
    case 0xFFFE: return std::string(words[word::kRLogin]);
    case 0xFFFD: return std::string(words[word::kSsh]);
    case 0xFFFC: return std::string(words[word::kRaw]);
    case 0xFFFB: return std::string(words[word::kSftp]);
    default: baud = c; return std::to_string(c);
  }
}

}  // namespace

std::span<const WordDefault> DefaultWords() { return kDefaults; }

// Returns 0 for no user. The statuses accepted here must match those for which ShowNode goes on to
// name a user, since Refresh fetches aliases and lines just for the users returned here.
std::uint16_t UserToShow(std::span<const std::uint8_t> node) {
  if (node.size() < kNodeSize) return 0;
  std::uint8_t status = node[node::kStatus];
  return status >= 1 && status <= 3 ? U16(node, node::kUseron) : 0;
}

bool ShowsExtText(std::span<const std::uint8_t> node) {
  return node.size() >= kNodeSize && node[node::kStatus] == 3 && (U16(node, node::kMisc) & misc::kExtText) != 0;
}

records::NodeRecord ShowNode(const NodeBytes& in, const Words& words) {
  if (in.node.size() < kNodeSize) return ToNodeRecord(Nobody(words, word::kNoData));
  const std::uint8_t status = in.node[node::kStatus];
  switch (status) {
    case 0:
    case 4:  // quiet: in use, but listed as waiting
      return ToNodeRecord(Nobody(words, word::kWaiting));
    case 5: case 6: case 7: case 8: case 9: case 10:
      // The word numbers are laid out to match: status 5 gives 100 + 5, kOffline, and status 10
      // gives 110, kLoggingOut.
      return ToNodeRecord(Nobody(words, word::kWaiting + status));
    case 1: case 2: case 3: break;
    default: return ToNodeRecord(Nobody(words, word::kUnknown));
  }
  ShownNode s;
  // Counts for status 3 alone: action 25 picks word 25, while 26 and above pick kUnknown.
  const std::uint8_t action = in.node[node::kAction];
  if (status == 1) s.activity = words[word::kLoggingOn];
  else if (status == 2) s.activity = words[word::kNewUser];
  else s.activity = words[action <= kLastAction ? action : word::kUnknown];
  if (ShowsExtText(in.node)) {
    std::string ext = FieldText(Chars(in.ext.first(std::min(in.ext.size(), kExtSize))));
    // Missing or blank text leaves the word chosen above in place.
    if (!ext.empty()) s.activity = ext;
  }
  const std::uint16_t user = U16(in.node, node::kUseron);
  // Until a caller has logged on there is no user to name.
  if (user != 0 || status == 3) {
    s.handle = user == 0 ? std::string() : NameOf(in.name);
    // Covers user 0 on a status 3 node, a name record that was not found and one that is badly
    // formed; the location then stays empty.
    if (s.handle.empty()) s.handle = words[word::kUnknownUser];
    else s.location = LocationOf(in.user_line, user);
  }
  s.hidden = (U16(in.node, node::kMisc) & misc::kAnonymous) != 0;
  s.connection = Connection(words, U16(in.node, node::kConnection), s.baud);
  return ToNodeRecord(s);
}

Store::Store(std::string dir, Words words) : NodeStore(std::move(words)), dir_(std::move(dir)) {}

// Opens node.dab itself, so the answer does not depend on an earlier Refresh. A partial record at
// the end is not counted.
int Store::NodeCount() {
  const int pushed = pushed_ ? std::min(pushed_->HighestPushed(), kMaxNodes) : 0;
  ReadOnlyFile dab(dir_ + "/ctrl/node.dab");
  if (!dab.is_open()) return pushed;
  return std::max(pushed, static_cast<int>(std::min<off_t>(dab.size() / static_cast<off_t>(kNodeSize), kMaxNodes)));
}

// k counts from 0 but pushed nodes from 1. The result is empty when neither source has a record to
// show.
std::span<const std::uint8_t> Store::Record(std::size_t k) const {
  if (pushed_) {
    std::span<const std::uint8_t> p = pushed_->Pushed(static_cast<int>(k + 1));
    if (!p.empty()) return p;
  }
  return nodes_.Record(k);
}

void Store::Refresh() {
  ext_.clear();
  names_.Clear();
  ReadOnlyFile dab(dir_ + "/ctrl/node.dab");
  // Writers lock a record while they change it; readers take no lock.
  if (dab.is_open()) nodes_.Look(dab, 0, kMaxNodes);
  else nodes_.Forget();
  if (!dab.is_open() && !pushed_) return;

  std::vector<std::uint32_t> users;
  ReadOnlyFile exb;
  // Pushed nodes may lie beyond the end of node.dab, so the loop runs to the higher of the two
  // counts.
  const std::size_t count =
      std::max(nodes_.count(), static_cast<std::size_t>(pushed_ ? std::min(pushed_->HighestPushed(), kMaxNodes) : 0));
  for (std::size_t k = 0; k < count; ++k) {
    std::span<const std::uint8_t> rec = Record(k);
    if (std::uint16_t u = UserToShow(rec)) users.push_back(u - 1u);
    if (ShowsExtText(rec)) {
      // Opened once a node needs it; if that fails, the node is shown with its action's word.
      if (!exb.is_open() && !exb.Open(dir_ + "/ctrl/node.exb")) continue;
      std::vector<std::uint8_t> text(kExtSize);
      text.resize(exb.ReadAt(static_cast<off_t>(k * kExtSize), text));
      ext_[k] = std::move(text);
    }
  }
  if (users.empty()) {
    lines_.Clear();
    held_lines_.clear();
    return;
  }
  if (ReadOnlyFile names(dir_ + "/data/user/name.dat"); names.is_open())
    names_ = ReadRecords(names, kNameSize, users, false);
  RecordSet lines;
  if (ReadOnlyFile tab(dir_ + "/data/user/user.tab"); tab.is_open()) lines = ReadRecords(tab, kUserLineSize, users, true);
  // A line a writer holds now shows as it last stood, for the users on a
  // node now.
  std::map<std::uint16_t, std::vector<std::uint8_t>> held;
  for (std::uint32_t i : users) {
    std::span<const std::uint8_t> line;
    if (lines.Find(i, line) != RecordSet::Found::kRefused) continue;
    const auto user = static_cast<std::uint16_t>(i + 1);
    if (lines_.Find(i, line) == RecordSet::Found::kWhole) held[user].assign(line.begin(), line.end());
    else if (auto it = held_lines_.find(user); it != held_lines_.end()) held[user] = std::move(it->second);
  }
  // Replaced only after the loop, which still searches the previous look's lines_ and held_lines_.
  lines_ = std::move(lines);
  held_lines_ = std::move(held);
}

records::NodeRecord Store::Node(int n) {
  const std::size_t k = static_cast<std::size_t>(n - 1);
  if (n < 1 || n > kMaxNodes) return ToNodeRecord(Nobody(words_, word::kNoData));
  NodeBytes in;
  in.node = Record(k);
  // Tested before the plain empty case, which would otherwise report the node as having no data.
  if (in.node.empty() && nodes_.BeingWritten(k)) return ToNodeRecord(Nobody(words_, word::kBeingWritten));
  if (in.node.empty()) return ToNodeRecord(Nobody(words_, word::kNoData));
  if (auto it = ext_.find(k); it != ext_.end()) in.ext = it->second;
  if (std::uint16_t u = UserToShow(in.node)) {
    // Find leaves the span alone unless the record was whole, so a missing name reaches ShowNode
    // empty and becomes the unknown-user word.
    names_.Find(u - 1u, in.name);
    if (lines_.Find(u - 1u, in.user_line) == RecordSet::Found::kRefused)
      if (auto it = held_lines_.find(u); it != held_lines_.end()) in.user_line = it->second;
  }
  return ShowNode(in, words_);
}

}  // namespace bridge::synchronet
