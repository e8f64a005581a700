#pragma once
// Screen changes as the control socket pushes them to a watching viewer.
// One update is a block of lines:
//
//   frame ROWS MODE            the screen's rows (25, 43, 50) and video mode (3, or 7 for monochrome)
//   cells ROW COL HEX          a run of cells from ROW, COL (1-based): four hex digits a cell,
//                              character then attribute
//   cursor COL ROW VISIBLE     as the `cursor` request answers
//   .
//
// An update carries the runs that changed since the one before it; the first
// one, and one after the rows or the mode changed, carries every row.

#include <string>

#include "host/screen_text.h"

namespace host {

// The lines that bring a viewer that shows `from` to `to`; empty when there
// is nothing to change.  A `from` with no rows gets every row.
std::string FrameUpdate(const ScreenFrame& from, const ScreenFrame& to);

// Applies updates, one line at a time, to the viewer's frame.
class FrameReader {
 public:
  enum class Result { kMore, kDone, kBad };
  // A line of an update, its header included.  kDone: the update is whole
  // and applied; kBad: the line does not belong to an update (the frame then
  // keeps what had arrived).
  Result Line(const std::string& line, ScreenFrame& frame);
  bool inside() const { return inside_; }

 private:
  bool inside_ = false;
};

}  // namespace host
