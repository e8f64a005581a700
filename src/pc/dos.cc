#include "pc/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "pc/ascii.h"

namespace pc {
namespace {

std::string Join(const std::string& dir, std::string_view name) {
  std::string p;
  p.reserve(dir.size() + 1 + name.size());
  p = dir;
  if (!dir.empty() && dir.back() != '/') p += '/';
  p += name;
  return p;
}

FolderStamp StampOf(const struct stat& st) {
  return {static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_mtim.tv_sec),
          static_cast<long long>(st.st_mtim.tv_nsec)};
}

// What DOS calls read-only: a file that no one may write.  Opening it for
// writing or creating it anew is refused, even for a user (root) whom the
// host would let through.
bool ReadOnlyMode(unsigned mode) { return S_ISREG(mode) && (mode & 0222) == 0; }

// Opens a host file.  O_NONBLOCK keeps a FIFO from waiting for its other
// end (regular files ignore it); the type is checked on what was opened, so
// a name swapped in between cannot hang us.  Only a regular file will do,
// unless any_type: then a character device is taken too, and works as usual
// (blocking) once open.  A FIFO never is: its reader could stall the door.
//
// Reading a file that its folder's listing showed as regular skips the check:
// the name could have been swapped for a FIFO since, but opened without
// blocking a FIFO reads short at once, and the reader checks the type then.
int OpenFile(const std::string& path, int flags, bool for_writing, bool any_type, int& fd,
             bool listed_regular = false) {
  int f = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (f < 0) return errno == ENOENT ? 2 : DosErrorFromErrno(errno, 5);
  if (listed_regular && !for_writing && !any_type) {
    fd = f;
    return 0;
  }
  struct stat st;
  bool ok = ::fstat(f, &st) == 0 && (S_ISREG(st.st_mode) || (any_type && S_ISCHR(st.st_mode))) &&
            !(for_writing && ReadOnlyMode(st.st_mode));
  if (ok && !S_ISREG(st.st_mode)) ok = ::fcntl(f, F_SETFL, ::fcntl(f, F_GETFL) & ~O_NONBLOCK) == 0;
  if (!ok) {
    ::close(f);
    return 5;
  }
  fd = f;
  return 0;
}

int WriteAt0(int fd, const void* content, std::size_t size) {
  ssize_t w = ::pwrite(fd, content, size, 0);
  if (w < 0) return DosErrorFromErrno(errno, 101) == 5 ? 5 : 101;
  return static_cast<std::size_t>(w) == size ? 0 : 101;
}

}  // namespace

std::uint32_t Dos::Listing::Hash(std::string_view name) {
  std::uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ static_cast<unsigned char>(AsciiUpper(c))) * 16777619u;
  return h;
}

void Dos::Listing::Clear() {
  names_.clear();
  entries_.clear();
  hashes_.clear();
  std::fill(slots_.begin(), slots_.end(), 0u);
}

void Dos::Listing::Index(std::uint32_t entry, std::uint32_t hash) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = entry + 1;
}

std::string_view Dos::Listing::Find(std::string_view name, bool* regular) const {
  if (slots_.empty()) return {};
  const std::uint32_t h = Hash(name);
  const std::size_t mask = slots_.size() - 1;
  std::uint32_t first = 0;  // entry + 1 of the first entry read that matches without regard to case
  for (std::size_t i = h & mask; slots_[i] != 0; i = (i + 1) & mask) {
    const std::uint32_t e = slots_[i] - 1;
    const Entry& en = entries_[e];
    if (hashes_[e] != h || en.size != name.size()) continue;
    std::string_view held(names_.data() + en.at, en.size);
    if (held == name) {
      first = e + 1;
      break;
    }
    if (EqualIgnoringCase(held, name) && (first == 0 || e + 1 < first)) first = e + 1;
  }
  if (first == 0) return {};
  const Entry& en = entries_[first - 1];
  if (regular) *regular = en.type == DT_REG;
  return {names_.data() + en.at, en.size};
}

void Dos::Listing::Add(std::string_view name, unsigned char type, bool check) {
  if (name.empty() || name.size() > 0xFFFF) return;
  if (check) {
    std::string_view held = Find(name);
    if (held == name) return;
  }
  if ((entries_.size() + 1) * 2 > slots_.size()) {
    // Grown to keep probes short: every entry indexed anew.
    slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), 0u);
    for (std::uint32_t e = 0; e < entries_.size(); ++e) Index(e, hashes_[e]);
  }
  const auto e = static_cast<std::uint32_t>(entries_.size());
  const std::uint32_t h = Hash(name);
  entries_.push_back({static_cast<std::uint32_t>(names_.size()), static_cast<std::uint16_t>(name.size()), type});
  hashes_.push_back(h);
  names_.append(name);
  Index(e, h);
}

Dos::Listing* Dos::ReadListing(const std::string& dir, const struct stat* known) const {
  struct stat dst;
  if (known) {
    dst = *known;
  } else if (::stat(dir.empty() ? "." : dir.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) {
    listings_.erase(dir);
    return nullptr;
  }
  if (listings_.size() > 256 && !listings_.count(dir)) listings_.clear();
  Listing& l = listings_[dir];
  l.trust.Read(StampOf(dst), *time_);
  l.Clear();
  if (DIR* d = opendir(dir.empty() ? "." : dir.c_str())) {
    while (dirent* e = readdir(d)) {
      l.Add(e->d_name, e->d_type);
    }
    closedir(d);
  }
  return &l;
}

template <class Attempt>
int Dos::FindEntry(const std::string& dir, const std::string& name, Attempt&& attempt, bool* gone) const {
  auto it = listings_.find(dir);
  Listing* l = it == listings_.end() ? nullptr : &it->second;
  // First guess: the entry the listing knows, else the name as written.
  bool regular = false;
  const std::string_view guess = l ? l->Find(name, &regular) : std::string_view(name);
  struct stat dst;
  const struct stat* known = nullptr;
  if (!guess.empty()) {
    tried_listed_regular_ = regular;
    int r = attempt(guess);
    if (r != 2) return r;
    if (!l) {
      // A folder not read yet: the name upper-cased, once a folder, may
      // spare reading it whole for one record named in another case.
      std::string upper = AsciiUpper(name);
      if (upper != name) {
        if (upper_tried_.size() > 256) upper_tried_.clear();
        if (upper_tried_.insert(dir).second) {
          tried_listed_regular_ = false;
          r = attempt(upper);
          if (r != 2) return r;
        }
      }
    }
  } else {
    // Not listed: absent while the folder is as it was listed, for sure if
    // the listing was read when its change time had settled, else as of a
    // moment ago.
    if (::stat(dir.empty() ? "." : dir.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) {
      listings_.erase(dir);
      if (gone) *gone = true;
      return 2;
    }
    if (l->trust.SaysAbsent(StampOf(dst), name, *time_)) return 2;
    known = &dst;
  }
  Listing* fresh = ReadListing(dir, known);
  if (!fresh) {
    if (gone) *gone = true;
    return 2;
  }
  const std::string_view again = fresh->Find(name, &regular);
  tried_listed_regular_ = regular;
  if (!again.empty()) return attempt(again);
  fresh->trust.Answered(name);
  return 2;
}

void Dos::NoteCreated(const std::string& dir, const std::string& name) const {
  auto it = listings_.find(dir);
  if (it == listings_.end()) return;
  it->second.Add(name, DT_REG, true);
}

void Dos::Reset(std::vector<std::pair<std::string, std::string>> env, std::vector<std::string> args,
                std::map<char, std::string> drives, std::string cwd, TimeSource& time) {
  time_ = &time;
  env_ = std::move(env);
  args_ = std::move(args);
  drives_.clear();
  unmapped_reported_.clear();
  for (auto& [k, v] : drives) drives_[AsciiUpper(k)] = v;
  views_.clear();
  cwd_ = cwd.empty() ? "." : cwd;
  // What another machine's folders held says nothing about this one's.
  made_ = nullptr;
  made_dirs_.clear();
  made_open_.clear();
  listings_.clear();
  upper_tried_.clear();
  folders_.clear();
  last_folder_ = {};
}

void Dos::SetView(char drive, FolderView* view) {
  if (view) views_[AsciiUpper(drive)] = view;
  else views_.erase(AsciiUpper(drive));
  last_folder_ = {};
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

DosResult Dos::UnmappedDrive(char drive) const {
  if (notice_ && unmapped_reported_.find(drive) == std::string::npos) {
    unmapped_reported_ += drive;
    notice_(std::string("drive ") + drive + ": is not mapped: set DOORPC_DRIVE_" + drive);
  }
  return {3, {}};
}

DosResult Dos::Split(std::string_view p, std::string& dir, std::vector<std::string>& parts) const {
  parts.clear();
  bool rooted = true;  // ".." cannot climb above dir
  FolderView* view = nullptr;
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
    char drive = AsciiUpper(p[0]);
    if (auto v = views_.find(drive); v != views_.end()) {
      view = v->second;
    } else {
      auto it = drives_.find(drive);
      if (it == drives_.end() || it->second.empty()) return UnmappedDrive(drive);
      dir = it->second;
    }
    p.remove_prefix(2);
  } else if (!p.empty() && p[0] == '/') {
    dir.assign(1, '/');  // not = "/": GCC 12 warns falsely of an overlap there at -O2
  } else {
    dir = cwd_;
    rooted = false;
  }
  std::string cur;
  auto part = [&] {
    if (cur == ".") {
    } else if (cur == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (cur == ".." && rooted) {
    } else if (!cur.empty()) {
      parts.push_back(std::move(cur));
    }
    cur.clear();
  };
  for (char c : p) {
    if (c == '\\' || c == '/') part();
    else cur += c;
  }
  part();
  if (view) {
    if (parts.size() > 1) return {3, {}};
    dir = view->FolderFor(parts.empty() ? std::string_view() : std::string_view(parts[0]));
  }
  return {};
}

namespace {

std::string FolderKey(const std::string& base, const std::vector<std::string>& parts) {
  std::string key = base;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    key += '\x01';
    key += parts[i];
  }
  return key;
}

}  // namespace

namespace {
// The text before the path's last name, when that is a plain name; else empty.
std::string_view FolderPrefix(std::string_view dos_path) {
  const std::size_t cut = dos_path.find_last_of("\\/");
  if (cut == std::string_view::npos) return {};
  const std::string_view last = dos_path.substr(cut + 1);
  if (last.empty() || last == "." || last == "..") return {};
  return dos_path.substr(0, cut + 1);
}
}  // namespace

std::string_view Dos::RememberedName(std::string_view dos_path) const {
  const std::string_view prefix = FolderPrefix(dos_path);
  if (prefix.empty() || prefix != last_folder_.prefix) return {};
  return dos_path.substr(prefix.size());
}

int Dos::WalkFolders(std::string_view dos_path, bool afresh, std::string& dir, std::vector<std::string>& parts,
                     std::string& key, bool& remembered) const {
  remembered = false;
  const std::string_view prefix = FolderPrefix(dos_path);
  if (!afresh && !prefix.empty() && prefix == last_folder_.prefix) {
    dir = last_folder_.dir;
    key = last_folder_.key;
    parts.assign(1, std::string(dos_path.substr(prefix.size())));
    remembered = true;
    return 0;
  }
  if (auto r = Split(dos_path, dir, parts); r.error) return r.error;
  if (parts.empty()) return 0;
  key = FolderKey(dir, parts);
  // A view places each name on its own: its folder is never remembered.
  const bool viewed = !views_.empty() && dos_path.size() >= 2 && dos_path[1] == ':' &&
                      views_.count(AsciiUpper(dos_path[0]));
  auto remember = [&] {
    if (!prefix.empty() && !viewed) last_folder_ = {std::string(prefix), key, dir};
  };
  if (!afresh) {
    if (auto it = folders_.find(key); it != folders_.end()) {
      dir = it->second;
      remembered = true;
      remember();
      return 0;
    }
  }
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 3;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string found;
    int r = FindEntry(dir, parts[i], [&](std::string_view n) {
      std::string p = Join(dir, n);
      struct stat s;
      if (::stat(p.c_str(), &s) != 0) return 2;
      if (!S_ISDIR(s.st_mode)) return 3;
      found = std::move(p);
      return 0;
    });
    if (r) return 3;
    dir = std::move(found);
  }
  if (folders_.size() > 256) folders_.clear();
  folders_[key] = dir;
  remember();
  return 0;
}

template <class Attempt>
int Dos::FindLast(std::string_view dos_path, Attempt&& attempt, std::string* dir_out, std::string* name_out) const {
  if (dos_path.empty()) return 2;
  // The last name in its folder through `attempt`; `gone` when the folder is.
  auto find_in = [&](const std::string& dir, const std::string& name, bool& gone) {
    if (dir_out) *dir_out = dir;
    if (name_out) *name_out = name;
    return FindEntry(dir, name, [&](std::string_view n) { return attempt(Join(dir, n)); }, &gone);
  };
  bool walk_afresh = false;
  if (const std::string_view last = RememberedName(dos_path); !last.empty()) {
    // In the folder of the last path walked (every node file of a redraw
    // is): nothing to split, copy or look up before the entry itself.
    bool gone = false;
    int r = find_in(last_folder_.dir, std::string(last), gone);
    if (!gone) return r;
    folders_.erase(last_folder_.key);
    last_folder_ = {};
    walk_afresh = true;
  }
  std::string dir, key;
  std::vector<std::string> parts;
  bool remembered = false;
  for (bool afresh : {false, true}) {
    if (walk_afresh && !afresh) continue;
    if (int e = WalkFolders(dos_path, afresh, dir, parts, key, remembered)) return e;
    if (dir_out) *dir_out = dir;
    if (parts.empty()) return -1;  // the path names the base folder itself
    bool gone = false;
    int r = find_in(dir, parts.back(), gone);
    if (!gone) return r;
    if (!remembered) return 3;
    folders_.erase(key);
    last_folder_ = {};
  }
  return 3;
}

int DosErrorFromErrno(int err, int otherwise) {
  switch (err) {
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EMFILE: case ENFILE: return 4;
    case EACCES: case EPERM: case EROFS: case EISDIR: case ETXTBSY: case ENXIO: return 5;
    case ENOSPC: case EDQUOT: case EFBIG: return 101;
    default: return otherwise;
  }
}

DosResult Dos::Resolve(std::string_view dos_path) const {
  struct stat st;
  std::string dir, host;
  int r = FindLast(
      dos_path,
      [&](const std::string& p) {
        if (::stat(p.c_str(), &st) != 0) return 2;
        host = p;
        return 0;
      },
      &dir);
  if (r == -1) {
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {3, {}};
    return {0, dir, st.st_mode};
  }
  if (r) return {r, {}};
  return {0, host, st.st_mode};
}

void Dos::SetMadeFiles(const std::string& folder, MadeFiles* made) {
  made_ = nullptr;
  made_dirs_.clear();
  struct stat st;
  if (!made || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  made_ = made;
  made_dev_ = st.st_dev;
  made_ino_ = st.st_ino;
}

bool Dos::OpenMade(std::string_view dos_path, int& fd) const {
  std::string dir, key;
  std::vector<std::string> parts;
  bool remembered = false;
  if (WalkFolders(dos_path, false, dir, parts, key, remembered) != 0 || parts.empty()) return false;
  // Which folder a host path names is asked of the host once per path.
  if (made_dirs_.size() > 64 && !made_dirs_.count(dir)) made_dirs_.clear();
  auto [it, fresh] = made_dirs_.try_emplace(dir, false);
  if (fresh) {
    struct stat st;
    it->second = ::stat(dir.empty() ? "." : dir.c_str(), &st) == 0 && st.st_dev == made_dev_ &&
                 st.st_ino == made_ino_;
  }
  if (!it->second) return false;
  std::string content;
  if (!made_->Make(parts.back(), content)) return false;
  std::size_t slot = 0;
  while (slot < made_open_.size() && made_open_[slot].open) ++slot;
  if (slot == made_open_.size()) made_open_.emplace_back();
  made_open_[slot] = {std::move(content), 0, true};
  fd = kMadeHandleBase + static_cast<int>(slot);
  return true;
}

std::size_t Dos::ReadMade(int fd, std::span<std::uint8_t> out) const {
  const std::size_t slot = static_cast<std::size_t>(fd - kMadeHandleBase);
  if (!IsMadeHandle(fd) || slot >= made_open_.size() || !made_open_[slot].open) return 0;
  MadeOpen& f = made_open_[slot];
  std::size_t n = std::min(out.size(), f.content.size() - f.pos);
  std::copy_n(f.content.begin() + static_cast<std::ptrdiff_t>(f.pos), n, out.begin());
  f.pos += n;
  return n;
}

void Dos::CloseMade(int fd) const {
  const std::size_t slot = static_cast<std::size_t>(fd - kMadeHandleBase);
  if (IsMadeHandle(fd) && slot < made_open_.size()) made_open_[slot] = {};
}

int Dos::Open(std::string_view dos_path, Access access, int& fd, std::string* host_path, bool any_type) const {
  fd = -1;
  if (made_ && access == Access::kRead && OpenMade(dos_path, fd)) {
    if (host_path) *host_path = std::string(dos_path);
    return 0;
  }
  int flags = access == Access::kRead ? O_RDONLY : access == Access::kWrite ? O_WRONLY : O_RDWR;
  std::string host;
  int r = FindLast(dos_path, [&](std::string p) {
    const int opened = OpenFile(p, flags, access != Access::kRead, any_type, fd, tried_listed_regular_);
    host = std::move(p);
    return opened;
  });
  if (r == -1) return 5;
  if (r == 0 && host_path) *host_path = std::move(host);
  return r;
}

int Dos::Create(std::string_view dos_path, int& fd, std::string* host_path, bool any_type) const {
  fd = -1;
  std::string dir, name, host;
  auto open = [&](const std::string& p, int extra) {
    host = p;
    int r = OpenFile(p, O_RDWR | extra, true, any_type, fd);
    struct stat st;
    if (r == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
      r = DosErrorFromErrno(errno, 5);
      ::close(fd);
      fd = -1;
    }
    return r;
  };
  int r = FindLast(dos_path, [&](const std::string& p) { return open(p, 0); }, &dir, &name);
  if (r == -1) return 5;
  if (r == 2) {
    r = open(Join(dir, name), O_CREAT);
    if (r == 0) NoteCreated(dir, name);
  }
  if (r == 0 && host_path) *host_path = host;
  return r;
}

int Dos::CreateWith(std::string_view dos_path, const void* content, std::size_t size) const {
  std::string dir, name;
  int r = FindLast(
      dos_path,
      [&](const std::string& p) {
        struct stat st;
        return ::lstat(p.c_str(), &st) == 0 ? 80 : 2;
      },
      &dir, &name);
  if (r == -1) return 5;
  if (r != 2) return r;
  std::string path = Join(dir, name);
  // An unnamed file that gets its name once it holds the content: a reader
  // never meets it empty, and a failure or a kill leaves nothing behind.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) {
    int err = WriteAt0(fd, content, size);
    bool named = false;
    if (!err) {
      std::string self = "/proc/self/fd/" + std::to_string(fd);
      named = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
              (errno != EEXIST && ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0);
      if (!named && errno == EEXIST) err = 80;
    }
    ::close(fd);
    if (named) NoteCreated(dir, name);
    // Without a way to name it (no /proc, no right to link a descriptor) the
    // plain way below makes the file and tells what stands in the way.
    if (named || err) return err;
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return DosErrorFromErrno(errno, 5);
  }
  int err = CreateWholeByName(dir, name, content, size);
  if (!err) NoteCreated(dir, name);
  return err;
}

namespace {
// The hidden name a process readies a file under before it gets its own:
// ".NAME.PID.new" beside it.
std::string ReadyName(const std::string& name, long pid) { return "." + name + "." + std::to_string(pid) + ".new"; }

// Ready names of name that a process killed while it wrote one left: removed
// once that process is gone.
void RemoveStaleReadyNames(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const std::string head = "." + name + ".";
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n.size() <= head.size() + 4 || n.rfind(head, 0) != 0 || !n.ends_with(".new")) continue;
    std::string digits = n.substr(head.size(), n.size() - head.size() - 4);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    long pid = std::stol(digits);
    if (pid <= 0 || pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlink(Join(dir, n).c_str());
  }
  ::closedir(d);
}
}  // namespace

int CreateWholeByName(const std::string& dir, const std::string& name, const void* content, std::size_t size) {
  RemoveStaleReadyNames(dir, name);
  const std::string path = Join(dir, name), ready = Join(dir, ReadyName(name, ::getpid()));
  int fd = ::open(ready.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return DosErrorFromErrno(errno, 5);
  int err = WriteAt0(fd, content, size);
  if (::close(fd) != 0 && !err) err = 101;
  if (!err) {
    // A link fails where the name exists, so a file made meanwhile is kept.
    if (::link(ready.c_str(), path.c_str()) == 0) {
      ::unlink(ready.c_str());
      return 0;
    }
    if (errno == EEXIST) {
      err = 80;
    } else if (::renameat2(AT_FDCWD, ready.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
      return 0;  // no hard links here (vfat, some network shares): moved, still never over a file
    } else if (errno == EEXIST) {
      err = 80;
    } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      // Neither: moved after a look, the one moment a file made meanwhile could be replaced.
      struct stat st;
      if (::lstat(path.c_str(), &st) == 0) err = 80;
      else if (::rename(ready.c_str(), path.c_str()) == 0) return 0;
      else err = DosErrorFromErrno(errno, 5);
    } else {
      err = DosErrorFromErrno(errno, 5);
    }
  }
  ::unlink(ready.c_str());
  return err;
}

bool Dos::FileExists(std::string_view dos_path) const {
  DosResult r = Resolve(dos_path);
  return r.error == 0 && S_ISREG(r.mode);
}

}  // namespace pc
