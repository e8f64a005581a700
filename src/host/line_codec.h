#pragma once
// What a line does to the bytes between the UART and the wire: the caller's
// terminal may speak telnet, UTF-8, both or neither.
//
// Toward the caller a chip byte becomes zero or more wire bytes; from the
// caller wire bytes become chip bytes, and telnet may answer on the wire by
// itself (option negotiation).  Decoding never yields more chip bytes than
// it was given wire bytes, so a bounded input buffer bounds what is read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/wire_buffer.h"

struct telnet_t;
union telnet_event_t;

namespace host {

// Code page 437 to UTF-8 and back, for a caller whose terminal speaks UTF-8.
// Control characters pass unchanged both ways; 7Fh goes out as the PC's
// house glyph.
class Utf8Codec {
 public:
  Utf8Codec();
  void Encode(std::uint8_t cp437, std::string& wire) const {
    wire.append(glyph_[cp437].bytes, glyph_[cp437].size);
  }
  // The UTF-8 of a code page 437 byte: one to three bytes, never an IAC.
  const WireCode& Glyph(std::uint8_t cp437) const { return glyph_[cp437]; }
  // Feeds one wire byte; appends the code page 437 bytes it completes.  A
  // code point the code page lacks arrives as '?'; bytes that are not UTF-8
  // are taken as code page 437 bytes as they stand.
  void Decode(std::uint8_t byte, std::string& chip);

 private:
  void Flush(std::string& chip);
  WireCode glyph_[256];
  std::uint8_t pending_[4] = {};
  int have_ = 0;  // bytes of an incomplete sequence held in pending_
  int need_ = 0;  // its full length
};

// The telnet protocol through libtelnet: binary both ways, the server echoes,
// no go-ahead.  Commands are taken out of the input, IAC doubled in the
// output, CR NUL and CR LF from the caller arrive as a CR.
class TelnetCodec {
 public:
  // wire: where negotiation and encoded output go; chip: where decoded input
  // goes.  Both outlive the codec.
  TelnetCodec(WireBuffer& wire, std::string& chip);
  ~TelnetCodec();
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  // The server's opening offers; sent once, when the caller is there.
  void Start();
  void Encode(const char* bytes, std::size_t n);
  // Whether a chip byte goes out as its code alone (IAC doubled, UTF-8 if
  // the line speaks it): the caller takes binary and no CR waits for its
  // successor.  Until then each byte goes through EncodeNvt.
  bool plain_out() const { return binary_out_ && !cr_out_; }
  // One chip byte and its code, with the NUL a bare CR is owed in NVT.
  void EncodeNvt(std::uint8_t chip, const WireCode& code);
  void Decode(const char* bytes, std::size_t n);
  // A break from the caller (IAC BRK), reported once.
  bool TakeBreak();
  // Whether the caller agreed to receive binary data; until it does, a CR
  // toward the caller is followed by NUL unless LF follows it.
  bool binary_out() const { return binary_out_; }
  // Ends a CR left waiting for its successor (called when output pauses).
  void FlushCr();
  // Decoded input goes here after the telnet layer (the UTF-8 decoder).
  void SetInputFilter(Utf8Codec* utf8) { utf8_ = utf8; }
  // Protocol errors the caller has made so far, and the words of the latest;
  // the line decides what of them to log.
  std::uint64_t complaints() const { return complaints_; }
  const std::string& last_complaint() const { return last_complaint_; }

 private:
  static void OnEvent(telnet_t* t, telnet_event_t* ev, void* self);
  void Data(const char* bytes, std::size_t n);
  telnet_t* telnet_ = nullptr;
  WireBuffer& wire_;
  std::string& chip_;
  Utf8Codec* utf8_ = nullptr;
  bool binary_out_ = false;
  bool cr_out_ = false;  // a CR went out in NVT mode; NUL is owed unless LF follows
  bool cr_in_ = false;   // the last input byte was a CR
  bool break_ = false;
  // libtelnet gave up on an over-long subnegotiation and reads what follows
  // as data: it is still the subnegotiation's, up to its IAC SE.
  bool past_long_sb_ = false;
  std::uint64_t complaints_ = 0;
  std::string last_complaint_;
};

}  // namespace host
