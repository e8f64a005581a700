// A BBS's record of who is online as the door finds it: any bytes, since
// any program on the BBS may have left them half written or broken.  The
// first byte picks the BBS (Synchronet, Mystic, WWIV, ENiGMA's JSON); the
// rest is the store.  Every node's row must come out as a custom activity
// the records can hold, and a handle that names a user must be that user's
// own name from the store, never a crash, a hang or another user's name.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "bridge/enigma_store.h"
#include "bridge/mystic_store.h"
#include "bridge/synchronet_store.h"
#include "bridge/wwiv_store.h"
#include "fuzz_support.h"

namespace {

using Bytes = std::span<const std::uint8_t>;

void CheckRecord(const records::NodeRecord& r) {
  fuzz::Check(r.Action() == 33, "a foreign node not shown as a custom activity");
  fuzz::Check(r.Hidden() <= 1, "a hidden flag other than 0 or 1");
}

// The piece of the store from `at`, at most n bytes (fewer at its end).
Bytes Piece(Bytes b, std::size_t at, std::size_t n) {
  if (at >= b.size()) return {};
  return b.subspan(at, std::min(n, b.size() - at));
}

void Synchronet(Bytes store, const bridge::Words& words) {
  namespace s = bridge::synchronet;
  Bytes node = Piece(store, 0, s::kNodeSize), name = Piece(store, s::kNodeSize, s::kNameSize);
  Bytes ext = Piece(store, s::kNodeSize + s::kNameSize, s::kExtSize);
  Bytes line = Piece(store, s::kNodeSize + s::kNameSize + s::kExtSize, s::kUserLineSize);
  records::NodeRecord r = s::ShowNode({node, ext, name, line}, words);
  CheckRecord(r);
  const std::string handle = r.Handle().str();
  const std::string_view alias(reinterpret_cast<const char*>(name.data()), std::min<std::size_t>(name.size(), 25));
  fuzz::Check(handle.empty() || handle == words[bridge::word::kUnknownUser] || alias.rfind(handle, 0) == 0,
              "a handle that is not the user's own alias");
}

void Mystic(Bytes store, const bridge::Words& words) {
  CheckRecord(bridge::mystic::ShowNode(Piece(store, 0, bridge::mystic::kRecordSize), words));
}

void Wwiv(Bytes store, const bridge::Words& words) {
  namespace w = bridge::wwiv;
  Bytes rec = Piece(store, 0, w::kInstanceSize);
  Bytes names = Piece(store, w::kInstanceSize, store.size());
  auto by_user = w::NamesByUser(names);
  auto it = by_user.find(w::UserToShow(rec));
  const std::string name = it == by_user.end() ? std::string() : it->second;
  const int n = rec.empty() ? 1 : rec[0] | (rec.size() > 1 ? rec[1] << 8 : 0);
  records::NodeRecord r = w::ShowNode(n, rec, name, words);
  CheckRecord(r);
  const std::string handle = r.Handle().str();
  fuzz::Check(handle.empty() || handle == words[bridge::word::kUnknownUser] || handle == name.substr(0, 30),
              "a handle that is not the user's own name");
}

void Enigma(Bytes store, const bridge::Words& words) {
  auto list = bridge::enigma::ParseNodeList(std::string_view(reinterpret_cast<const char*>(store.data()), store.size()));
  for (int n = 1; n <= 255; ++n) CheckRecord(bridge::enigma::ShowNode(list, n, words));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const bridge::Words synchronet(bridge::synchronet::DefaultWords()), mystic(bridge::mystic::DefaultWords()),
      wwiv(bridge::wwiv::DefaultWords()), enigma(bridge::enigma::DefaultWords());
  Bytes store(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: Synchronet(store, synchronet); break;
    case 1: Mystic(store, mystic); break;
    case 2: Wwiv(store, wwiv); break;
    case 3: Enigma(store, enigma); break;
  }
  return 0;
}
