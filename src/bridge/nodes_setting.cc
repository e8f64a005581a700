/*
 * Reads a KIND:WHERE setting, builds the node store it names and settles how many nodes the table
 * lists. The kKinds table ties a kind to its name, words file and built-in words, and parsing,
 * word loading and the list of words files all draw on it. MakeNodeStore takes its words from
 * there too, but picks the store class in its own switch.
 */
#include "bridge/nodes_setting.h"

#include <algorithm>
#include <filesystem>

#include "bridge/enigma_store.h"
#include "bridge/mystic_store.h"
#include "bridge/synchronet_store.h"
#include "bridge/wwiv_store.h"

namespace bridge {
namespace {

struct KindInfo {
  const char* name;
  NodesSetting::Kind kind;
  const char* words_file;
  std::span<const WordDefault> (*defaults)();
};

const KindInfo kKinds[] = {
    {"synchronet", NodesSetting::Kind::kSynchronet, synchronet::kWordsFile, synchronet::DefaultWords},
    {"mystic", NodesSetting::Kind::kMystic, mystic::kWordsFile, mystic::DefaultWords},
    {"wwiv", NodesSetting::Kind::kWwiv, wwiv::kWordsFile, wwiv::DefaultWords},
    {"enigma", NodesSetting::Kind::kEnigma, enigma::kWordsFile, enigma::DefaultWords},
};

// Each Kind must have a row in kKinds, because the search result is dereferenced with no test for
// the end.
const KindInfo& InfoOf(NodesSetting::Kind kind) {
  return *std::find_if(std::begin(kKinds), std::end(kKinds), [&](const KindInfo& k) { return k.kind == kind; });
}

}  // namespace

std::optional<NodesSetting> ParseNodesSetting(std::string_view value, const std::string& base, std::string& error) {
  // Only the first colon splits: "wwiv:a:b" gives the kind "wwiv" and the place "a:b". With no
  // colon the whole value becomes the name, so a bare "mystic" finds its row and is turned down by
  // the npos test instead.
  const std::size_t colon = value.find(':');
  const std::string_view name = value.substr(0, colon);
  const KindInfo* info = nullptr;
  for (const KindInfo& k : kKinds)
    if (name == k.name) info = &k;
  if (colon == std::string_view::npos || !info) {
    error = std::string("'").append(value).append(
        "' is not synchronet:DIR, mystic:DATADIR, wwiv:DIR or enigma:URL (the BBS's web address)");
    return std::nullopt;
  }
  std::string where(value.substr(colon + 1));
  if (where.empty()) {
    error = std::string(info->name) + ": needs " + (info->kind == NodesSetting::Kind::kEnigma ? "the BBS's web address" : "a folder");
    return std::nullopt;
  }
  if (info->kind == NodesSetting::Kind::kEnigma) {
    // The URL built here only tests the address; the setting keeps it as written.
    if (enigma::NodeListUrl(where).empty()) {
      error = "enigma: '" + where + "' is not an http:// or https:// address";
      return std::nullopt;
    }
  } else {
    // With base "/door/x", "../data" becomes "/door/data". An absolute path ignores base but is
    // normalised as well.
    std::filesystem::path p(where);
    where = (p.is_absolute() ? p : std::filesystem::path(base) / p).lexically_normal().string();
  }
  return NodesSetting{info->kind, where};
}

std::unique_ptr<NodeStore> MakeNodeStore(const NodesSetting& s) {
  Words words(InfoOf(s.kind).defaults());
  switch (s.kind) {
    case NodesSetting::Kind::kSynchronet: return std::make_unique<synchronet::Store>(s.where, std::move(words));
    case NodesSetting::Kind::kMystic: return std::make_unique<mystic::Store>(s.where, std::move(words));
    case NodesSetting::Kind::kWwiv: return std::make_unique<wwiv::Store>(s.where, std::move(words));
    case NodesSetting::Kind::kEnigma: return std::make_unique<enigma::Store>(s.where, std::move(words));
  }
  return nullptr;
}

Words LoadStoreWords(NodesSetting::Kind kind) {
  const KindInfo& info = InfoOf(kind);
  Words words(info.defaults());
  LoadWords(info.words_file, words);
  return words;
}

std::vector<std::pair<std::string, std::string>> BuiltInWordsFiles() {
  std::vector<std::pair<std::string, std::string>> files;
  for (const KindInfo& k : kKinds) files.emplace_back(k.words_file, WordsFileText(k.defaults()));
  return files;
}

int TableNodeCount(const NodesSetting& s, NodeStore& store, std::optional<int> settings_count, int own_node) {
  const bool counts_its_own = s.kind == NodesSetting::Kind::kSynchronet || s.kind == NodesSetting::Kind::kWwiv;
  int count = counts_its_own ? store.NodeCount() : 0;
  // A Synchronet count of 4 wins over a settings count of 10, but a count of 0 gives way to the
  // 10. For Mystic the 10 is taken without asking the store. If own_node is 12, the result is 12
  // in each case.
  if (count == 0) count = settings_count ? *settings_count : store.NodeCount();
  return std::clamp(std::max(count, own_node), 1, kMaxNodes);
}

}  // namespace bridge
