#pragma once
// SIGHUP, SIGTERM and SIGINT end the session in order instead of killing the
// program: every line drops its carrier, so a remote session ends as on a
// hang-up, and the machine is asked to end, so a local session ends as the
// sysop's Alt-X ends it.  Either way the record goes back to the BBS, a
// viewer gets its end and the control socket is removed.
//
// The handler only notes the signal and wakes a sleeping pause; the work is
// done at the next safe point.

#include <vector>

#include "pc/machine.h"

namespace host {

class StreamLine;

class EndSignals : public pc::Wiring {
 public:
  ~EndSignals() override;
  // Takes the three signals (and ignores SIGPIPE, which a caller who went
  // away would raise) for the rest of the program.
  void Install();
  void AddLine(StreamLine* line) { lines_.push_back(line); }
  void Pump(pc::Machine& m) override;
  void WakeFds(std::vector<int>& fds) const override;

 private:
  std::vector<StreamLine*> lines_;
  bool done_ = false;
};

// The signal that arrived (0: none yet), for waits outside the machine.
int EndSignal();
// Becomes readable when one arrives.
int EndSignalFd();
// For tests: as if none had arrived.
void ResetEndSignal();

}  // namespace host
