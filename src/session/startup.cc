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
#include "serial/modem_lines.h"
#include "serial/port_ops.h"
#include "serial/port_record.h"
#include "serial/tick_timer.h"
#include "session/capture.h"
#include "session/clock.h"
#include "session/keys.h"
#include "session/kit.h"
#include "session/shutdown.h"
#include "session/status_bar.h"

namespace session {

const char kKitBanner[] = "Emberlight Door Kit v2.14  *  Copyright (c) Tamsin Reeve & Oskar Lindqvist.";
static_assert(sizeof(kKitBanner) - 1 == 75, "the banner is one line of 75 characters");

namespace {

constexpr char kBlock = '\xFE';  // the square bullet of code page 437

// The node number is read from at most this many characters of the argument;
// SystemDir holds as many.
constexpr std::size_t kArgumentChars = 80;
constexpr int kHighestNode = 255;

// Buffer sizes of the first open and of the port the session then uses.
constexpr std::uint16_t kFirstOpenInBuffer = 2148;
constexpr std::uint16_t kFirstOpenOutBuffer = 4096;
constexpr std::uint16_t kSessionPortBuffer = 1000;

rtl::Str Bullet(std::string_view text) { return rtl::Str(std::string_view(&kBlock, 1)) + " " + text; }

// A start-up message on the local screen and the diagnostics.
void ShowLine(std::string_view text) {
  pc::M().crt.WriteLn(text);
  rtl::Diagnostic(text);
}

[[noreturn]] void PortFailed() {
  const rtl::Str message = Bullet("Failed to open port: ") + rtl::IntToStr(Kit().PortError);
  ShowLine(message);
  rtl::Halt(0, "start-up failed: " + message.str());
}

[[noreturn]] void FileNotFound(rtl::Str dir, std::string_view name) {
  StartupError((Bullet("File Not Found: ") + rtl::UpperCase(dir.view()) + "\\" + name + rtl::IntToStr(Kit().NodeNumber))
                   .view());
}

void ReadNodeNumber() {
  pc::Dos& dos = pc::M().dos;
  if (dos.ParamCount() < 1) StartupError("Usage  : DOORNAME <Node Number>");
  auto node = rtl::StrToInt(dos.ParamStr(1).substr(0, kArgumentChars));
  if (!node || *node < 1 || *node > kHighestNode) StartupError(Bullet("Invalid Node Number!").view());
  Kit().NodeNumber = static_cast<std::uint8_t>(*node);
}

// SystemDir from the environment, ending in a backslash.
void ReadSystemDir() {
  rtl::ShortString<80>& dir = Kit().SystemDir;
  dir = pc::M().dos.GetEnv("SYSTEM");
  if (!dir.empty() && dir.back() != '\\') dir += '\\';
  if (dir.empty())
    StartupError((Bullet("You Must have enviroment SYSTEM set to point to your bbs path!\r\n") +
                  Bullet("Example: SET SYSTEM=C:\\BBS\\"))
                     .view());
}

// The BBS and other nodes may hold the configuration open: it is read with
// deny-none sharing.
void ReadConfigRecord() {
  KitState& kit = Kit();
  // SystemDir ends in a backslash already; the path keeps both, as the BBS
  // names it.
  rtl::Str path = kit.SystemDir + "\\CONFIG." + rtl::IntToStr(kit.NodeNumber);
  if (!rtl::FileExists(path.view())) FileNotFound(kit.SystemDir, "CONFIG.");
  records::ReadRecord(path.view(), rtl::OpenMode::kReadWriteDenyNone, kit.ConfigRecord);
}

void ReadDoorRecord() {
  KitState& kit = Kit();
  rtl::Str path = DoorRecordPath();
  if (!rtl::FileExists(path.view())) FileNotFound(kit.ConfigRecord.NodeFilesDir(), "VHDOOR.");
  records::ReadRecord(path.view(), rtl::OpenMode::kReadWrite, kit.DoorRecord);
}

// A drain of the session's port gives up once the host has asked the
// program to end (a hang-up or termination signal): the poll that ends the
// session is then at most one character away, whatever holds the output
// (an interrupt that never comes, a line that takes nothing).
bool HostAskedToEnd() { return pc::M().EndRequested(); }

// What the port is left with after each open: nothing restored or dropped at
// close, so the caller stays connected for the BBS, and DTR and RTS raised.
void KeepLineUp(serial::PortRef port) {
  serial::ClearPortOptions(port, serial::kKeepLineOptions);
  serial::SetDTR(port, true);
  serial::SetRTS(port, true);
}

// The first open, at the configuration's resources, then the session's own
// through OpenPort.
void OpenSessionPort() {
  KitState& kit = Kit();
  const records::ConfigRecord& config = kit.ConfigRecord;
  kit.PortHandle = nullptr;
  kit.PortSlot = static_cast<std::uint8_t>(config.ComPort() - 1);
  serial::SetPortResources(kit.PortSlot, static_cast<std::uint16_t>(rtl::StrToIntOrZero(config.PortBase().view())),
                           config.PortIrq(), static_cast<std::uint8_t>(rtl::StrToIntOrZero(config.PortVector().view())));
  serial::InitPort(kit.PortHandle, kit.PortSlot, kFirstOpenInBuffer, kFirstOpenOutBuffer);
  kit.PortError = serial::PortStatus();
  if (kit.PortError != 0) PortFailed();
  KeepLineUp(kit.PortHandle);
  OpenPort();
}

void ChooseGraphicsMode() { Kit().GraphicsMode = Door().Emulation() == "ANS" ? "ANS" : "ASC"; }

// The kit cursor where the screen cursor stands, the screen's rows, and the
// local window below the status bar.
void TakeScreen() {
  display::TakeKitCursor();
  display::SetLocalWindow(display::HomeRow(Door().StatusBarOn()), display::Out().ScreenRows);
}

void MarkClock() {
  pc::Machine& m = pc::M();
  SessionClockState& clock = SessionClock();
  clock.RefreshMark = m.TickCount();
  clock.IdleMark = m.TickCount();
  clock.WarningGiven = false;
}

void DrawStatusBar() {
  if (!Door().StatusBarOn()) return;
  StatusBar(kStatusClear);
  StatusBar(kStatusFull);
}

// The screen cursor back on the cell it stood on before the window was set.
void RestoreCursor() {
  const display::OutputState& out = display::Out();
  if (Door().StatusBarOn()) {
    display::MoveCursor(out.LocalCol, out.LocalRow - display::kStatusBarRows);
    // A cursor that stood on the bar's two rows could not be kept there: the
    // screen cursor is now on the window's first row.  The kit cursor follows
    // it, or the first drawing would land on the bar and every later one two
    // rows below it.
    if (out.LocalRow <= display::kStatusBarRows) display::KitCursorToWindowCursor();
  } else {
    display::MoveCursor(out.LocalCol, out.LocalRow - 1);
    display::WindowLineEnd();
  }
}

}  // namespace

void StartupError(std::string_view message) {
  pc::Crt& crt = pc::M().crt;
  crt.ClrScr();
  crt.WriteLn(kKitBanner);
  crt.WriteLn(std::string(sizeof(kKitBanner) - 1, '-'));  // a rule as wide as the banner
  crt.WriteLn(message);
  rtl::Diagnostic(message);
  rtl::Halt(0, "start-up failed: " + std::string(message));
}

void KitInit() {
  SessionClock().SessionStart = pc::M().TickCount();
  CloseCaptureAtExit();
  // Display waits with the kit's own poll and reads the session through the
  // kit's view.
  display::SetKeyPoll(&PromptPoll);
  display::SetSessionView(&KitView());
  DoorStartup();
}

void DoorStartup() {
  ReadNodeNumber();
  ReadSystemDir();
  ReadConfigRecord();
  ReadDoorRecord();
  if (Door().CaptureOn()) StartCapture();
  if (!Door().LocalSession()) OpenSessionPort();
  ChooseGraphicsMode();
  TakeScreen();
  MarkClock();
  DrawStatusBar();
  RestoreCursor();
}

std::optional<RecordedPort> RecordedSessionPort() {
  pc::Dos& dos = pc::M().dos;
  if (dos.ParamCount() < 1) return std::nullopt;
  const auto node = rtl::StrToInt(dos.ParamStr(1).substr(0, kArgumentChars));
  if (!node || *node < 1 || *node > kHighestNode) return std::nullopt;
  rtl::ShortString<80> dir = dos.GetEnv("SYSTEM");
  if (dir.empty()) return std::nullopt;
  if (dir.back() != '\\') dir += '\\';
  const rtl::Str config_path = dir + "\\CONFIG." + rtl::IntToStr(*node);
  if (!rtl::FileExists(config_path.view())) return std::nullopt;
  records::ConfigRecord config;
  records::ReadRecord(config_path.view(), rtl::OpenMode::kReadOnly, config);
  const rtl::Str door_path = config.NodeFilesDir() + "\\VHDOOR." + rtl::IntToStr(*node);
  if (!rtl::FileExists(door_path.view())) return std::nullopt;
  records::DoorRecord door;
  records::ReadRecord(door_path.view(), rtl::OpenMode::kReadOnly, door);
  if (door.LocalSession()) return std::nullopt;
  return RecordedPort{config.ComPort(), static_cast<std::uint16_t>(rtl::StrToIntOrZero(config.PortBase().view())),
                      config.PortIrq(), "CONFIG." + std::to_string(*node)};
}

void OpenPort() {
  KitState& kit = Kit();
  if (kit.DoorRecord.LocalSession()) return;
  if (kit.PortHandle) serial::DonePort(kit.PortHandle);
  kit.PortSlot = static_cast<std::uint8_t>(kit.ConfigRecord.ComPort() - 1);
  serial::InitPort(kit.PortHandle, kit.PortSlot, kSessionPortBuffer, kSessionPortBuffer);
  kit.PortError = serial::PortStatus();
  if (kit.PortError != 0) PortFailed();
  kit.PortHandle->AbortProc = &HostAskedToEnd;
  // No parity, 8 data bits, 1 stop bit; a refused speed is not reported.
  serial::Table().ops.SetLine(kit.PortHandle, kit.DoorRecord.Baud(), 0, 8, 1);
  KeepLineUp(kit.PortHandle);
}

}  // namespace session
