// Record images read back from host files: a file that does not hold exactly
// one image is an error, never an image padded with what it had before.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "records/node_record.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"

namespace {

using records::NodeRecord;

TEST(ReadImageTest, AFileOfExactlyOneImageIsReadWhole) {
  testing_support::TempDir dir;
  NodeRecord written = bbs::MakeNode({"Quill", "Lower Fenwick", 25, "All users", 0, 0, false});
  bbs::WriteImage(dir / "NODE.1", written);
  EXPECT_EQ(bbs::ReadImage<NodeRecord>(dir / "NODE.1").bytes, written.bytes);

  bbs::EditImage<NodeRecord>(dir / "NODE.1", [](NodeRecord& r) { r.SetAction(7); });
  NodeRecord edited = bbs::ReadImage<NodeRecord>(dir / "NODE.1");
  EXPECT_EQ(edited.Action(), 7);
  EXPECT_EQ(edited.Handle(), "Quill");
}

TEST(ReadImageTest, AMissingShortOrLongFileThrowsNamingIt) {
  testing_support::TempDir dir;
  struct Case {
    const char* name;
    std::size_t size;  // bytes written; SIZE_MAX: no file at all
  };
  const Case cases[] = {{"missing", SIZE_MAX}, {"empty", 0}, {"short", 105}, {"long", 107}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    if (c.size != SIZE_MAX) testing_support::WriteFile(path, std::string(c.size, 'x'));
    try {
      bbs::ReadImage<NodeRecord>(path);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("106 bytes expected"), std::string::npos) << e.what();
    }
    // An edit of such a file leaves it as it was.
    EXPECT_THROW(bbs::EditImage<NodeRecord>(path, [](NodeRecord&) {}), std::runtime_error);
    EXPECT_EQ(testing_support::Exists(path) ? testing_support::ReadFile(path).size() : SIZE_MAX, c.size);
  }
}

}  // namespace
