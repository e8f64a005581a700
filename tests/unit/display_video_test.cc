// The direct video writer: adapter detection, stores into the right segment,
// retrace waits on a CGA only, and stores that stay inside the text page.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "display/output.h"
#include "display/video_writer.h"
#include "pc/machine.h"
#include "support/fresh_machine.h"

namespace {

using display::VideoWriter;

class VideoWriterTest : public ::testing::Test {
 protected:
  void PowerOn(pc::Adapter adapter, int rows = 25) {
    pc::MachineConfig config;
    config.adapter = adapter;
    config.rows = rows;
    testing_support::FreshMachine(config);
    display::InitVideo();
  }
  void SetUp() override { PowerOn(pc::Adapter::kVga); }

  static std::uint16_t WordAt(std::uint16_t seg, int row, int col) {
    return pc::M().video.PeekWord(seg, static_cast<std::uint32_t>(display::CellOffset(row, col)));
  }
  // Every byte of the 64 KiB window, to prove that nothing else changed.
  static std::vector<std::uint8_t> Snapshot() {
    std::vector<std::uint8_t> all(0x10000);
    for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = pc::M().video.Peek(0xB000, i);
    return all;
  }
};

struct AdapterCase {
  pc::Adapter adapter;
  std::uint8_t type;
  std::uint16_t segment;
  bool snow;
};

TEST_F(VideoWriterTest, DetectsEachAdapterAndPicksItsSegment) {
  const AdapterCase cases[] = {
      {pc::Adapter::kMono, display::kAdapterMono, 0xB000, false},
      {pc::Adapter::kCga, display::kAdapterCga, 0xB800, true},
      {pc::Adapter::kEga, display::kAdapterEga, 0xB800, false},
      {pc::Adapter::kMcga, display::kAdapterMcga, 0xB800, false},
      {pc::Adapter::kVga, display::kAdapterVga, 0xB800, false},
  };
  for (const AdapterCase& c : cases) {
    PowerOn(c.adapter);
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(display::DetectAdapter(), c.type);
    EXPECT_EQ(VideoWriter().VideoSegment, c.segment);
    EXPECT_EQ(VideoWriter().SnowCheck, c.snow);
  }
}

TEST_F(VideoWriterTest, FastWriteInModeSevenGoesToB000) {
  PowerOn(pc::Adapter::kMono);
  ASSERT_EQ(pc::M().video.mode(), 7);
  std::uint16_t colour_before = WordAt(0xB800, 5, 10);
  display::FastWrite("Hi", 5, 10, 0x70);
  EXPECT_EQ(WordAt(0xB000, 5, 10), 0x7000 | 'H');
  EXPECT_EQ(WordAt(0xB000, 5, 11), 0x7000 | 'i');
  EXPECT_EQ(WordAt(0xB800, 5, 10), colour_before);
  EXPECT_EQ(pc::M().video.CharAt(5, 10), 'H');
}

TEST_F(VideoWriterTest, FastWriteRunsOnIntoTheNextRowAndEmptyWritesNothing) {
  auto before = Snapshot();
  display::FastWrite("", 3, 3, 0x1F);
  EXPECT_EQ(Snapshot(), before);

  display::FastWrite("abcde", 7, 78, 0x1E);
  const char* expect = "abcde";
  const std::pair<int, int> cells[] = {{7, 78}, {7, 79}, {7, 80}, {8, 1}, {8, 2}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(WordAt(0xB800, cells[i].first, cells[i].second), 0x1E00 | expect[i]) << i;
  }
  EXPECT_EQ(WordAt(0xB800, 8, 3), 0x0720);
  EXPECT_EQ(pc::M().video.cursor_row(), 0);  // the cursor is neither read nor moved
  EXPECT_EQ(pc::M().video.cursor_col(), 0);
}

TEST_F(VideoWriterTest, TextOnlyAndFillAttributeKeepTheOtherByte) {
  display::FastWrite("xyz", 2, 1, 0x4E);
  display::WriteTextOnly("AB", 2, 2);
  EXPECT_EQ(WordAt(0xB800, 2, 1), 0x4E00 | 'x');
  EXPECT_EQ(WordAt(0xB800, 2, 2), 0x4E00 | 'A');
  EXPECT_EQ(WordAt(0xB800, 2, 3), 0x4E00 | 'B');
  display::FillAttribute(2, 2, 3, 0x17);
  EXPECT_EQ(WordAt(0xB800, 2, 3), 0x1700 | 'B');
  EXPECT_EQ(WordAt(0xB800, 2, 4), 0x1700 | ' ');
  EXPECT_EQ(WordAt(0xB800, 2, 5), 0x0720);
}

TEST_F(VideoWriterTest, CopiesRoundTripWholeCells) {
  display::FastWrite("copy", 4, 5, 0x2A);
  std::array<std::uint16_t, 4> saved{};
  display::CopyFromScreen(static_cast<std::uint16_t>(display::CellOffset(4, 5)), saved.data(), 4);
  EXPECT_EQ(saved[0], 0x2A00 | 'c');
  EXPECT_EQ(saved[3], 0x2A00 | 'y');
  display::CopyToScreen(saved.data(), static_cast<std::uint16_t>(display::CellOffset(20, 78)), 4);
  EXPECT_EQ(WordAt(0xB800, 20, 78), 0x2A00 | 'c');
  EXPECT_EQ(WordAt(0xB800, 21, 1), 0x2A00 | 'y');
}

TEST_F(VideoWriterTest, NoStatusPortReadsOffACga) {
  static int reads;
  for (pc::Adapter a : {pc::Adapter::kMono, pc::Adapter::kEga, pc::Adapter::kMcga, pc::Adapter::kVga}) {
    PowerOn(a);
    // Nothing answers at 3DAh on these adapters; count any read all the same.
    reads = 0;
    pc::M().io.Map(0x3DA, 1, [](std::uint16_t) -> std::uint8_t {
      ++reads;
      return 0x09;
    }, nullptr);
    display::FastWrite("text", 1, 1, 0x07);
    display::WriteTextOnly("text", 2, 1);
    display::FillAttribute(10, 3, 1, 0x1F);
    std::array<std::uint16_t, 3> buf{};
    display::CopyFromScreen(0, buf.data(), 3);
    display::CopyToScreen(buf.data(), 320, 3);
    EXPECT_EQ(reads, 0) << static_cast<int>(a);
  }
}

TEST_F(VideoWriterTest, CgaWaitsForRetraceBeforeEveryStore) {
  PowerOn(pc::Adapter::kCga);
  ASSERT_TRUE(VideoWriter().SnowCheck);
  // Replace the status port with one that records, per read, how many cells
  // were already stored, and answers "in retrace" only on every third read.
  static int reads;
  static std::vector<std::uint16_t> seen;
  reads = 0;
  seen.clear();
  pc::M().io.Unmap(0x3DA);
  pc::M().io.Map(0x3DA, 1, [](std::uint16_t) -> std::uint8_t {
    seen.push_back(pc::M().video.PeekWord(0xB800, 0));
    return ++reads % 3 == 0 ? 0x01 : 0x00;
  }, nullptr);
  display::FastWrite("ab", 1, 1, 0x07);
  // Two waits of three reads each; the first store follows the first wait.
  EXPECT_EQ(reads, 6);
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_NE(seen[2], 0x0700 | 'a');
  EXPECT_EQ(seen[3], 0x0700 | 'a');
}

TEST_F(VideoWriterTest, RetraceWaitFollowsTheStatusBits) {
  struct Case {
    std::vector<std::uint8_t> port;  // successive status reads
    int reads;                       // reads the wait takes
  };
  const Case cases[] = {
      {{0x08}, 1},                    // vertical retrace: go at once
      {{0x09}, 1},
      {{0x00, 0x00, 0x01}, 3},        // drawing: wait for the next horizontal retrace
      {{0x01, 0x01, 0x00, 0x01}, 4},  // a retrace under way is let pass first
      {{0x01, 0x09}, 2},              // vertical retrace beginning while waiting
      {{0x00, 0x09}, 2},
  };
  PowerOn(pc::Adapter::kCga);
  static const std::vector<std::uint8_t>* script;
  static std::size_t pos;
  pc::M().io.Unmap(0x3DA);
  pc::M().io.Map(0x3DA, 1, [](std::uint16_t) -> std::uint8_t {
    // Past the script: in vertical retrace, which ends any wait; a wait that
    // still goes on is a fault.
    if (pos > 100) throw std::runtime_error("the wait does not end");
    std::uint8_t v = pos < script->size() ? (*script)[pos] : 0x09;
    ++pos;
    return v;
  }, nullptr);
  for (const Case& c : cases) {
    script = &c.port;
    pos = 0;
    display::RetraceWait();
    EXPECT_EQ(pos, static_cast<std::size_t>(c.reads)) << "case starting " << int(c.port[0]);
  }
}

TEST_F(VideoWriterTest, TheEmulatedCgaPortEndsEveryWait) {
  PowerOn(pc::Adapter::kCga);
  display::FastWrite(std::string(300, '#'), 1, 1, 0x07);
  EXPECT_GE(pc::M().video.status_port_reads(), 300u);
  EXPECT_EQ(pc::M().video.CharAt(4, 60), '#');
}

// Decision: cells whose address falls outside the visible text page are
// skipped; the cells of the same text that land inside it are written.
TEST_F(VideoWriterTest, StoresOutsideTheTextPageAreSkipped) {
  auto before = Snapshot();
  display::FastWrite("zz", 0, 1, 0x1F);     // the row above the screen
  display::FastWrite("zz", 26, 1, 0x1F);    // below a 25-row screen
  display::FastWrite("zz", 255, 255, 0x1F);
  display::WriteTextOnly("zz", 26, 1);
  display::FillAttribute(500, 26, 1, 0x1F);
  std::array<std::uint16_t, 2> w{0x1F41, 0x1F42};
  display::CopyToScreen(w.data(), 4000, 2);
  display::CopyToScreen(w.data(), 0xFFFF, 2);
  EXPECT_EQ(Snapshot(), before);

  std::array<std::uint16_t, 2> out{0xAAAA, 0xAAAA};
  display::CopyFromScreen(3998, out.data(), 2);
  EXPECT_EQ(out[0], 0x0720);  // the last cell of the screen
  EXPECT_EQ(out[1], 0xAAAA);  // past it: not read

  // A text that starts above the screen shows the part that reaches row 1;
  // column 0 is the cell before column 1, the previous row's last.
  display::FastWrite(std::string(80, '-') + "top", 0, 1, 0x1F);
  EXPECT_EQ(WordAt(0xB800, 1, 1), 0x1F00 | 't');
  EXPECT_EQ(WordAt(0xB800, 1, 3), 0x1F00 | 'p');
  display::FastWrite("ab", 3, 0, 0x1F);
  EXPECT_EQ(WordAt(0xB800, 2, 80), 0x1F00 | 'a');
  EXPECT_EQ(WordAt(0xB800, 3, 1), 0x1F00 | 'b');
  // The last cell of the screen is written; the one after it is not.
  display::FastWrite("ZY", 25, 80, 0x1F);
  EXPECT_EQ(WordAt(0xB800, 25, 80), 0x1F00 | 'Z');
  EXPECT_EQ(pc::M().video.Peek(0xB800, 4000), before[0x8000 + 4000]);
}

TEST_F(VideoWriterTest, TallerScreensUseTheirWholePage) {
  PowerOn(pc::Adapter::kVga, 50);
  display::FastWrite("end", 50, 78, 0x1F);
  EXPECT_EQ(pc::M().video.CharAt(50, 80), 'd');
}

}  // namespace
