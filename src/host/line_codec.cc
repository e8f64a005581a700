#include "host/line_codec.h"

#include <libtelnet.h>

#include <algorithm>
#include <cstring>

#include "pc/cp437.h"

namespace host {

// ---------------------------------------------------------------------------
// UTF-8

Utf8Codec::Utf8Codec() {
  for (int c = 0; c < 256; ++c) {
    std::string utf8(1, static_cast<char>(c));
    if (c >= 0x20) {
      utf8.clear();
      pc::AppendUtf8(utf8, pc::Cp437Glyph(static_cast<std::uint8_t>(c)));
    }
    // Every glyph of the code page is in the Basic Multilingual Plane.
    utf8.copy(glyph_[c].bytes, sizeof glyph_[c].bytes);
    glyph_[c].size = static_cast<std::uint8_t>(std::min(utf8.size(), sizeof glyph_[c].bytes));
  }
}

void Utf8Codec::Flush(std::string& chip) {
  chip.append(reinterpret_cast<const char*>(pending_), static_cast<std::size_t>(have_));
  have_ = need_ = 0;
}

void Utf8Codec::Decode(std::uint8_t b, std::string& chip) {
  if (b >= 0x80 && b <= 0xBF && have_ > 0) {
    pending_[have_++] = b;
    if (have_ < need_) return;
    char32_t cp = pending_[0] & (need_ == 2 ? 0x1F : need_ == 3 ? 0x0F : 0x07);
    for (int i = 1; i < need_; ++i) cp = (cp << 6) | (pending_[i] & 0x3F);
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[need_] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      Flush(chip);  // overlong or not a character: the bytes as they came
      return;
    }
    have_ = need_ = 0;
    chip += static_cast<char>(pc::Cp437FromCodePoint(cp));
    return;
  }
  if (have_ > 0) Flush(chip);
  int len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (len == 0) {
    chip += static_cast<char>(b);
    return;
  }
  pending_[0] = b;
  have_ = 1;
  need_ = len;
}

// ---------------------------------------------------------------------------
// Telnet

namespace {
// libtelnet's words when a subnegotiation outgrows its buffer (16 KiB); it
// then starts over in data mode, in the middle of the subnegotiation.
constexpr char kSbTooLong[] = "subnegotiation buffer size limit";

const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};
}  // namespace

TelnetCodec::TelnetCodec(WireBuffer& wire, std::string& chip) : wire_(wire), chip_(chip) {
  telnet_ = telnet_init(kOptions, &TelnetCodec::OnEvent, 0, this);
}

TelnetCodec::~TelnetCodec() {
  if (telnet_) telnet_free(telnet_);
}

void TelnetCodec::Start() {
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
}

void TelnetCodec::Encode(const char* bytes, std::size_t n) {
  if (binary_out_ && !cr_out_) {
    telnet_send(telnet_, bytes, n);
    return;
  }
  // NVT: a CR is followed by LF or NUL.
  std::string out;
  out.reserve(n + 4);
  for (std::size_t i = 0; i < n; ++i) {
    char c = bytes[i];
    if (cr_out_ && c != '\n') out += '\0';
    cr_out_ = c == '\r' && !binary_out_;
    out += c;
  }
  telnet_send(telnet_, out.data(), out.size());
}

void TelnetCodec::EncodeNvt(std::uint8_t chip, const WireCode& code) {
  // The code's first byte is the chip byte itself whenever it is a CR or an
  // LF (controls pass UTF-8 unchanged), and only a CR's code ends in a CR.
  if (cr_out_ && chip != '\n') wire_.Put('\0');
  cr_out_ = chip == '\r' && !binary_out_;
  wire_.Put(code);
}

void TelnetCodec::FlushCr() {
  if (!cr_out_) return;
  cr_out_ = false;
  telnet_send(telnet_, "", 1);
}

void TelnetCodec::Decode(const char* bytes, std::size_t n) { telnet_recv(telnet_, bytes, n); }

bool TelnetCodec::TakeBreak() {
  bool b = break_;
  break_ = false;
  return b;
}

void TelnetCodec::Data(const char* bytes, std::size_t n) {
  if (past_long_sb_) return;
  for (std::size_t i = 0; i < n; ++i) {
    auto b = static_cast<std::uint8_t>(bytes[i]);
    if (cr_in_ && (b == 0 || b == '\n')) {
      cr_in_ = false;
      continue;
    }
    cr_in_ = b == '\r';
    if (utf8_) utf8_->Decode(b, chip_);
    else chip_ += static_cast<char>(b);
  }
}

void TelnetCodec::OnEvent(telnet_t*, telnet_event_t* ev, void* self_ptr) {
  auto* self = static_cast<TelnetCodec*>(self_ptr);
  switch (ev->type) {
    case TELNET_EV_DATA: self->Data(ev->data.buffer, ev->data.size); break;
    case TELNET_EV_SEND: self->wire_.Append(ev->data.buffer, ev->data.size); break;
    case TELNET_EV_DO:
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) self->binary_out_ = true;
      break;
    case TELNET_EV_DONT:
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) self->binary_out_ = false;
      break;
    case TELNET_EV_IAC:
      if (ev->iac.cmd == TELNET_SE) self->past_long_sb_ = false;
      else if (ev->iac.cmd == TELNET_BREAK && !self->past_long_sb_) self->break_ = true;
      break;
    case TELNET_EV_SUBNEGOTIATION:
      // One that started inside the over-long one ended on its IAC SE.
      self->past_long_sb_ = false;
      break;
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR: {
      // libtelnet starts over after its error; the session goes on.
      const char* msg = ev->error.msg ? ev->error.msg : "protocol error";
      if (std::strncmp(msg, kSbTooLong, sizeof kSbTooLong - 1) == 0) self->past_long_sb_ = true;
      ++self->complaints_;
      self->last_complaint_ = msg;
      break;
    }
    default: break;
  }
}

}  // namespace host
