// Screen updates between the control socket and a viewer: what an update
// holds, and what the viewer makes of lines it cannot take.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/frame_stream.h"

namespace {

using host::FrameReader;
using host::FrameUpdate;
using host::ScreenFrame;

// A cell is two bytes, the character and then its attribute, and a row is 80 cells, so 25 rows
// make 4000 bytes.
ScreenFrame Blank(int rows, bool mono = false) {
  ScreenFrame f;
  f.rows = rows;
  f.mono = mono;
  for (int i = 0; i < rows * 80; ++i) f.cells.insert(f.cells.end(), {' ', 0x07});
  f.cursor_visible = true;
  return f;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> v;
  std::size_t from = 0;
  // Text after the last newline is dropped, so an update without its final newline would lose its
  // closing dot here and Apply would fail.
  for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    v.push_back(text.substr(from, nl - from));
  return v;
}

void Apply(const std::string& text, ScreenFrame& frame) {
  FrameReader reader;
  auto lines = Lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i)
    ASSERT_EQ(reader.Line(lines[i], frame), i + 1 == lines.size() ? FrameReader::Result::kDone
                                                                  : FrameReader::Result::kMore)
        << lines[i];
}

TEST(FrameStreamTest, AnUpdateCarriesTheChangedRunOfEachRow) {
  ScreenFrame was = Blank(25), now = Blank(25);
  now.cells[2 * (3 * 80 + 9)] = 'A';
  now.cells[2 * (3 * 80 + 12) + 1] = 0x1E;
  now.cursor_col = 4;
  // Counted from 0, the changes lie in row 3, columns 9 to 12; on the wire that is row 4 from
  // column 10. The run goes from the first change to the last, so the two unchanged cells between
  // travel too: 4107 2007 2007 201E. Cursor column 4 becomes 5.
  EXPECT_EQ(FrameUpdate(was, now), "frame 25 3\ncells 4 10 410720072007201E\ncursor 5 1 1\n.\n");
  EXPECT_EQ(FrameUpdate(now, now), "") << "nothing changed, nothing sent";
  ScreenFrame seen = was;
  Apply(FrameUpdate(was, now), seen);
  EXPECT_EQ(seen, now);
}

TEST(FrameStreamTest, AViewerThatKnowsNothingOrAnotherShapeGetsEveryRow) {
  ScreenFrame now = Blank(43, true);
  now.cells[2 * (42 * 80 + 79)] = 0xFE;
  // No frame at all, fewer rows, and the same rows with another mono flag: each is another shape,
  // so a mere difference would not do.
  for (const ScreenFrame& was : {ScreenFrame{}, Blank(25), Blank(43, false)}) {
    std::string update = FrameUpdate(was, now);
    EXPECT_EQ(update.rfind("frame 43 7\n", 0), 0u);
    // The 43 rows, and the header, the cursor and the closing dot.
    EXPECT_EQ(Lines(update).size(), 43u + 3);
    ScreenFrame seen = was;
    Apply(update, seen);
    EXPECT_EQ(seen, now);
  }
}

TEST(FrameStreamTest, LinesThatAreNoUpdateAreRefusedAndTheFrameStaysWhole) {
  const char* outside[] = {"", "frame", "frame 25", "frame 0 3", "frame 61 3", "frame 25 4", "frame 25 3 x",
                           "frame -1 3", "cells 1 1 4107", "ok"};
  for (const char* line : outside) {
    ScreenFrame f = Blank(25);
    FrameReader reader;
    EXPECT_EQ(reader.Line(line, f), FrameReader::Result::kBad) << line;
    EXPECT_EQ(f, Blank(25)) << line;
  }
  // These follow a good header, so they are measured against its 25 rows: row 26 is outside, and
  // two cells from column 80 would run past the row's end.
  const char* inside[] = {"cells 0 1 4107",  "cells 26 1 4107", "cells 1 0 4107", "cells 1 80 41074107",
                          "cells 1 1 410",   "cells 1 1 41G7",  "cells 1 1",      "cursor 1 1 2",
                          "cursor 1 1",      "frame 25 3",      "end 0",          "cells 1 1 4107 4107"};
  for (const char* line : inside) {
    ScreenFrame f = Blank(25);
    FrameReader reader;
    ASSERT_EQ(reader.Line("frame 25 3", f), FrameReader::Result::kMore);
    EXPECT_EQ(reader.Line(line, f), FrameReader::Result::kBad) << line;
    EXPECT_FALSE(reader.inside());
    // 25 rows of 160 bytes: a refused line must not have resized the cells.
    EXPECT_EQ(f.cells.size(), 25u * 160) << line;
  }
}

}  // namespace
