#pragma once
// Runs build/pelorind as a child with the control socket console, and talks
// to it as a sysop's viewer would.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace e2e {

struct RunOptions {
  std::string program;                     // empty: build/pelorind
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // added to a clean environment (PATH, HOME kept)
  std::string cwd;                         // empty: the temp folder
  bool wait = true;                        // "control PATH wait"
  bool connect = true;                     // attach at once (else call Connect)
};

class Door {
 public:
  explicit Door(const RunOptions& opts);
  ~Door();
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  // Sends one request and returns its reply lines (without the final "."
  // for multi-line replies).  Empty when the program ended instead.
  std::vector<std::string> Request(const std::string& line);
  // Attaches to the control socket once it is there; false when the
  // program ended or did not listen within the time.
  bool Connect(double seconds = 10);
  // Closes the connection; the program goes on.
  void Disconnect();
  // Whether the control socket file exists.
  bool SocketExists() const;
  std::vector<std::string> Screen();
  std::vector<std::string> Attrs();
  std::string Cursor();
  bool Key(const std::string& name);
  bool Type(const std::string& text);

  // Waits for the "end CODE" message (and the final screen), then for the
  // process.  Returns the exit code, or nullopt on time-out.
  std::optional<int> WaitEnd(double seconds = 20);
  bool ended() const { return ended_; }
  const std::vector<std::string>& final_screen() const { return final_screen_; }
  int end_code() const { return end_code_; }
  int process_exit_code();  // waits for the child
  std::string Stderr() const;
  // Waits until a screen line contains text; false on time-out.
  bool WaitForText(const std::string& text, double seconds = 10);

  pid_t pid() const { return pid_; }
  const std::string& socket_path() const { return sock_; }

 private:
  bool ReadLine(std::string& line, double seconds);
  void HandleEnd(const std::string& first);
  testing_support::TempDir tmp_;
  std::string sock_;
  std::string stderr_path_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buf_;
  bool ended_ = false;
  int end_code_ = -1;
  std::vector<std::string> final_screen_;
  std::optional<int> exit_code_;
};

// Screen rows trimmed of trailing spaces.
std::string Trim(const std::string& s);

}  // namespace e2e
