#pragma once
// A fresh machine with a small BBS on disk and the kit started on node 1.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "display/output.h"
#include "pc/machine.h"
#include "records/door_record.h"
#include "rtl/halt.h"
#include "rtl/heap.h"
#include "serial/port_ops.h"
#include "session/clock.h"
#include "session/keys.h"
#include "session/kit.h"
#include "session/startup.h"
#include "support/program_end.h"
#include "support/temp_dir.h"
#include "tools/bbs_builder.h"
#include "support/fresh_machine.h"
#include "support/screen_rows.h"

namespace testing_support {

class SessionTest : public ::testing::Test {
 protected:
  TempDir dir;
  records::DoorRecord door = bbs::DemoDoor();
  records::ConfigRecord config = bbs::DemoConfig("", "", 4);
  std::uint64_t start_of_day = 10ULL * 3600 * 1000000;  // 10:00:00
  int screen_rows = 25;
  // Runs after the serial table is set up and before the kit starts: where a
  // test installs its own port driver.
  std::function<void()> before_kit;
  pc::Adapter adapter = pc::Adapter::kVga;

  std::string NodesDir() const { return dir / "nodes"; }
  std::string DoorPath() const { return dir / "nodes/VHDOOR.1"; }
  std::string CapturePath() const { return dir / "cap/VHCAP1.CAP"; }

  // Writes the BBS and runs the kit's start-up; returns the exit code when
  // start-up ended the program, -1 when the session is ready.
  int Start() {
    // The BBS is drive C:, as a BBS's records name it: the records hold DOS
    // paths of a PC's length, whatever the length of the temporary folder.
    config.SetNodeFilesDir("C:\\nodes");
    config.SetCaptureDir("C:\\cap");
    bbs::WriteImage(dir / "CONFIG.1", config);
    bbs::WriteImage(DoorPath(), door);
    std::filesystem::create_directories(dir / "cap");
    pc::MachineConfig mc;
    mc.drives = {{'C', dir.path()}};
    mc.env = {{"SYSTEM", "C:\\"}};
    mc.args = {"1"};
    mc.cwd = dir.path();
    mc.start_of_day_micros = start_of_day;
    mc.rows = screen_rows;
    mc.adapter = adapter;
    FreshMachine(mc);
    pc::M().SetLogSink([this](std::string_view l) { log += std::string(l) + "\n"; });
    serial::InitPortTable();
    if (before_kit) before_kit();
    return Run([] { session::KitInit(); });
  }

  // Runs f; the exit code when it ended the program, else -1.
  template <typename F>
  int Run(F f) {
    return ExitCodeOf(f);
  }

  // Moves the clock to the start of the tick n ticks from now (not across
  // midnight).
  void AdvanceTicks(std::uint32_t n) {
    auto& clock = pc::TestClock();
    std::uint64_t tod = (start_of_day + clock.NowMicros()) % pc::kMicrosPerDay;
    std::uint64_t target = pc::TicksAtTimeOfDay(tod) + n;
    std::uint64_t at = pc::TickStartMicros(target);
    clock.Advance(at - tod);
  }
  // The tick count that n whole seconds of the door's clock take.
  static std::uint32_t TicksFor(double seconds) { return static_cast<std::uint32_t>(seconds * 18.2 + 0.5); }
  void AdvanceSeconds(double s) { pc::TestClock().AdvanceSeconds(s); }

  int Poll(std::uint8_t* key = nullptr) {
    return Run([&] {
      std::uint8_t k = session::DoorReadKey();
      if (key) *key = k;
    });
  }
  void PushKey(std::uint8_t ch, std::uint8_t scan) { pc::M().keyboard.Push(pc::Key{ch, scan}); }
  void PushExtended(std::uint8_t scan) { PushKey(0, scan); }

  records::DoorRecord WrittenDoor() { return bbs::ReadImage<records::DoorRecord>(DoorPath()); }
  std::string ScreenText() {
    std::string s;
    for (int r = 1; r <= pc::M().video.rows(); ++r) {
      s += RowChars(r) + '\n';
    }
    return s;
  }
  std::string log;
};

}  // namespace testing_support
