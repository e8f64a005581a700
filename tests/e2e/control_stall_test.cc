// Clients of the control socket that misbehave cannot stall or kill the
// door: one that asks and never reads, one that sends a line without end.
// Each is cut off by the door itself; meanwhile and after, the door keeps
// its time and the next viewer is answered at once.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "e2e/harness.h"
#include "host/unix_socket.h"
#include "records/door_record.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"

namespace {

using testing_support::Now;
using testing_support::ReadFile;

int Dial(const std::string& path) {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (host::ConnectUnix(s, path) != 0) {
    ::close(s);
    return -1;
  }
  ::fcntl(s, F_SETFL, O_NONBLOCK);
  return s;
}

// What arrives on s until the door closes it, or "" after `seconds`.
std::string ReadToEnd(int s, double seconds) {
  std::string got;
  char buf[65536];
  double until = Now() + seconds;
  while (Now() < until) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN)) return got;
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  return "";
}

std::string Tail(const std::string& s) { return s.substr(s.size() > 120 ? s.size() - 120 : 0); }

class ControlStallTest : public testing::Test {
 protected:
  void SetUp() override {
    bbs::WriteDemo(root.path(), 8, 2000);
    handed = bbs::ReadImage<records::DoorRecord>(root / "BBS/NODES/VHDOOR.1");
    e2e::RunOptions o;
    o.args = {"1"};
    o.env = {{"DOORPC_DRIVE_C", root.path()}, {"SYSTEM", "C:\\BBS"}};
    o.cwd = root / "BBS/DOORS/PELORIND";
    o.wait = false;
    o.connect = false;
    started = Now();
    door = std::make_unique<e2e::Door>(o);
    double until = Now() + 10;
    while (!door->SocketExists() && Now() < until) ::usleep(5000);
    ASSERT_TRUE(door->SocketExists()) << door->Stderr();
  }

  // The next viewer: attached and answered at once, then Alt-X ends the
  // door as promptly, with its time kept.
  void NextViewerIsAnsweredAndEndsTheDoor() {
    double asked = Now();
    ASSERT_TRUE(door->Connect(2));
    EXPECT_EQ(door->Cursor().size(), 6u) << "a cursor reply";
    EXPECT_LT(Now() - asked, 1.5) << "answered at once";
    ASSERT_TRUE(door->WaitForText("Pelorind v1.2")) << door->Stderr();
    double alt_x = Now();
    ASSERT_TRUE(door->Key("Alt-X"));
    auto code = door->WaitEnd();
    double ended = Now();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_LT(ended - alt_x, 1.5) << "Alt-X answered at once";
    EXPECT_FALSE(door->SocketExists());
    // The time left is the BBS's less the whole seconds the door ran.
    auto back = bbs::ReadImage<records::DoorRecord>(root / "BBS/NODES/VHDOOR.1");
    EXPECT_LE(back.TimeLeftSecs(), handed.TimeLeftSecs());
    EXPECT_GE(back.TimeLeftSecs(), handed.TimeLeftSecs() - static_cast<int>(std::ceil(ended - started)) - 1);
  }

  testing_support::TempDir root;
  records::DoorRecord handed;
  std::unique_ptr<e2e::Door> door;
  double started = 0;
};

TEST_F(ControlStallTest, AClientThatNeverReadsIsCutOff) {
  int s = Dial(door->socket_path());
  ASSERT_GE(s, 0);
  // Two thousand screens asked for (some 4 MB of replies), none read.
  std::string asks;
  for (int i = 0; i < 2000; ++i) asks += "screen\n";
  std::size_t sent = 0;
  double until = Now() + 5;
  while (sent < asks.size() && Now() < until) {
    ssize_t n = ::send(s, asks.data() + sent, asks.size() - sent, MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<std::size_t>(n);
    else if (errno != EAGAIN) break;
    else ::usleep(1000);
  }
  ::usleep(300000);
  // Reading now, it finds the replies that fitted, then why it was let go.
  const double read_from = Now();
  std::string got = ReadToEnd(s, 10);
  EXPECT_TRUE(got.ends_with(".\nerror too far behind\n")) << Tail(got);
  EXPECT_LT(got.size(), 2000u * 25 * 81) << "not every reply was kept for it";
  EXPECT_LT(Now() - read_from, 5.0);
  ::close(s);
  NextViewerIsAnsweredAndEndsTheDoor();
}

TEST_F(ControlStallTest, ALineWithoutAnEndIsCutOffAtAFewKib) {
  int s = Dial(door->socket_path());
  ASSERT_GE(s, 0);
  // Up to 600 MB of one "type" line: were it taken, its keys would end the door.
  std::string chunk = "type " + std::string(1 << 20, 'a');
  std::size_t sent = 0;
  bool refused = false;
  double until = Now() + 20;
  while (!refused && sent < 600u * 1024 * 1024 && Now() < until) {
    ssize_t n = ::send(s, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<std::size_t>(n);
    else if (errno == EAGAIN) ::usleep(1000);
    else refused = true;
  }
  EXPECT_TRUE(refused) << sent << " bytes taken";
  EXPECT_LT(sent, 16u * 1024 * 1024);
  EXPECT_EQ(ReadToEnd(s, 5), "error request line too long\n");
  ::close(s);
  // Still running, its socket still there.
  EXPECT_FALSE(door->ended());
  EXPECT_TRUE(door->SocketExists());
  NextViewerIsAnsweredAndEndsTheDoor();
}

}  // namespace
