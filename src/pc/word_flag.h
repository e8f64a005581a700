#pragma once
// A flag kept as one bit of a word that its owner reads whole, at every port
// access.  Every store into the word is a read-modify-write of the whole
// word: a byte stored into it and the whole word read back straight after
// is a load the processor cannot forward from its store buffer, and it
// waits for the store to reach the cache (the port access's test then costs
// several times its instructions).

#include <cstdint>

namespace pc {

template <class Word>
class WordFlag {
 public:
  // A flag nobody reads.
  WordFlag() = default;
  WordFlag(Word* word, Word bit) : word_(word), bit_(bit) {}
  void Raise() const { *word_ |= bit_; }
  bool raised() const { return (*word_ & bit_) != 0; }

 private:
  static inline Word nowhere_ = 0;
  Word* word_ = &nowhere_;
  Word bit_ = 0;
};

}  // namespace pc
