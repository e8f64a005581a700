// Node activity publishing: the node status record built from the session's
// door record, and the file replaced whole.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "display/output.h"
#include "pc/machine.h"
#include "records/node_record.h"
#include "rtl/halt.h"
#include "session/kit.h"
#include "session/node_activity.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"
#include "support/fresh_machine.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

class NodeActivityTest : public testing::Test {
 protected:
  void SetUp() override {
    pc::MachineConfig config;
    config.drives['C'] = dir.path();
    testing_support::FreshMachine(config);
    std::filesystem::create_directories(dir / "BBS/NODES");
    session::Config().SetNodeFilesDir("C:\\BBS\\NODES");
    session::Door() = bbs::DemoDoor();
    session::Kit().NodeNumber = 3;
  }
  records::NodeRecord Published(int node = 3) {
    return bbs::ReadImage<records::NodeRecord>(dir / ("BBS/NODES/NODE." + std::to_string(node)));
  }
  TempDir dir;
};

TEST_F(NodeActivityTest, RecordIsBuiltFromTheDoorRecord) {
  auto& door = session::Door();
  door.SetHandle("Quill");
  door.SetLocation("Lower Fenwick");
  door.SetBaud(28800);
  door.SetRelayLong1(-7);
  door.SetRelayLong2(123456);
  door.SetRelayByte(9);
  door.SetTimeLeftSecs(1234);
  door.SetHidden(1);
  session::SetNodeActivity(33, "PELORIND v1.1");

  records::NodeRecord want;
  want.SetHandle("Quill");
  want.SetLocation("Lower Fenwick");
  want.SetConnectBaud(28800);
  want.SetInitBaud(28800);
  want.SetAction(33);
  want.SetActionText("PELORIND v1.1");
  want.SetRelayLong1(-7);
  want.SetTimeLeftSecs(1234);
  want.SetRelayLong2(123456);
  want.SetRelayByte(9);
  want.SetHidden(1);
  EXPECT_EQ(Published().bytes, want.bytes);
}

TEST_F(NodeActivityTest, TextsAreCutAndTheRestOfEachFieldIsZero) {
  // An older, longer record on the file first.
  records::NodeRecord old;
  old.bytes.fill(0xEE);
  bbs::WriteImage(dir / "BBS/NODES/NODE.3", old);
  session::Door().SetHandle("Bo");
  session::SetNodeActivity(200, "A text of twenty-five chr");
  records::NodeRecord r = Published();
  EXPECT_EQ(r.ActionText(), "A text of twenty-fiv");
  EXPECT_EQ(r.Action(), 200);
  EXPECT_EQ(r.Handle(), "Bo");
  for (std::size_t i = 3; i < 31; ++i) EXPECT_EQ(r.bytes[i], 0) << i;
}

TEST_F(NodeActivityTest, TimeLeftIsTheStoredValueNotTheClock) {
  session::Door().SetTimeLeftSecs(600);
  session::SetNodeActivity(33, "a");
  pc::TestClock().AdvanceSeconds(60);
  session::SetNodeActivity(33, "b");
  EXPECT_EQ(Published().TimeLeftSecs(), 600);
}

TEST_F(NodeActivityTest, LocalBaudZeroGoesIntoBothSpeedFields) {
  session::Door().SetBaud(0);
  session::SetNodeActivity(4, "");
  EXPECT_EQ(Published().ConnectBaud(), 0);
  EXPECT_EQ(Published().InitBaud(), 0);
}

TEST_F(NodeActivityTest, MissingNodeFilesDirIsAFatalError) {
  session::Config().SetNodeFilesDir("C:\\BBS\\NOWHERE");
  try {
    session::SetNodeActivity(33, "x");
    FAIL() << "returned";
  } catch (const rtl::ProgramEnd& end) {
    EXPECT_EQ(end.code, 3);
  }
}

// Other nodes read this file while it is rewritten: they must find the old
// record or the new one, never an empty or short file.
TEST_F(NodeActivityTest, ReaderOnAnotherNodeNeverFindsAShortFile) {
  session::SetNodeActivity(33, "first");
  const std::string path = dir / "BBS/NODES/NODE.3";
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0}, short_reads{0};
  std::thread reader([&] {
    while (!stop) {
      std::string bytes = ReadFile(path);
      ++reads;
      if (bytes.size() != 106) ++short_reads;
    }
  });
  // Written in place, a record takes so little time that the reader might
  // not have run yet: go on until it has read the file a good many times.
  int last = 0;
  for (int i = 0; i < 300 || (reads < 100 && i < 10000000); ++i) {
    session::SetNodeActivity(33, "step " + std::to_string(i));
    last = i;
  }
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(short_reads.load(), 0);
  EXPECT_EQ(Published().ActionText(), "step " + std::to_string(last));
}

}  // namespace
