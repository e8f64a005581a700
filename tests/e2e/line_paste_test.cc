// A caller pastes a long line into the sysop's chat: 3,000 characters, three
// times what the driver's input buffer holds, from Debian's telnet client
// and from picocom on a socat pseudo-terminal pair at 38400 bit/s, both in
// tmux.  The chat echoes every character; the capture file, which holds what
// the caller was sent, must hold the whole paste.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>

#include "e2e/caller.h"
#include "e2e/harness.h"
#include "e2e/remote_bbs.h"
#include "records/door_record.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tmux_pane.h"

namespace {

using testing_support::Now;

bool Have(const std::string& program) {
  return testing_support::RunProgram({"sh", "-c", "command -v " + program}).status == 0;
}

// Ends in a run found nowhere else in it, which the caller's screen shows
// once the echo is complete.
std::string Paste() {
  std::string p;
  for (int i = 0; i < 2990; ++i) p += static_cast<char>('a' + i % 26);
  return p + std::string(10, 'z');
}

// The letters the caller was sent between the chat's greeting and its end,
// its colour sequences left out.
std::string EchoedLetters(const std::string& capture) {
  const std::string greeting = "How can I help you?\r\n";
  std::size_t at = capture.find(greeting);
  if (at == std::string::npos) return "";
  const std::size_t end = std::min(capture.size(), capture.find("Ending Chat.", at));
  std::string out;
  for (std::size_t i = at + greeting.size(); i < end; ++i) {
    if (capture[i] == '\x1b') {
      while (i < capture.size() && !(capture[i] >= '@' && capture[i] <= '~' && capture[i] != '[')) ++i;
      continue;
    }
    if (capture[i] >= 'a' && capture[i] <= 'z') out += capture[i];
  }
  return out;
}

class PasteTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::HaveTmux()) GTEST_SKIP() << "tmux is needed (scripts/deps.sh)";
    bbs.EditDoor([](records::DoorRecord& d) { d.SetFlag(records::DoorRecord::kCaptureOn, true); });
  }
  std::string Capture() const {
    const std::string path = bbs.root() + "/BBS/CAPTURE/VHCAP1.CAP";
    return testing_support::Exists(path) ? testing_support::ReadFile(path) : "";
  }
  // The sysop opens the chat, the caller pastes, the sysop waits for the
  // echo and ends the session.
  void PasteIntoTheChat(e2e::Door& door, testing_support::Pane& pane) {
    ASSERT_TRUE(door.Key("F1"));
    ASSERT_TRUE(pane.WaitForText("How can I help you?", 10)) << bbs.Log();
    pane.Tmux({"set-buffer", Paste()});
    pane.Tmux({"paste-buffer", "-t", "t"});
    // At 3,840 characters a second the echo takes about a second.
    EXPECT_TRUE(pane.WaitForText(std::string(10, 'z'), 20)) << testing::PrintToString(pane.Screen());
    ASSERT_TRUE(door.Key("Esc"));
    ASSERT_TRUE(door.Key("Alt-X"));
    EXPECT_EQ(door.WaitEnd(), 0) << bbs.Log();
    EXPECT_EQ(EchoedLetters(Capture()), Paste());
  }
  e2e::RemoteBbs bbs{20000};
};

TEST_F(PasteTest, FromTheTelnetClient) {
  if (!Have("telnet")) GTEST_SKIP() << "telnet is needed (scripts/deps.sh)";
  e2e::Door door(bbs.Options("listen 127.0.0.1:0 telnet"));
  auto port = e2e::ListeningPort(bbs.LogPath());
  ASSERT_TRUE(port) << bbs.Log();
  testing_support::Pane pane(80, 25, "tmux-256color");
  ASSERT_TRUE(pane.started());
  pane.Line("telnet 127.0.0.1 " + std::to_string(*port));
  ASSERT_TRUE(pane.WaitForText("velkamor/tind")) << bbs.Log();
  PasteIntoTheChat(door, pane);
}

TEST_F(PasteTest, FromPicocomOnAPseudoTerminalPairAt38400) {
  if (!Have("socat") || !Have("picocom")) GTEST_SKIP() << "socat and picocom are needed (scripts/deps.sh)";
  testing_support::TempDir dir;
  const std::string door_end = dir / "ttyDOOR", caller_end = dir / "ttyCALLER";
  pid_t cable = ::fork();
  ASSERT_GE(cable, 0);
  if (cable == 0) {
    const std::string a = "PTY,link=" + door_end + ",raw,echo=0", b = "PTY,link=" + caller_end + ",raw,echo=0";
    ::execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 500 && !(testing_support::Exists(door_end) && testing_support::Exists(caller_end)); ++i)
    ::usleep(10000);
  {
    testing_support::Pane pane(80, 25, "tmux-256color");
    ASSERT_TRUE(pane.started());
    pane.Line("picocom -q -b 38400 " + caller_end);
    ASSERT_TRUE(pane.WaitFor([&](const std::vector<std::string>&) {
      return pane.Format("#{pane_current_command}") == "picocom";
    }, 10));
    e2e::Door door(bbs.Options("tty " + door_end));
    ASSERT_TRUE(pane.WaitForText("velkamor/tind", 20)) << bbs.Log();
    PasteIntoTheChat(door, pane);
    pane.Key("C-a");
    pane.Key("C-x");
  }
  ::kill(cable, SIGTERM);
  ::waitpid(cable, nullptr, 0);
}

}  // namespace
