#pragma once
// What output needs to know of the door session, and nothing more: the
// session owns its records, port and capture file; display reads the few
// flags it follows through this view, which the kit's start-up installs (as
// it installs the key poll).

#include <string_view>

#include "rtl/short_string.h"
#include "serial/port_ops.h"

namespace display {

class SessionView {
 public:
  // Where the caller's text goes, asked once a text: nowhere in a local
  // session, else the port it is queued on (empty when the session has none).
  struct Remote {
    bool local = true;
    serial::PortRef port = nullptr;
  };
  virtual Remote RemoteTarget() const = 0;
  virtual bool StatusBarOn() const = 0;
  virtual bool CaptureOn() const = 0;
  // The configuration's "no colour on the local screen".
  virtual bool LocalNoColor() const = 0;
  // The graphics mode is "ANS" (else "ASC").
  virtual bool Ansi() const = 0;
  // Appends to the open capture file (only asked while CaptureOn); a failed
  // write ends the program with its I/O error.
  virtual void Capture(std::string_view text) const = 0;

 protected:
  ~SessionView() = default;
};

// The installed view.  Before any is installed (or after nullptr): a local
// session without status bar or capture, in mode "ASC", so output alone
// reaches only the local screen.
const SessionView& View();
void SetSessionView(const SessionView* view);

}  // namespace display
