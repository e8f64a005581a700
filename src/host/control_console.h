#pragma once
// The control socket: a unix stream socket through which a sysop's viewer
// or a test sends keys and reads the screen.  Requests are answered at the
// machine's safe points.
//
// One client at a time; a client that connects while another is attached
// takes over once it sends its first request, and the one before is told
// `error another viewer attached`.  A path another door answers on is
// refused; a socket left there by a door that died is replaced.
// No client can stall the door: the socket never blocks, what a client leaves
// unread is bounded, and a client that falls too far behind or sends an
// over-long request line is told `error ...` and disconnected.
//
// Besides the requests Answer knows, `watch` makes the console push the
// screen's changes to the client (see frame_stream.h), at most about 60
// updates a second and only while the client keeps up, and a line `beep`
// when the PC beeps.

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/screen_text.h"
#include "host/wake_timer.h"
#include "pc/machine.h"

namespace host {

class ControlConsole : public pc::Console {
 public:
  // A request line longer than this ends the connection.
  static constexpr std::size_t kMaxRequestBytes = 4096;
  // Replies a client may leave unread before it is cut off.
  static constexpr std::size_t kMaxUnsentBytes = 256 * 1024;
  // ... or leave unread without reading anything for this long (host time).
  static constexpr std::uint64_t kStallNs = 15ULL * 1000000000ULL;
  // Keys sent ahead of the door, waiting for room in the BIOS buffer.
  static constexpr std::size_t kMaxWaitingKeys = 4096;
  // Pushed screen updates are at least this far apart.
  static constexpr std::uint64_t kFrameNs = 1000000000ULL / 60;

  ControlConsole() = default;
  ControlConsole(const ControlConsole&) = delete;
  ControlConsole& operator=(const ControlConsole&) = delete;
  ~ControlConsole() override;
  // Creates the socket (mode 0600).  Returns an error text, empty on success.
  std::string Listen(const std::string& path);
  // Blocks until a client has connected.
  void WaitForClient(pc::Machine& m);

  void Pump(pc::Machine& m) override;
  // One pump at the given host time (monotonic nanoseconds): the update rate
  // and the stall limit are measured in it.
  void PumpAt(pc::Machine& m, std::uint64_t now_ns);
  void WakeFds(std::vector<int>& fds) const override;
  void Beep() override;
  // Sends the client `end CODE` and the final screen (a watching client gets
  // the last changes first), offers them for a few milliseconds, and closes.
  void ProgramEnded(pc::Machine& m, int code) override;

  // The reply to one request line (exposed for tests).  With a pending queue,
  // keys that do not fit the BIOS buffer wait there and are fed in as the
  // door takes keys; without one they are refused.
  static std::string Answer(pc::Machine& m, const std::string& request, std::deque<pc::Key>* pending = nullptr);

  // For tests: a client is attached; clients still being told why they go.
  bool attached() const { return client_.fd >= 0; }
  std::size_t leaving() const { return leaving_.size(); }

 private:
  struct Client {
    int fd = -1;
    std::string in;                // a request line not yet whole
    std::deque<std::string> out;   // whole messages; the first may be partly sent
    std::size_t out_off = 0;       // bytes of out.front() already sent
    std::size_t unsent = 0;
    bool watching = false;
    bool gone = false;             // the client closed its side
    ScreenFrame shown;             // what a watching client has been sent
    std::uint64_t stuck_since_ns = 0;  // unsent output last moved then; 0 when all is sent
    std::uint64_t leave_by_ns = 0;
  };

  struct Newcomer {
    int fd;
    std::uint64_t since_ns;
  };
  // Connections that have not yet asked for anything while a client is
  // attached, at most this many.
  static constexpr std::size_t kMaxNewcomers = 4;

  void Accept(std::uint64_t now_ns);
  // Attaches the newest newcomer that has sent something; drops those that
  // went, or stayed silent too long.  True when one was attached.
  bool Admit(std::uint64_t now_ns);
  void ReadRequests(pc::Machine& m, std::uint64_t now_ns);
  void Handle(pc::Machine& m, const std::string& line);
  void PushFrame(pc::Machine& m, std::uint64_t now_ns, bool force);
  static void Queue(Client& c, std::string text);
  // Writes what the socket takes now; false when the connection is broken.
  static bool Flush(Client& c, std::uint64_t now_ns);
  // Tells the client why and lets it go; only what it was already in the
  // middle of receiving and the error line are still sent.
  void Fail(const std::string& why, std::uint64_t now_ns);
  void Release(std::uint64_t now_ns, Client& c);
  static void Close(Client& c);

  std::string path_;
  int listen_fd_ = -1;
  dev_t placed_dev_ = 0;  // the socket file at path_, as this console placed it
  ino_t placed_ino_ = 0;
  Client client_;
  std::vector<Newcomer> newcomers_;
  std::vector<Client> leaving_;
  std::deque<pc::Key> pending_;
  mutable WakeTimer timer_;
  pc::Machine* machine_ = nullptr;  // the machine of the last pump
  ScreenFrame frame_;
  std::uint64_t last_frame_ns_ = 0;
  std::uint64_t looked_ns_ = 0;  // when the sockets were last polled
  mutable bool slept_ = false;   // the machine asked for wake descriptors since
};

}  // namespace host
