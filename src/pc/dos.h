#pragma once
// The DOS of the emulated PC: environment, command line, files by DOS path.
//
// DOS paths on the host: "\" and "/" both separate and a run of separators
// counts as one.  A leading "X:" maps to the host folder configured for drive
// X (none: path not found).  A path starting with "/" is a host path; any other
// is relative to the current directory.  Each component is matched without
// regard to case, an exact match first.  "." is the folder itself and ".."
// its parent, as DOS reads them: ".." at a drive's root stays at the root.
// Opening never waits on a FIFO or a device.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/listing_trust.h"

struct stat;

namespace pc {

// Files of a host folder that are made as they are read instead of kept on
// disk: a foreign BBS's node store shown as the node files folder.
class MadeFiles {
 public:
  virtual ~MadeFiles() = default;
  // The whole content of the file `name` (as the program wrote it) as of
  // now; false when the folder's own file of that name, if any, is meant.
  virtual bool Make(std::string_view name, std::string& content) = 0;
};

// A drive whose files the host places name by name, all in its root: a door
// started from a drop file keeps the records it makes apart from the node
// files it shows, behind the one folder the kit knows.
class FolderView {
 public:
  virtual ~FolderView() = default;
  // The host folder that holds `name` of the root (as the program wrote it;
  // empty for the root itself), asked at every lookup.  Files made as they
  // are read (MadeFiles) may be among them.
  virtual std::string FolderFor(std::string_view name) = 0;
};

struct DosResult {
  int error = 0;       // 0, or the run-time's error number (2, 3, 5, 101, ...)
  std::string host;    // the host path when error is 0
  unsigned mode = 0;   // its file type and permissions; 0 when it does not exist yet
};

class Dos {
 public:
  // `time` (not owned) is the host's time, which the folder caches hold
  // their listings against.
  void Reset(std::vector<std::pair<std::string, std::string>> env, std::vector<std::string> args,
             std::map<char, std::string> drives, std::string cwd, TimeSource& time);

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

  // File services on host file descriptors.  Each returns 0 or an error
  // number.  Only a regular file is opened, or also a character device with
  // any_type (a capture file may be one): anything else is access denied,
  // and never waited on.
  enum class Access { kRead, kReadWrite, kWrite };
  int Open(std::string_view dos_path, Access access, int& fd, std::string* host_path = nullptr,
           bool any_type = false) const;
  // Creates (truncating) a file.
  int Create(std::string_view dos_path, int& fd, std::string* host_path = nullptr, bool any_type = false) const;
  // Makes a file that does not exist yet with the whole of `content`: the
  // name appears with the content in it where the file system allows (else
  // it is written at once after), and a failure leaves no file behind.  80
  // when the name exists.
  int CreateWith(std::string_view dos_path, const void* content, std::size_t size) const;
  // True when a file (not a folder) of exactly that path exists.
  bool FileExists(std::string_view dos_path) const;

  // Files of the host folder `folder` that `made` makes (nullptr: none).
  // Opening one for reading gives a handle of its own, read from memory; any
  // other access, and every name `made` declines, goes to the folder.
  void SetMadeFiles(const std::string& folder, MadeFiles* made);
  static constexpr int kMadeHandleBase = 1 << 30;  // above any descriptor
  static bool IsMadeHandle(int fd) { return fd >= kMadeHandleBase; }
  // Up to out.size() bytes of a made file from where its reading stands;
  // returns how many.
  std::size_t ReadMade(int fd, std::span<std::uint8_t> out) const;
  void CloseMade(int fd) const;

  const std::map<char, std::string>& drives() const { return drives_; }
  // Puts a view on a drive letter (nullptr takes it off); it stands before
  // any folder the drive has.  Only names in its root exist: a deeper path
  // is not found (3).  Reset takes every view off.
  void SetView(char drive, FolderView* view);
  // Where a path through a drive that has no folder is reported, once per
  // drive: the run-time's error (3) alone would not tell the sysop why.
  void SetNotice(std::function<void(std::string_view)> notice) { notice_ = std::move(notice); }
  const std::string& cwd() const { return cwd_; }

  // What the folder caches hold, for tests: the folders listed so far.
  std::size_t ListedFolders() const { return listings_.size(); }

 private:
  // A folder's entries, found by name without regard to case, so that a
  // name written in another case than the one on disk (every node's "Node.n"
  // against "NODE.n"), or a node file that is not there, costs no folder
  // read.  The names lie end to end in one buffer, indexed by a hash of their
  // upper-cased form: a folder of hundreds of node files is read without an
  // allocation a name.
  class Listing {
   public:
    void Clear();
    // An entry read from the folder (or made by us: `check` skips a name
    // already held).
    void Add(std::string_view name, unsigned char type, bool check = false);
    // The exact name when listed, else the first entry read that is equal to
    // it without regard to case; empty when none.  `regular` says whether
    // the listing saw a regular file there.
    std::string_view Find(std::string_view name, bool* regular = nullptr) const;
    // What the reading may say of names it does not hold.
    ListingTrust trust;

   private:
    struct Entry {
      std::uint32_t at;  // in names_
      std::uint16_t size;
      unsigned char type;
    };
    static std::uint32_t Hash(std::string_view name);
    void Index(std::uint32_t entry, std::uint32_t hash);
    std::string names_;
    std::vector<Entry> entries_;
    std::vector<std::uint32_t> hashes_;  // of each entry
    // Entry number + 1 by hash, open addressing; 0 is a free slot.  Never
    // more than half full.
    std::vector<std::uint32_t> slots_;
  };
  // The entry of `dir` that matches `name`, found through the listing and
  // confirmed by `attempt` (0 found, 2 not there, else an error to give up
  // with).  Returns attempt's last answer; 2 when surely absent.  `gone` is
  // set when dir itself is not a folder any more.
  template <class Attempt>
  int FindEntry(const std::string& dir, const std::string& name, Attempt&& attempt, bool* gone = nullptr) const;
  Listing* ReadListing(const std::string& dir, const struct stat* known = nullptr) const;
  // A file we made ourselves is in its folder's listing at once, whatever
  // the listing would say about names it does not hold.
  void NoteCreated(const std::string& dir, const std::string& name) const;
  // Folders whose one lookup of a name in another case than on disk tried
  // the name upper-cased (as the BBS's own tools write its file names)
  // instead of reading the folder: a second such name has it read.
  mutable std::unordered_set<std::string> upper_tried_;
  // The host folder of every part but the last; 0 or the error.  A folder
  // found before is taken as found (`remembered` set) unless `afresh`.
  int WalkFolders(std::string_view dos_path, bool afresh, std::string& dir, std::vector<std::string>& parts,
                  std::string& key, bool& remembered) const;
  // The last name of a path in the folder of last_folder_ (below), or empty.
  std::string_view RememberedName(std::string_view dos_path) const;
  // Finds the last part of a DOS path through `attempt`, walking the path
  // afresh when a remembered folder has gone.
  template <class Attempt>
  int FindLast(std::string_view dos_path, Attempt&& attempt, std::string* dir_out = nullptr,
               std::string* name_out = nullptr) const;
  DosResult UnmappedDrive(char drive) const;
  DosResult Split(std::string_view dos_path, std::string& dir, std::vector<std::string>& parts) const;
  std::vector<std::pair<std::string, std::string>> env_;
  std::vector<std::string> args_;
  std::map<char, std::string> drives_;
  std::map<char, FolderView*> views_;
  std::string cwd_;
  mutable std::unordered_map<std::string, Listing> listings_;
  // Set by FindEntry for the attempt it makes: the entry tried was listed as
  // a regular file.
  mutable bool tried_listed_regular_ = false;
  // Where a DOS folder path was last found on the host.
  mutable std::unordered_map<std::string, std::string> folders_;
  // The last of them by the DOS text before the path's last name (every
  // node file of a redraw is in the same folder), so that a path there
  // costs no splitting; it always agrees with folders_.
  struct LastFolder {
    std::string prefix, key, dir;
  };
  mutable LastFolder last_folder_;
  std::function<void(std::string_view)> notice_;
  mutable std::string unmapped_reported_;
  TimeSource* time_ = nullptr;
  // Made files: the folder they are made for, which host paths name it, and
  // the files open (content, position; an empty slot is free).
  bool OpenMade(std::string_view dos_path, int& fd) const;
  MadeFiles* made_ = nullptr;
  unsigned long long made_dev_ = 0, made_ino_ = 0;
  mutable std::unordered_map<std::string, bool> made_dirs_;
  struct MadeOpen {
    std::string content;
    std::size_t pos = 0;
    bool open = false;
  };
  mutable std::vector<MadeOpen> made_open_;
};

// The error number of a failed host call (errno) as DOS would give it.
int DosErrorFromErrno(int err, int otherwise);

// Makes host file dir/name hold content, whole or not at all, where the file
// system has no unnamed files (O_TMPFILE: NFS, SMB, vfat): the content goes
// under a hidden name of this process's first, which is then linked (or moved
// without replacing) onto the name, so a kill at any moment leaves no empty or
// short file by that name.  A hidden name left by a process killed meanwhile
// is removed by the next making of that name.  80 when the name exists.
int CreateWholeByName(const std::string& dir, const std::string& name, const void* content, std::size_t size);

}  // namespace pc
