// A caller on TCP: the door listens on loopback, the test dials in as the
// caller and watches as the sysop through the control socket.  The caller
// gets the table byte for byte as the colour codes translate, and a terminal
// shows it; a key ends the door, hanging up ends it through the carrier.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/caller.h"
#include "e2e/harness.h"
#include "e2e/remote_bbs.h"

namespace {

using e2e::RemoteBbs;

// What the caller's terminal receives for one drawing of the demo table,
// from the colour-coded lines as the door writes them.  remote_bg is the
// background last sent, carried from one drawing to the next.
std::string Drawing(bool ans, std::string& remote_bg) {
  std::string out;
  for (const std::string& line : RemoteBbs::CodedTable()) out += e2e::TranslateCodes(line, ans, remote_bg) + "\r\n";
  return out;
}

class ListenTest : public testing::Test {
 protected:
  RemoteBbs bbs;
};

TEST_F(ListenTest, TheCallerGetsTheTableByteForByteAndSeesItRedrawnInPlace) {
  for (const char* emulation : {"ANS", "ASC"}) {
    SCOPED_TRACE(emulation);
    bool ans = std::string(emulation) == "ANS";
    bbs.SetEmulation(emulation);
    bbs.ClearLog();
    e2e::Door door(bbs.Options("listen 127.0.0.1:0"));
    auto port = e2e::ListeningPort(bbs.LogPath());
    ASSERT_TRUE(port) << bbs.Log();
    auto caller = e2e::TcpCaller::Dial(*port);
    ASSERT_TRUE(caller);

    std::string bg;
    std::string first = Drawing(ans, bg);
    std::string second = "\x1B[12A" + Drawing(ans, bg);
    ASSERT_TRUE(caller->ReadUntil([&](const std::string& r) { return r.size() >= first.size() + second.size(); }))
        << caller->received().size() << " bytes: " << bbs.Log();
    EXPECT_EQ(caller->received().substr(0, first.size()), first);
    EXPECT_EQ(caller->received().substr(first.size(), second.size()), second);

    e2e::Terminal term;
    term.Feed(caller->received().substr(0, first.size() + second.size()));
    std::vector<std::string> rows = term.Rows();
    for (std::size_t i = 0; i < RemoteBbs::ShownTable().size(); ++i) EXPECT_EQ(rows[i], RemoteBbs::ShownTable()[i]) << i;
    for (std::size_t i = RemoteBbs::ShownTable().size(); i < rows.size(); ++i) EXPECT_EQ(rows[i], "") << i;
    EXPECT_EQ(term.Cursor(), "1 13") << "the second drawing ends where the first did";
    if (ans) {
      EXPECT_EQ(term.Foreground(1, 2), 3) << "header text in brown";
      EXPECT_EQ(term.Foreground(3, 1), 4) << "frame in blue";
      EXPECT_EQ(term.Foreground(3, 2), 6) << "values in cyan";
      EXPECT_EQ(term.Foreground(12, 46), 7) << "the version in light grey";
    } else {
      EXPECT_EQ(caller->received().find("\x1B[0"), std::string::npos) << "no colour in ASC";
    }

    // The caller's key ends the door: the door's own end, the record left as
    // the BBS wrote it.
    ASSERT_TRUE(caller->Send("q"));
    EXPECT_EQ(door.WaitEnd(), 0) << bbs.Log();
    EXPECT_EQ(door.end_code(), 0);
    EXPECT_EQ(bbs.DoorFile(), bbs.OriginalDoorFile());
    EXPECT_TRUE(caller->ReadToEnd()) << "the door hangs up its own connection at its end";
  }
}

// While the door waits for its caller the sysop's screen says so; the door
// then starts on a blank screen, the notice gone.
TEST_F(ListenTest, TheSysopSeesWhatTheDoorWaitsForWhileItWaits) {
  e2e::Door door(bbs.Options("listen 127.0.0.1:0"));
  auto port = e2e::ListeningPort(bbs.LogPath());
  ASSERT_TRUE(port) << bbs.Log();
  const std::string notice = "DOORPC_COM1: waiting for a caller on 127.0.0.1:" + std::to_string(*port);
  ASSERT_TRUE(door.WaitForText(notice, 5)) << testing::PrintToString(door.Screen());
  auto caller = e2e::TcpCaller::Dial(*port);
  ASSERT_TRUE(caller);
  ASSERT_TRUE(door.WaitForText("velkamor/tind")) << bbs.Log();
  for (const std::string& row : door.Screen()) EXPECT_EQ(row.find("waiting for a caller"), std::string::npos) << row;
  ASSERT_TRUE(caller->Send("q"));
  EXPECT_EQ(door.WaitEnd(), 0) << bbs.Log();
}

TEST_F(ListenTest, TheCallerHangingUpEndsTheDoorThroughTheCarrier) {
  e2e::Door door(bbs.Options("listen 127.0.0.1:0"));
  auto port = e2e::ListeningPort(bbs.LogPath());
  ASSERT_TRUE(port) << bbs.Log();
  auto caller = e2e::TcpCaller::Dial(*port);
  ASSERT_TRUE(caller);
  ASSERT_TRUE(caller->ReadUntil([](const std::string& r) { return r.find("velkamor/tind") != std::string::npos; }));
  caller->Close();
  EXPECT_EQ(door.WaitEnd(), 0) << bbs.Log();
  records::DoorRecord d = bbs.WrittenDoor();
  EXPECT_TRUE(d.CarrierLost());
  EXPECT_GT(d.TimeLeftSecs(), 3500);
  EXPECT_LE(d.TimeLeftSecs(), 3600);
  EXPECT_NE(bbs.Log().find("DOORPC_COM1: the caller hung up"), std::string::npos) << bbs.Log();
}

TEST_F(ListenTest, UtfEightCallerSeesTheSameTable) {
  e2e::Door door(bbs.Options("listen 127.0.0.1:0 utf8"));
  auto port = e2e::ListeningPort(bbs.LogPath());
  ASSERT_TRUE(port) << bbs.Log();
  auto caller = e2e::TcpCaller::Dial(*port);
  ASSERT_TRUE(caller);
  // The whole footer line, to its end, before the rows are compared.
  ASSERT_TRUE(caller->ReadUntil([](const std::string& r) {
    std::size_t at = r.find("velkamor/tind");
    return at != std::string::npos && r.find("__|\r\n", at) != std::string::npos;
  }));
  EXPECT_NE(caller->received().find("v1.2 \x1B[36m\u2310\x1B[35m"), std::string::npos) << "A9h as its glyph in UTF-8";
  e2e::Terminal term(25, 80, true);
  term.Feed(caller->received());
  EXPECT_EQ(term.Rows()[11], RemoteBbs::ShownTable()[11]);
  ASSERT_TRUE(caller->Send("\u00E9"));  // a key typed on a UTF-8 terminal
  EXPECT_EQ(door.WaitEnd(), 0);
}

TEST_F(ListenTest, ARemoteSessionWithoutAUartAtItsAddressCannotOpenThePort) {
  bbs.EditConfig([](records::ConfigRecord& c) { c.SetComPort(2); });
  e2e::Door door(bbs.Options("listen 127.0.0.1:0"));
  auto port = e2e::ListeningPort(bbs.LogPath());
  ASSERT_TRUE(port);
  auto caller = e2e::TcpCaller::Dial(*port);
  ASSERT_TRUE(caller);
  EXPECT_EQ(door.WaitEnd(), 0);
  bool found = false;
  for (const std::string& row : door.final_screen()) found |= row.find("\u25A0 Failed to open port: 8906") != std::string::npos;
  EXPECT_TRUE(found) << "COM2 has no UART: only COM1 is wired";
  EXPECT_TRUE(caller->ReadToEnd());
  EXPECT_EQ(caller->received(), "") << "nothing reaches the caller";
}

TEST_F(ListenTest, APortInUseIsAWiringFailureTheSysopCanAct) {
  int port;
  {
    e2e::Door first(bbs.Options("listen 127.0.0.1:0"));
    auto p = e2e::ListeningPort(bbs.LogPath());
    ASSERT_TRUE(p);
    port = *p;
    RemoteBbs other;
    e2e::Door second(other.Options("listen 127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(second.WaitEnd(), 69);
    EXPECT_NE(other.Log().find("DOORPC_COM1: cannot listen on 127.0.0.1:" + std::to_string(port) +
                               ": Address already in use"),
              std::string::npos)
        << other.Log();
  }
}

}  // namespace
