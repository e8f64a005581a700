#include "session/startup.h"

#include <cstring>

#include "display/colour_codes.h"
#include "display/local_window.h"
#include "display/output.h"
#include "display/session_view.h"
#include "pc/machine.h"
#include "records/record_io.h"
#include "rtl/halt.h"
#include "rtl/strings.h"
#include "serial/port_ops.h"
#include "serial/port_record.h"
#include "serial/tick_timer.h"
#include "session/capture.h"
#include "session/clock.h"
#include "session/keys.h"
#include "session/kit.h"
#include "session/shutdown.h"

namespace session {

const char kKitBanner[] = "Emberlight Door Kit v2.14  *  Copyright (c) Tamsin Reeve & Oskar Lindqvist.";
static_assert(sizeof(kKitBanner) - 1 == 75, "the banner is one line of 75 characters");

namespace {

constexpr char kBlock = '\xFE';  // the square bullet of code page 437

rtl::Str Bullet(std::string_view text) { return rtl::Str(std::string_view(&kBlock, 1)) + " " + text; }

// A start-up message on the local screen and the diagnostics.
void ShowLine(std::string_view text) {
  pc::M().crt.WriteLn(text);
  rtl::Diagnostic(text);
}

[[noreturn]] void PortFailed() {
  ShowLine(Bullet("Failed to open port: ") + rtl::IntToStr(Kit().PortError));
  rtl::Halt(0);
}

}  // namespace

void StartupError(std::string_view message) {
  pc::Crt& crt = pc::M().crt;
  crt.ClrScr();
  crt.WriteLn(kKitBanner);
  crt.WriteLn(std::string(75, '-'));
  crt.WriteLn(message);
  rtl::Diagnostic(message);
  rtl::Halt(0);
}

void KitInit() {
  Clock().SessionStart = pc::M().TickCount();
  CloseCaptureAtExit();
  // Display waits with the kit's own poll and reads the session through the
  // kit's view.
  display::SetKeyPoll(&DoorReadKey);
  display::SetSessionView(&KitView());
  DoorStartup();
}

void DoorStartup() {
  pc::Machine& m = pc::M();
  KitState& kit = Kit();
  auto& config = kit.ConfigRecord;
  auto& door = kit.DoorRecord;
  auto& out = display::Out();

  // 1, 2: the node number.
  if (m.dos.ParamCount() < 1) StartupError("Usage  : DOORNAME <Node Number>");
  std::string arg = m.dos.ParamStr(1).substr(0, 80);
  auto node = rtl::StrToInt(arg);
  if (!node || *node < 1 || *node > 255) StartupError(Bullet("Invalid Node Number!").view());
  kit.NodeNumber = static_cast<std::uint8_t>(*node);
  rtl::Str n = rtl::IntToStr(kit.NodeNumber);

  // 3, 4: the BBS directory.
  kit.SystemDir = m.dos.GetEnv("SYSTEM");
  if (!kit.SystemDir.empty() && kit.SystemDir.back() != '\\') kit.SystemDir += '\\';
  if (kit.SystemDir.empty())
    StartupError((Bullet("You Must have enviroment SYSTEM set to point to your bbs path!\r\n") +
                  Bullet("Example: SET SYSTEM=C:\\BBS\\"))
                     .view());

  // 5, 6: the configuration record.
  rtl::Str config_path = kit.SystemDir + "\\CONFIG." + n;
  if (!rtl::FileExists(config_path.view()))
    StartupError((Bullet("File Not Found: ") + rtl::UpperCase(kit.SystemDir.view()) + "\\CONFIG." + n).view());
  records::ReadRecord(config_path.view(), rtl::OpenMode::kReadWriteDenyNone, config);

  // 7, 8: the door record.
  rtl::Str door_path = DoorRecordPath();
  if (!rtl::FileExists(door_path.view()))
    StartupError(
        (Bullet("File Not Found: ") + rtl::UpperCase(config.NodeFilesDir().view()) + "\\VHDOOR." + n).view());
  records::ReadRecord(door_path.view(), rtl::OpenMode::kReadWrite, door);

  // 9: capture.
  if (door.CaptureOn()) StartCapture();

  // 10: the serial port.
  if (!door.LocalSession()) {
    kit.PortHandle = nullptr;
    kit.PortSlot = static_cast<std::uint8_t>(config.ComPort() - 1);
    serial::SetPortResources(kit.PortSlot, static_cast<std::uint16_t>(rtl::StrToIntOrZero(config.PortBase().view())),
                             config.PortIrq(),
                             static_cast<std::uint8_t>(rtl::StrToIntOrZero(config.PortVector().view())));
    serial::InitPort(kit.PortHandle, kit.PortSlot, 2148, 4096);
    kit.PortError = serial::PortStatus();
    if (kit.PortError != 0) PortFailed();
    serial::ClearPortOptions(kit.PortHandle, 0x30);
    serial::SetDTR(kit.PortHandle, true);
    serial::SetRTS(kit.PortHandle, true);
    OpenPort();
  }

  // 11: what the caller's terminal takes.
  kit.GraphicsMode = door.Emulation() == "ANS" ? "ANS" : "ASC";

  // 12, 13: where the screen stands now.
  out.LocalCol = static_cast<std::uint8_t>(m.crt.WhereX());
  out.LocalRow = static_cast<std::uint8_t>(m.crt.WhereY());
  out.ScreenRows = static_cast<std::uint8_t>(m.crt.y2());

  // 14: the local window below the status bar.
  display::SetLocalWindow(door.StatusBarOn() ? 3 : 1, out.ScreenRows);

  // 15: the clock marks.
  ClockState& clock = Clock();
  clock.RefreshMark = m.TickCount();
  clock.IdleMark = m.TickCount();
  clock.WarningGiven = false;

  // 17: the cursor back where it was on the screen.
  if (door.StatusBarOn()) {
    display::MoveCursor(out.LocalCol, out.LocalRow - 2);
    // A cursor that stood on the bar's two rows could not be kept there: the
    // screen cursor is now on the window's first row.  The kit cursor follows
    // it, or the first drawing would land on the bar and every later one two
    // rows below it.
    if (out.LocalRow < 3) {
      out.LocalCol = static_cast<std::uint8_t>(display::CursorCol());
      out.LocalRow = static_cast<std::uint8_t>(display::CursorRow() + 2);
    }
  } else {
    display::MoveCursor(out.LocalCol, out.LocalRow - 1);
    display::WindowLineEnd();
  }
}

void OpenPort() {
  KitState& kit = Kit();
  if (kit.DoorRecord.LocalSession()) return;
  if (kit.PortHandle) serial::DonePort(kit.PortHandle);
  kit.PortSlot = static_cast<std::uint8_t>(kit.ConfigRecord.ComPort() - 1);
  serial::InitPort(kit.PortHandle, kit.PortSlot, 1000, 1000);
  kit.PortError = serial::PortStatus();
  if (kit.PortError != 0) PortFailed();
  serial::Table().ops.SetLine(kit.PortHandle, kit.DoorRecord.Baud(), 0, 8, 1);
  serial::ClearPortOptions(kit.PortHandle, 0x30);
  serial::SetDTR(kit.PortHandle, true);
  serial::SetRTS(kit.PortHandle, true);
}

}  // namespace session
