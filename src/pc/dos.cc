#include "pc/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "pc/ascii.h"

namespace pc {
namespace {

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Folder listings by upper-cased name, so that a name written in another
// case than the one on disk (every node's "Node.n" against "NODE.n"), or a
// node file that is not there, does not read the whole folder on every open.
// A listing is used only while the folder's change time and inode are those
// it was read at; a name it lacks counts as absent only once the folder had
// been quiet for a while before the listing was read, since the file system's
// clock is coarse and a file made in the same instant could leave the time
// unchanged.
struct Listing {
  std::unordered_set<std::string> names;
  std::unordered_map<std::string, std::string> by_upper;  // first entry wins
  timespec mtime{};
  ino_t ino = 0;
  bool absent_is_final = false;
};
std::unordered_map<std::string, Listing>& Listings() {
  static std::unordered_map<std::string, Listing> cache;
  return cache;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

Listing& ReadListing(const std::string& dir, const struct stat& dst) {
  auto& cache = Listings();
  if (cache.size() > 256) cache.clear();
  Listing& l = cache[dir];
  l.by_upper.clear();
  l.names.clear();
  l.mtime = dst.st_mtim;
  l.ino = dst.st_ino;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  double quiet = static_cast<double>(now.tv_sec - dst.st_mtim.tv_sec) +
                 static_cast<double>(now.tv_nsec - dst.st_mtim.tv_nsec) / 1e9;
  l.absent_is_final = quiet > 0.1;
  if (DIR* d = opendir(dir.empty() ? "." : dir.c_str())) {
    while (dirent* e = readdir(d)) {
      l.names.emplace(e->d_name);
      l.by_upper.emplace(AsciiUpper(e->d_name), e->d_name);
    }
    closedir(d);
  }
  return l;
}

// The entry of dir that matches name: the exact name first, then an entry
// equal to it without regard to case.  Empty when none.  st is the entry's
// status.
std::string Match(const std::string& dir, const std::string& name, struct stat& st) {
  auto& cache = Listings();
  // What the folder held when it was last read, if that still stands: one
  // status call instead of three.
  if (auto it = cache.find(dir); it != cache.end()) {
    const Listing& l = it->second;
    if (l.names.count(name)) {
      if (stat(Join(dir, name).c_str(), &st) == 0) return name;
    } else if (auto hit = l.by_upper.find(AsciiUpper(name)); hit != l.by_upper.end()) {
      if (stat(Join(dir, hit->second).c_str(), &st) == 0) return hit->second;
    }
  }
  if (stat(Join(dir, name).c_str(), &st) == 0) return name;
  struct stat dst;
  if (stat(dir.empty() ? "." : dir.c_str(), &dst) != 0) return {};
  std::string upper = AsciiUpper(name);
  if (auto it = cache.find(dir);
      it != cache.end() && it->second.ino == dst.st_ino && SameTime(it->second.mtime, dst.st_mtim)) {
    auto hit = it->second.by_upper.find(upper);
    if (hit != it->second.by_upper.end()) {
      if (stat(Join(dir, hit->second).c_str(), &st) == 0) return hit->second;
    } else if (it->second.absent_is_final) {
      return {};
    }
  }
  Listing& fresh = ReadListing(dir, dst);
  auto hit = fresh.by_upper.find(upper);
  if (hit == fresh.by_upper.end() || stat(Join(dir, hit->second).c_str(), &st) != 0) return {};
  return hit->second;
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
  // What another machine's folders held says nothing about this one's.
  Listings().clear();
  env_ = std::move(env);
  args_ = std::move(args);
  drives_.clear();
  for (auto& [k, v] : drives) drives_[static_cast<char>(std::toupper(static_cast<unsigned char>(k)))] = v;
  cwd_ = cwd.empty() ? "." : cwd;
}

std::string Dos::GetEnv(std::string_view name) const {
  std::string want = AsciiUpper(name);
  for (auto& [k, v] : env_)
    if (EqualIgnoringCase(k, want)) return v;
  return {};
}

void Dos::SetEnv(std::string_view name, std::string_view value) {
  for (auto& [k, v] : env_)
    if (EqualIgnoringCase(k, name)) {
      v = value;
      return;
    }
  env_.emplace_back(AsciiUpper(name), std::string(value));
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

namespace {

// The host folder that a DOS folder path was last found at, so that the
// folders on the way to a node file are not looked up again for every node.
// A hit is only a first guess: when the name is not found there the path is
// resolved afresh.
std::unordered_map<std::string, std::string>& Folders() {
  static std::unordered_map<std::string, std::string> cache;
  return cache;
}

std::string FolderKey(const std::string& base, const std::vector<std::string>& parts) {
  std::string key = base;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    key += '\x01';
    key += parts[i];
  }
  return key;
}

void RememberFolder(const std::string& key, const std::string& host) {
  auto& cache = Folders();
  if (cache.size() > 256) cache.clear();
  cache[key] = host;
}

}  // namespace

DosResult Dos::Resolve(std::string_view dos_path) const {
  if (dos_path.empty()) return {2, {}};
  std::string dir;
  std::vector<std::string> parts;
  if (auto r = Split(dos_path, dir, parts); r.error) return r;
  struct stat st;
  std::string key;
  if (!parts.empty()) {
    key = FolderKey(dir, parts);
    if (auto it = Folders().find(key); it != Folders().end()) {
      std::string m = Match(it->second, parts.back(), st);
      if (!m.empty()) return {0, Join(it->second, m), st.st_mode};
    }
  }
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {3, {}};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    if (last) RememberFolder(key, dir);
    std::string m = Match(dir, parts[i], st);
    if (m.empty()) return {last ? 2 : 3, {}};
    dir = Join(dir, m);
    if (!last && !S_ISDIR(st.st_mode)) return {3, {}};
  }
  return {0, dir, st.st_mode};
}

DosResult Dos::ResolveForCreate(std::string_view dos_path) const {
  if (dos_path.empty()) return {2, {}};
  std::string dir;
  std::vector<std::string> parts;
  if (auto r = Split(dos_path, dir, parts); r.error) return r;
  if (parts.empty()) return {5, {}};
  struct stat st;
  std::string key = FolderKey(dir, parts);
  if (auto it = Folders().find(key); it != Folders().end()) {
    std::string m = Match(it->second, parts.back(), st);
    if (!m.empty()) return {0, Join(it->second, m), st.st_mode};
  }
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {3, {}};
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = Match(dir, parts[i], st);
    if (m.empty() || !S_ISDIR(st.st_mode)) return {3, {}};
    dir = Join(dir, m);
  }
  RememberFolder(key, dir);
  std::string m = Match(dir, parts.back(), st);
  if (m.empty()) return {0, Join(dir, parts.back()), 0};
  return {0, Join(dir, m), st.st_mode};
}

namespace {
// What DOS calls read-only: a file that no one may write.  Opening it for
// writing or creating it anew is refused, even for a user (root) whom the
// host would let through.
bool ReadOnlyMode(unsigned mode) { return S_ISREG(mode) && (mode & 0222) == 0; }
}  // namespace

int Dos::Open(std::string_view dos_path, Access access, int& fd, std::string* host_path) const {
  fd = -1;
  DosResult r = Resolve(dos_path);
  if (r.error) return r.error;
  if (S_ISDIR(r.mode)) return 5;
  if (access != Access::kRead && ReadOnlyMode(r.mode)) return 5;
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
  if (S_ISDIR(r.mode) || ReadOnlyMode(r.mode)) return 5;
  fd = ::open(r.host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return DosErrorFromErrno(errno, 5);
  if (host_path) *host_path = r.host;
  return 0;
}

bool Dos::FileExists(std::string_view dos_path) const {
  DosResult r = Resolve(dos_path);
  return r.error == 0 && S_ISREG(r.mode);
}

}  // namespace pc
