#pragma once
// The Crt text window: a rectangle of the screen with the BIOS cursor as its
// cursor.  It draws straight into video memory, so it shares one screen with
// everything else that writes there.  Positions are window-relative, 1-based.

#include <cstdint>
#include <string_view>

#include "pc/video.h"

namespace pc {

class Crt {
 public:
  // The window over the whole screen of `video`, which it draws into.
  void Reset(Video& video);

  // Sets the window (absolute 1-based corners) and puts the cursor on its
  // top-left cell; corners outside the screen or crossed are ignored.
  void Window(int x1, int y1, int x2, int y2);
  void ClrScr();
  void ClrEol();
  // Window-relative; a position outside the window is ignored.
  void GotoXY(int x, int y);
  int WhereX() const;
  int WhereY() const;
  void Write(std::uint8_t c);
  void Write(std::string_view s);
  void WriteLn(std::string_view s = {});

  std::uint8_t text_attr = 0x07;
  // Window corners, absolute and 1-based.
  int x1() const { return x1_; }
  int y1() const { return y1_; }
  int x2() const { return x2_; }
  int y2() const { return y2_; }
  int width() const { return x2_ - x1_ + 1; }
  int height() const { return y2_ - y1_ + 1; }

 private:
  void LineFeed();
  void ScrollUp();
  Video* v_ = nullptr;
  int x1_ = 1, y1_ = 1, x2_ = 80, y2_ = 25;
};

}  // namespace pc
