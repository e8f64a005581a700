// A drop file as a BBS (or anyone who can write to its folder) leaves it:
// any bytes.  The parser must give a result within the records' ranges or an
// error naming a line of the file, and never crash, hang or throw.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bridge/drop_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto r = bridge::ParseDropFile(bytes);
  if (auto* e = std::get_if<bridge::DropFileError>(&r)) {
    std::size_t lines = 1;
    for (char c : bytes) lines += c == '\n' || c == '\r';
    fuzz::Check(e->line >= 0 && static_cast<std::size_t>(e->line) <= lines + 36, "an error names no line of the file");
    fuzz::Check(!e->text.empty(), "an error without words");
    return 0;
  }
  const bridge::DropFile& d = std::get<bridge::DropFile>(r);
  fuzz::Check(d.node >= 1 && d.node <= 255, "node outside 1..255");
  fuzz::Check(d.security >= 0 && d.security <= 255, "security level outside a byte");
  fuzz::Check(d.seconds_left >= 0, "negative time left");
  fuzz::Check(!d.alias.empty() && d.alias.size() <= 30 && d.location.size() <= 30, "a name the records cannot hold");
  bool descriptor = d.caller == bridge::DropFile::Caller::kDescriptor || d.caller == bridge::DropFile::Caller::kSerial;
  fuzz::Check(descriptor == (d.descriptor >= 0), "a descriptor where none is meant, or none where one is");
  return 0;
}
