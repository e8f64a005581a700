#pragma once
// Reading another program's files without getting in its way: read only,
// never waiting on a FIFO or a lock, records read in few calls.

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace bridge {

// A file opened for reading only, closed with the object.  A name that is
// no regular file (a FIFO or a device put in its place) is not opened.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  explicit ReadOnlyFile(const std::string& path) { Open(path); }
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  bool Open(const std::string& path);
  void Close();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The size when opened.
  off_t size() const { return size_; }
  // Up to out.size() bytes at `at`; fewer at the end of the file (or on an
  // error, none).  Returns how many.
  std::size_t ReadAt(off_t at, std::span<std::uint8_t> out) const;
  // The whole file up to `limit` bytes.
  std::vector<std::uint8_t> ReadAll(std::size_t limit) const;

 private:
  int fd_ = -1;
  off_t size_ = 0;
};

// Which of `count` records of `size` bytes from record `first` on another
// program holds a write lock on (POSIX or open-file-description), as of now.
// Asks without locking anything.
std::vector<bool> WriteLockedRecords(int fd, std::size_t size, std::size_t first, std::size_t count);

// Records of a file as one read of them found them.
class RecordSet {
 public:
  enum class Found { kWhole, kPastEnd, kRefused, kNotRead };
  // The record, when found whole.
  Found Find(std::uint32_t index, std::span<const std::uint8_t>& record) const;
  void Clear() { bytes_.clear(), entries_.clear(); }

 private:
  friend RecordSet ReadRecords(const ReadOnlyFile&, std::size_t, std::vector<std::uint32_t>, bool);
  struct Entry {
    std::uint32_t index;
    Found found;
    std::size_t offset;
  };
  std::size_t size_ = 0;
  std::vector<std::uint8_t> bytes_;
  std::vector<Entry> entries_;  // by index
};

// Records of `size` bytes, record i at i * size, for the given indices (in
// any order, repeats allowed).  Neighbouring records are read in one call.
// With `shared_lock`, every read is made under a shared open-file-description
// lock that is tried, never waited for, and let go at once; a record whose
// lock is refused is found refused, so that the caller keeps what it knew.
RecordSet ReadRecords(const ReadOnlyFile& file, std::size_t size, std::vector<std::uint32_t> indices,
                      bool shared_lock);

}  // namespace bridge

namespace bridge {

// The fixed-size records of a file that another program rewrites in place,
// as of each look.  A record counts once two reads agree on it and, where
// writers lock what they change, no writer held it between them.  One that
// does not settle within a few tries shows as it last stood whole, or as
// being written when it never was.
class SettledRecords {
 public:
  SettledRecords(std::size_t size, bool writers_lock) : size_(size), writers_lock_(writers_lock) {}
  // Looks at `count` records from record `first` on (fewer when the file
  // holds fewer whole); slot i is record first + i.
  void Look(const ReadOnlyFile& file, std::size_t first, std::size_t count);
  // The file is not there: no record at all.
  void Forget();
  std::size_t count() const { return slots_.size(); }
  // Empty past the end of the file or while being written.
  std::span<const std::uint8_t> Record(std::size_t i) const;
  bool BeingWritten(std::size_t i) const { return i < slots_.size() && slots_[i].being_written; }

 private:
  struct Slot {
    std::vector<std::uint8_t> shown;  // what the last look shows
    std::vector<std::uint8_t> last_whole;
    bool being_written = false;
  };
  bool Settled(const ReadOnlyFile& file, std::size_t record, std::span<std::uint8_t> a,
               std::span<std::uint8_t> b) const;
  std::size_t size_;
  bool writers_lock_;
  std::size_t first_ = 0;
  std::vector<Slot> slots_;
};

}  // namespace bridge
