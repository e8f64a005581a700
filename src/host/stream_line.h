#pragma once
// The far side of a UART on a host byte stream: a TCP connection, a socket
// the BBS handed over, stdin and stdout, or a serial device (tty_line.h).
//
// The carrier follows the connection: on while it is open, off once the
// caller has gone, the line has hung up, or the host has dropped it.  What
// the chip sends waits in a bounded buffer; a caller who reads nothing for
// stall_micros of machine time is hung up on, so the door is never stuck on
// a dead caller.  The caller's input is read only while the line has room
// for it, and no faster than the line's speed, telnet commands counted as
// the bytes they are: a caller who floods, with data or with commands, is
// held back by the connection itself.

#include <cstdint>
#include <memory>
#include <string>

#include "host/line_codec.h"
#include "host/wire_buffer.h"
#include "pc/line.h"

namespace host {

class StreamLine : public pc::Line {
 public:
  // Whose connection it is, which decides what the end does to it.
  enum class Owner {
    kOwn,    // listen, connect: the program's own; shut down and closed at the end
    kBbs,    // fd N: the BBS keeps the connection; only our descriptor is closed
    kStdio,  // stdin and stdout: left open
  };
  struct Options {
    bool telnet = false;
    bool utf8 = false;
    Owner owner = Owner::kOwn;
    std::size_t out_limit = 16 * 1024;          // wire bytes waiting for the caller
    std::size_t in_limit = 4 * 1024;            // bytes waiting for the chip
    std::uint64_t stall_micros = 30'000'000;    // machine time without delivery, then hang up
    std::uint64_t close_wait_micros = 5'000'000;  // host time the end waits without progress
  };

  // name names the line in diagnostics ("DOORPC_COM1").  in_fd and out_fd
  // may be one descriptor; -1 for both is a line with no caller on it.
  StreamLine(std::string name, int in_fd, int out_fd, const Options& options);
  ~StreamLine() override;
  StreamLine(const StreamLine&) = delete;
  StreamLine& operator=(const StreamLine&) = delete;

  std::size_t ReceivePending() override;
  std::size_t Receive(std::uint8_t* out, std::size_t max) override;
  bool TakeBreak() override;
  bool CanSend() override;
  bool Send(std::uint8_t byte) override;
  pc::LineInputs Inputs() override;
  void SetOutputs(bool dtr, bool rts) override;
  void SetFormat(const pc::LineFormat& f) override;
  void Pump(std::uint64_t micros) override;
  void WakeFds(std::vector<int>& readable, std::vector<int>& writable) const override;
  std::uint64_t ReadableAtMicros() const override;
  void Close() override;

  // The host takes the carrier away (a hang-up or termination signal): the
  // chip sees no carrier and what it sends from now on is dropped; what it
  // had sent is still delivered at the end.
  void DropCarrier(const std::string& why);
  bool carrier() const { return connected_ && !dropped_; }
  bool connected() const { return connected_; }
  std::size_t waiting_out() const { return wire_.size(); }
  // What the input buffer holds, the bytes the chip has taken included.
  std::size_t input_held() const { return in_.size(); }
  const std::string& name() const { return name_; }
  // Micros one character takes at the chip's speed and format.
  std::uint64_t char_micros() const { return char_micros_; }

 protected:
  // Ends the connection at once: what is waiting is discarded.  shut also
  // shuts a socket down, so the caller sees the hang-up even when another
  // process holds the connection too.
  void HangUp(const std::string& why, bool shut);
  const Options& options() const { return opt_; }
  int in_fd() const { return in_fd_; }
  int out_fd() const { return out_fd_; }
  std::uint64_t now() const { return now_; }
  // The pace of a character both ways, for a device whose speed is not
  // quite the divisor's.
  void SetCharMicros(std::uint64_t micros);
  // Writes what is waiting, as far as the host takes it now.
  void Flush();
  // At the end, after what was waiting has been written: a device may still
  // hold some of it.
  virtual void DrainDevice() {}

 private:
  // Send's way for a byte that is not simply put: no carrier, NVT, no room
  // in the block, or a wire near its write chunk or its limit.  Both answer
  // StreamLine::CanSend() after the byte.
  bool SendSlowly(std::uint8_t byte);
  // The end of a slow send, with the byte put: a write may be due, or the
  // line near its limit.
  [[gnu::noinline]] bool SendWhenFull();
  void ReadInput();
  // Reading stopped with input perhaps still there: the caller may have gone.
  void HeldBack();
  // Wire bytes the line may read now: one a character time, up to in_limit.
  std::size_t ReadAllowance();
  void Decode(const char* bytes, std::size_t n);
  // The carrier or telnet may have changed how chip bytes go out.
  void SendModeChanged() {
    plain_send_ = connected_ && !dropped_ && (!telnet_ || telnet_->plain_out());
    wire_.AllowQuickPuts(plain_send_ ? send_quickly_below_ : 0);
  }
  // The caller's telnet protocol errors: the first logged, then a count at
  // most every kComplaintEvery; the total once the connection ends.
  void LogComplaints();
  void LogComplaintTotal();
  void Linger();
  void Release();

  std::string name_;
  Options opt_;
  int in_fd_;
  int out_fd_;
  bool socket_ = false;
  int in_flags_ = -1, out_flags_ = -1;  // descriptor flags to restore at the end
  bool connected_ = false;
  bool dropped_ = false;
  bool dtr_ = false;
  WireBuffer wire_;  // toward the caller
  // What each chip byte becomes on the wire, and whether, with the carrier
  // on, that is all there is to it (not so on a telnet line in NVT: see
  // TelnetCodec::EncodeNvt).
  WireCode code_[256];
  bool plain_send_ = false;
  // CanSend while fewer than this wait: room for a byte's largest code.
  std::size_t send_below_;
  // Below this (the lesser of send_below_ and the write chunk) a plain put
  // needs no write and leaves room for the next byte: the wire's quick
  // puts, while plain_send_.
  std::size_t send_quickly_below_;
  std::string in_;  // toward the chip, from in_head_
  std::size_t in_head_ = 0;
  std::unique_ptr<Utf8Codec> utf8_;
  std::unique_ptr<TelnetCodec> telnet_;
  std::uint64_t now_ = 0;
  // Machine time the caller last took something, or nothing waited.  While
  // nothing waits it is now_: every way the wire empties (a write, the
  // pump finding it empty) sets it, so a byte put on an empty wire needs
  // not.
  std::uint64_t last_progress_ = 0;
  bool closed_ = false;
  std::uint64_t char_micros_ = 86;  // 115200 8N1, the chip at power-on
  std::size_t allowance_;           // wire bytes that may be read, as of allowance_at_
  std::uint64_t allowance_at_ = 0;
  std::uint64_t complaints_logged_ = 0;  // of the codec's, covered by a log line
  std::uint64_t complaint_logged_at_ = 0;
  bool complaint_total_logged_ = false;
};

}  // namespace host
