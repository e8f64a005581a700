#pragma once
// The far end of a serial cable as a test scripts it: what the caller types
// waits to enter the chip, what the chip sends is kept, and the modem lines
// are plain fields.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "pc/line.h"

namespace testing_support {

class CallerLine : public pc::Line {
 public:
  void Type(std::string_view s) { to_chip.insert(to_chip.end(), s.begin(), s.end()); }

  std::deque<std::uint8_t> to_chip;
  std::string received;  // what the chip sent
  bool reading = true;   // false: the caller takes nothing and the transmitter stalls
  pc::LineInputs inputs{.dcd = true, .cts = true, .dsr = true, .ri = false};
  bool dtr = false, rts = false;
  pc::LineFormat format;

  std::size_t ReceivePending() override { return to_chip.size(); }
  std::size_t Receive(std::uint8_t* out, std::size_t max) override {
    std::size_t n = 0;
    for (; n < max && !to_chip.empty(); ++n) {
      out[n] = to_chip.front();
      to_chip.pop_front();
    }
    return n;
  }
  bool CanSend() override { return reading; }
  void Send(std::uint8_t b) override { received.push_back(static_cast<char>(b)); }
  pc::LineInputs Inputs() override { return inputs; }
  void SetOutputs(bool d, bool r) override {
    dtr = d;
    rts = r;
  }
  void SetFormat(const pc::LineFormat& f) override { format = f; }
};

}  // namespace testing_support
