#pragma once
// Node stores of today's BBSes as their own programs lay them out, written
// from the published record layouts: for mkbbs's samples and the tests.
// Every byte the door does not read is random filler, so that a field read
// one byte off shows.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace bbs {

using Bytes = std::vector<std::uint8_t>;

class Filler {
 public:
  explicit Filler(std::uint32_t seed = 20261216) : rng_(seed) {}
  std::uint8_t Byte() { return static_cast<std::uint8_t>(rng_()); }
  Bytes Fill(std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = Byte();
    return b;
  }
  // Printable filler without TAB, CR or LF.
  std::string Word(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('!' + rng_() % 90);
    return s;
  }

 private:
  std::mt19937 rng_;
};

inline void PutU16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void PutChars(Bytes& b, std::size_t at, const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) b[at + i] = static_cast<std::uint8_t>(s[i]);
}
// A length byte and the characters; the field's other bytes stay as they were.
inline void PutPascal(Bytes& b, std::size_t at, const std::string& s) {
  b[at] = static_cast<std::uint8_t>(s.size());
  PutChars(b, at + 1, s);
}
inline std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// ---- Synchronet

struct SbbsNode {
  std::uint8_t status = 0, action = 0;
  std::uint16_t useron = 0, connection = 0xFFFF, misc = 0;
};
// ctrl/node.dab's 15 bytes: errors, aux, extaux and the misc bits the door
// does not read are filler.
inline Bytes SbbsNodeBytes(const SbbsNode& n, Filler& f) {
  Bytes b = f.Fill(15);
  b[0] = n.status;
  b[2] = n.action;
  PutU16(b, 3, n.useron);
  PutU16(b, 5, n.connection);
  const std::uint16_t read_bits = 1u << 0 | 1u << 12;
  PutU16(b, 7, static_cast<std::uint16_t>((n.misc & read_bits) | ((f.Byte() << 8 | f.Byte()) & ~read_bits)));
  return b;
}
// name.dat's 27 bytes: the alias padded with ETX, CR LF.
inline Bytes SbbsNameRecord(const std::string& alias) {
  Bytes b(27, 0x03);
  PutChars(b, 0, alias);
  b[25] = '\r';
  b[26] = '\n';
  return b;
}
// user.tab's 1000-byte line: fields 0 to 9 then more filler fields, padded
// with TAB to 999 characters and an LF.
inline Bytes SbbsUserLine(unsigned number, const std::string& location, Filler& f) {
  std::string line = std::to_string(number);
  for (std::size_t field = 1; field <= 12; ++field) line += "\t" + (field == 9 ? location : f.Word(5 + field % 4));
  line.resize(999, '\t');
  line += '\n';
  return Bytes(line.begin(), line.end());
}
// node.exb's 128 bytes: the text, NUL, filler.
inline Bytes SbbsExtRecord(const std::string& text, Filler& f) {
  Bytes b = f.Fill(128);
  PutChars(b, 0, text);
  b[text.size()] = 0;
  return b;
}

// ---- Mystic

struct MysticNode {
  bool active = true;
  std::string name, action, location, baud = "TELNET";
  bool invisible = false;
};
// chat<N>.dat's 117 bytes: Gender, Age, Available, InChat, Room and each
// string's bytes past its length are filler.
inline Bytes MysticRecord(const MysticNode& n, Filler& f) {
  Bytes b = f.Fill(117);
  b[0] = n.active ? 1 : 0;
  PutPascal(b, 1, n.name);
  PutPascal(b, 32, n.action);
  PutPascal(b, 73, n.location);
  PutPascal(b, 106, n.baud);
  b[113] = n.invisible ? 1 : 0;
  return b;
}

// ---- WWIV

struct WwivInstance {
  std::int16_t number = 1, user = 0;
  std::uint16_t flags = 0, loc = 65535, modem_speed = 0;
};
// instance.dat's 100 bytes: subloc, the times and the extra bytes are filler.
inline Bytes WwivRecord(const WwivInstance& i, Filler& f) {
  Bytes b = f.Fill(100);
  PutU16(b, 0, static_cast<std::uint16_t>(i.number));
  PutU16(b, 2, static_cast<std::uint16_t>(i.user));
  PutU16(b, 4, i.flags);
  PutU16(b, 6, i.loc);
  PutU16(b, 14, i.modem_speed);
  return b;
}
// names.lst's 33 bytes: the name, NUL, filler, the user number.
inline Bytes WwivNameRecord(const std::string& name, std::uint16_t user, Filler& f) {
  Bytes b = f.Fill(33);
  PutChars(b, 0, name);
  b[name.size()] = 0;
  PutU16(b, 31, user);
  return b;
}

}  // namespace bbs

namespace bbs {

// A sample node store of that BBS ("synchronet", "mystic", "wwiv" or
// "enigma") under dir, for trying --nodes: four nodes, some in use.  For
// ENiGMA, the node list its web server would answer, as the file
// dir/_enig/api/v1/system/nodes that any web server of dir serves.  False
// for a kind it does not know.
bool WriteSampleStore(const std::string& kind, const std::string& dir);

}  // namespace bbs
