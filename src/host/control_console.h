#pragma once
// The control socket: a unix stream socket through which a sysop's viewer
// or a test sends keys and reads the screen.  One client at a time; requests
// are answered at the machine's safe points.

#include <deque>
#include <string>

#include "pc/machine.h"

namespace host {

class ControlConsole : public pc::Console {
 public:
  ~ControlConsole() override;
  // Creates the socket (mode 0600).  Returns an error text, empty on success.
  std::string Listen(const std::string& path);
  // Blocks until a client has connected.
  void WaitForClient(pc::Machine& m);

  void Pump(pc::Machine& m) override;
  void WakeFds(std::vector<int>& fds) const override;
  void ProgramEnded(pc::Machine& m, int code) override;

  // The reply to one request line (exposed for tests).  With a pending queue,
  // keys that do not fit the BIOS buffer wait there and are fed in as the
  // door takes keys; without one they are refused.
  static std::string Answer(pc::Machine& m, const std::string& request, std::deque<pc::Key>* pending = nullptr);

 private:
  void Accept();
  void Drop();
  void Send(const std::string& text);
  std::string path_;
  int listen_fd_ = -1;
  int client_fd_ = -1;
  std::string inbuf_;
  std::deque<pc::Key> pending_;
};

}  // namespace host
