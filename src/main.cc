// The door: wires the emulated PC to this host, starts the modules in their
// order, runs the who's-online table, and ends with the program's exit code.

#include <cstdio>
#include <string>

#include "display/local_window.h"
#include "display/video_writer.h"
#include "door/who_is_online.h"
#include "host/usage.h"
#include "host/wiring.h"
#include "rtl/halt.h"
#include "rtl/heap.h"
#include "serial/port_ops.h"
#include "serial/uart_open.h"
#include "session/startup.h"

int main(int argc, char** argv) {
  // The sysop asking, never a BBS: answered before anything is wired.
  if (std::string info = host::InfoRequest(argc, argv); !info.empty()) {
    std::fputs(info.c_str(), stdout);
    return 0;
  }
  host::Wired wired = host::WireProcess(argc, argv);
  if (wired.exit_code != 0) return wired.exit_code;

  int code = 0;
  std::string why;
  try {
    rtl::ResetHeap();
    display::InitVideo();
    display::InitLocalScreen();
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
  rtl::Diagnostic(rtl::EndLine(code, why));
  host::Unwire(wired, code);
  return code;
}
