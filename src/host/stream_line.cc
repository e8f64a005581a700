#include "host/stream_line.h"

#include <fcntl.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstring>

#include "host/descriptors.h"
#include "host/diagnostics.h"

namespace host {
namespace {

// The most wire bytes one chip byte can become: three of UTF-8, each a
// doubled IAC or a CR with its NUL.
constexpr std::size_t kMaxExpansion = 6;
// Output is written as it collects once this much waits, so a long text
// does not wait for the next pump.
constexpr std::size_t kWriteChunk = 4096;
// At the end, how long a closed connection waits for the caller to take
// what was sent, so that the close does not turn into a reset.
constexpr int kLingerMs = 2000;
// Input held back by the line's speed is read again once this much time's
// worth of it may be read, at least 16 characters: a handful of wake-ups a
// second under a flood, not one a character.
constexpr std::uint64_t kReadAgainMicros = 20'000;
constexpr std::size_t kReadAgainChars = 16;
// A caller's repeated protocol errors are counted in the log this often.
constexpr std::uint64_t kComplaintEvery = 5'000'000;

std::uint64_t HostMicros() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000ULL + static_cast<std::uint64_t>(ts.tv_nsec) / 1000;
}

int SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

}  // namespace

StreamLine::StreamLine(std::string name, int in_fd, int out_fd, const Options& options)
    : name_(std::move(name)),
      opt_(options),
      in_fd_(in_fd),
      out_fd_(out_fd),
      send_below_(options.out_limit >= kMaxExpansion ? options.out_limit - kMaxExpansion + 1 : 0),
      send_quickly_below_(std::min(send_below_, kWriteChunk)),
      allowance_(options.in_limit) {
  // Everything the board asks changes in Pump, at a hang-up or a drop, or
  // by the board's own calls.
  TrackChanges();
  connected_ = in_fd_ >= 0 && out_fd_ >= 0;
  if (connected_) {
    struct stat st;
    socket_ = in_fd_ == out_fd_ && ::fstat(in_fd_, &st) == 0 && S_ISSOCK(st.st_mode);
    if (!socket_) {
      // A socket takes MSG_DONTWAIT per call; anything else is switched to
      // non-blocking for the session and given back as it was.
      in_flags_ = SetNonBlocking(in_fd_);
      if (out_fd_ != in_fd_) out_flags_ = SetNonBlocking(out_fd_);
      // A reader that went away is a hang-up, not the end of the program.
      std::signal(SIGPIPE, SIG_IGN);
    }
  }
  if (opt_.utf8) utf8_ = std::make_unique<Utf8Codec>();
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<std::uint8_t>(c);
    if (utf8_) {
      code_[c] = utf8_->Glyph(b);  // UTF-8 has no FFh: no IAC to double
    } else {
      const bool iac = opt_.telnet && b == 0xFF;
      code_[c] = WireCode{{static_cast<char>(b), static_cast<char>(b), 0}, static_cast<std::uint8_t>(iac ? 2 : 1)};
    }
  }
  if (opt_.telnet) {
    telnet_ = std::make_unique<TelnetCodec>(wire_, in_);
    telnet_->SetInputFilter(utf8_.get());
    if (connected_) telnet_->Start();
  }
  SendModeChanged();
}

StreamLine::~StreamLine() { Release(); }

std::size_t StreamLine::ReceivePending() { return in_.size() - in_head_; }

std::size_t StreamLine::Receive(std::uint8_t* out, std::size_t max) {
  std::size_t n = std::min(max, ReceivePending());
  std::memcpy(out, in_.data() + in_head_, n);
  in_head_ += n;
  if (in_head_ == in_.size()) {
    in_.clear();
    in_head_ = 0;
  }
  return n;
}

void StreamLine::SetFormat(const pc::LineFormat& f) { SetCharMicros(f.CharMicros()); }

void StreamLine::SetCharMicros(std::uint64_t micros) {
  ReadAllowance();  // what the old speed allowed stays allowed
  char_micros_ = std::max<std::uint64_t>(1, micros);
  Changed();
}

std::size_t StreamLine::ReadAllowance() {
  if (now_ <= allowance_at_) return allowance_;
  const std::uint64_t chars = (now_ - allowance_at_) / char_micros_;
  if (allowance_ + chars >= opt_.in_limit) {
    allowance_ = opt_.in_limit;
    allowance_at_ = now_;
  } else {
    allowance_ += static_cast<std::size_t>(chars);
    allowance_at_ += chars * char_micros_;  // the part of a character to come counts on
  }
  return allowance_;
}

bool StreamLine::TakeBreak() { return telnet_ && telnet_->TakeBreak(); }

bool StreamLine::CanSend() {
  // Without a carrier the bytes fall on the floor, as on a modem that has
  // hung up, so a driver waiting to send is never stuck.
  return wire_.size() < send_below_ || !carrier();
}

bool StreamLine::Send(std::uint8_t byte) {
  // Every byte the chip sends comes here: the common case is a compare and
  // a put, with the rest out of its way.  The wire allows quick puts only
  // with the carrier on and a plain code, and only below both its write
  // chunk and its limit: the answer is then room.
  if (!wire_.TryQuickPut(code_[std::size_t{byte}])) [[unlikely]] return SendSlowly(byte);
  return true;
}

bool StreamLine::SendWhenFull() {
  if (wire_.size() >= kWriteChunk) Flush();
  return StreamLine::CanSend();
}

bool StreamLine::SendSlowly(std::uint8_t byte) {
  if (!carrier()) return true;
  if (plain_send_) {
    wire_.Put(code_[byte]);
  } else {
    telnet_->EncodeNvt(byte, code_[byte]);
    SendModeChanged();
  }
  return SendWhenFull();
}

pc::LineInputs StreamLine::Inputs() {
  // A modem that is on: DSR and CTS stay up, DCD is the call.
  return pc::LineInputs{carrier(), true, true, false};
}

void StreamLine::SetOutputs(bool dtr, bool /*rts*/) {
  Changed();
  if (dtr_ && !dtr && connected_) HangUp("DTR dropped: hanging up", true);
  dtr_ = dtr;
}

void StreamLine::Pump(std::uint64_t micros) {
  // Time moves (a paced line's room with it), input arrives, output leaves.
  Changed();
  now_ = micros;
  if (!connected_) return;
  if (telnet_) {
    telnet_->FlushCr();
    SendModeChanged();
  }
  Flush();
  if (!connected_) return;
  if (waiting_out() == 0) {
    last_progress_ = now_;
  } else if (now_ - last_progress_ >= opt_.stall_micros) {
    HangUp("the caller has taken nothing for " + std::to_string(opt_.stall_micros / 1000000) +
               " seconds: hanging up",
           true);
    return;
  }
  ReadInput();
  if (telnet_) LogComplaints();
  // Telnet may have answered something.
  if (connected_ && waiting_out() > 0) Flush();
}

void StreamLine::WakeFds(std::vector<int>& readable, std::vector<int>& writable) const {
  if (!connected_) return;
  // Input the line's speed holds back wakes by ReadableAtMicros instead: a
  // descriptor that stays readable would wake every pause at once.
  if (!dropped_ && in_.size() - in_head_ < opt_.in_limit && allowance_ > 0) readable.push_back(in_fd_);
  if (!wire_.empty()) writable.push_back(out_fd_);
}

std::uint64_t StreamLine::ReadableAtMicros() const {
  if (!connected_ || dropped_ || allowance_ > 0) return kNever;
  const std::uint64_t chars = std::max<std::uint64_t>(kReadAgainChars, kReadAgainMicros / char_micros_);
  return allowance_at_ + std::min<std::uint64_t>(chars, opt_.in_limit) * char_micros_;
}

void StreamLine::Flush() {
  while (connected_ && !wire_.empty()) {
    const char* p = wire_.data();
    std::size_t n = wire_.size();
    ssize_t w = socket_ ? ::send(out_fd_, p, n, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(out_fd_, p, n);
    if (w > 0) {
      wire_.Consume(static_cast<std::size_t>(w));
      last_progress_ = now_;
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && WouldBlock(errno)) break;
    HangUp(std::string("the caller hung up (") + std::strerror(w < 0 ? errno : EPIPE) + ")", false);
    return;
  }
}

void StreamLine::ReadInput() {
  char buf[4096];
  ReadAllowance();
  // What the chip has taken goes, so the buffer holds no more than in_limit.
  if (in_head_ > 0) {
    in_.erase(0, in_head_);
    in_head_ = 0;
  }
  while (connected_ && !dropped_) {
    std::size_t room = opt_.in_limit - std::min(opt_.in_limit, ReceivePending());
    // Wire bytes, not the chip bytes they make: commands cost their time.
    // Telnet answers what it reads; with the caller not reading them either,
    // stop reading until they have gone out.
    std::size_t want = std::min({room, allowance_, sizeof buf});
    if (want == 0 || waiting_out() >= opt_.out_limit) {
      HeldBack();
      return;
    }
    ssize_t r = socket_ ? ::recv(in_fd_, buf, want, MSG_DONTWAIT) : ::read(in_fd_, buf, want);
    if (r > 0) {
      allowance_ -= static_cast<std::size_t>(r);
      Decode(buf, static_cast<std::size_t>(r));
      continue;
    }
    if (r == 0) {
      HangUp("the caller hung up", false);
      return;
    }
    if (errno == EINTR) continue;
    if (WouldBlock(errno)) return;
    HangUp(std::string("the caller hung up (") + std::strerror(errno) + ")", false);
    return;
  }
}

void StreamLine::HeldBack() {
  // A caller who hangs up behind a flood is gone now, as on a modem line,
  // not once the flood has been read at the line's speed; what it sent and
  // the line has not read goes with it.
  pollfd p{in_fd_, POLLRDHUP, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
    HangUp("the caller hung up; what it sent last was not read", false);
}

void StreamLine::Decode(const char* bytes, std::size_t n) {
  if (telnet_) {
    telnet_->Decode(bytes, n);
    SendModeChanged();
  } else if (utf8_) {
    for (std::size_t i = 0; i < n; ++i) utf8_->Decode(static_cast<std::uint8_t>(bytes[i]), in_);
  } else {
    in_.append(bytes, n);
  }
}

void StreamLine::LogComplaints() {
  const std::uint64_t n = telnet_->complaints();
  if (n == complaints_logged_) return;
  if (complaints_logged_ == 0) {
    Diag().Line(name_ + ": telnet: " + telnet_->last_complaint() + " from the caller");
    complaints_logged_ = 1;
    complaint_logged_at_ = now_;
    if (n == 1) return;
  }
  if (now_ - complaint_logged_at_ < kComplaintEvery) return;
  Diag().Line(name_ + ": telnet: " + std::to_string(n - complaints_logged_) +
              " more protocol errors from the caller (the latest: " + telnet_->last_complaint() + ")");
  complaints_logged_ = n;
  complaint_logged_at_ = now_;
}

void StreamLine::LogComplaintTotal() {
  if (!telnet_ || complaint_total_logged_) return;
  complaint_total_logged_ = true;
  if (telnet_->complaints() > 1)
    Diag().Line(name_ + ": telnet: " + std::to_string(telnet_->complaints()) +
                " protocol errors from the caller in all");
}

void StreamLine::DropCarrier(const std::string& why) {
  if (!carrier()) return;
  dropped_ = true;
  SendModeChanged();
  Changed();
  Diag().Line(name_ + ": " + why + ": carrier dropped");
}

void StreamLine::HangUp(const std::string& why, bool shut) {
  if (!connected_) return;
  Diag().Line(name_ + ": " + why);
  LogComplaintTotal();
  connected_ = false;
  SendModeChanged();
  Changed();
  wire_.Clear();
  if (shut && socket_) ::shutdown(in_fd_, SHUT_RDWR);
  if (opt_.owner == Owner::kOwn) Release();
}

void StreamLine::Close() {
  if (closed_) return;
  closed_ = true;
  Changed();
  if (telnet_) {
    telnet_->FlushCr();
    SendModeChanged();
  }
  // What the chip has sent reaches the caller, as long as the caller keeps
  // taking it.
  std::uint64_t last = HostMicros();
  while (connected_ && waiting_out() > 0) {
    std::size_t before = waiting_out();
    Flush();
    if (!connected_ || waiting_out() == 0) break;
    std::uint64_t t = HostMicros();
    if (waiting_out() < before) last = t;
    if (t - last >= opt_.close_wait_micros) {
      Diag().Line(name_ + ": the caller took nothing more; " + std::to_string(waiting_out()) +
                  " bytes were not delivered");
      break;
    }
    pollfd p{out_fd_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(std::max<std::uint64_t>(1, (opt_.close_wait_micros - (t - last)) / 1000)));
  }
  if (connected_) DrainDevice();
  LogComplaintTotal();
  if (connected_ && opt_.owner == Owner::kOwn && socket_) Linger();
  Release();
}

void StreamLine::Linger() {
  // Closing while the caller's bytes sit unread, or while ours have not
  // all left, can turn the close into a reset that throws away what was
  // sent.  So: our side ends, everything goes out on the wire, and what the
  // caller sent meanwhile is read away; then the close is a plain one.
  ::shutdown(out_fd_, SHUT_WR);
  char buf[1024];
  std::uint64_t until = HostMicros() + kLingerMs * 1000ULL;
  for (;;) {
    while (::recv(in_fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    int unsent = 0;
    if (::ioctl(out_fd_, SIOCOUTQNSD, &unsent) != 0 || unsent <= 0) return;
    std::uint64_t t = HostMicros();
    if (t >= until) return;
    pollfd p{in_fd_, POLLIN, 0};
    ::poll(&p, 1, 1);
  }
}

void StreamLine::Release() {
  if (in_fd_ < 0 && out_fd_ < 0) return;
  if (in_flags_ >= 0) ::fcntl(in_fd_, F_SETFL, in_flags_);
  if (out_flags_ >= 0) ::fcntl(out_fd_, F_SETFL, out_flags_);
  if (opt_.owner != Owner::kStdio) {
    if (in_fd_ >= 0) ::close(in_fd_);
    if (out_fd_ >= 0 && out_fd_ != in_fd_) ::close(out_fd_);
  }
  in_fd_ = out_fd_ = -1;
  in_flags_ = out_flags_ = -1;
  connected_ = false;
  SendModeChanged();
  Changed();
}

}  // namespace host
