#pragma once
// The keys the tty probe is driven with in a tmux pane, each with the code
// the probe shows for it on row 3, and the loop that types them.  The
// door's own terminal console and pelorind-console must pass every one the
// same way.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tmux_pane.h"

namespace e2e {

struct ProbeKey {
  const char* send;  // a tmux key name, or literal text
  bool literal;
  const char* code;  // the character, or 0:SCAN for an extended key
};

inline const std::vector<ProbeKey>& ProbeKeys() {
  static const std::vector<ProbeKey> keys = {
      {"F1", false, "0:59"},      {"F4", false, "0:62"},     {"F5", false, "0:63"},     {"F10", false, "0:68"},
      {"S-F1", false, "0:84"},    {"S-F4", false, "0:87"},   {"S-F10", false, "0:93"},  {"C-F1", false, "0:94"},
      {"C-F5", false, "0:98"},    {"C-F10", false, "0:103"}, {"M-a", false, "0:30"},    {"M-q", false, "0:16"},
      {"PPage", false, "0:73"},   {"NPage", false, "0:81"},  {"Home", false, "0:71"},   {"End", false, "0:79"},
      {"Up", false, "0:72"},      {"Down", false, "0:80"},   {"Left", false, "0:75"},   {"Right", false, "0:77"},
      {"F11", false, "0:133"},    {"C-Up", false, "0:141"},  {"Enter", false, "13"},    {"Escape", false, "27"},
      {"Tab", false, "9"},        {"BSpace", false, "8"},    {"Space", false, "32"},    {"C-c", false, "3"},
      {"C-x", false, "24"},       {"z", true, "122"},        {"é", true, "130"},        {"■", true, "254"},
  };
  return keys;
}

// Types each key into the pane and waits until the probe shows it; count is
// how many keys the probe has seen so far.  False (and a failure) at the
// first key that does not show.
inline bool SendProbeKeys(testing_support::Pane& pane, int& count) {
  for (const ProbeKey& k : ProbeKeys()) {
    if (k.literal) pane.Literal(k.send);
    else pane.Key(k.send);
    std::string want = "keys " + std::to_string(++count) + ": " + k.code;
    bool seen = pane.WaitFor([&](const std::vector<std::string>& s) { return s.size() > 2 && s[2] == want; }, 5);
    auto now = pane.Screen();
    EXPECT_TRUE(seen) << k.send << ": row 3 reads '" << (now.size() > 2 ? now[2] : "") << "', want '" << want << "'";
    if (!seen) return false;
  }
  return true;
}

}  // namespace e2e
