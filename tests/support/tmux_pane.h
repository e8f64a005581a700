#pragma once
// A tmux server with one pane, for tests of what a sysop sees on a real
// terminal: keys go in with send-keys, the screen comes back with
// capture-pane.  Each pane has its own server.

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace testing_support {

inline bool HaveTmux() { return RunProgram({"tmux", "-V"}).status == 0; }

inline std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.pop_back();
  return s;
}

// One tmux server with one pane: a plain shell, or the command given.
class Pane {
 public:
  Pane(int cols, int rows, const std::string& term) {
    const char* path = std::getenv("PATH");
    std::string shell = "env -i PATH='" + std::string(path ? path : "/usr/bin:/bin") + "' HOME='" + dir_.path() +
                        "' TERM=" + term + " LANG=C.UTF-8 PS1='$ ' sh -i";
    Start(cols, rows, term, shell);
    started_ = WaitFor([](const std::vector<std::string>& s) { return !s.empty() && s[0].rfind("$", 0) == 0; }, 10);
  }
  // The pane runs `command` (a shell command line) in place of the shell,
  // and is gone when it ends.
  Pane(int cols, int rows, const std::string& term, const std::string& command) {
    Start(cols, rows, term, command);
    started_ = true;
  }
  ~Pane() { Tmux({"kill-server"}); }

  bool started() const { return started_; }
  const TempDir& dir() const { return dir_; }

  std::string Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-L", server_, "-f", dir_ / "tmux.conf"});
    return RunProgram(args).out;
  }
  void Key(const std::string& name) { Tmux({"send-keys", "-t", "t", name}); }
  void Literal(const std::string& text) { Tmux({"send-keys", "-t", "t", "-l", text}); }
  void Line(const std::string& text) {
    Literal(text);
    Key("Enter");
  }
  std::vector<std::string> Screen() {
    std::vector<std::string> rows;
    std::istringstream in(Tmux({"capture-pane", "-p", "-t", "t"}));
    for (std::string l; std::getline(in, l);) rows.push_back(TrimRight(l));
    return rows;
  }
  // The screen with the scroll-back above it.
  std::vector<std::string> History() {
    std::vector<std::string> rows;
    std::istringstream in(Tmux({"capture-pane", "-p", "-S", "-", "-t", "t"}));
    for (std::string l; std::getline(in, l);) rows.push_back(TrimRight(l));
    return rows;
  }
  // The screen with the scroll-back above it, each line the terminal wrapped
  // joined again: what a program wrote, whatever the pane's width (a long
  // temporary folder's path wraps).
  std::vector<std::string> Lines() {
    std::vector<std::string> rows;
    std::istringstream in(Tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "t"}));
    for (std::string l; std::getline(in, l);) rows.push_back(TrimRight(l));
    return rows;
  }
  std::string ScreenWithCodes() { return Tmux({"capture-pane", "-p", "-e", "-t", "t"}); }
  std::string Format(const std::string& format) { return TrimRight(Tmux({"display", "-p", "-t", "t", format})); }

  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& ok, double seconds) {
    double until = Now() + seconds;
    for (;;) {
      if (ok(Screen())) return true;
      if (Now() > until) return false;
      ::usleep(20000);
    }
  }
  // Waits for text on the screen, in a line the pane may have wrapped.
  bool WaitForText(const std::string& text, double seconds = 10) {
    double until = Now() + seconds;
    for (;;) {
      std::istringstream in(Tmux({"capture-pane", "-p", "-J", "-t", "t"}));
      for (std::string l; std::getline(in, l);)
        if (l.find(text) != std::string::npos) return true;
      if (Now() > until) return false;
      ::usleep(20000);
    }
  }

  // Runs a command line from the shell, noting the terminal's modes first.
  void Run(const std::string& command) { Line("ulimit -c 0; stty -g > before; " + command); }
  // Waits until the shell is back in the foreground, then asks it for the
  // command's exit status and the terminal's modes.  -1 when it did not end.
  int WaitExit(double seconds = 10) {
    double until = Now() + seconds;
    while (Format("#{pane_current_command}") != "sh") {
      if (Now() > until) return -1;
      ::usleep(20000);
    }
    Line("echo probe-exit=$?; stty -g > after");
    int code = -1;
    WaitFor(
        [&](const std::vector<std::string>& s) {
          // The line may follow a prompt: the probe can be typed ahead while
          // the command still runs, and the shell then reads it after its
          // prompt.  Its own echo ("probe-exit=$?") is no answer.
          for (auto& l : s) {
            const auto at = l.find("probe-exit=");
            if (at != std::string::npos && at + 11 < l.size() && std::isdigit(static_cast<unsigned char>(l[at + 11]))) {
              code = std::atoi(l.c_str() + at + 11);
              return true;
            }
          }
          return false;
        },
        seconds);
    return code;
  }
  bool ModesRestored() {
    // The shell makes the file before stty writes to it: its line is whole
    // once it ends in a newline.
    std::string after;
    WaitFor(
        [&](const std::vector<std::string>&) {
          after = Exists(dir_ / "after") ? ReadFile(dir_ / "after") : "";
          return !after.empty() && after.back() == '\n';
        },
        10);
    std::string before = ReadFile(dir_ / "before");
    return !before.empty() && before == after;
  }

 private:
  void Start(int cols, int rows, const std::string& term, const std::string& command) {
    // A server of its own, named after the test's folder: tmux keeps its
    // socket in its own short folder, whatever the length of this one's path.
    server_ = "pelorind-" + std::to_string(::getpid()) + "-" + dir_.path().substr(dir_.path().rfind('/') + 1);
    WriteFile(dir_ / "tmux.conf", "set -g status off\nset -g default-terminal " + term + "\n");
    Tmux({"new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows), "-s", "t", "-c", dir_.path(),
          command});
  }

  TempDir dir_;
  std::string server_;
  bool started_ = false;
};

// One cell of capture-pane -e output: its glyph and the SGR state it had.
struct Cell {
  std::string glyph;
  int fg = -1, bg = -1;
  bool bold = false, blink = false;
};

inline std::vector<std::vector<Cell>> ParseCodes(const std::string& text) {
  std::vector<std::vector<Cell>> rows(1);
  Cell state;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7E)) ++j;
      if (j < text.size() && text[j] == 'm') {
        std::vector<int> p;
        std::string cur;
        for (std::size_t k = i + 2; k <= j; ++k) {
          if (k == j || text[k] == ';') {
            p.push_back(cur.empty() ? 0 : std::atoi(cur.c_str()));
            cur.clear();
          } else {
            cur += text[k];
          }
        }
        for (std::size_t k = 0; k < p.size(); ++k) {
          int n = p[k];
          if (n == 0) state = Cell{};
          else if (n == 1) state.bold = true;
          else if (n == 22) state.bold = false;
          else if (n == 5) state.blink = true;
          else if (n == 25) state.blink = false;
          else if (n >= 30 && n <= 37) state.fg = n - 30;
          else if (n == 39) state.fg = -1;
          else if (n >= 40 && n <= 47) state.bg = n - 40;
          else if (n == 49) state.bg = -1;
          else if (n >= 90 && n <= 97) state.fg = n - 90 + 8;
          else if (n >= 100 && n <= 107) state.bg = n - 100 + 8;
          else if ((n == 38 || n == 48) && k + 2 < p.size() && p[k + 1] == 5) {
            (n == 38 ? state.fg : state.bg) = p[k + 2];
            k += 2;
          }
        }
      }
      i = j + 1;
      continue;
    }
    if (c == '\n') {
      rows.emplace_back();
      ++i;
      continue;
    }
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    Cell cell = state;
    cell.glyph = text.substr(i, len);
    rows.back().push_back(cell);
    i += len;
  }
  return rows;
}

}  // namespace testing_support
