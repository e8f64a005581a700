#include "host/diagnostics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "pc/cp437.h"

namespace host {

Diagnostics& Diag() {
  static Diagnostics d;
  return d;
}

namespace {
// The log file, opened for one line.  Never waits: a FIFO or a device put
// in its place is not written.
int OpenLog(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}
}  // namespace

bool Diagnostics::Open(const std::string& log_path) {
  path_ = log_path;
  if (path_.empty()) return true;
  int fd = OpenLog(path_);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void Diagnostics::Line(std::string_view text) {
  // A message of several lines is logged as that many lines.
  for (std::size_t nl; (nl = text.find_first_of("\r\n")) != std::string_view::npos;) {
    if (nl > 0) Line(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  if (text.empty()) return;
  std::string line = pc::Cp437TextToUtf8(text);
  if (path_.empty()) {
    if (off_stderr_) return;
    line += '\n';
    if (hold_) held_.push_back(line);
    else std::fwrite(line.data(), 1, line.size(), stderr);
    return;
  }
  time_t t = time(nullptr);
  tm local;
  localtime_r(&t, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
  std::string out = stamp + source_ + line + "\n";
  int fd = OpenLog(path_);
  if (fd < 0) return;
  (void)!::write(fd, out.data(), out.size());
  ::close(fd);
}

namespace {
// The node a command line names, as the start-up reads it (decimal, or
// hexadecimal after "$", 1 to 255); 0 when it names none.
int NodeNamed(const std::string& text) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return 0;
  const bool hex = text[i] == '$';
  if (hex) ++i;
  if (i == text.size()) return 0;
  long n = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return 0;
    n = n * (hex ? 16 : 10) + digit;
    if (n > 255) return 0;
  }
  return static_cast<int>(n);
}
}  // namespace

void Diagnostics::SetSource(long pid, const std::string& node_argument) {
  const int node = NodeNamed(node_argument);
  source_ = "pelorind[" + std::to_string(pid) + "] " +
            (node > 0 ? "node " + std::to_string(node) : node_argument.empty() ? std::string("no node") : "node ?") +
            ": ";
}

void Diagnostics::Fatal(std::string_view text) {
  Line(text);
  if (path_.empty() || off_stderr_) return;
  std::string line = pc::Cp437TextToUtf8(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void Diagnostics::HoldStderr(bool hold) {
  hold_ = hold;
  if (!hold) {
    for (auto& l : held_) std::fwrite(l.data(), 1, l.size(), stderr);
    held_.clear();
  }
}

}  // namespace host
