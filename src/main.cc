// The door: wires the emulated PC to this host, starts the modules in their
// order, runs the who's-online table, and ends with the program's exit code.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "bridge/launch.h"
#include "display/local_window.h"
#include "display/video_writer.h"
#include "door/who_is_online.h"
#include "host/settings.h"
#include "host/usage.h"
#include "host/wiring.h"
#include "rtl/halt.h"
#include "rtl/heap.h"
#include "serial/port_ops.h"
#include "serial/uart_open.h"
#include "session/startup.h"

extern char** environ;

int main(int argc, char** argv) {
  // The sysop asking, never a BBS: answered before anything is wired.
  if (std::string info = host::InfoRequest(argc, argv); !info.empty()) {
    std::fputs(info.c_str(), stdout);
    return 0;
  }
  if (int code = host::RefuseUnknownOption(argc, argv); code != 0) return code;
  std::vector<std::string> env, args;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // The command line whole first: it opens nothing.
  std::string error;
  std::optional<bridge::CommandLine> cmd = bridge::ReadCommandLine(args, error);
  if (!cmd) return host::RefuseMalformed(env, error);
  if (cmd->line) {
    try {
      host::ReadSettings({"DOORPC_COM1=" + *cmd->line});
    } catch (const host::SettingError& e) {
      std::string why = e.what();
      return host::RefuseMalformed(env, "--line" + why.substr(why.find(':')));
    }
  }
  char cwd[4096];
  // Then, before the door opens anything of its own: a descriptor that a
  // drop file names must be the BBS's.
  bridge::Launch launch = bridge::PrepareLaunch(*cmd, args, env, ::getcwd(cwd, sizeof cwd) ? cwd : ".");
  if (launch.exit_code != 0) return host::RefuseMalformed(env, launch.error);
  // The UART the records will open must be the one wired: checked before a
  // listen lets the caller in.
  host::Wired wired = host::WireProcess(launch.env, launch.args, []() -> std::optional<host::RecordedPort> {
    try {
      std::optional<session::RecordedPort> p = session::RecordedSessionPort();
      if (!p) return std::nullopt;
      return host::RecordedPort{p->com, p->base, p->irq, p->config};
    } catch (const rtl::ProgramEnd&) {
      return std::nullopt;  // start-up meets the same record and ends on it
    }
  });
  if (wired.exit_code != 0) return wired.exit_code;
  bridge::AttachLaunch(launch, pc::M().dos);

  int code = 0;
  std::string why;
  try {
    rtl::ResetHeap();
    display::InitVideo();
    display::InitLocalScreen();
    if (!launch.failure.empty()) {
      host::TellCaller(wired, launch.failure);
      session::StartupError(launch.failure);
    }
    serial::InitPortTable();
    serial::uart::InitUartDriver();
    session::KitInit();
    door::WhoIsOnline();
  } catch (const rtl::ProgramEnd& end) {
    code = end.code;
    why = end.why;
  }
  rtl::RunExitProcs();
  // A door runs unattended: the sysop reads afterwards why it ended.
  rtl::Diagnostic(rtl::EndLine(code, why) + (launch.feed ? launch.feed->EndNote() : ""));
  host::Unwire(wired, code);
  bridge::EndLaunch(launch);
  return code;
}
