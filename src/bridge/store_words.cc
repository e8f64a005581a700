#include "bridge/store_words.h"

#include <set>

#include "rtl/files.h"
#include "rtl/halt.h"

namespace bridge {

Words::Words(std::span<const WordDefault> defaults) {
  for (const WordDefault& d : defaults) words_.emplace(d.number, d.text);
}

std::string_view Words::operator[](int number) const {
  auto it = words_.find(number);
  // An empty word is still a view of characters: it may be copied as one.
  return it == words_.end() ? std::string_view("") : std::string_view(it->second);
}

bool LoadWords(std::string_view name, Words& words) {
  rtl::TextReader in;
  if (in.TryOpen(name) != 0) return false;
  std::set<int> seen;
  for (;;) {
    // Blank lines at the end are no line for word 0.
    while (!in.Eof() && static_cast<unsigned char>(in.Peek()) <= ' ') in.Get();
    if (in.Eof()) break;
    std::int32_t n = 0;
    if (int err = in.TryReadInt(n)) rtl::RunError(err, "invalid number", in.path());
    // The rest of the line; a sysop's editor may end lines with LF alone.
    std::string text;
    while (!in.Eof() && in.Peek() != '\r' && in.Peek() != '\n') {
      char c = in.Get();
      if (text.size() < 255) text += c;
    }
    if (!in.Eof() && in.Peek() == '\r') in.Get();
    if (!in.Eof() && in.Peek() == '\n') in.Get();
    std::size_t lead = text.find_first_not_of(' ');
    text.erase(0, lead == std::string::npos ? text.size() : lead);
    if (seen.insert(n).second) words.Set(n, text);
  }
  in.Close();
  return true;
}

std::string WordsFileText(std::span<const WordDefault> defaults) {
  std::string s;
  for (const WordDefault& d : defaults) s += std::to_string(d.number) + " " + d.text + "\r\n";
  return s;
}

}  // namespace bridge
