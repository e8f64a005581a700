/*
 * Turns the small per-node files of a Mystic data folder into node rows. Node looks at one file
 * through that node's SettledRecords, and ShowNode decodes the bytes by the chat offsets. A node
 * with no caller to show gets a Nobody row whose word says why. NodeCount goes by file names
 * alone.
 */
#include "bridge/mystic_store.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "bridge/shown_node.h"
#include "bridge/store_files.h"

namespace bridge::mystic {
namespace {

constexpr WordDefault kDefaults[] = {
    {word::kWaiting, "Awaiting call"}, {word::kLocal, "Local"},          {word::kTelnet, "Telnet"},
    {word::kUnknown, "Unknown"},       {word::kNoData, "No node data"},  {word::kBeingWritten, "Being written"},
};

// A Pascal string of at most n characters at `at`.
std::string PascalText(std::span<const std::uint8_t> rec, std::size_t at, std::size_t n) {
  // The length byte is capped at n, so a stored length of 200 in the 30-character name gives 30
  // characters and not the fields after it.
  std::size_t len = std::min<std::size_t>(rec[at], n);
  return std::string(reinterpret_cast<const char*>(rec.data() + at + 1), len);
}

}  // namespace

std::span<const WordDefault> DefaultWords() { return kDefaults; }

records::NodeRecord ShowNode(std::optional<std::span<const std::uint8_t>> record, const Words& words) {
  if (!record) return ToNodeRecord(Nobody(words, word::kWaiting));
  std::span<const std::uint8_t> rec = *record;
  // Has to precede every read by offset below, PascalText's included, since none of them checks
  // the record's size.
  if (rec.size() < kRecordSize) return ToNodeRecord(Nobody(words, word::kNoData));
  if (rec[chat::kActive] == 0) return ToNodeRecord(Nobody(words, word::kWaiting));
  ShownNode s;
  s.handle = PascalText(rec, chat::kName, 30);
  s.activity = PascalText(rec, chat::kAction, 40);
  s.location = PascalText(rec, chat::kLocation, 30);
  const std::string baud = PascalText(rec, chat::kBaud, 6);
  if (baud == "LOCAL") s.connection = words[word::kLocal];
  else if (baud == "TELNET") s.connection = words[word::kTelnet];
  else s.connection = baud;
  s.hidden = rec[chat::kInvisible] != 0;
  return ToNodeRecord(s);
}

Store::Store(std::string data_dir, Words words)
    : NodeStore(std::move(words)), dir_(std::move(data_dir)), records_(kMaxNodes, SettledRecords(kRecordSize, false)) {}

int Store::NodeCount() {
  int highest = 0;
  DIR* d = ::opendir(dir_.c_str());
  if (!d) return 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // Nine is "chat", one digit and ".dat". The size test comes first so that size() - 8 below
    // cannot wrap round.
    if (name.size() < 9 || name.substr(0, 4) != "chat" || name.substr(name.size() - 4) != ".dat") continue;
    std::string_view digits = name.substr(4, name.size() - 8);
    int n = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The number must use up all the text between: "chat12.dat" counts as 12, while "chat1x.dat"
    // and "chat0.dat" are passed over.
    if (ec == std::errc() && p == digits.data() + digits.size() && n >= 1 && n <= kMaxNodes)
      highest = std::max(highest, n);
  }
  ::closedir(d);
  return highest;
}

records::NodeRecord Store::Node(int n) {
  if (n < 1 || n > kMaxNodes) return ToNodeRecord(Nobody(words_, word::kNoData));
  SettledRecords& rec = records_[static_cast<std::size_t>(n - 1)];
  ReadOnlyFile f(dir_ + "/chat" + std::to_string(n) + ".dat");
  if (!f.is_open()) {
    // With the file gone, what earlier looks gathered is dropped, and the node shows as waiting.
    rec.Forget();
    return ShowNode(std::nullopt, words_);
  }
  // Written whole but without a lock.
  rec.Look(f, 0, 1);
  // Asked after Look and before Record, so a record caught in mid-write shows the word for that.
  if (rec.BeingWritten(0)) return ToNodeRecord(Nobody(words_, word::kBeingWritten));
  return ShowNode(rec.Record(0), words_);
}

}  // namespace bridge::mystic
