// The run-time's files, program ends and heap: I/O error numbers, the fatal
// error report, text reading rules, the exit chain.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "rtl/files.h"
#include "rtl/halt.h"
#include "rtl/heap.h"
#include "support/program_end.h"
#include "support/temp_dir.h"
#include "support/fresh_machine.h"

namespace {

using testing_support::ExitCodeOf;

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

class FilesTest : public testing::Test {
 protected:
  // The current folder is set as well as drive C. The sink stores each line as its own string,
  // because the view it is given need not outlive the call. It also holds this, so it must not be
  // called after the fixture is gone.
  void SetUp() override {
    pc::MachineConfig config;
    config.drives = {{'C', dir.path()}};
    config.cwd = dir.path();
    testing_support::FreshMachine(config);
    pc::M().SetLogSink([this](std::string_view l) { log.emplace_back(l); });
  }


  std::vector<std::uint8_t> Bytes(std::size_t n) { return std::vector<std::uint8_t>(n); }

  TempDir dir;
  std::vector<std::string> log;
};

// Every failure here comes back as a number: 2 for a missing file, 3 for a missing folder, 100 for
// a short read, 103 for a file that isn't open. The program goes on and, as the last check shows,
// nothing is logged.
TEST_F(FilesTest, TryFormsReturnErrorNumbers) {
  WriteFile(dir / "SHORT.DAT", std::string(10, 'x'));
  rtl::File f;
  EXPECT_EQ(f.TryOpen("C:\\NONE.DAT", rtl::OpenMode::kReadOnly), 2);
  EXPECT_EQ(f.TryOpen("C:\\NODIR\\NONE.DAT", rtl::OpenMode::kReadOnly), 3);
  EXPECT_EQ(f.TryCreate("C:\\NODIR\\NEW.DAT"), 3);
  ASSERT_EQ(f.TryOpen("c:\\short.dat", rtl::OpenMode::kReadWriteDenyNone), 0);
  // One byte more than the file's 10, which is enough to make the read short.
  auto buf = Bytes(11);
  EXPECT_EQ(f.TryBlockRead(buf), 100);
  EXPECT_EQ(f.TryClose(), 0);
  EXPECT_EQ(f.TryClose(), 103);  // not open
  EXPECT_TRUE(log.empty());
}

TEST_F(FilesTest, FatalFormsReportOneLineAndEndWithTheNumber) {
  WriteFile(dir / "SHORT.DAT", std::string(10, 'x'));
  EXPECT_EQ(ExitCodeOf([] {
              rtl::File f;
              f.Open("C:\\MISSING.DAT", rtl::OpenMode::kReadOnly);
            }),
            2);
  ASSERT_EQ(log.size(), 1u);
  // rfind with position 0 looks at the start alone, so this is a test for a prefix.
  EXPECT_EQ(log[0].rfind("Runtime error 2: ", 0), 0u) << log[0];
  EXPECT_NE(log[0].find("(C:\\MISSING.DAT)"), std::string::npos) << log[0];

  // Without this the size check below would also count the first error's line.
  log.clear();
  EXPECT_EQ(ExitCodeOf([this] {
              rtl::File f;
              f.Open("C:\\SHORT.DAT", rtl::OpenMode::kReadOnly);
              auto buf = Bytes(20);
              f.BlockRead(buf);
            }),
            100);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("Runtime error 100: ", 0), 0u) << log[0];
}

TEST_F(FilesTest, FullBlockReadsAndWrites) {
  std::string pattern;
  // The low byte of i * 31 runs through all 256 values, among them 0, line ends and 1Ah, which a
  // block file must carry as plain data.
  for (int i = 0; i < 3000; ++i) pattern += static_cast<char>(i * 31);
  rtl::File w;
  w.Create("C:\\BLOCK.DAT");
  w.Write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pattern.data()), pattern.size()));
  w.Close();
  rtl::File r;
  r.Open("C:\\block.dat", rtl::OpenMode::kReadWrite);
  auto buf = Bytes(3000);
  r.BlockRead(buf);
  r.Close();
  EXPECT_EQ(std::string(buf.begin(), buf.end()), pattern);
}

TEST_F(FilesTest, TextWriterAppendsAndRewrites) {
  rtl::TextWriter t;
  t.Rewrite("C:\\CAP.TXT");
  t.Write("one ");
  EXPECT_EQ(ReadFile(dir / "CAP.TXT"), "");  // still buffered
  t.Close();
  t.Append("c:\\cap.txt");
  t.Write(std::string(300, 'x'));  // more than a buffer: written through
  // A lower bound, since the tail of the 300 characters may still wait in the buffer until Close.
  EXPECT_GE(ReadFile(dir / "CAP.TXT").size(), 128u);
  t.Write("two");
  t.Close();
  EXPECT_EQ(ReadFile(dir / "CAP.TXT"), "one " + std::string(300, 'x') + "two");
  EXPECT_EQ(t.TryAppend("C:\\NONE\\CAP.TXT"), 3);
  // Append doesn't create a missing file: it reports 2, while the missing folder above gives 3.
  EXPECT_EQ(t.TryAppend("C:\\NOFILE.TXT"), 2);
}

TEST_F(FilesTest, TextReaderNumbersTextsAndCtrlZ) {
  // The escape \x1A ends before the h because h isn't a hex digit; a following letter from a to f
  // would become part of it.
  WriteFile(dir / "LIST.TXT", "  \r\n 42  -$1F\r\nHello there\r\nx7\r\nafter\x1Ahidden\r\n");
  rtl::TextReader r;
  r.Open("C:\\LIST.TXT");
  std::int32_t v = -1;
  // Reading a number skips blanks and line ends, so the blank first line is passed over and 42 is
  // found on the second.
  EXPECT_EQ(r.TryReadInt(v), 0);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(r.TryReadInt(v), 0);
  // The dollar sign marks hex and the minus applies to the whole: $1F is 31, giving -31.
  EXPECT_EQ(v, -31);
  // Neither a number nor a text read takes the line end that follows it, so SkipLine is needed to
  // reach the next line.
  r.SkipLine();
  EXPECT_EQ(r.ReadText(), "Hello there");
  r.SkipLine();
  EXPECT_EQ(r.TryReadInt(v), 106);
  r.SkipLine();
  // 1Ah ends the text for the reader, so "hidden" is not returned and Eof holds although bytes
  // remain in the file.
  EXPECT_EQ(r.ReadText(), "after");
  EXPECT_TRUE(r.Eof());
  // At the end of the file a number read succeeds and stores 0, so a caller can't tell it from a
  // real 0 by the result alone.
  EXPECT_EQ(r.TryReadInt(v), 0);
  EXPECT_EQ(v, 0);
}

// A Halt inside an exit procedure must not cut the chain short: "first" still runs and
// RunExitProcs returns here. The procedures capture the local ran by reference, so the chain has
// to be empty before the test ends.
TEST_F(FilesTest, ExitProcsRunLastAddedFirstEvenWhenOneHalts) {
  std::vector<std::string> ran;
  rtl::AddExitProc("first", [&] { ran.push_back("first"); });
  rtl::AddExitProc("halts", [&] {
    ran.push_back("halts");
    rtl::Halt(5);
  });
  rtl::AddExitProc("last", [&] { ran.push_back("last"); });
  EXPECT_EQ(rtl::ExitProcNames(), (std::vector<std::string>{"last", "halts", "first"}));
  rtl::RunExitProcs();
  EXPECT_EQ(ran, (std::vector<std::string>{"last", "halts", "first"}));
  EXPECT_TRUE(rtl::ExitProcNames().empty());
  rtl::RunExitProcs();  // an empty chain: nothing runs twice
  EXPECT_EQ(ran.size(), 3u);
}

TEST_F(FilesTest, RunErrorWithoutAPath) {
  EXPECT_EQ(ExitCodeOf([] { rtl::RunError(203, "heap overflow"); }), 203);
  ASSERT_EQ(log.size(), 1u);
  // With no path given, the line ends after the message, without the parenthesised name.
  EXPECT_EQ(log[0], "Runtime error 203: heap overflow");
}

TEST_F(FilesTest, HeapBudgetFallsAndRises) {
  rtl::ResetHeap(1000);
  void* a = rtl::GetMem(100);  // counted as 104
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(rtl::MemAvail(), 896u);
  // 900 is more than the 896 left, so the request gives null and takes nothing from the budget.
  EXPECT_EQ(rtl::GetMem(900), nullptr);
  EXPECT_EQ(rtl::MemAvail(), 896u);
  // The size is passed again on release, and 100 gives back the same 104 that was counted.
  rtl::FreeMem(a, 100);
  EXPECT_EQ(rtl::MemAvail(), 1000u);
  // Replaces the small budget of 1000, so that the next refusal tests the limit on one block.
  rtl::ResetHeap();
  EXPECT_EQ(rtl::GetMem(0x10000), nullptr);  // larger than one block may be
}

}  // namespace
