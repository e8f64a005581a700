#pragma once
// Stand-ins for the BBSes of today in the end-to-end tests: a door folder as
// a sysop installs it, a BBS folder with the drop file the BBS wrote, and the
// door started exactly as each BBS starts it (a socket inherited as
// descriptor N with everything else closed, or standard I/O on a
// pseudo-terminal the BBS made), with the BBS's side of the caller's line.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/caller.h"
#include "support/temp_dir.h"

namespace e2e {

// The door folder (list files of the demo BBS) and the BBS's own folder.
class DropFileBbs {
 public:
  DropFileBbs();
  const std::string& root() const { return root_.path(); }
  std::string DoorDir() const { return root_ / "door"; }
  std::string BbsDir() const { return root_ / "bbs"; }
  std::string LogPath() const { return root_ / "door.log"; }
  std::string Log() const;
  // Writes the drop file (and a node store of the BBS's own beside it), and
  // notes every file of the BBS as it is now.
  std::string WriteDropFile(const std::string& name, const std::string& bytes);
  // Whether every file of the BBS is byte for byte as noted.
  bool BbsFilesUnchanged(std::string* which = nullptr) const;
  void WriteSettings(const std::string& text) const;
  std::string StateFile(const std::string& name) const { return root_ / ("door/state/" + name); }

 private:
  testing_support::TempDir root_;
  std::map<std::string, std::string> noted_;
};

struct DoorLaunch {
  std::vector<std::string> args;             // after the program's name
  std::map<std::string, std::string> env;    // the whole environment (PATH added)
  std::string cwd;
  // Synchronet's Socket I/O and WWIV: this descriptor of the test becomes
  // descriptor `as_fd` of the door; stdio is /dev/null and nothing else is open.
  int socket_fd = -1;
  int as_fd = -1;
  // Standard I/O on a pseudo-terminal of this size, left in its cooked
  // modes, the door its session leader.
  bool pty = false;
  int rows = 24, cols = 80;
  // Mystic runs its doors through a shell on the node's terminal.
  bool through_shell = false;
};

// The door as the BBS started it, and the BBS's end of the caller's line.
class RunningDoor {
 public:
  explicit RunningDoor(const DoorLaunch& how);
  ~RunningDoor();
  RunningDoor(const RunningDoor&) = delete;
  RunningDoor& operator=(const RunningDoor&) = delete;

  // The BBS's end: a connected socket, or the pseudo-terminal's master.
  void SetLine(int fd) { line_ = fd; }
  int line() const { return line_; }
  int master() const { return master_; }
  pid_t pid() const { return pid_; }

  // Reads what the door sends until `text` has come (false on time-out).
  bool ReadUntil(const std::string& text, double seconds = 10);
  const std::string& received() const { return received_; }
  // What a terminal shows for what the door sent (code page 437, as a BBS
  // caller's terminal shows it).
  std::vector<std::string> Screen(int rows = 25) const;
  bool Send(const std::string& bytes);
  // Closes the BBS's end of the line: a socket's hang-up.
  void CloseLine();
  // Sends a signal to the door's process group, as a terminal hang-up does.
  void Signal(int sig);
  // Waits for the door to end, and every process of its group with it (a
  // shell that ran it may go first); the exit code of the process the BBS
  // started (128 + signal when killed), or nullopt on time-out.  Reads and
  // keeps what the line brings meanwhile.
  std::optional<int> WaitExit(double seconds = 10);
  // The pseudo-terminal's modes now, and as the BBS made them before the door
  // started (each as one line of numbers).
  std::string PtyModes() const;
  const std::string& ModesAtStart() const { return modes_at_start_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int line_ = -1;
  std::string received_;
  std::optional<int> exit_code_;
  std::string modes_at_start_;
};

// A door32.sys of the given comm type and handle, with the given line end.
std::string Door32Sys(const std::string& comm, const std::string& handle, const std::string& end = "\n",
                      const std::string& minutes = "30", int node = 3);
// A DOOR.SYS as Synchronet writes it (31 lines and 21 empty ones, the DTE
// rate on line 2) or as ENiGMA writes it (52 lines, CR LF).
std::string SynchronetDoorSys(int node = 3);
std::string EnigmaDoorSys(int node = 3);

// A loopback TCP pair: the BBS's end and the door's end.
bool LoopbackPair(int& bbs_end, int& door_end);

// The sysop's screen through the door's control socket at path (empty when
// no door answers there within the time).
std::vector<std::string> SysopScreen(const std::string& path, double seconds = 10);
// Attaches to a door started with "control PATH wait" and returns the final
// screen it sends when it ends.
std::vector<std::string> SysopFinalScreen(const std::string& path, double seconds = 10);

}  // namespace e2e
