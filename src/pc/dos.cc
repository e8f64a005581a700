#include "pc/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace pc {
namespace {

std::string Upper(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The entry of dir that matches name: the exact name first, then the first
// entry equal to it without regard to case.  Empty when none.
std::string Match(const std::string& dir, const std::string& name) {
  struct stat st;
  std::string exact = Join(dir, name);
  if (lstat(exact.c_str(), &st) == 0) return name;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = readdir(d)) {
    if (SameIgnoringCase(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

bool IsDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int DosErrorFromErrno(int err, int otherwise) {
  switch (err) {
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EMFILE: case ENFILE: return 4;
    case EACCES: case EPERM: case EROFS: case EISDIR: case ETXTBSY: return 5;
    case ENOSPC: case EDQUOT: case EFBIG: return 101;
    default: return otherwise;
  }
}

void Dos::Reset(std::vector<std::pair<std::string, std::string>> env, std::vector<std::string> args,
                std::map<char, std::string> drives, std::string cwd) {
  env_ = std::move(env);
  args_ = std::move(args);
  drives_.clear();
  for (auto& [k, v] : drives) drives_[static_cast<char>(std::toupper(static_cast<unsigned char>(k)))] = v;
  cwd_ = cwd.empty() ? "." : cwd;
}

std::string Dos::GetEnv(std::string_view name) const {
  std::string want = Upper(name);
  for (auto& [k, v] : env_)
    if (SameIgnoringCase(k, want)) return v;
  return {};
}

void Dos::SetEnv(std::string_view name, std::string_view value) {
  for (auto& [k, v] : env_)
    if (SameIgnoringCase(k, name)) {
      v = value;
      return;
    }
  env_.emplace_back(Upper(name), std::string(value));
}

std::string Dos::ParamStr(int i) const {
  if (i < 1 || i > ParamCount()) return {};
  return args_[static_cast<std::size_t>(i - 1)];
}

DosResult Dos::Split(std::string_view p, std::string& dir, std::vector<std::string>& parts) const {
  parts.clear();
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
    char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    auto it = drives_.find(drive);
    if (it == drives_.end() || it->second.empty()) return {3, {}};
    dir = it->second;
    p.remove_prefix(2);
  } else if (!p.empty() && p[0] == '/') {
    dir = "/";
  } else {
    dir = cwd_;
  }
  std::string cur;
  for (char c : p) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  return {};
}

DosResult Dos::Resolve(std::string_view dos_path) const {
  if (dos_path.empty()) return {2, {}};
  std::string dir;
  std::vector<std::string> parts;
  if (auto r = Split(dos_path, dir, parts); r.error) return r;
  if (!IsDir(dir)) return {3, {}};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    std::string m = Match(dir, parts[i]);
    if (m.empty()) return {last ? 2 : 3, {}};
    dir = Join(dir, m);
    if (!last && !IsDir(dir)) return {3, {}};
  }
  return {0, dir};
}

DosResult Dos::ResolveForCreate(std::string_view dos_path) const {
  if (dos_path.empty()) return {2, {}};
  std::string dir;
  std::vector<std::string> parts;
  if (auto r = Split(dos_path, dir, parts); r.error) return r;
  if (parts.empty()) return {5, {}};
  if (!IsDir(dir)) return {3, {}};
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = Match(dir, parts[i]);
    if (m.empty()) return {3, {}};
    dir = Join(dir, m);
    if (!IsDir(dir)) return {3, {}};
  }
  std::string m = Match(dir, parts.back());
  return {0, Join(dir, m.empty() ? parts.back() : m)};
}

int Dos::Open(std::string_view dos_path, Access access, int& fd, std::string* host_path) const {
  fd = -1;
  DosResult r = Resolve(dos_path);
  if (r.error) return r.error;
  if (IsDir(r.host)) return 5;
  int flags = access == Access::kRead ? O_RDONLY : access == Access::kWrite ? O_WRONLY : O_RDWR;
  fd = ::open(r.host.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return DosErrorFromErrno(errno, 5);
  if (host_path) *host_path = r.host;
  return 0;
}

int Dos::Create(std::string_view dos_path, int& fd, std::string* host_path) const {
  fd = -1;
  DosResult r = ResolveForCreate(dos_path);
  if (r.error) return r.error;
  if (IsDir(r.host)) return 5;
  fd = ::open(r.host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return DosErrorFromErrno(errno, 5);
  if (host_path) *host_path = r.host;
  return 0;
}

bool Dos::FileExists(std::string_view dos_path) const {
  DosResult r = Resolve(dos_path);
  if (r.error) return false;
  struct stat st;
  return stat(r.host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace pc
