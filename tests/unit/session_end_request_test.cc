// The host asks the program to end (a hang-up or termination signal) while a
// local session runs: the kit ends it as the sysop's Alt-X does.

#include "session_fixture.h"

namespace {

class EndRequestTest : public testing_support::SessionTest {};

TEST_F(EndRequestTest, ALocalSessionEndsAsAltXDoesWithTheTimeLeftWrittenBack) {
  door.SetTimeLeftSecs(1000);
  ASSERT_EQ(Start(), -1);
  ASSERT_EQ(Poll(), -1) << "nothing asked yet: the poll just returns";
  AdvanceTicks(TicksFor(100));
  pc::M().RequestEnd();
  EXPECT_EQ(Poll(), 0);
  records::DoorRecord written = WrittenDoor();
  EXPECT_EQ(written.TimeLeftSecs(), 900);
  EXPECT_FALSE(written.CarrierLost()) << "no carrier was lost in a local session";
  records::DoorRecord expected = door;
  expected.SetTimeLeftSecs(900);
  EXPECT_TRUE(written == expected) << "everything else comes back as the BBS wrote it";
}

}  // namespace
