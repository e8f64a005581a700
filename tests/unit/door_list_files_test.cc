// The door's list files: the reading rules of "pelorind.cnf" and
// "Pelorind.Nde", and the info list's life on the run-time heap.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "display/output.h"
#include "door/list_files.h"
#include "door/node_rows.h"
#include "door/who_is_online.h"
#include "pc/machine.h"
#include "records/door_record.h"
#include "rtl/halt.h"
#include "rtl/heap.h"
#include "support/program_end.h"
#include "support/temp_dir.h"
#include "session/kit.h"
#include "support/fresh_machine.h"
#include "support/screen_rows.h"

namespace {

using testing_support::ExitCodeOf;

using testing_support::TempDir;
using testing_support::WriteFile;

// Checks how the door's loaders turn list files into memory. Each test writes a file in a
// temporary directory, calls a loader and compares the settings, the entry list or the exit code.
// The info list hangs from "head": LoadInfoList builds it, Entries reads it back in file order,
// and FreeInfoList releases it and leaves the pointer null. Tests that load several files release
// the list between loads, and a load that ends the program midway leaves its partial list on
// "head" to be counted.
class ListFilesTest : public testing::Test {
 protected:
  // The loaders are given no path, so the machine's current directory must be the temporary one
  // before a test loads anything.
  void SetUp() override {
    pc::MachineConfig config;
    config.cwd = dir.path();
    testing_support::FreshMachine(config);
  }
  // Also releases what an aborted load left behind; a null head, as after a test that loaded no
  // info file, is accepted.
  void TearDown() override { door::FreeInfoList(head); }


  // The entries in file order (the list holds them last line first).
  std::vector<std::pair<int, std::string>> Entries() const {
    std::vector<std::pair<int, std::string>> v;
    for (const door::InfoEntry* e = head; e; e = e->Next) v.emplace_back(e->Node, e->Text.str());
    std::reverse(v.begin(), v.end());
    return v;
  }

  TempDir dir;
  door::InfoEntry* head = nullptr;
};

struct NdeCase {
  const char* name;
  std::string file;
  std::vector<std::pair<int, std::string>> entries;
};

TEST_F(ListFilesTest, InfoFileLinesGiveNodeAndText) {
  // Node numbers keep their low 16 bits, so 65537 gives 65537 - 65536 = 1. Only spaces are dropped
  // after the number, which is why the tab survives. In "\x1Aignored" the escape stops at "i",
  // which is no hexadecimal digit, so the byte is 1Ah.
  const std::vector<NdeCase> cases = {
      {"spaces before the text are removed", "3    Sysop's corner\r\n", {{3, "Sysop's corner"}}},
      {"number alone", "4\r\n", {{4, ""}}},
      {"number and spaces only", "4   \r\n", {{4, ""}}},
      {"spaces inside and after the text stay", "2 Dial in  \r\n", {{2, "Dial in  "}}},
      {"blank lines before a number are skipped", "\r\n\r\n   7 After blanks\r\n", {{7, "After blanks"}}},
      {"a blank last line is an entry for node 0", "1 A\r\n\r\n", {{1, "A"}, {0, ""}}},
      {"empty file", "", {}},
      {"text cut to 30", "2 An info text that runs well past thirty\r\n", {{2, "An info text that runs well pa"}}},
      {"hexadecimal node", "$0A Ten\r\n", {{10, "Ten"}}},
      {"node kept to 16 bits", "65537 Wraps\r\n", {{1, "Wraps"}}},
      {"a tab after the number stays in the text", "6\tTabbed\r\n", {{6, "\tTabbed"}}},
      {"Ctrl-Z ends the file", "8 Text\x1Aignored\r\n9 More\r\n", {{8, "Text"}}},
      {"no line end at the end", "3 Last", {{3, "Last"}}},
      {"a lone LF is an ordinary character", "1 A\n2 B\r\n", {{1, "A\n2 B"}}},
      {"several lines in order", "1 One\r\n2 Two\r\n5 First\r\n5 Second\r\n",
       {{1, "One"}, {2, "Two"}, {5, "First"}, {5, "Second"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the previous case's entries so that the comparison sees one file's lines; on the first
    // pass the head is still null.
    door::FreeInfoList(head);
    WriteFile(dir / "Pelorind.Nde", c.file);
    door::LoadInfoList(head);
    EXPECT_EQ(Entries(), c.entries);
  }
}

TEST_F(ListFilesTest, InfoFileNameIsMatchedWithoutCase) {
  WriteFile(dir / "PELORIND.NDE", "4 Upper case name\r\n");
  door::LoadInfoList(head);
  EXPECT_EQ(Entries(), (std::vector<std::pair<int, std::string>>{{4, "Upper case name"}}));
}

TEST_F(ListFilesTest, FirstLineOfTheFileForANodeIsTheOneShown) {
  WriteFile(dir / "Pelorind.Nde", "5 First\r\n5 Second\r\n");
  door::LoadInfoList(head);
  // "Second" is nearer the head than "First", so a lookup that stopped at the first match from the
  // head would give the wrong line.
  EXPECT_EQ(door::SubstituteInfo("@INFO@", 5, head), "First");
}

TEST_F(ListFilesTest, MalformedNumberInTheInfoFileIsError106) {
  // A letter before the digits, letters right after them, "$" without digits, and a value beyond
  // 32 bits. The second file fails only after a good line has been loaded.
  for (const char* file : {"x1 Bad\r\n", "1 Good\r\n12abc Bad\r\n", "$ Bad\r\n", "99999999999 Big\r\n"}) {
    SCOPED_TRACE(file);
    door::FreeInfoList(head);
    WriteFile(dir / "Pelorind.Nde", file);
    EXPECT_EQ(ExitCodeOf([&] { door::LoadInfoList(head); }), 106);
  }
}

TEST_F(ListFilesTest, MissingInfoFileIsToldToTheCallerAndEndsWithCode1) {
  session::Door().SetFlag(records::DoorRecord::kLocalSession, true);
  session::Door().SetFlag(records::DoorRecord::kCaptureOn, true);
  session::Kit().CaptureFile.Rewrite((dir / "cap.txt"));
  EXPECT_EQ(ExitCodeOf([&] { door::LoadInfoList(head); }), 1);
  // Closed before it is read back, so that the comparison sees the finished file.
  session::Kit().CaptureFile.Close();
  EXPECT_EQ(testing_support::ReadFile(dir / "cap.txt"),
            "* ERROR * Pelorind.Nde not found. Please leave mail to sysop.\r\n");
  // The message is 61 characters long; the capture file has the same text plus the line end.
  EXPECT_EQ(testing_support::RowChars(1).substr(0, 61),
            "* ERROR * Pelorind.Nde not found. Please leave mail to sysop.");
}

TEST_F(ListFilesTest, EntriesDrawOnTheHeapAndAreAllReleased) {
  std::uint32_t before = rtl::MemAvail();
  WriteFile(dir / "Pelorind.Nde", "1 One\r\n2 Two\r\n3 Three\r\n");
  door::LoadInfoList(head);
  EXPECT_EQ(Entries().size(), 3u);
  EXPECT_LT(rtl::MemAvail(), before);
  door::FreeInfoList(head);
  EXPECT_EQ(head, nullptr);
  // Equality with the figure taken before the load shows that each entry's memory came back,
  // whatever an entry's size is.
  EXPECT_EQ(rtl::MemAvail(), before);
}

TEST_F(ListFilesTest, HeapTooSmallForAnEntryIsFatal203) {
  WriteFile(dir / "Pelorind.Nde", "1 One\r\n2 Two\r\n3 Three\r\n");
  // Room for exactly two entries, each rounded up to a multiple of 8: a size of 41 would give (41
  // + 7) / 8 * 8 = 48, so 96 bytes in all. The third line's entry then finds no memory.
  rtl::ResetHeap(2 * ((sizeof(door::InfoEntry) + 7) / 8 * 8));
  EXPECT_EQ(ExitCodeOf([&] { door::LoadInfoList(head); }), 203);
  // What was allocated before the failure is still on the list.
  EXPECT_EQ(Entries().size(), 2u);
}

// Builds a settings file: the pause line first, then the other lines in order, each closed with CR
// LF.
std::string Cnf(const std::string& first, const std::vector<std::string>& rest) {
  std::string s = first + "\r\n";
  for (auto& l : rest) s += l + "\r\n";
  return s;
}

TEST_F(ListFilesTest, SettingsFileFillsEveryField) {
  std::vector<std::string> lines = {"Nobody here", "Nowhere", "Hidden @INFO@"};
  // The pause, three texts and 34 action names make 1 + 3 + 34 = 38 lines, with action k on line k
  // + 5. The line added after them is therefore number 39.
  for (int k = 0; k < 34; ++k) lines.push_back("Action " + std::to_string(k));
  lines.push_back("line 39 is not read");
  WriteFile(dir / "pelorind.cnf", Cnf("2500", lines));
  door::LoadActionNames();
  const auto& s = door::ListFiles();
  EXPECT_EQ(s.RedrawPause, 2500);
  EXPECT_EQ(s.NoHandleText, "Nobody here");
  EXPECT_EQ(s.NoLocationText, "Nowhere");
  EXPECT_EQ(s.HiddenText, "Hidden @INFO@");
  for (int k = 0; k < 34; ++k) EXPECT_EQ(s.ActionNames[k].str(), "Action " + std::to_string(k));
}

TEST_F(ListFilesTest, SettingsFileEdges) {
  struct Case {
    const char* name;
    std::string file;
    int pause;
    std::string no_handle, name0, name33;
  };
  std::vector<std::string> names(34, "x");
  names[0] = "A name of twenty-five chr";
  names[33] = "@INFO@";
  // Lines the file lacks leave their fields empty, and an empty file gives pause 0. The pause is a
  // signed 16-bit value, so 40000 becomes 40000 - 65536 = -25536. "@INFO@" is stored as written;
  // loading does not replace it.
  const std::vector<Case> cases = {
      {"only the first line", "500\r\n", 500, "", "", ""},
      {"empty file", "", 0, "", "", ""},
      {"action names cut to 18", Cnf("1", std::vector<std::string>{"h", "l", "x"}) + [&] {
         std::string s;
         for (auto& n : names) s += n + "\r\n";
         return s;
       }(), 1, "h", "A name of twenty-f", "@INFO@"},
      {"the rest of the first line is skipped", "2000 ms between\r\nNo one\r\n", 2000, "No one", "", ""},
      {"negative pause", "-5\r\n", -5, "", "", ""},
      {"pause kept to 16 bits", "40000\r\n", 40000 - 65536, "", "", ""},
      {"hexadecimal pause", "$10\r\n", 16, "", "", ""},
      {"blank lines before the pause", "\r\n\r\n  300\r\nSomeone\r\n", 300, "Someone", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a short file's expected empty fields could show the previous case's values.
    door::ResetListFiles();
    WriteFile(dir / "pelorind.cnf", c.file);
    door::LoadActionNames();
    const auto& s = door::ListFiles();
    EXPECT_EQ(s.RedrawPause, c.pause);
    EXPECT_EQ(s.NoHandleText.str(), c.no_handle);
    EXPECT_EQ(s.ActionNames[0].str(), c.name0);
    EXPECT_EQ(s.ActionNames[33].str(), c.name33);
  }
}

TEST_F(ListFilesTest, SettingsFileErrors) {
  // Must come before the write below, while the directory has no settings file. The code is 2
  // here, against 1 for a missing info file.
  EXPECT_EQ(ExitCodeOf([] { door::LoadActionNames(); }), 2) << "missing file";
  WriteFile(dir / "pelorind.cnf", "fast\r\n");
  EXPECT_EQ(ExitCodeOf([] { door::LoadActionNames(); }), 106) << "malformed number";
}

// The bytes this process has read from files so far, as the kernel counts
// them: what a list file cost to read.
long long BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  // The file alternates a name and a number, so each pass takes one pair. "rchar" counts bytes
  // returned by read calls, including those of a sparse file's holes that never touch the disk.
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

// A list file with a huge tail (sparse: no disk, 1 GiB of NULs): only the
// lines the door uses are read, not the whole file.
TEST_F(ListFilesTest, ListFilesAreReadOnlyAsFarAsTheyAreUsed) {
  constexpr off_t kHuge = 1LL << 30;
  auto with_tail = [&](const std::string& name, const std::string& first_lines) {
    WriteFile(dir / name, first_lines);
    // truncate lengthens the file here, and the added part reads as NULs.
    ASSERT_EQ(::truncate((dir / name).c_str(), kHuge), 0);
  };
  std::vector<std::string> lines = {"Nobody", "Nowhere", "Hidden"};
  for (int k = 0; k < 34; ++k) lines.push_back("Action " + std::to_string(k));
  with_tail("pelorind.cnf", Cnf("1500", lines));
  long long before = BytesRead();
  ASSERT_GE(before, 0) << "no /proc/self/io";
  door::LoadActionNames();
  // The limit is 1 MiB against a 1 GiB file, which leaves room for buffered reading and for the
  // bytes BytesRead itself takes from /proc.
  EXPECT_LT(BytesRead() - before, 1 << 20);
  EXPECT_EQ(door::ListFiles().ActionNames[33].str(), "Action 33");
  // The info file is read line by line too: a bad line ends it there.
  with_tail("Pelorind.Nde", "1 Sysop\r\n2 Dial-in\r\nthree\r\n");
  // Measured anew so that the settings file's bytes are not charged to the info file.
  before = BytesRead();
  EXPECT_EQ(ExitCodeOf([&] { door::LoadInfoList(head); }), 106);
  EXPECT_LT(BytesRead() - before, 1 << 20);
  // Two good lines yet three entries: the entry for "three" is already on the list when its number
  // proves malformed.
  EXPECT_EQ(Entries().size(), 3u);
}

}  // namespace
