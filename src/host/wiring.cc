#include "host/wiring.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/control_console.h"
#include "host/descriptors.h"
#include "host/diagnostics.h"
#include "host/headless_console.h"
#include "host/line_setup.h"
#include "host/tty_console.h"
#include "host/wall_clock.h"
#include "pc/com_board.h"

extern char** environ;

namespace host {
namespace {

// A setting the program ends on before it is wired is also written to
// DOORPC_LOG when that names a file (a door started by a BBS has nobody
// reading its stderr): the log is opened for the one failure line that
// WireProcess writes.  Never a name that is not a regular file: opening a
// FIFO would wait for a reader.
void OpenLogForFailure(const std::vector<std::string>& environment) {
  for (const std::string& e : environment) {
    if (e.rfind("DOORPC_LOG=", 0) != 0) continue;
    std::string path = e.substr(11);
    struct stat st;
    if (path.empty() || (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) return;
    if (!Diag().Open(path)) Diag().Open("");
    return;
  }
}

bool SameFile(int a, int b) {
  struct stat sa, sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

pc::UartChip ChipNamed(const std::string& name) {
  if (name == "8250B") return pc::UartChip::k8250B;
  if (name == "16450") return pc::UartChip::k16450;
  if (name == "16550") return pc::UartChip::k16550;
  return pc::UartChip::k16550A;
}

// A line of text on the PC's screen while the wiring waits, as a modem's
// answering screen: the sysop's console shows what the door waits for (a
// diagnostic line would wait for the terminal to be given back), and the
// door starts on the blank screen it had.
class WaitNotice {
 public:
  explicit WaitNotice(pc::Machine& m) : m_(m) {}
  ~WaitNotice() { Clear(); }
  void Show(const std::string& text) {
    Clear();
    for (int col = 1; col <= pc::Video::kColumns; ++col)
      saved_.push_back({m_.video.CharAt(1, col), m_.video.AttrAt(1, col)});
    for (std::size_t i = 0; i < static_cast<std::size_t>(pc::Video::kColumns) && i < text.size(); ++i)
      m_.video.SetCell(1, static_cast<int>(i) + 1, static_cast<std::uint8_t>(text[i]), 0x07);
    m_.SafePoint(true);  // drawn now, not at the next tick of the wait
  }
  void Clear() {
    for (std::size_t i = 0; i < saved_.size(); ++i)
      m_.video.SetCell(1, static_cast<int>(i) + 1, saved_[i].first, saved_[i].second);
    saved_.clear();
  }

 private:
  pc::Machine& m_;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> saved_;
};

// Opens the line of every configured COM slot and puts a UART on it; false (with w's error) when
// one cannot be set up.
bool WireLines(const Settings& s, pc::Machine& m, Wired& w) {
  WaitNotice notice(m);
  LineWait wait;
  wait.idle = [&m] { m.SafePoint(true); };
  wait.show = [&notice](const std::string& text) { notice.Show(text); };
  wait.wake_fds = [&w](std::vector<int>& fds) {
    if (w.console) w.console->WakeFds(fds);
  };
  for (const auto& [slot, setting] : s.com) {
    std::string err;
    std::unique_ptr<StreamLine> line = OpenLine(slot, setting, wait, err);
    notice.Clear();
    if (!line) {
      w.exit_code = kExitCannotWire;
      w.error = err;
      return false;
    }
    w.signals->AddLine(line.get());
    w.com_bases.push_back(setting.base.value_or(DefaultComBase(slot)));
    m.AttachCom(w.com_bases.back(),
                static_cast<std::uint8_t>(setting.irq.value_or(DefaultComIrq(slot))), ChipNamed(setting.chip),
                line.get());
    w.lines.push_back(std::move(line));
  }
  return true;
}

}  // namespace

std::string PortMismatch(const LineSetting& line, const RecordedPort& recorded) {
  const std::string name = "DOORPC_COM" + std::to_string(recorded.slot);
  const std::uint16_t base = recorded.base != 0 ? recorded.base : DefaultComBase(recorded.slot);
  const std::uint8_t irq = recorded.irq != 0 ? recorded.irq : DefaultComIrq(recorded.slot);
  auto hex = [](unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%X", v);
    return std::string(buf);
  };
  if (line.base && *line.base != base)
    return name + ": base=" + hex(*line.base) + " is not the door's port: " + recorded.record + " has COM" +
           std::to_string(recorded.slot) + " at " + hex(base) + "h; change base= to " + hex(base) +
           " (or PortBase in " + recorded.record + ")";
  if (line.irq && *line.irq != irq)
    return name + ": irq=" + std::to_string(*line.irq) + " is not the door's port: " + recorded.record + " has COM" +
           std::to_string(recorded.slot) + " on IRQ " + std::to_string(irq) + "; change irq= to " +
           std::to_string(irq) + " (or PortIrq in " + recorded.record + ")";
  return "";
}

Wired WireMachine(const std::vector<std::string>& environment, const std::vector<std::string>& args,
                  const RecordedPortReader& recorded) {
  Wired w;
  Diag().SetSource(::getpid(), args.empty() ? std::string() : args[0]);
  Settings s;
  try {
    s = ReadSettings(environment);
  } catch (const SettingError& e) {
    w.exit_code = kExitMalformedSetting;
    w.error = e.what();
    OpenLogForFailure(environment);
    return w;
  }
  // Before the program opens anything of its own, which could otherwise
  // take the number of a descriptor the BBS never handed over.
  if (std::string err = CheckHandedOver(s.com); !err.empty()) {
    w.exit_code = kExitCannotWire;
    w.error = err;
    OpenLogForFailure(environment);
    return w;
  }
  FillStandardDescriptors();
  if (!Diag().Open(s.log_path)) {
    const int err = errno;
    w.exit_code = kExitCannotWire;  // well-formed, but the file cannot be had: wiring, not syntax
    w.error = "DOORPC_LOG: cannot open " + s.log_path + " for appending: " + std::strerror(err);
    // The usual slip: a log folder nobody made (the door makes no folders).
    const auto slash = s.log_path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : s.log_path.substr(0, slash);
    struct stat st;
    if (err == ENOENT && ::stat(folder.c_str(), &st) != 0)
      w.error += " (the folder " + folder + " does not exist: create it, or name a file in a folder that does)";
    Diag().Open("");
    return w;
  }
  // Diagnostics never go on a line the caller uses: a BBS that hands the
  // caller over as stdio often gives stderr the same connection.
  for (const auto& [n, line] : s.com)
    if ((line.kind == LineSetting::Kind::kStdio &&
         (SameFile(STDERR_FILENO, STDIN_FILENO) || SameFile(STDERR_FILENO, STDOUT_FILENO))) ||
        (line.kind == LineSetting::Kind::kFd && SameFile(STDERR_FILENO, line.fd)))
      Diag().KeepOffStderr(true);
  // Before the console, so that a terminal console leaves these signals to
  // the orderly end.
  w.signals = std::make_unique<EndSignals>();
  w.signals->Install();

  pc::MachineConfig config;
  config.start_of_day_micros = s.clock_start_micros.value_or(LocalTimeOfDayMicros());
  config.rows = s.rows;
  config.adapter = s.video;
  for (const std::string& e : environment) {
    auto eq = e.find('=');
    if (eq != std::string::npos) config.env.emplace_back(e.substr(0, eq), e.substr(eq + 1));
  }
  config.args = args;
  config.drives = s.drives;
  char cwd[4096];
  config.cwd = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
  pc::Machine& m = pc::PowerOn(config, std::make_unique<WallClock>(s.clock_speed), std::make_unique<HostTime>());
  m.SetLogSink([](std::string_view line) { Diag().Line(line); });

  if (s.console == Settings::ConsoleKind::kControl) {
    auto control = std::make_unique<ControlConsole>();
    if (std::string err = control->Listen(s.control_path); !err.empty()) {
      w.exit_code = kExitCannotWire;
      w.error = "DOORPC_CONSOLE: " + err;
      return w;
    }
    if (s.control_wait) control->WaitForClient(m);
    w.console = std::move(control);
  } else if (s.console == Settings::ConsoleKind::kTty || s.console == Settings::ConsoleKind::kAuto) {
    // The terminal is the sysop's only when no line was handed it.
    std::string user;
    for (const auto& [n, line] : s.com)
      if (line.kind == LineSetting::Kind::kStdio) user = "DOORPC_COM" + std::to_string(n);
    bool explicit_tty = s.console == Settings::ConsoleKind::kTty;
    if (explicit_tty && !user.empty()) {
      w.exit_code = kExitCannotWire;
      w.error = "DOORPC_CONSOLE: tty: the terminal is the caller's line (" + user + " stdio)";
      return w;
    }
    const bool terminal = user.empty() && ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
    // A door started in the background of a shell (`pelorind 1 &`) would be
    // stopped by job control the moment it took the terminal.
    const bool background = terminal && ::tcgetpgrp(STDIN_FILENO) != ::getpgrp();
    if (!explicit_tty && background)
      Diag().Line("DOORPC_CONSOLE: started in the background of a shell: running without a screen "
                  "(DOORPC_CONSOLE='control PATH' lets pelorind-console show it)");
    if (explicit_tty || (terminal && !background)) {
      auto tty = std::make_unique<TtyConsole>();
      if (std::string err = tty->Open(); !err.empty()) {
        if (explicit_tty) {
          w.exit_code = kExitCannotWire;
          w.error = "DOORPC_CONSOLE: " + err;
          return w;
        }
        Diag().Line("DOORPC_CONSOLE: " + err + "; running without a screen");
      } else {
        w.console = std::move(tty);
      }
    }
    if (!w.console) w.console = std::make_unique<HeadlessConsole>();
  } else {
    w.console = std::make_unique<HeadlessConsole>();
  }
  m.SetConsole(w.console.get());
  m.AddWiring(w.signals.get());
  if (std::optional<RecordedPort> port = recorded ? recorded() : std::nullopt) {
    auto line = s.com.find(port->slot);
    if (line != s.com.end()) {
      if (std::string why = PortMismatch(line->second, *port); !why.empty()) {
        w.exit_code = kExitCannotWire;
        w.error = why;
        return w;
      }
    }
  }
  WireLines(s, m, w);
  return w;
}

void Unwire(Wired& w, int code) {
  // What the chip has sent reaches the caller before the line closes.
  for (auto& line : w.lines) line->Close();
  if (pc::HasMachine() && w.signals) pc::M().RemoveWiring(w.signals.get());
  if (pc::HasMachine() && w.console) {
    w.console->ProgramEnded(pc::M(), code);
    pc::M().SetConsole(nullptr);
  }
  w.console.reset();
  if (pc::HasMachine())
    for (std::uint16_t base : w.com_bases)
      if (pc::ComBoard* board = pc::M().FindCom(base)) board->SetLine(nullptr);
  w.lines.clear();
  Diag().HoldStderr(false);
}

Wired WireProcess(int argc, char** argv) {
  std::vector<std::string> env, args;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return WireProcess(env, args);
}

Wired WireProcess(const std::vector<std::string>& env, const std::vector<std::string>& args,
                  const RecordedPortReader& recorded) {
  Wired wired = WireMachine(env, args, recorded);
  if (wired.exit_code != 0) {
    Diag().Fatal(wired.error);
    Unwire(wired, wired.exit_code);
  }
  return wired;
}

int RefuseMalformed(const std::vector<std::string>& environment, const std::string& why) {
  OpenLogForFailure(environment);
  Diag().Fatal(why);
  return kExitMalformedSetting;
}

void TellCaller(Wired& w, std::string_view cp437_line) {
  for (auto& line : w.lines) {
    for (char c : cp437_line) line->Send(static_cast<std::uint8_t>(c));
    line->Send('\r');
    line->Send('\n');
  }
}

}  // namespace host
