#include "pc/machine.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

#include "pc/cp437.h"

namespace pc {
namespace {
std::unique_ptr<Machine>& Current() {
  static std::unique_ptr<Machine> m;
  return m;
}
ManualClock* test_clock = nullptr;

std::uint64_t HostNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(ts.tv_nsec);
}
}  // namespace

Machine::Machine(MachineConfig config, std::unique_ptr<Clock> clock)
    : config_(std::move(config)), clock_(std::move(clock)) {
  video.Reset(config_.adapter, config_.rows);
  video.set_machine(this);
  keyboard.Reset();
  io.Reset();
  vectors.Reset();
  iflag_.Reset();
  if (config_.adapter == Adapter::kCga)
    io.Map(0x3DA, 1, [this](std::uint16_t) { return video.ReadCgaStatus(); }, nullptr);
  dos.Reset(config_.env, config_.args, config_.drives, config_.cwd);
  crt.Reset(this);
}

void Machine::RemoveWiring(Wiring* w) {
  wiring_.erase(std::remove(wiring_.begin(), wiring_.end(), w), wiring_.end());
  if (console_ == w) console_ = nullptr;
}

void Machine::SetConsole(Console* c) {
  if (console_) RemoveWiring(console_);
  console_ = c;
  if (c) wiring_.push_back(c);
}

void Machine::Log(std::string_view line) {
  if (log_) {
    log_(line);
  } else {
    std::string s = Cp437TextToUtf8(line);
    s += '\n';
    std::fwrite(s.data(), 1, s.size(), stderr);
  }
}

void Machine::SafePoint(bool force) {
  if (pumping_ || wiring_.empty()) return;
  std::uint64_t now = HostNanos();
  if (!force && now - last_pump_ns_ < 1000000) return;
  last_pump_ns_ = now;
  pumping_ = true;
  try {
    for (std::size_t i = 0; i < wiring_.size(); ++i) wiring_[i]->Pump(*this);
  } catch (...) {
    pumping_ = false;
    throw;
  }
  pumping_ = false;
}

std::uint64_t Machine::TimeOfDayMicros() {
  return (config_.start_of_day_micros + clock_->NowMicros()) % kMicrosPerDay;
}

std::uint32_t Machine::TickCount() {
  SafePoint();
  return TicksAtTimeOfDay(TimeOfDayMicros());
}

bool Machine::KeyPressed() {
  SafePoint(true);
  return keyboard.Waiting();
}

std::uint8_t Machine::ReadKey() {
  while (!KeyPressed()) Delay(10);
  return keyboard.Take().value_or(0);
}

void Machine::Delay(unsigned ms) {
  // Pauses add up: a run of them ends when the sum of what they asked for has
  // passed.  With a clock that allows slack, a pause may sleep a little past
  // its end and the next ones then return at once, so a loop of 1 ms pauses
  // does not wake the host a thousand times a second.  Input on a wiring's
  // descriptor still ends a sleep at once.
  const std::uint64_t slack = clock_->PauseSlackMicros();
  std::uint64_t now = clock_->NowMicros();
  delay_deadline_ = std::max(delay_deadline_, now > slack ? now - slack : 0) + static_cast<std::uint64_t>(ms) * 1000;
  std::vector<int> fds;
  std::uint64_t ahead = slack;
  for (;;) {
    if (now >= delay_deadline_) {
      SafePoint();
      return;
    }
    fds.clear();
    for (auto* w : wiring_) w->WakeFds(fds);
    clock_->Sleep(delay_deadline_ + ahead, fds);
    SafePoint(true);
    now = clock_->NowMicros();
    // Woken early by input: whoever waits for it should see it soon.
    if (now < delay_deadline_ + ahead) ahead = 0;
  }
}

std::uint8_t Machine::In8(std::uint16_t port) {
  SafePoint();
  return io.In(port);
}

void Machine::Out8(std::uint16_t port, std::uint8_t value) {
  SafePoint();
  io.Out(port, value);
}

void Machine::EnableInterrupts() {
  iflag_.Enable();
  SafePoint(true);
}

void Machine::RestoreInterruptFlag(bool saved) {
  bool was = iflag_.enabled();
  iflag_.Restore(saved);
  if (saved && !was) SafePoint(true);
}

SystemConfig Machine::Int15GetConfiguration() const {
  SystemConfig c;
  if (!config_.has_config_table) return c;
  c.carry = false;
  c.model = config_.config_model;
  c.submodel = config_.config_submodel;
  return c;
}

void Machine::Beep() {
  if (console_) console_->Beep();
}

Machine& M() { return *Current(); }
bool HasMachine() { return Current() != nullptr; }

Machine& PowerOn(MachineConfig config, std::unique_ptr<Clock> clock) {
  test_clock = nullptr;
  Current() = std::make_unique<Machine>(std::move(config), std::move(clock));
  return *Current();
}

Machine& PowerOnForTest(MachineConfig config) {
  auto clock = std::make_unique<ManualClock>();
  ManualClock* raw = clock.get();
  Machine& m = PowerOn(std::move(config), std::move(clock));
  test_clock = raw;
  return m;
}

ManualClock& TestClock() { return *test_clock; }

void PowerOff() {
  Current().reset();
  test_clock = nullptr;
}

}  // namespace pc
