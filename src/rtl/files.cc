/*
 * Wraps block files, buffered text writing and buffered text reading, with opening and creation
 * left to pc::Dos. Try methods return 0 or a DOS-style error code, and their plain twins pass that
 * code to Check, which hands a nonzero one to RunError. A handle may be a system descriptor or a
 * made one that pc::Dos serves itself, so File and TextReader ask IsMadeHandle before using system
 * calls on it. A negative fd_ means closed. WriteWholeFile stands apart: it keeps no handle
 * between calls.
 */
#include "rtl/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pc/machine.h"
#include "rtl/halt.h"
#include "rtl/strings.h"

namespace rtl {
namespace {

constexpr int kFileExists = 80;

// Repeats until all n bytes are out, since write may take fewer than asked. A result of 0 counts
// as a failure, or the loop might never end. Errors are folded into two codes, 5 or kDiskWrite.
int WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return pc::DosErrorFromErrno(errno, ioerr::kDiskWrite) == 5 ? 5 : ioerr::kDiskWrite;
    }
    if (w == 0) return ioerr::kDiskWrite;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

void Check(int err, const char* what, std::string_view path) {
  if (err != 0) RunError(err, what, path);
}

}  // namespace

bool FileExists(std::string_view path) { return pc::M().dos.FileExists(path); }

// ---- File

File::~File() {
  // An error here is dropped; call Close or TryClose to see it.
  if (fd_ >= 0) TryClose();
}

int File::TryOpen(std::string_view path, OpenMode mode) {
  if (fd_ >= 0) TryClose();
  // Kept for the messages of later calls that are not given a path.
  path_ = path;
  auto access = mode == OpenMode::kReadOnly ? pc::Dos::Access::kRead : pc::Dos::Access::kReadWrite;
  return pc::M().dos.Open(path, access, fd_, &host_);
}

int File::TryCreate(std::string_view path) {
  if (fd_ >= 0) TryClose();
  path_ = path;
  return pc::M().dos.Create(path, fd_, &host_);
}

int File::TryBlockRead(std::span<std::uint8_t> bytes) {
  if (fd_ < 0) return ioerr::kFileNotOpen;
  if (pc::Dos::IsMadeHandle(fd_))
    return pc::M().dos.ReadMade(fd_, bytes) == bytes.size() ? 0 : ioerr::kReadPastEnd;
  std::size_t got = 0;
  // read may return less than asked, so this loops until the span is full. An early end is an
  // error, though the bytes already read stay in the span.
  while (got < bytes.size()) {
    ssize_t r = ::read(fd_, bytes.data() + got, bytes.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      int err = r < 0 ? pc::DosErrorFromErrno(errno, ioerr::kReadPastEnd) : ioerr::kReadPastEnd;
      // Short: maybe no file at all but a FIFO put in its place.
      struct stat st;
      if (::fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode)) return ioerr::kAccessDenied;
      return err;
    }
    got += static_cast<std::size_t>(r);
  }
  return 0;
}

bool File::rereadable() const { return fd_ >= 0 && !pc::Dos::IsMadeHandle(fd_); }

int File::TryBlockReadFromStart(std::span<std::uint8_t> bytes) {
  if (!rereadable()) return ioerr::kFileNotOpen;
  std::size_t got = 0;
  while (got < bytes.size()) {
    // pread takes its own offset and leaves the file position alone, so a later TryBlockRead goes
    // on where it was.
    ssize_t r = ::pread(fd_, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return pc::DosErrorFromErrno(errno, ioerr::kReadPastEnd);
    if (r == 0) return ioerr::kReadPastEnd;
    got += static_cast<std::size_t>(r);
  }
  return 0;
}

int File::TryWrite(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return ioerr::kFileNotOpen;
  if (pc::Dos::IsMadeHandle(fd_)) return ioerr::kAccessDenied;
  return WriteAll(fd_, bytes.data(), bytes.size());
}

int File::TryClose() {
  if (fd_ < 0) return ioerr::kFileNotOpen;
  if (pc::Dos::IsMadeHandle(fd_)) {
    pc::M().dos.CloseMade(fd_);
    fd_ = -1;
    return 0;
  }
  int r = ::close(fd_);
  // Cleared even when close fails, so the destructor does not close the same number again.
  fd_ = -1;
  return r == 0 ? 0 : pc::DosErrorFromErrno(errno, ioerr::kDiskWrite);
}

void File::Open(std::string_view path, OpenMode mode) { Check(TryOpen(path, mode), "file open failed", path); }
void File::Create(std::string_view path) { Check(TryCreate(path), "file create failed", path); }
void File::BlockRead(std::span<std::uint8_t> bytes) { Check(TryBlockRead(bytes), "file read failed", path_); }
void File::Write(std::span<const std::uint8_t> bytes) { Check(TryWrite(bytes), "file write failed", path_); }
void File::Close() { Check(TryClose(), "file close failed", path_); }

// ---- TextWriter

TextWriter::~TextWriter() {
  if (fd_ >= 0) {
    TryFlush();
    ::close(fd_);
  }
}

int TextWriter::TryAppend(std::string_view path) {
  if (fd_ >= 0) TryClose();
  path_ = path;
  buf_.clear();
  int err = pc::M().dos.Open(path, pc::Dos::Access::kWrite, fd_, nullptr, true);
  if (err) return err;
  // Moves to the end once; something that cannot seek, such as a pipe, is refused.
  if (::lseek(fd_, 0, SEEK_END) < 0) {
    ::close(fd_);
    fd_ = -1;
    return ioerr::kAccessDenied;
  }
  return 0;
}

int TextWriter::TryRewrite(std::string_view path) {
  if (fd_ >= 0) TryClose();
  path_ = path;
  buf_.clear();
  return pc::M().dos.Create(path, fd_, nullptr, true);
}

int TextWriter::TryWrite(std::string_view text) {
  if (fd_ < 0) return ioerr::kFileNotOpen;
  buf_.append(text);
  // Text stays in memory below kBufferSize, so a write error may first show in a later write,
  // flush or close.
  if (buf_.size() >= kBufferSize) return TryFlush();
  return 0;
}

int TextWriter::TryFlush() {
  if (fd_ < 0) return ioerr::kFileNotOpen;
  int err = WriteAll(fd_, reinterpret_cast<const std::uint8_t*>(buf_.data()), buf_.size());
  // Dropped on failure too: part may have been written, and a repeat would write it twice.
  buf_.clear();
  return err;
}

int TextWriter::TryClose() {
  if (fd_ < 0) return ioerr::kFileNotOpen;
  // The descriptor is closed even if the flush fails; the flush error is the one reported.
  int err = TryFlush();
  int r = ::close(fd_);
  fd_ = -1;
  if (err) return err;
  return r == 0 ? 0 : pc::DosErrorFromErrno(errno, ioerr::kDiskWrite);
}

void TextWriter::Append(std::string_view path) { Check(TryAppend(path), "file open failed", path); }
void TextWriter::Rewrite(std::string_view path) { Check(TryRewrite(path), "file create failed", path); }
void TextWriter::Write(std::string_view text) { Check(TryWrite(text), "file write failed", path_); }
void TextWriter::Flush() { Check(TryFlush(), "file write failed", path_); }
void TextWriter::Close() { Check(TryClose(), "file close failed", path_); }

// ---- TextReader

int TextReader::TryOpen(std::string_view path) {
  Close();
  path_ = path;
  // A local, so that a refused file leaves the reader closed.
  int fd;
  int err = pc::M().dos.Open(path, pc::Dos::Access::kRead, fd);
  if (err) return err;
  struct stat st;
  if (!pc::Dos::IsMadeHandle(fd) && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return ioerr::kAccessDenied;
  }
  fd_ = fd;
  open_ = true;
  return 0;
}

void TextReader::Close() {
  if (fd_ >= 0) {
    if (pc::Dos::IsMadeHandle(fd_)) pc::M().dos.CloseMade(fd_);
    else ::close(fd_);
  }
  fd_ = -1;
  at_ = len_ = pos_ = 0;
  at_end_ = false;
  open_ = false;
}

bool TextReader::Fill() const {
  if (at_ < len_) return true;
  // The end is remembered: once seen, no further read is tried until a file is opened again.
  if (at_end_ || fd_ < 0) return false;
  at_ = len_ = 0;
  if (pc::Dos::IsMadeHandle(fd_)) {
    len_ = pc::M().dos.ReadMade(fd_, std::span(reinterpret_cast<std::uint8_t*>(buf_.data()), buf_.size()));
  } else {
    for (;;) {
      ssize_t r = ::read(fd_, buf_.data(), buf_.size());
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        at_end_ = true;
        Check(pc::DosErrorFromErrno(errno, ioerr::kReadPastEnd), "file read failed", path_);
      }
      len_ = static_cast<std::size_t>(r);
      break;
    }
  }
  if (len_ == 0) at_end_ = true;
  return len_ > 0;
}

void TextReader::Open(std::string_view path) { Check(TryOpen(path), "file open failed", path); }

// Skips blanks and control bytes, line ends included, then converts the next run of up to 32
// characters. "  42\r\n" gives 42 and leaves the CR unread. With nothing but blanks left it
// returns 0 and value is 0.
int TextReader::TryReadInt(std::int32_t& value) {
  value = 0;
  while (!Eof() && static_cast<unsigned char>(Peek()) <= ' ') Get();
  if (Eof()) return 0;
  std::string digits;
  while (!Eof() && static_cast<unsigned char>(Peek()) > ' ' && digits.size() < 32) digits += Get();
  auto v = StrToInt(digits);
  if (!v) return ioerr::kInvalidNumber;
  value = *v;
  return 0;
}

std::string TextReader::ReadText() {
  // The CR stays unread for SkipLine. A line of 300 characters comes back as 255 and then 45.
  std::string s;
  while (!Eof() && Peek() != '\r' && s.size() < 255) s += Get();
  return s;
}

void TextReader::SkipLine() {
  while (!Eof()) {
    char c = Get();
    // A lone LF does not end a line; a CR does, together with an LF right after it.
    if (c == '\r') {
      if (!Eof() && Peek() == '\n') Get();
      return;
    }
  }
}

// ---- WriteWholeFile

int TryWriteWholeFile(std::string_view path, std::span<const std::uint8_t> bytes) {
  pc::Dos& dos = pc::M().dos;
  // Goes round at most twice: the second time, an existing-file error is returned.
  for (int tries = 0;; ++tries) {
    int fd;
    int err = dos.Open(path, pc::Dos::Access::kWrite, fd);
    if (err == ioerr::kFileNotFound) {
      err = dos.CreateWith(path, bytes.data(), bytes.size());
      // Made by someone else in the meantime: write that one in place.
      if (err == kFileExists && tries == 0) continue;
      return err;
    }
    if (err) return err;
    // One write over the old content: no moment without a whole record, and
    // no new blocks needed, so a full disk cannot lose it.
    ssize_t w = ::pwrite(fd, bytes.data(), bytes.size(), 0);
    if (w < 0) err = pc::DosErrorFromErrno(errno, ioerr::kDiskWrite) == 5 ? 5 : ioerr::kDiskWrite;
    else if (static_cast<std::size_t>(w) != bytes.size()) err = ioerr::kDiskWrite;
    struct stat st;
    // Cut only after a full write: 106 bytes over a 200-byte file leave its length at 200 until
    // here, then 106.
    if (!err && ::fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(bytes.size()) &&
        ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0)
      err = ioerr::kDiskWrite;
    if (::close(fd) != 0 && !err) err = ioerr::kDiskWrite;
    return err;
  }
}

void WriteWholeFile(std::string_view path, std::span<const std::uint8_t> bytes) {
  Check(TryWriteWholeFile(path, bytes), "file write failed", path);
}

}  // namespace rtl
