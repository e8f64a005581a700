#pragma once
// Files that fail with the run-time's I/O error numbers.  Every operation has
// a Try form that returns 0 or the error number, and a plain form for which a
// failure is fatal: "Runtime error N: what (path)" on the diagnostics, then
// the program ends with exit code N.

#include <cstddef>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rtl {

enum class OpenMode {
  kReadOnly,           // read only
  kReadWrite,          // read and write, default sharing
  kReadWriteDenyNone,  // read and write, others may open it too
};

// True when a file (not a folder) of exactly that DOS path exists.
bool FileExists(std::string_view path);

// An untyped file read and written in blocks.
class File {
 public:
  File() = default;
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int TryOpen(std::string_view path, OpenMode mode);
  int TryCreate(std::string_view path);
  // Reads exactly bytes.size() bytes; 100 when the file ends first.
  int TryBlockRead(std::span<std::uint8_t> bytes);
  // Reads exactly bytes.size() bytes from the start of the file again, the
  // position left as it was; 100 when the file ends first.  Only for a host
  // file (rereadable()): a file made at its open has nothing new to say.
  int TryBlockReadFromStart(std::span<std::uint8_t> bytes);
  bool rereadable() const;
  int TryWrite(std::span<const std::uint8_t> bytes);
  int TryClose();

  void Open(std::string_view path, OpenMode mode);
  void Create(std::string_view path);
  void BlockRead(std::span<std::uint8_t> bytes);
  void Write(std::span<const std::uint8_t> bytes);
  void Close();

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  const std::string& host_path() const { return host_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::string host_;
};

// A text file written through a buffer: append or rewrite, write, close.
// It may be a character device.
class TextWriter {
 public:
  static constexpr std::size_t kBufferSize = 128;
  TextWriter() = default;
  ~TextWriter();
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  // Opens an existing file for appending.
  int TryAppend(std::string_view path);
  int TryRewrite(std::string_view path);
  int TryWrite(std::string_view text);
  int TryFlush();
  int TryClose();

  void Append(std::string_view path);
  void Rewrite(std::string_view path);
  void Write(std::string_view text);
  void Flush();
  void Close();

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::string buf_;
};

// A text file read a buffer at a time, with the reading rules of the
// run-time's text input: Ctrl-Z (1Ah) ends the text as the end of the file
// does.  Only what is read is taken from the file, so a huge file costs what
// its used lines hold, not its size.  A read that fails is a fatal I/O error.
class TextReader {
 public:
  TextReader() = default;
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;
  ~TextReader() { Close(); }

  int TryOpen(std::string_view path);
  void Open(std::string_view path);
  void Close();
  bool is_open() const { return open_; }
  const std::string& path() const { return path_; }

  // At the end: the end of the file or a Ctrl-Z.
  bool Eof() const { return !Fill() || buf_[at_] == 0x1A; }
  // Peeks the next character (valid when !Eof()).
  char Peek() const { return buf_[at_]; }
  char Get() {
    ++pos_;
    return buf_[at_++];
  }
  // Characters taken so far.
  std::size_t pos() const { return pos_; }

  // A number: characters up to and including space (except Ctrl-Z) are
  // skipped, line ends included; then the following characters above space,
  // at most 32, are converted as StrToInt does.  0 when the end comes before
  // any such character.  Returns 106 when the characters are no number.
  int TryReadInt(std::int32_t& value);
  // A text: the characters up to the next CR or Ctrl-Z, at most 255.
  std::string ReadText();
  // Skips past the next CR (and an LF right after it); a Ctrl-Z stops it.
  void SkipLine();

 private:
  static constexpr std::size_t kBufferBytes = 4096;
  // True when a character is there to take, reading the next buffer when the
  // last is used up.
  bool Fill() const;

  std::string path_;
  mutable int fd_ = -1;
  mutable std::array<char, kBufferBytes> buf_{};
  mutable std::size_t at_ = 0, len_ = 0;
  mutable bool at_end_ = false;
  std::size_t pos_ = 0;
  bool open_ = false;
};

// Makes bytes the whole content of the file, written in place: an existing
// file keeps its inode, its links, its owner and its permissions, and a reader
// on another node finds the old content or the new, never an empty or short
// file.  A file that does not exist is made.  Returns 0 or the error.
int TryWriteWholeFile(std::string_view path, std::span<const std::uint8_t> bytes);
void WriteWholeFile(std::string_view path, std::span<const std::uint8_t> bytes);

}  // namespace rtl
