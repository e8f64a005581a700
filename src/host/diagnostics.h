#pragma once
// Where diagnostics go: stderr, or a log file with one time-stamped line
// each.  While the sysop's terminal is taken over by the screen, lines meant
// for stderr are held and written when the terminal is given back.

#include <string>
#include <string_view>
#include <vector>

namespace host {

class Diagnostics {
 public:
  // An empty path means stderr.  Returns false when the file cannot be
  // opened for appending.
  bool Open(const std::string& log_path);
  void Line(std::string_view cp437_text);
  void HoldStderr(bool hold);
  // stderr is the caller's line (a BBS that hands the connection over as
  // stdin, stdout and stderr): nothing goes there.
  void KeepOffStderr(bool off) { off_stderr_ = off; }
  // A failure the program ends on: to the log file and, unless it is the
  // caller's line, to stderr as well, so a sysop at a shell sees it.
  void Fatal(std::string_view cp437_text);
  const std::string& path() const { return path_; }
  // Who writes the log's lines: a BBS's nodes often share one log, so each
  // line names the process and the node after its time stamp.
  void SetSource(long pid, const std::string& node_argument);

 private:
  std::string path_;
  std::string source_;  // "pelorind[PID] node N: "
  bool hold_ = false;
  bool off_stderr_ = false;
  std::vector<std::string> held_;
};

Diagnostics& Diag();

}  // namespace host
