/*
 * Writes a small sample store for one of four BBS kinds, chosen by name. One Filler with its
 * default seed is made per call and handed to the writers that need it, so the same kind gives the
 * same filler bytes each time, and reordering the record calls changes them. Each writer builds a
 * file's whole contents in memory before passing them to WriteHostFile.
 */
#include "tools/store_builder.h"

#include "tools/bbs_builder.h"

namespace bbs {
namespace {

struct SampleUser {
  std::string alias, location;
};
// Position gives the user number, counted from 1, and the Synchronet and WWIV node records refer
// to users by it. The Mystic and ENiGMA writers repeat these names as literals.
const SampleUser kUsers[] = {{"The Sysop", "Local console"}, {"Night Owl", "Harbour Town"}, {"Quill", "Lower Fenwick"}};

void WriteSynchronet(const std::string& dir, Filler& f) {
  // 1: the sysop at the main menu, locally; 2: Night Owl reading messages
  // over SSH; 3: Quill in a door whose own text says what, over telnet; 4:
  // waiting for a call.
  const SbbsNode nodes[] = {{3, 0, 1, 0}, {3, 1, 2, 0xFFFD}, {3, 8, 3, 0xFFFF, 1u << 12}, {0}};
  std::string dab, exb, names, tab;
  for (const SbbsNode& n : nodes) {
    dab += AsString(SbbsNodeBytes(n, f));
    // An empty text still makes a full 128-byte record with NUL first, which keeps node 3's text
    // at offset 256.
    exb += AsString(SbbsExtRecord(n.useron == 3 ? "Playing Trade Winds" : "", f));
  }
  unsigned u = 0;
  for (const SampleUser& user : kUsers) {
    names += AsString(SbbsNameRecord(user.alias));
    // Incrementing first numbers the users from 1: user 2's line starts at byte 1000, and the
    // alias at byte 27 of name.dat.
    tab += AsString(SbbsUserLine(++u, user.location, f));
  }
  WriteHostFile(dir + "/ctrl/node.dab", dab);
  WriteHostFile(dir + "/ctrl/node.exb", exb);
  WriteHostFile(dir + "/data/user/name.dat", names);
  WriteHostFile(dir + "/data/user/user.tab", tab);
}

void WriteMystic(const std::string& dir, Filler& f) {
  // Node 2's user is invisible; node 4 runs no session: it has no file.
  WriteHostFile(dir + "/chat1.dat", AsString(MysticRecord({true, "The Sysop", "Main Menu", "Local console", "LOCAL"}, f)));
  WriteHostFile(dir + "/chat2.dat",
                AsString(MysticRecord({true, "Night Owl", "Reading Messages", "Harbour Town", "TELNET", true}, f)));
  WriteHostFile(dir + "/chat3.dat", AsString(MysticRecord({true, "Quill", "Doors", "Lower Fenwick"}, f)));
}

void WriteWwiv(const std::string& dir, Filler& f) {
  const std::uint16_t on = 1;
  // Holding this place puts node n at offset n * 100, so node 2 starts at 200.
  std::string inst = AsString(f.Fill(100));  // record 0: no node
  inst += AsString(WwivRecord({1, 1, on, 3, 0}, f));
  inst += AsString(WwivRecord({2, 2, on, 13, 38400}, f));
  inst += AsString(WwivRecord({3, 3, on, 5, 38400}, f));
  inst += AsString(WwivRecord({4, 0, 0, 65535}, f));
  std::string names;
  std::uint16_t u = 0;
  for (const SampleUser& user : kUsers) names += AsString(WwivNameRecord(user.alias, ++u, f));
  WriteHostFile(dir + "/data/instance.dat", inst);
  WriteHostFile(dir + "/data/names.lst", names);
}

void WriteEnigma(const std::string& dir) {
  // The newline is an ordinary literal because a raw string would keep the backslash and the n as
  // two characters.
  WriteHostFile(dir + "/_enig/api/v1/system/nodes",
                R"({"data":[)"
                R"({"node":1,"authenticated":true,"action":"Main Menu","isSecure":false,"username":"The Sysop",)"
                R"("location":"Local console","timeOnMinutes":41},)"
                R"({"node":2,"authenticated":true,"action":"Message Area","isSecure":true,"username":"Night Owl",)"
                R"("location":"Harbour Town","timeOnMinutes":7},)"
                R"({"node":3,"authenticated":true,"action":"Doors","isSecure":false,"username":"Quill",)"
                R"("location":"Lower Fenwick","timeOnMinutes":2},)"
                R"({"node":4,"authenticated":false,"action":"Login","isSecure":false}],"meta":{"count":4}})"
                "\n");
}

}  // namespace

bool WriteSampleStore(const std::string& kind, const std::string& dir) {
  Filler f;
  // The match is exact and case-sensitive, and an unknown kind returns before anything is written.
  if (kind == "synchronet") WriteSynchronet(dir, f);
  else if (kind == "mystic") WriteMystic(dir, f);
  else if (kind == "wwiv") WriteWwiv(dir, f);
  else if (kind == "enigma") WriteEnigma(dir);
  else return false;
  return true;
}

}  // namespace bbs
