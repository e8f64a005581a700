// Each BBS's words file: read with the door's list-file rules over the
// built-in words, and the files shipped for the sysop hold exactly those.

#include <gtest/gtest.h>

#include <string>

#include "bridge/enigma_store.h"
#include "bridge/mystic_store.h"
#include "bridge/store_words.h"
#include "bridge/synchronet_store.h"
#include "bridge/wwiv_store.h"
#include "pc/machine.h"
#include "support/fresh_machine.h"
#include "support/program_end.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

// Each test starts on a fresh machine whose current directory is the temporary one, so a bare name
// given to LoadWords finds what the test wrote under dir.
class WordsTest : public testing::Test {
 protected:
  void SetUp() override {
    pc::MachineConfig config;
    config.cwd = dir.path();
    testing_support::FreshMachine(config);
  }
  TempDir dir;
};

// The numbers leave gaps on purpose: 2 has no word, which a later test reads.
constexpr bridge::WordDefault kBuiltIn[] = {{0, "Main menu"}, {1, "Reading msgs"}, {100, "Awaiting call"}};

TEST_F(WordsTest, TheFileOverTheBuiltInWords) {
  struct Case {
    const char* name;
    std::string file;
    std::map<int, std::string> want;
  };
  // Each want is the whole map, so a stray entry fails as surely as a wrong word. The Ctrl-Z
  // literal is split in two because "\x1A0" would be read as one longer hex escape.
  const std::vector<Case> cases = {
      {"a word replaced, the rest built in", "1   At the boards\r\n",
       {{0, "Main menu"}, {1, "At the boards"}, {100, "Awaiting call"}}},
      {"the first line of a number counts", "0 First\r\n0 Second\r\n",
       {{0, "First"}, {1, "Reading msgs"}, {100, "Awaiting call"}}},
      {"a word made empty", "100\r\n", {{0, "Main menu"}, {1, "Reading msgs"}, {100, ""}}},
      {"a number of the BBS's own added", "65535 Idle\n",
       {{0, "Main menu"}, {1, "Reading msgs"}, {100, "Awaiting call"}, {65535, "Idle"}}},
      {"blank lines at the end are no word 0", "1 X\r\n\r\n\r\n",
       {{0, "Main menu"}, {1, "X"}, {100, "Awaiting call"}}},
      {"Ctrl-Z ends it", "1 X\r\n\x1A" "0 Y\r\n", {{0, "Main menu"}, {1, "X"}, {100, "Awaiting call"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "words.act", c.file);
    // Built anew for each case, since LoadWords changes the words it is given.
    bridge::Words w(kBuiltIn);
    EXPECT_TRUE(bridge::LoadWords("WORDS.ACT", w)) << "found without regard to case";
    EXPECT_EQ(w.all(), c.want);
  }
}

TEST_F(WordsTest, NoFileKeepsTheBuiltInWords) {
  bridge::Words w(kBuiltIn);
  EXPECT_FALSE(bridge::LoadWords("synchronet.act", w));
  EXPECT_EQ(w[1], "Reading msgs");
  // A number without a word reads as empty, just like a word made empty; only all() tells the two
  // apart.
  EXPECT_EQ(w[2], "");
}

TEST_F(WordsTest, AMalformedNumberIsAFatalError) {
  // The first line is well formed, so the exit comes from the "x1" on the second.
  WriteFile(dir / "words.act", "0 Main\r\nx1 Bad\r\n");
  bridge::Words w(kBuiltIn);
  EXPECT_EQ(testing_support::ExitCodeOf([&] { bridge::LoadWords("words.act", w); }), 106);
}

TEST_F(WordsTest, TheShippedFilesHoldTheBuiltInWords) {
  struct Shipped {
    const char* file;
    std::span<const bridge::WordDefault> defaults;
  };
  const Shipped shipped[] = {
      {bridge::synchronet::kWordsFile, bridge::synchronet::DefaultWords()},
      {bridge::mystic::kWordsFile, bridge::mystic::DefaultWords()},
      {bridge::wwiv::kWordsFile, bridge::wwiv::DefaultWords()},
      {bridge::enigma::kWordsFile, bridge::enigma::DefaultWords()},
  };
  for (const Shipped& s : shipped) {
    SCOPED_TRACE(s.file);
    // Copied under its own name into the current directory, where LoadWords looks for it.
    WriteFile(dir / s.file, testing_support::ReadFile(std::string(PELORIND_SOURCE_DIR "/share/words/") + s.file));
    // Starts without built-in words, which would otherwise hide a word the shipped file lacks.
    bridge::Words from_file;
    ASSERT_TRUE(bridge::LoadWords(s.file, from_file));
    EXPECT_EQ(from_file.all(), bridge::Words(s.defaults).all());
    // Compares the raw text too, catching differences in layout that loading drops. A changed
    // built-in word therefore needs its shipped file changed with it.
    EXPECT_EQ(testing_support::ReadFile(dir / s.file), bridge::WordsFileText(s.defaults));
  }
}

}  // namespace
