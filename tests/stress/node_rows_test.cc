// A node's status file rewritten by another thread as fast as it can while
// the table reads it: every row is the record or the unreadable row, and the
// table never ends.  Threads and host timing make it a stress run, not a unit
// test: how often each outcome comes up differs from run to run.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "door/node_rows.h"
#include "records/node_record.h"
#include "rtl/halt.h"
#include "tools/bbs_builder.h"
#include "support/rows_fixture.h"

namespace {

using testing_support::RowsTest;

TEST_F(RowsTest, RacingTruncateThenWriteNeverEndsTheTable) {
  records::NodeRecord rec = bbs::MakeNode({"Racer", "Fast Lane", 11, "SPEED.ZIP", 0, 0, false});
  const std::string path = dir / "NODE.1";
  bbs::WriteImage(path, rec);
  const std::string full = Joined(Row(1));
  std::atomic<bool> stop{false};
  std::atomic<long> rewrites{0};
  std::thread writer([&] {
    while (!stop) {
      int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
      if (fd < 0) continue;
      if (::write(fd, rec.bytes.data(), rec.bytes.size()) != 106) ADD_FAILURE() << "short write";
      ::close(fd);
      ++rewrites;
    }
  });
  // The previous node's values, to tell a carried buffer from a torn read.
  int whole = 0, unreadable = 0, other = 0;
  for (int i = 0; i < 3000; ++i) {
    door::Rows().Buffer = bbs::MakeNode({"Before", "Elsewhere", 0, "", 0, 0, false});
    try {
      auto cols = Columns(Row(1));
      if (cols[1] == " Racer           " && cols[4] == " DL:SPEED.ZIP   ") ++whole;
      else if (cols[1] == " Before          " && cols[4] == " Error!         ") ++unreadable;
      else ++other;
    } catch (const rtl::ProgramEnd& end) {
      ADD_FAILURE() << "the table ended with code " << end.code;
      break;
    }
  }
  stop = true;
  writer.join();
  EXPECT_GT(rewrites.load(), 0);
  EXPECT_EQ(other, 0) << "a row was neither the record nor the unreadable row";
  EXPECT_GT(whole, 0);
  EXPECT_EQ(full.find("Error!"), std::string::npos);
  RecordProperty("unreadable_rows", unreadable);
}

}  // namespace
