#pragma once
// The demo BBS with the caller on a line instead of at the console: the door
// record says remote, COM1 in the configuration, and the test chooses the
// line behind COM1's UART.

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "records/config_record.h"
#include "records/door_record.h"
#include "support/temp_dir.h"

namespace e2e {

class RemoteBbs {
 public:
  explicit RemoteBbs(int redraw_pause_ms = 200, int nodes = 8);
  void SetEmulation(const std::string& e);
  void SetLocal(bool local);
  template <typename F>
  void EditDoor(F f) {
    records::DoorRecord d = WrittenDoor();
    f(d);
    WriteDoor(d);
  }
  template <typename F>
  void EditConfig(F f) {
    records::ConfigRecord c = Config();
    f(c);
    WriteConfig(c);
  }
  // The door's environment with COM1 on this line (empty: no line).
  RunOptions Options(const std::string& com1) const;
  std::string LogPath() const { return root_ / "door.log"; }
  std::string Log() const;
  // Starts the next run with an empty log (a listen's port is read from it).
  void ClearLog() const;
  std::string DoorFile() const;
  const std::string& OriginalDoorFile() const { return original_door_; }
  records::DoorRecord WrittenDoor() const;
  const std::string& root() const { return root_.path(); }
  std::string DoorDir() const { return root_ / "BBS/DOORS/PELORIND"; }

  // The demo table as the caller's terminal shows it (UTF-8), and as the
  // door writes it (code page 437 with colour codes).
  static const std::vector<std::string>& ShownTable();
  static std::vector<std::string> CodedTable();

 private:
  records::ConfigRecord Config() const;
  void WriteDoor(const records::DoorRecord& d);
  void WriteConfig(const records::ConfigRecord& c);
  testing_support::TempDir root_;
  std::string original_door_;
};

// The colour codes of a text turned into what the caller receives: ANSI
// colour in "ANS", nothing in "ASC".  remote_bg is the background digit last
// sent (empty at the start of a session).
std::string TranslateCodes(const std::string& text, bool ans, std::string& remote_bg);

}  // namespace e2e
