/*
 * Holds a record as a plain byte array and builds numbers and texts from it on each call, so file
 * reads and writes move the array unchanged. Derived records supply the offsets; nothing here
 * checks them, and a field must lie wholly within Size.
 */
#pragma once
// A fixed-size record as its bytes, with little-endian accessors at fixed
// offsets.  Bytes nobody interprets stay exactly as they were read.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "rtl/short_string.h"

namespace records {

template <std::size_t Size>
class ByteImage {
 public:
  static constexpr std::size_t kSize = Size;
  std::array<std::uint8_t, Size> bytes{};

  std::uint8_t U8(std::size_t off) const { return bytes[off]; }
  void SetU8(std::size_t off, std::uint8_t v) { bytes[off] = v; }
  // Joins the bytes one by one, so off needs no alignment and the host's byte order does not
  // matter. FE FF FF FF gives FFFFFFFEh, which is -2.
  std::int32_t I32(std::size_t off) const {
    std::uint32_t v = static_cast<std::uint32_t>(bytes[off]) | (static_cast<std::uint32_t>(bytes[off + 1]) << 8) |
                      (static_cast<std::uint32_t>(bytes[off + 2]) << 16) |
                      (static_cast<std::uint32_t>(bytes[off + 3]) << 24);
    return static_cast<std::int32_t>(v);
  }
  void SetI32(std::size_t off, std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (std::size_t i = 0; i < 4; ++i) bytes[off + i] = static_cast<std::uint8_t>(u >> (8 * i));
  }
  double F64(std::size_t off) const {
    std::uint64_t u = 0;
    for (std::size_t i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(bytes[off + i]) << (8 * i);
    return std::bit_cast<double>(u);
  }
  void SetF64(std::size_t off, double d) {
    auto u = std::bit_cast<std::uint64_t>(d);
    for (std::size_t i = 0; i < 8; ++i) bytes[off + i] = static_cast<std::uint8_t>(u >> (8 * i));
  }
  // Covers N + 1 bytes: the length byte at off, then room for N characters.
  template <std::size_t N>
  rtl::ShortString<N> Text(std::size_t off) const {
    return rtl::ShortString<N>::FromBytes(bytes.data() + off);
  }
  template <std::size_t N>
  void SetText(std::size_t off, std::string_view s) {
    rtl::ShortString<N>(s).ToBytes(bytes.data() + off);
  }
  void Clear() { bytes.fill(0); }
  // Compares the uninterpreted bytes too.
  friend bool operator==(const ByteImage& a, const ByteImage& b) { return a.bytes == b.bytes; }
};

}  // namespace records
