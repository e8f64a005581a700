// The terminal key decoder: byte sequences from xterm-compatible terminals
// and tmux to the PC keyboard's (character, scan code) pairs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/key_decoder.h"
#include "pc/keyboard.h"

namespace {

using host::KeyDecoder;

// Runs byte strings through KeyDecoder and compares the keys that come out with expected
// (character, scan code) pairs. One table of cases serves two tests: the first feeds each string
// whole, the second a byte at a time, and both then let the time-out pass. The other tests pass
// chosen times to Feed and Tick to pin down when unfinished input is held, completed or given up.
// Time is just the number passed in, so nothing here sleeps or reads a clock.
struct K {
  int ch, scan;
  bool operator==(const K&) const = default;
};

// gtest finds this through K's namespace, so it has to stay beside K; a failed comparison then
// prints pairs such as (0,72) instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const K& k) { return os << "(" << k.ch << "," << k.scan << ")"; }

// Copies just ch and scan, so nothing else in pc::Key could affect a comparison.
std::vector<K> Keys(const std::vector<pc::Key>& keys) {
  std::vector<K> out;
  for (auto k : keys) out.push_back({k.ch, k.scan});
  return out;
}

// Feeds all bytes at once, then lets the time-out pass.
std::vector<K> Decode(const std::string& bytes) {
  KeyDecoder d;
  std::vector<pc::Key> keys;
  d.Feed(bytes, 1000, keys);
  // This tick falls exactly on the deadline counted from the feed at 1000, the first moment at
  // which a held ESC is released.
  d.Tick(1000 + KeyDecoder::kEscTimeoutMs, keys);
  // Nothing may stay held once the time-out has passed. A failure here doesn't stop the function,
  // so the caller still compares the keys.
  EXPECT_FALSE(d.Pending());
  return Keys(keys);
}

struct Case {
  const char* name;
  std::string bytes;
  // Empty when the decoder must swallow the bytes without producing a key.
  std::vector<K> keys;
};

// In sequences with a modifier, the number after the semicolon is 1 plus shift 1, alt 2 and ctrl
// 4: in "1;6P", 6 - 1 = 5 is shift and ctrl, and the row expects ctrl-F1. Meta-bit rows add 80h to
// the letter, so F8h is 'x' (78h). A literal is split after \x1b where a hex digit follows,
// because "\x1ba" would be read as one oversized escape. NUL needs the counted string constructor,
// since a plain literal would end at it.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // Plain keys.
      {"letters", "aZ", {{'a', 0}, {'Z', 0}}},
      {"space", " ", {{32, 57}}},
      {"enter (CR)", "\r", {{13, 28}}},
      {"tab", "\t", {{9, 15}}},
      {"backspace as DEL", "\x7f", {{8, 14}}},
      {"backspace as ^H", "\x08", {{8, 14}}},
      {"ctrl-c is a key", "\x03", {{3, 0}}},
      {"NUL is dropped", std::string(1, '\0'), {}},
      // Cursor and editing keys, CSI and SS3 forms.
      {"up", "\x1b[A", {{0, 72}}},
      {"down", "\x1b[B", {{0, 80}}},
      {"right", "\x1b[C", {{0, 77}}},
      {"left", "\x1b[D", {{0, 75}}},
      {"up (application mode)", "\x1bOA", {{0, 72}}},
      {"home CSI H", "\x1b[H", {{0, 71}}},
      {"end CSI F", "\x1b[F", {{0, 79}}},
      {"home SS3 H", "\x1bOH", {{0, 71}}},
      {"end SS3 F", "\x1bOF", {{0, 79}}},
      {"home 1~ (tmux)", "\x1b[1~", {{0, 71}}},
      {"end 4~ (tmux)", "\x1b[4~", {{0, 79}}},
      {"home 7~ (rxvt)", "\x1b[7~", {{0, 71}}},
      {"end 8~ (rxvt)", "\x1b[8~", {{0, 79}}},
      {"insert", "\x1b[2~", {{0, 82}}},
      {"delete", "\x1b[3~", {{0, 83}}},
      {"pgup", "\x1b[5~", {{0, 73}}},
      {"pgdn", "\x1b[6~", {{0, 81}}},
      {"ctrl-left", "\x1b[1;5D", {{0, 115}}},
      {"ctrl-right", "\x1b[1;5C", {{0, 116}}},
      {"alt-up", "\x1b[1;3A", {{0, 152}}},
      {"shift-up is up", "\x1b[1;2A", {{0, 72}}},
      {"ctrl-pgup", "\x1b[5;5~", {{0, 132}}},
      {"shift-tab", "\x1b[Z", {{0, 15}}},
      // F1..F4: SS3 P..S, and CSI 1;m P..S with a modifier.
      {"F1", "\x1bOP", {{0, 59}}},
      {"F2", "\x1bOQ", {{0, 60}}},
      {"F3", "\x1bOR", {{0, 61}}},
      {"F4", "\x1bOS", {{0, 62}}},
      {"shift-F1", "\x1b[1;2P", {{0, 84}}},
      {"shift-F4", "\x1b[1;2S", {{0, 87}}},
      {"ctrl-F1", "\x1b[1;5P", {{0, 94}}},
      {"ctrl-F2", "\x1b[1;5Q", {{0, 95}}},
      {"alt-F3", "\x1b[1;3R", {{0, 106}}},
      {"ctrl-shift-F1 counts as ctrl", "\x1b[1;6P", {{0, 94}}},
      {"shift-F1, old xterm SS3 2 P", "\x1bO2P", {{0, 84}}},
      {"ctrl-F3, old xterm SS3 5 R", "\x1bO5R", {{0, 96}}},
      // F5..F10: CSI 15~ 17~ 18~ 19~ 20~ 21~, with ;m modifiers.
      {"F5", "\x1b[15~", {{0, 63}}},
      {"F6", "\x1b[17~", {{0, 64}}},
      {"F7", "\x1b[18~", {{0, 65}}},
      {"F8", "\x1b[19~", {{0, 66}}},
      {"F9", "\x1b[20~", {{0, 67}}},
      {"F10", "\x1b[21~", {{0, 68}}},
      {"shift-F5", "\x1b[15;2~", {{0, 88}}},
      {"shift-F10", "\x1b[21;2~", {{0, 93}}},
      {"ctrl-F5", "\x1b[15;5~", {{0, 98}}},
      {"ctrl-F10", "\x1b[21;5~", {{0, 103}}},
      {"alt-F10", "\x1b[21;3~", {{0, 113}}},
      {"F1 vt220 11~", "\x1b[11~", {{0, 59}}},
      {"F11", "\x1b[23~", {{0, 133}}},
      {"ctrl-F12", "\x1b[24;5~", {{0, 138}}},
      {"F1 linux console", "\x1b[[A", {{0, 59}}},
      {"F5 linux console", "\x1b[[E", {{0, 63}}},
      {"ctrl-F1 rxvt", "\x1b[11^", {{0, 94}}},
      {"shift-F2 rxvt", "\x1b[12$", {{0, 85}}},
      // Alt: ESC and the key, or the meta bit.
      {"alt-x", "\x1bx", {{0, 45}}},
      {"alt-X upper", "\x1bX", {{0, 45}}},
      {"alt-a", "\x1b" "a", {{0, 30}}},
      {"alt-q", "\x1bq", {{0, 16}}},
      {"alt-o after time-out", "\x1bO", {{0, 24}}},
      {"alt-1", "\x1b" "1", {{0, 120}}},
      {"alt-=", "\x1b=", {{0, 131}}},
      {"meta bit alt-x", "\xf8", {{0, 45}}},
      {"meta bit alt-a (not UTF-8: next byte no continuation)", "\xe1z", {{0, 30}, {'z', 0}}},
      {"lone UTF-8 lead after time-out is meta", "\xe3", {{0, 46}}},
      // Escape itself.
      {"lone ESC after time-out", "\x1b", {{27, 1}}},
      {"ESC ESC", "\x1b\x1b", {{27, 1}, {27, 1}}},
      {"ESC then enter", "\x1b\r", {{27, 1}, {13, 28}}},
      {"ESC [ cut short", "\x1b[", {{27, 1}, {'[', 0}}},
      {"ESC then up", "\x1b\x1b[A", {{27, 1}, {0, 72}}},
      // UTF-8 to code page 437.
      {"e acute", "\xc3\xa9", {{0x82, 0}}},
      {"pound sign", "\xc2\xa3", {{0x9C, 0}}},
      {"box horizontal", "\xe2\x94\x80", {{0xC4, 0}}},
      {"black square", "\xe2\x96\xa0", {{0xFE, 0}}},
      {"no CP437 glyph", "\xe2\x82\xac", {{'?', 0}}},
      {"four-byte emoji", "\xf0\x9f\x98\x80", {{'?', 0}}},
      {"overlong is not UTF-8", "\xc0\xaf", {}},
      // Unknown sequences are swallowed whole.
      {"focus in", "\x1b[I", {}},
      {"private mode report", "\x1b[?1;2c", {}},
      {"unknown tilde", "\x1b[99~", {}},
      {"unknown then key", "\x1b[99~a", {{'a', 0}}},
      // Several keys in one read.
      {"mixed run", "ab\x1b[A\x1bOP\r", {{'a', 0}, {'b', 0}, {0, 72}, {0, 59}, {13, 28}}},
  };
  return cases;
}

TEST(TtyKeyDecoder, TableOfSequences) {
  for (const Case& c : Cases()) EXPECT_EQ(Decode(c.bytes), c.keys) << c.name;
}

// A sequence split across reads still decodes, as long as its parts come
// within the time-out of each other.
TEST(TtyKeyDecoder, SequencesSplitAcrossReads) {
  for (const Case& c : Cases()) {
    // A single byte can't be split, so the table test already covers it.
    if (c.bytes.size() < 2) continue;
    KeyDecoder d;
    std::vector<pc::Key> keys;
    std::uint64_t t = 5000;
    for (char b : c.bytes) {
      d.Feed(std::string(1, b), t, keys);
      // Each gap is a quarter of the time-out, so a long sequence outlasts it in total: the last
      // of the seven bytes of "\x1b[15;2~" comes about one and a half time-outs after ESC. The
      // case passes only if the wait restarts with each byte.
      t += KeyDecoder::kEscTimeoutMs / 4;
    }
    d.Tick(t + KeyDecoder::kEscTimeoutMs, keys);
    EXPECT_EQ(Keys(keys), c.keys) << c.name;
  }
}

TEST(TtyKeyDecoder, LoneEscWaitsForTheTimeOut) {
  KeyDecoder d;
  std::vector<pc::Key> keys;
  d.Feed("\x1b", 100, keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(d.Pending());
  // Deadline is an absolute time on the same scale as Feed's argument, not a remaining wait.
  EXPECT_EQ(d.Deadline(), 100 + KeyDecoder::kEscTimeoutMs);
  // One unit before the deadline nothing may come out; the deadline itself already counts as
  // expired.
  d.Tick(100 + KeyDecoder::kEscTimeoutMs - 1, keys);
  EXPECT_TRUE(keys.empty());
  d.Tick(100 + KeyDecoder::kEscTimeoutMs, keys);
  EXPECT_EQ(Keys(keys), (std::vector<K>{{27, 1}}));
  EXPECT_FALSE(d.Pending());
}

TEST(TtyKeyDecoder, LateBytesAfterEscAreNotASequence) {
  // ESC, then after the time-out "[A": the sysop typed Esc, '[', 'A'.
  KeyDecoder d;
  std::vector<pc::Key> keys;
  d.Feed("\x1b", 100, keys);
  // No Tick comes in between, so Feed itself must release the overdue ESC before it looks at the
  // new bytes. Otherwise the three bytes would join into cursor up, (0,72).
  d.Feed("[A", 100 + KeyDecoder::kEscTimeoutMs + 50, keys);
  EXPECT_EQ(Keys(keys), (std::vector<K>{{27, 1}, {'[', 0}, {'A', 0}}));
}

TEST(TtyKeyDecoder, EscFollowedInTimeIsAlt) {
  KeyDecoder d;
  std::vector<pc::Key> keys;
  d.Feed("\x1b", 100, keys);
  // Still before the deadline, so ESC and 'x' merge into the single key alt-x and no separate
  // Escape is reported.
  d.Feed("x", 100 + KeyDecoder::kEscTimeoutMs - 10, keys);
  EXPECT_EQ(Keys(keys), (std::vector<K>{{0, 45}}));
}

TEST(TtyKeyDecoder, CompleteKeysComeAtOnceWithoutWaiting) {
  KeyDecoder d;
  std::vector<pc::Key> keys;
  // Without any Tick, all three keys must come out of this one Feed: 21 with modifier 5 is
  // ctrl-F10, then 'q', then the two-byte e acute.
  d.Feed("\x1b[21;5~q\xc3\xa9", 7, keys);
  EXPECT_EQ(Keys(keys), (std::vector<K>{{0, 103}, {'q', 0}, {0x82, 0}}));
  EXPECT_FALSE(d.Pending());
}

TEST(TtyKeyDecoder, UnfinishedUtf8WaitsThenCompletes) {
  KeyDecoder d;
  std::vector<pc::Key> keys;
  // E2h could also be 'b' with the meta bit, so the decoder has to hold these two bytes until a
  // third one or the time-out settles it.
  d.Feed("\xe2\x94", 10, keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(d.Pending());
  d.Feed("\x82", 20, keys);
  EXPECT_EQ(Keys(keys), (std::vector<K>{{0xB3, 0}}));  // U+2502 light vertical
}

}  // namespace
