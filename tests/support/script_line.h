#pragma once
// The far end of a serial cable as a test scripts it: what the caller types
// waits to enter the chip, what the chip sends is kept, a caller who stops
// reading holds the transmitter, and the modem lines are plain fields.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "pc/line.h"

namespace testing_support {

class ScriptLine : public pc::Line {
 public:
  // --- the test's side ---
  void Type(std::string_view bytes) { in.insert(in.end(), bytes.begin(), bytes.end()); }
  void SendBreakToChip() { pending_break = true; }

  std::deque<std::uint8_t> in;  // waiting to enter the chip
  std::string sent;             // what the chip shifted out
  bool can_send = true;         // false holds the chip's transmitter
  pc::LineInputs inputs{.dcd = true, .cts = true, .dsr = true, .ri = false};
  bool dtr = false, rts = false;
  int output_changes = 0;
  pc::LineFormat format;
  std::vector<bool> breaks;  // SetBreak calls in order
  bool pending_break = false;
  bool closed = false;

  // --- pc::Line ---
  std::size_t ReceivePending() override { return in.size(); }
  std::size_t Receive(std::uint8_t* out, std::size_t max) override {
    std::size_t n = 0;
    while (n < max && !in.empty()) {
      out[n++] = in.front();
      in.pop_front();
    }
    return n;
  }
  bool TakeBreak() override {
    bool b = pending_break;
    pending_break = false;
    return b;
  }
  bool CanSend() override { return can_send; }
  bool Send(std::uint8_t byte) override {
    sent.push_back(static_cast<char>(byte));
    return can_send;
  }
  pc::LineInputs Inputs() override { return inputs; }
  void SetOutputs(bool d, bool r) override {
    dtr = d;
    rts = r;
    ++output_changes;
  }
  void SetFormat(const pc::LineFormat& f) override { format = f; }
  void SetBreak(bool on) override { breaks.push_back(on); }
  void Close() override { closed = true; }
};

}  // namespace testing_support
