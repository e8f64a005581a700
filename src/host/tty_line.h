#pragma once
// A real serial device behind the UART: the chip's divisor and line control
// set the device's speed and format through termios, the modem lines are
// the device's own (TIOCMGET, TIOCMSET), and bytes leave at the line's
// speed.  A pseudo-terminal has no modem lines: there the carrier is on
// while the other side is open, and dropping DTR hangs up.

#include <termios.h>

#include <string>

#include "host/stream_line.h"

namespace host {

class TtyLine : public StreamLine {
 public:
  // Opens the device for the session; an error text (empty on success)
  // says what a sysop can do about it.
  static std::unique_ptr<TtyLine> Open(const std::string& name, const std::string& path, const Options& options,
                                       std::string& error);
  // fd: a device already opened non-blocking and set raw (tests).
  TtyLine(std::string name, int fd, const Options& options);

  bool CanSend() override;
  bool Send(std::uint8_t byte) override;
  pc::LineInputs Inputs() override;
  void SetOutputs(bool dtr, bool rts) override;
  void SetFormat(const pc::LineFormat& f) override;
  void SetBreak(bool on) override;
  void Pump(std::uint64_t micros) override;
  std::uint64_t SendableAtMicros() const override;

  bool has_modem_lines() const { return modem_lines_; }

  // The termios speed constant and rate for a divisor of the 115200 Hz
  // clock: the standard rate nearest to 115200 / divisor.
  static unsigned SpeedFor(std::uint16_t divisor, unsigned* rate = nullptr);
  // Puts the UART's speed and format into a termios value.
  static void ApplyFormat(const pc::LineFormat& f, termios& t);

 protected:
  void DrainDevice() override;

 private:
  void ReadModem();
  bool modem_lines_ = false;
  pc::LineInputs inputs_{};
  bool dtr_ = false;
  std::uint64_t next_send_ = 0;
};

}  // namespace host
