#pragma once
// The DOS of the emulated PC: environment, command line, files by DOS path.
//
// DOS paths on the host: "\" and "/" both separate and a run of separators
// counts as one.  A leading "X:" maps to the host folder configured for drive
// X (none: path not found).  A path starting with "/" is a host path; any other
// is relative to the current directory.  Each component is matched without
// regard to case, an exact match first.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pc {

struct DosResult {
  int error = 0;       // 0, or the run-time's error number (2, 3, 5, 101, ...)
  std::string host;    // the host path when error is 0
  unsigned mode = 0;   // its file type and permissions; 0 when it does not exist yet
};

class Dos {
 public:
  void Reset(std::vector<std::pair<std::string, std::string>> env, std::vector<std::string> args,
             std::map<char, std::string> drives, std::string cwd);

  // Environment lookup; the name is upper-cased first, and names are matched
  // without regard to case.  Empty when not set.
  std::string GetEnv(std::string_view name) const;
  void SetEnv(std::string_view name, std::string_view value);

  int ParamCount() const { return static_cast<int>(args_.size()); }
  // 1-based; empty beyond ParamCount.
  std::string ParamStr(int i) const;

  // The host path of an existing file or folder (error 2 when the last
  // component is missing, 3 when a folder on the way is).
  DosResult Resolve(std::string_view dos_path) const;
  // The host path at which a file of that DOS path is or would be created:
  // the folder must exist; the name keeps the case of an existing entry that
  // matches, else is taken as written.
  DosResult ResolveForCreate(std::string_view dos_path) const;

  // File services on host file descriptors.  Each returns 0 or an error
  // number.
  enum class Access { kRead, kReadWrite, kWrite };
  int Open(std::string_view dos_path, Access access, int& fd, std::string* host_path = nullptr) const;
  // Creates (truncating) a file.
  int Create(std::string_view dos_path, int& fd, std::string* host_path = nullptr) const;
  // True when a file (not a folder) of exactly that path exists.
  bool FileExists(std::string_view dos_path) const;

  const std::map<char, std::string>& drives() const { return drives_; }
  const std::string& cwd() const { return cwd_; }

 private:
  DosResult Split(std::string_view dos_path, std::string& dir, std::vector<std::string>& parts) const;
  std::vector<std::pair<std::string, std::string>> env_;
  std::vector<std::string> args_;
  std::map<char, std::string> drives_;
  std::string cwd_;
};

// The error number of a failed host call (errno) as DOS would give it.
int DosErrorFromErrno(int err, int otherwise);

}  // namespace pc
