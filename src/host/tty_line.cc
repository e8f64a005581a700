#include "host/tty_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/descriptors.h"

namespace host {
namespace {

// The line may run this many characters ahead of its speed, as a modem's
// own buffer would take them, so a coarse pump does not slow it below it.
constexpr std::uint64_t kBurstChars = 16;

struct Speed {
  unsigned rate;
  speed_t constant;
};
constexpr Speed kSpeeds[] = {{110, B110},     {300, B300},     {600, B600},     {1200, B1200},
                             {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200},
                             {38400, B38400}, {57600, B57600}, {115200, B115200}};

}  // namespace

unsigned TtyLine::SpeedFor(std::uint16_t divisor, unsigned* rate) {
  // A divisor of 0 divides like 1 on the 8250 family's documented
  // behaviour of the latch; it is the fastest rate either way.
  double want = 115200.0 / std::max<std::uint16_t>(divisor, 1);
  const Speed* best = &kSpeeds[0];
  for (const Speed& s : kSpeeds)
    if (std::abs(s.rate - want) < std::abs(best->rate - want)) best = &s;
  if (rate) *rate = best->rate;
  return best->constant;
}

std::unique_ptr<TtyLine> TtyLine::Open(const std::string& name, const std::string& path, const Options& options,
                                       std::string& error) {
  int fd = KeepHigh(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd < 0) {
    int e = errno;
    error = "cannot open serial device " + path + ": " + std::strerror(e);
    if (e == ENOENT) error += " (check the device name; is the adapter plugged in?)";
    else if (e == EACCES) error += " (the door's user needs read and write access, for example the dialout group)";
    else if (e == EBUSY) error += " (another program has it open exclusively)";
    return nullptr;
  }
  termios t;
  if (!::isatty(fd) || ::tcgetattr(fd, &t) != 0) {
    error = path + " is not a serial device";
    ::close(fd);
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = "serial device " + path + " is in use by another program";
    ::close(fd);
    return nullptr;
  }
  ::ioctl(fd, TIOCEXCL);
  // Raw bytes; the modem lines are watched by the door itself (CLOCAL), and
  // closing the device leaves DTR up for the BBS (no HUPCL).  Flow control
  // is the driver's, through RTS and CTS.
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CRTSCTS);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With O_NONBLOCK, VMIN 1 makes an empty read EAGAIN; VMIN 0 would read
  // as an end of file.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    error = "cannot set up serial device " + path + ": " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<TtyLine>(name, fd, options);
}

TtyLine::TtyLine(std::string name, int fd, const Options& options) : StreamLine(std::move(name), fd, fd, options) {
  int bits = 0;
  modem_lines_ = ::ioctl(fd, TIOCMGET, &bits) == 0;
  ReadModem();
}

void TtyLine::ReadModem() {
  int bits = 0;
  if (!modem_lines_ || in_fd() < 0 || ::ioctl(in_fd(), TIOCMGET, &bits) != 0) return;
  inputs_.dcd = bits & TIOCM_CAR;
  inputs_.cts = bits & TIOCM_CTS;
  inputs_.dsr = bits & TIOCM_DSR;
  inputs_.ri = bits & TIOCM_RNG;
}

bool TtyLine::CanSend() {
  if (!StreamLine::CanSend()) return false;
  return !carrier() || next_send_ <= now() + kBurstChars * char_micros();
}

std::uint64_t TtyLine::SendableAtMicros() const {
  if (!carrier()) return 0;
  // Room for half a burst, not for one character: a machine that sleeps
  // until then wakes once per eight characters, and the eight still ahead
  // keep the line busy meanwhile.
  std::uint64_t ahead = (kBurstChars - kBurstChars / 2) * char_micros();
  return next_send_ > ahead ? next_send_ - ahead : 0;
}

bool TtyLine::Send(std::uint8_t byte) {
  if (carrier()) next_send_ = std::max(next_send_, now()) + char_micros();
  StreamLine::Send(byte);
  return TtyLine::CanSend();
}

pc::LineInputs TtyLine::Inputs() {
  if (!modem_lines_) return StreamLine::Inputs();
  pc::LineInputs in = inputs_;
  in.dcd = in.dcd && carrier();
  return in;
}

void TtyLine::SetOutputs(bool dtr, bool rts) {
  if (!modem_lines_ || !connected()) {
    StreamLine::SetOutputs(dtr, rts);
    return;
  }
  // The modem hangs up when DTR drops; its DCD then says so.
  int set = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  int clear = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  if (set) ::ioctl(in_fd(), TIOCMBIS, &set);
  if (clear) ::ioctl(in_fd(), TIOCMBIC, &clear);
  dtr_ = dtr;
}

void TtyLine::ApplyFormat(const pc::LineFormat& f, termios& t) {
  speed_t speed = SpeedFor(f.divisor);
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  static constexpr tcflag_t kSize[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= kSize[f.lcr & 0x03];
  if (f.lcr & 0x04) t.c_cflag |= CSTOPB;
  if (f.lcr & 0x08) {
    t.c_cflag |= PARENB;
    if (!(f.lcr & 0x10)) t.c_cflag |= PARODD;  // even parity select clear: odd
    if (f.lcr & 0x20) t.c_cflag |= CMSPAR;     // stick parity: mark or space
  }
}

void TtyLine::SetFormat(const pc::LineFormat& f) {
  unsigned rate = 0;
  SpeedFor(f.divisor, &rate);
  // The device's own rate, the standard one nearest the divisor's.
  SetCharMicros(1000000ULL * f.CharBits() / rate);
  if (!connected()) return;
  termios t;
  if (::tcgetattr(in_fd(), &t) != 0) return;
  ApplyFormat(f, t);
  ::tcsetattr(in_fd(), TCSANOW, &t);
}

void TtyLine::SetBreak(bool on) {
  if (connected()) ::ioctl(in_fd(), on ? TIOCSBRK : TIOCCBRK);
}

void TtyLine::Pump(std::uint64_t micros) {
  ReadModem();
  StreamLine::Pump(micros);
}

void TtyLine::DrainDevice() {
  // The device's own queue empties at the line's speed.
  std::uint64_t waited = 0;
  for (int queued = 0; waited < options().close_wait_micros; waited += 2000) {
    if (::ioctl(in_fd(), TIOCOUTQ, &queued) != 0 || queued <= 0) return;
    ::usleep(2000);
  }
}

}  // namespace host

