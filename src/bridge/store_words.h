#pragma once
// The words a foreign BBS's nodes are shown with: that BBS's own name for each
// activity, state and connection, in a list file of the door's form (a number,
// spaces, the word; one a line) that the sysop edits beside pelorind.cnf.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace bridge {

// Numbers every BBS's words file has beside that BBS's own activity numbers.
namespace word {
inline constexpr int kWaiting = 100;    // nobody on the node, waiting for a call
inline constexpr int kLoggingOn = 101;  // a caller not logged on yet
inline constexpr int kNewUser = 102;
inline constexpr int kOffline = 105;
inline constexpr int kNetworking = 106;
inline constexpr int kEventWaiting = 107;
inline constexpr int kEventRunning = 108;
inline constexpr int kEventLimbo = 109;
inline constexpr int kLoggingOut = 110;
inline constexpr int kLocal = 200;  // connections
inline constexpr int kTelnet = 201;
inline constexpr int kRLogin = 202;
inline constexpr int kSsh = 203;
inline constexpr int kRaw = 204;
inline constexpr int kSftp = 205;
inline constexpr int kSecure = 206;
inline constexpr int kUnknown = 300;       // a value outside the store's tables
inline constexpr int kNoData = 301;        // the store cannot be read for the node
inline constexpr int kBeingWritten = 302;  // rewritten at every look, nothing whole seen yet
inline constexpr int kUnknownUser = 303;   // a user number no name belongs to
}  // namespace word

struct WordDefault {
  int number;
  const char* text;
};

class Words {
 public:
  Words() = default;
  explicit Words(std::span<const WordDefault> defaults);
  // Empty when the number has no word.
  std::string_view operator[](int number) const;
  void Set(int number, std::string_view text) { words_[number] = std::string(text); }
  const std::map<int, std::string>& all() const { return words_; }

 private:
  std::map<int, std::string> words_;
};

// Reads the words file `name` from the current folder over the defaults the
// words already hold: a number a line, then the word (leading spaces
// removed), lines ended by CR LF or LF; the first line for a number counts,
// as in Pelorind.Nde.  A
// missing file leaves the defaults; a malformed number is a fatal I/O error,
// as in the door's own list files.  Returns whether the file was there.
bool LoadWords(std::string_view name, Words& words);

// The defaults as the words file that holds them, CR LF line ends.
std::string WordsFileText(std::span<const WordDefault> defaults);

}  // namespace bridge
