/*
 * Reads record files that other programs may be changing meanwhile, in two ways. ReadRecords
 * fetches scattered records once, merged into runs and optionally under a shared lock, and leaves
 * a RecordSet to search with Find. SettledRecords watches one contiguous range over repeated
 * looks: it compares two reads with a lock query between them and keeps each record's last good
 * copy to fall back on. Both take an open ReadOnlyFile for the length of the call. The spans they
 * hand out point into their own buffers, so a caller must not keep one across the next change to
 * the set or the next look.
 */
#include "bridge/store_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace bridge {
namespace {

// Runs of records read in one call: up to this many bytes, across gaps of
// up to kMaxGap records that are read and thrown away.
constexpr std::size_t kMaxRunBytes = 64 * 1024;
constexpr std::uint32_t kMaxGap = 8;

// Open-file-description locks belong to the open file, so closing another descriptor of the same
// file does not drop them, as it would a process's POSIX locks. The zeroed struct also supplies
// the l_pid of 0 that these commands require.
bool TryLock(int fd, short type, off_t start, off_t len) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

}  // namespace

ReadOnlyFile::~ReadOnlyFile() { Close(); }

bool ReadOnlyFile::Open(const std::string& path) {
  Close();
  // O_NONBLOCK lets the open return at once on a FIFO that has no writer; O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  // Checked on the descriptor, not the name, so the file tested is the file read even if the name
  // is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = st.st_size;
  return true;
}

void ReadOnlyFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

std::size_t ReadOnlyFile::ReadAt(off_t at, std::span<std::uint8_t> out) const {
  std::size_t got = 0;
  // A short read or a signal does not end the loop; a full buffer, the end of the file or an error
  // does.
  while (fd_ >= 0 && got < out.size()) {
    ssize_t r = ::pread(fd_, out.data() + got, out.size() - got, at + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

std::vector<std::uint8_t> ReadOnlyFile::ReadAll(std::size_t limit) const {
  std::vector<std::uint8_t> bytes(std::min<std::size_t>(limit, static_cast<std::size_t>(std::max<off_t>(size_, 0))));
  bytes.resize(ReadAt(0, bytes));
  return bytes;
}

std::vector<bool> WriteLockedRecords(int fd, std::size_t size, std::size_t first, std::size_t count) {
  std::vector<bool> locked(count, false);
  const off_t base = static_cast<off_t>(size * first);
  off_t end = base + static_cast<off_t>(size * count);
  off_t from = base;
  // Each answer names one lock in the range asked; ask again past it.
  for (std::size_t asked = 0; from < end && asked <= count; ++asked) {
    struct flock fl {};
    fl.l_type = F_RDLCK;  // what a shared lock would meet: write locks
    fl.l_whence = SEEK_SET;
    fl.l_start = from;
    fl.l_len = end - from;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) break;
    // A lock of length 0 runs to the end of the file. With size 128 and first 0, a lock on bytes
    // 100 to 299 has lock_end 300 and marks records 0, 1 and 2.
    off_t lock_end = fl.l_len == 0 ? end : std::min(end, fl.l_start + fl.l_len);
    for (off_t r = std::max<off_t>(fl.l_start, from) / static_cast<off_t>(size);
         r * static_cast<off_t>(size) < lock_end; ++r)
      locked[static_cast<std::size_t>(r) - first] = true;
    from = std::max(lock_end, from + 1);
  }
  return locked;
}

RecordSet::Found RecordSet::Find(std::uint32_t index, std::span<const std::uint8_t>& record) const {
  // The search needs entries in index order, which holds because ReadRecords sorts the indices and
  // adds its runs in ascending order.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), index,
                             [](const Entry& e, std::uint32_t i) { return e.index < i; });
  if (it == entries_.end() || it->index != index) return Found::kNotRead;
  if (it->found == Found::kWhole) record = std::span<const std::uint8_t>(bytes_).subspan(it->offset, size_);
  return it->found;
}

RecordSet ReadRecords(const ReadOnlyFile& file, std::size_t size, std::vector<std::uint32_t> indices,
                      bool shared_lock) {
  RecordSet out;
  out.size_ = size;
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  // The size must not be 0. Records of 1000 bytes go up to 65 to a run; records larger than the
  // limit go one at a time.
  const std::size_t per_run = std::max<std::size_t>(1, kMaxRunBytes / size);
  // Reads records first..last as one run, under one lock when asked, into
  // the set's bytes; entries from..to are the wanted ones among them.
  auto read_run = [&](std::size_t from, std::size_t to) -> bool {
    const std::uint32_t first = indices[from], last = indices[to - 1];
    const off_t at = static_cast<off_t>(first) * static_cast<off_t>(size);
    const off_t len = static_cast<off_t>(last - first + 1) * static_cast<off_t>(size);
    // A refusal returns before the set is touched, so the same records can be tried again singly
    // without leaving double entries.
    if (shared_lock && !TryLock(file.fd(), F_RDLCK, at, len)) return false;
    const std::size_t base = out.bytes_.size();
    out.bytes_.resize(base + static_cast<std::size_t>(len));
    const std::size_t got = file.ReadAt(at, std::span<std::uint8_t>(out.bytes_).subspan(base));
    if (shared_lock) TryLock(file.fd(), F_UNLCK, at, len);
    for (std::size_t i = from; i < to; ++i) {
      const std::size_t off = static_cast<std::size_t>(indices[i] - first) * size;
      // Entries hold offsets, not pointers, because bytes_ may move when a later run is appended.
      out.entries_.push_back({indices[i], off + size <= got ? RecordSet::Found::kWhole : RecordSet::Found::kPastEnd,
                              base + off});
    }
    return true;
  };
  for (std::size_t i = 0; i < indices.size();) {
    // Indices 3, 5 and 20 make two runs: 5 is 2 past 3 and joins it, while 20 is 15 past 5, more
    // than kMaxGap, and starts its own.
    std::size_t j = i + 1;
    while (j < indices.size() && indices[j] - indices[j - 1] <= kMaxGap && indices[j] - indices[i] < per_run) ++j;
    if (!read_run(i, j)) {
      // A writer holds part of the run: each record on its own.
      for (std::size_t k = i; k < j; ++k)
        if (!read_run(k, k + 1)) out.entries_.push_back({indices[k], RecordSet::Found::kRefused, 0});
    }
    i = j;
  }
  return out;
}

}  // namespace bridge

namespace bridge {
namespace {

// Writers are done with a record within microseconds.
constexpr int kSettleRetries = 3;

}  // namespace

// Both buffers must be size_ bytes long, since a read of any other length counts as failure. On
// success a holds the settled record.
bool SettledRecords::Settled(const ReadOnlyFile& file, std::size_t record, std::span<std::uint8_t> a,
                             std::span<std::uint8_t> b) const {
  const off_t at = static_cast<off_t>(record * size_);
  for (int retry = 0; retry < kSettleRetries; ++retry) {
    if (file.ReadAt(at, a) != size_) return false;
    bool held = writers_lock_ && WriteLockedRecords(file.fd(), size_, record, 1)[0];
    if (file.ReadAt(at, b) != size_) return false;
    if (!held && std::equal(a.begin(), a.end(), b.begin())) return true;
  }
  return false;
}

void SettledRecords::Look(const ReadOnlyFile& file, std::size_t first, std::size_t count) {
  // Once the range moves, slot i stands for another record, and its old copy would be shown under
  // the wrong number.
  if (first != first_) slots_.clear();
  first_ = first;
  const std::size_t held = static_cast<std::size_t>(std::max<off_t>(file.size(), 0)) / size_;
  // A file of 1000 bytes with records of 128 holds 7 whole ones; a look from record 5 on is then
  // cut to 2.
  count = std::min(count, held > first ? held - first : 0);
  // The whole range twice, with one question about locks in between: one
  // look costs three calls when nothing is being written.
  std::vector<std::uint8_t> one(count * size_), two(count * size_);
  one.resize(file.ReadAt(static_cast<off_t>(first * size_), one));
  std::vector<bool> locked =
      writers_lock_ ? WriteLockedRecords(file.fd(), size_, first, count) : std::vector<bool>(count, false);
  two.resize(file.ReadAt(static_cast<off_t>(first * size_), two));
  const std::size_t whole = std::min(one.size(), two.size()) / size_;
  // Resizing keeps last_whole in the slots that remain, which is what an unsettled record falls
  // back on below.
  slots_.resize(count);
  std::vector<std::uint8_t> a(size_), b(size_);
  for (std::size_t i = 0; i < count; ++i) {
    Slot& s = slots_[i];
    s.being_written = false;
    auto from_one = one.begin() + static_cast<std::ptrdiff_t>(i * size_);
    auto from_two = two.begin() + static_cast<std::ptrdiff_t>(i * size_);
    if (i < whole && !locked[i] && std::equal(from_one, from_one + static_cast<std::ptrdiff_t>(size_), from_two)) {
      s.last_whole.assign(from_one, from_one + static_cast<std::ptrdiff_t>(size_));
    } else if (Settled(file, first + i, a, b)) {
      s.last_whole.assign(a.begin(), a.end());
    } else if (s.last_whole.empty()) {
      s.shown.clear();
      s.being_written = true;
      continue;
    }
    s.shown = s.last_whole;
  }
}

void SettledRecords::Forget() { slots_.clear(); }

std::span<const std::uint8_t> SettledRecords::Record(std::size_t i) const {
  if (i >= slots_.size()) return {};
  return slots_[i].shown;
}

}  // namespace bridge
