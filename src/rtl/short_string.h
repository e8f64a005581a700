#pragma once
// Length-prefixed strings of at most N characters (N <= 255), the text type of
// the whole door.  Characters are code page 437 bytes held in chars.  Every
// operation that would make a string longer than its capacity cuts it there.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace rtl {

template <std::size_t N = 255>
class ShortString {
  static_assert(N >= 1 && N <= 255, "a ShortString holds 1 to 255 characters");

 public:
  static constexpr std::size_t kCapacity = N;

  ShortString() = default;
  ShortString(const char* s) { Assign(std::string_view(s)); }          // NOLINT
  ShortString(std::string_view s) { Assign(s); }                       // NOLINT
  ShortString(const std::string& s) { Assign(std::string_view(s)); }   // NOLINT
  ShortString(char c) { Assign(std::string_view(&c, 1)); }             // NOLINT
  template <std::size_t M>
  ShortString(const ShortString<M>& o) { Assign(o.view()); }           // NOLINT

  std::size_t size() const { return len_; }
  std::size_t length() const { return len_; }
  bool empty() const { return len_ == 0; }
  std::string_view view() const { return std::string_view(chars_.data(), len_); }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }                 // NOLINT

  // 0-based access to the meaningful characters.
  char operator[](std::size_t i) const { return chars_[i]; }
  char& operator[](std::size_t i) { return chars_[i]; }
  unsigned char byte(std::size_t i) const { return static_cast<unsigned char>(chars_[i]); }
  char back() const { return chars_[len_ - 1]; }

  void clear() { len_ = 0; }
  // Sets the length byte; characters beyond the old length are whatever the
  // buffer held, as with a length byte written by hand.
  void SetLength(std::size_t n) { len_ = static_cast<std::uint8_t>(std::min(n, N)); }

  ShortString& operator+=(std::string_view s) {
    std::size_t n = std::min(s.size(), N - len_);
    std::memcpy(chars_.data() + len_, s.data(), n);
    len_ = static_cast<std::uint8_t>(len_ + n);
    return *this;
  }
  ShortString& operator+=(char c) { return *this += std::string_view(&c, 1); }
  template <std::size_t M>
  ShortString& operator+=(const ShortString<M>& o) { return *this += o.view(); }

  // Characters from 0-based position pos, at most count of them.
  ShortString substr(std::size_t pos, std::size_t count = 255) const {
    if (pos >= len_) return ShortString();
    return ShortString(view().substr(pos, count));
  }
  std::size_t find(std::string_view s, std::size_t from = 0) const { return view().find(s, from); }
  bool contains(std::string_view s) const { return view().find(s) != std::string_view::npos; }

  friend bool operator==(const ShortString& a, const ShortString& b) { return a.view() == b.view(); }
  friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ShortString& a, const char* b) { return a.view() == std::string_view(b); }
  friend bool operator==(const ShortString& a, const std::string& b) { return a.view() == std::string_view(b); }

  // Record images: a length byte then N character bytes.  Reading takes at most
  // N characters whatever the length byte says; writing stores the length and
  // the characters and leaves the bytes after them as they are.
  static ShortString FromBytes(const std::uint8_t* p) {
    ShortString s;
    s.len_ = static_cast<std::uint8_t>(std::min<std::size_t>(p[0], N));
    std::memcpy(s.chars_.data(), p + 1, s.len_);
    return s;
  }
  void ToBytes(std::uint8_t* p) const {
    p[0] = len_;
    std::memcpy(p + 1, chars_.data(), len_);
  }

 private:
  void Assign(std::string_view s) {
    len_ = static_cast<std::uint8_t>(std::min(s.size(), N));
    // GCC 12, inlining a std::string into s, may take its data for the
    // string's inline buffer and warn that len_ bytes read past it; len_ is
    // never more than s.size().
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
    std::memcpy(chars_.data(), s.data(), len_);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  }

  std::uint8_t len_ = 0;
  std::array<char, N> chars_{};
};

using Str = ShortString<255>;

// Joining cuts the result at 255 characters.
template <std::size_t A, std::size_t B>
Str operator+(const ShortString<A>& a, const ShortString<B>& b) { Str r(a); r += b.view(); return r; }
template <std::size_t A>
Str operator+(const ShortString<A>& a, std::string_view b) { Str r(a); r += b; return r; }
template <std::size_t A>
Str operator+(const ShortString<A>& a, const char* b) { Str r(a); r += std::string_view(b); return r; }
template <std::size_t A>
Str operator+(const ShortString<A>& a, char b) { Str r(a); r += b; return r; }
template <std::size_t B>
Str operator+(std::string_view a, const ShortString<B>& b) { Str r(a); r += b.view(); return r; }
template <std::size_t B>
Str operator+(const char* a, const ShortString<B>& b) { Str r(a); r += b.view(); return r; }

}  // namespace rtl
