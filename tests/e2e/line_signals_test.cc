// SIGHUP and SIGTERM while the table is up: the door ends in order, remote
// (the carrier drops: CarrierLost) and local (as Alt-X), with the time left
// in the record, the viewer's end line and no socket file left behind.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e/caller.h"
#include "e2e/harness.h"
#include "e2e/remote_bbs.h"
#include "support/temp_dir.h"

namespace {

TEST(LineSignalsTest, HangUpAndTerminateEndTheSessionInOrder) {
  for (bool remote : {true, false}) {
    for (int sig : {SIGHUP, SIGTERM}) {
      SCOPED_TRACE(std::string(remote ? "remote " : "local ") + (sig == SIGHUP ? "SIGHUP" : "SIGTERM"));
      e2e::RemoteBbs bbs;
      if (!remote) bbs.SetLocal(true);
      // Half a minute past the hour, so the bar's minutes stay put while the
      // test looks (60 before the sysop's PgUp, 65 after).
      bbs.EditDoor([](records::DoorRecord& d) { d.SetTimeLeftSecs(3630); });
      e2e::Door door(bbs.Options(remote ? "listen 127.0.0.1:0" : ""));
      std::optional<e2e::TcpCaller> caller;
      if (remote) {
        auto port = e2e::ListeningPort(bbs.LogPath());
        ASSERT_TRUE(port) << bbs.Log();
        caller = e2e::TcpCaller::Dial(*port);
        ASSERT_TRUE(caller);
        ASSERT_TRUE(caller->ReadUntil([](const std::string& r) { return r.find("velkamor/tind") != std::string::npos; }));
      }
      ASSERT_TRUE(door.WaitForText("velkamor/tind"));
      // Five minutes more from the sysop: the time left that must come back.
      ASSERT_TRUE(door.Key("PgUp"));
      ASSERT_TRUE(door.WaitForText("Left: 65")) << "the status bar shows the time given";
      ASSERT_EQ(::kill(door.pid(), sig), 0);
      EXPECT_EQ(door.WaitEnd(), 0) << bbs.Log();
      EXPECT_TRUE(door.ended()) << "the viewer got its end line";
      EXPECT_EQ(door.end_code(), 0);
      EXPECT_FALSE(testing_support::Exists(door.socket_path())) << "the socket file is removed";
      records::DoorRecord d = bbs.WrittenDoor();
      EXPECT_EQ(d.CarrierLost(), remote);
      EXPECT_GT(d.TimeLeftSecs(), 3800) << "the record came back with the time left";
      EXPECT_LE(d.TimeLeftSecs(), 3930);
      if (remote) {
        EXPECT_TRUE(caller->ReadToEnd()) << "the caller's connection ends";
      }
    }
  }
}

TEST(LineSignalsTest, ASignalBeforeTheCallerCameEndsTheWait) {
  e2e::RemoteBbs bbs;
  e2e::Door door(bbs.Options("listen 127.0.0.1:0"));
  ASSERT_TRUE(e2e::ListeningPort(bbs.LogPath()));
  ASSERT_EQ(::kill(door.pid(), SIGTERM), 0);
  EXPECT_EQ(door.WaitEnd(), 0) << bbs.Log();
  EXPECT_NE(bbs.Log().find("no caller came"), std::string::npos) << bbs.Log();
  EXPECT_TRUE(bbs.WrittenDoor().CarrierLost()) << "as a call that never came";
}

}  // namespace
