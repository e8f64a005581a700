/*
 * Answers a request for a node file with a record made from the store, loading the words once
 * before the first and refreshing the store when the node numbers stop rising or its last look is
 * too old.
 */
#include "bridge/store_folder.h"

#include "pc/ascii.h"

namespace bridge {

StoreFolder::StoreFolder(NodeStore& store, std::chrono::milliseconds within_pass)
    : store_(store), within_pass_(within_pass) {}

int StoreFolder::NodeOfName(std::string_view name) {
  constexpr std::string_view kPrefix = "NODE.";
  if (name.size() <= kPrefix.size() || name.size() > kPrefix.size() + 3) return 0;
  if (!pc::EqualIgnoringCase(name.substr(0, kPrefix.size()), kPrefix)) return 0;
  std::string_view digits = name.substr(kPrefix.size());
  if (digits[0] == '0') return 0;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n <= kMaxNodes ? n : 0;
}

bool StoreFolder::Make(std::string_view name, std::string& content) {
  const int n = NodeOfName(name);
  if (n == 0) return false;
  if (load_words_) {
    // Emptied before the call, so the loader runs once; a moved-from function is not certain to be
    // empty, hence the explicit nullptr.
    auto load = std::move(load_words_);
    load_words_ = nullptr;
    store_.SetWords(load());
  }
  const auto now = std::chrono::steady_clock::now();
  // NODE.1, NODE.2 and NODE.3 in a row are one pass; NODE.1 again, or the same node twice running,
  // begins another.
  const bool new_pass = last_node_ == 0 || n <= last_node_;
  if (new_pass || (within_pass_.count() > 0 && now - looked_ >= within_pass_)) {
    store_.Refresh();
    looked_ = std::chrono::steady_clock::now();
  }
  last_node_ = n;
  const records::NodeRecord r = store_.Node(n);
  content.assign(r.bytes.begin(), r.bytes.end());
  return true;
}

}  // namespace bridge
