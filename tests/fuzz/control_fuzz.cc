// Requests on the control socket, one per line, answered against a screen
// of arbitrary content.  Every answer must be complete lines, a screen or
// attribute dump one line per row and the "." line, and the BIOS key buffer
// must never hold more than it can.
//
// Input: one byte of set-up, then the request lines.
//   bit 0     keys that do not fit wait in a queue (as on a live socket)
//   bit 1     the door takes every key after each request
//   bits 2-3  screen rows: 25, 43, 50, 25
//   bit 4     monochrome adapter (mode 7)
// The screen's cells are filled from the input's bytes, so the dumps meet
// every code page 437 character and attribute.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "host/control_console.h"

namespace {

std::size_t Lines(const std::string& s) {
  std::size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t setup = data[0];
  static constexpr int kRows[4] = {25, 43, 50, 25};
  pc::MachineConfig config;
  config.rows = kRows[(setup >> 2) & 3];
  config.adapter = (setup & 0x10) != 0 ? pc::Adapter::kMono : pc::Adapter::kVga;
  pc::Machine& m = fuzz::FreshMachine(config);
  for (int r = 1; r <= config.rows; ++r)
    for (int c = 1; c <= 80; ++c) {
      std::size_t k = static_cast<std::size_t>((r - 1) * 80 + (c - 1)) * 2;
      m.video.SetCell(r, c, data[k % size], data[(k + 1) % size]);
    }

  std::deque<pc::Key> queue;
  std::deque<pc::Key>* pending = (setup & 1) != 0 ? &queue : nullptr;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string line(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();

    const std::string answer = host::ControlConsole::Answer(m, line, pending);
    fuzz::Check(!answer.empty() && answer.back() == '\n', "answer not ended by a line end");
    if (line == "screen" || line == "attrs") {
      fuzz::Check(Lines(answer) == static_cast<std::size_t>(config.rows) + 1 && answer.ends_with("\n.\n"),
                  "dump is not one line per row and a \".\" line");
    } else {
      fuzz::Check(Lines(answer) == 1, "answer of more than one line");
    }
    fuzz::Check(m.keyboard.size() <= pc::Keyboard::kCapacity, "key buffer holds more than it can");
    if ((setup & 2) != 0) {
      while (m.keyboard.Waiting()) m.keyboard.Take();
      if (pending)
        while (!pending->empty() && m.keyboard.Push(pending->front())) pending->pop_front();
    }
  }
  return 0;
}
