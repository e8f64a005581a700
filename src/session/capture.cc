/*
 * Opens and closes the kit's one capture file, whose open state decides whether either way of
 * closing does anything.
 */
#include "session/capture.h"

#include "rtl/files.h"
#include "rtl/halt.h"
#include "rtl/strings.h"
#include "session/kit.h"

namespace session {

void StartCapture() {
  // Node 3 gets VHCAP3.CAP, so nodes sharing a directory write separate files.
  rtl::Str name = Config().CaptureDir() + "\\VHCAP" + rtl::IntToStr(Kit().NodeNumber) + ".CAP";
  auto& f = Kit().CaptureFile;
  if (rtl::FileExists(name.view())) f.Append(name.view());
  else f.Rewrite(name.view());
}

void CloseCaptureAtExit() {
  rtl::AddExitProc("CloseCapture", [] {
    auto& f = Kit().CaptureFile;
    // Does nothing if CloseCapture has already closed it.
    if (f.is_open()) f.TryClose();
  });
}

void CloseCapture() {
  auto& f = Kit().CaptureFile;
  if (f.is_open()) f.Close();
}

}  // namespace session
