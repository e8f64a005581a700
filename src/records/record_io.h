#pragma once
// Reading and writing record images as one block at offset 0.

#include "records/byte_image.h"
#include "rtl/files.h"

namespace records {

// Opens the file, reads its first Size bytes into the image (which is first
// filled with zeros) and closes it.  Failures are fatal I/O errors.
template <std::size_t Size>
void ReadRecord(std::string_view path, rtl::OpenMode mode, ByteImage<Size>& image) {
  image.Clear();
  rtl::File f;
  f.Open(path, mode);
  f.BlockRead(image.bytes);
  f.Close();
}

// Writes the whole image over the file at offset 0, cutting what lay past
// it: a reader on another node finds the old record or the new one, never a
// short file.  Failures are fatal.
template <std::size_t Size>
void WriteRecord(std::string_view path, const ByteImage<Size>& image) {
  rtl::WriteWholeFile(path, image.bytes);
}

}  // namespace records
