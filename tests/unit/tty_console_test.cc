// The terminal console over a pseudo-terminal of its own: what it writes
// when the screen changes (and when it does not), the keys it feeds to the
// BIOS keyboard, and the terminal modes it gives back.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "host/tty_console.h"
#include "pc/machine.h"
#include "support/fresh_machine.h"

namespace {

class TtyConsoleOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TERM", "xterm-256color", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave_, 0);
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ::ioctl(slave_, TIOCSWINSZ, &ws);
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    ASSERT_EQ(::tcgetattr(slave_, &before_), 0);
    m_ = &testing_support::FreshMachine();
  }
  void TearDown() override {
    console_.GiveBack();
    pc::PowerOff();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }

  void Open() { ASSERT_EQ(console_.Open(slave_, slave_), ""); }
  // The console is told the time: a pump now, and one far enough from the
  // last frame for the rate limit to let it draw.
  void Pump() { console_.PumpAt(*m_, now_ns_); }
  void PumpAfterAFrame() {
    now_ns_ += host::TtyConsole::kFrameNs;
    Pump();
  }
  // What the console wrote to the terminal since the last call.
  std::string Output() {
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    pollfd p{slave_, POLLIN, 0};
    ::poll(&p, 1, 1000);
  }

  int master_ = -1, slave_ = -1;
  termios before_{};
  pc::Machine* m_ = nullptr;
  std::uint64_t now_ns_ = 1000000000000ULL;
  host::TtyConsole console_;
};

TEST_F(TtyConsoleOnPty, AFrameOnlyWhenSomethingChanged) {
  Open();
  PumpAfterAFrame();
  EXPECT_EQ(console_.frames(), 1u);
  EXPECT_FALSE(Output().empty());
  for (int i = 0; i < 3; ++i) PumpAfterAFrame();
  EXPECT_EQ(console_.frames(), 1u);
  EXPECT_EQ(Output(), "");

  m_->video.SetCell(5, 10, 'X', 0x1E);
  PumpAfterAFrame();
  EXPECT_EQ(console_.frames(), 2u);
  std::string out = Output();
  EXPECT_NE(out.find('X'), std::string::npos);
  // One cell: a move, its colours and the character, not a repaint.
  EXPECT_LT(out.size(), 64u) << out;
  EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
}

TEST_F(TtyConsoleOnPty, CodePage437GoesOutAsUtf8) {
  Open();
  m_->video.SetCell(1, 1, 0xC4, 0x07);
  m_->video.SetCell(1, 2, 0xFE, 0x07);
  PumpAfterAFrame();
  std::string out = Output();
  EXPECT_NE(out.find("\xe2\x94\x80\xe2\x96\xa0"), std::string::npos);  // ─■
}

TEST_F(TtyConsoleOnPty, KeysReachTheBiosKeyboard) {
  Open();
  Type("\x1b[Aq\x1b[21;5~");
  Pump();
  EXPECT_EQ(m_->keyboard.Take(), 0);
  EXPECT_EQ(m_->keyboard.Take(), 72);
  EXPECT_EQ(m_->keyboard.Take(), 'q');
  EXPECT_EQ(m_->keyboard.Take(), 0);
  EXPECT_EQ(m_->keyboard.Take(), 103);
  EXPECT_FALSE(m_->keyboard.Waiting());
}

TEST_F(TtyConsoleOnPty, ALoneEscArrivesAfterTheTimeOut) {
  Open();
  Type("\x1b");
  Pump();
  EXPECT_FALSE(m_->keyboard.Waiting());
  now_ns_ += (host::KeyDecoder::kEscTimeoutMs + 1) * 1000000;
  Pump();
  ASSERT_TRUE(m_->keyboard.Waiting());
  EXPECT_EQ(m_->keyboard.Take(), 27);
}

TEST_F(TtyConsoleOnPty, AFullKeyboardBeepsAndDropsTheKey) {
  Open();
  PumpAfterAFrame();
  Output();
  for (std::size_t i = 0; i < pc::Keyboard::kCapacity; ++i) m_->keyboard.Push({'a', 0});
  Type("z");
  Pump();
  EXPECT_EQ(m_->keyboard.size(), pc::Keyboard::kCapacity);
  EXPECT_NE(Output().find('\a'), std::string::npos);
}

TEST_F(TtyConsoleOnPty, BeepRingsTheBell) {
  Open();
  PumpAfterAFrame();
  Output();
  console_.Beep();
  EXPECT_NE(Output().find('\a'), std::string::npos);
}

TEST_F(TtyConsoleOnPty, EndGivesTheModesBackAndLeavesTheFinalScreen) {
  Open();
  termios during{};
  ASSERT_EQ(::tcgetattr(slave_, &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);  // raw while the screen is up
  const std::string text = "final words";
  for (std::size_t i = 0; i < text.size(); ++i)
    m_->video.SetCell(3, static_cast<int>(i) + 1, static_cast<std::uint8_t>(text[i]), 0x07);
  console_.ProgramEnded(*m_, 0);
  termios after{};
  ASSERT_EQ(::tcgetattr(slave_, &after), 0);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
  EXPECT_EQ(after.c_oflag, before_.c_oflag);
  std::string out;
  for (char c : Output())
    if (c != '\r') out += c;  // the terminal's own line ends are back
  // Two blank rows, then the text, after the terminal was given back.
  auto at = out.rfind("\n\nfinal words\n");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.substr(at + 2), "final words\n");
  Pump();  // the screen is gone: nothing more is drawn
  EXPECT_EQ(Output(), "");
}

}  // namespace
