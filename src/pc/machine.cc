#include "pc/machine.h"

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
SteppedTime* test_time = nullptr;
}  // namespace

Machine::Machine(MachineConfig config, std::unique_ptr<Clock> clock, std::unique_ptr<TimeSource> host_time)
    : config_(std::move(config)),
      clock_(std::move(clock)),
      host_time_(std::move(host_time)),
      pacer_(clock_->PauseSlackMicros(), clock_->PumpIntervalMicros(), config_.start_of_day_micros) {
  SetAttention(kClockMoves, clock_->moves_at_safe_points());
  video.Reset(config_.adapter, config_.rows);
  video.set_beeper([this] { Beep(); });
  keyboard.Reset();
  io.Reset();
  vectors.Reset();
  cpu_ |= kIflag;
  pic.Reset();
  pic.set_attention(WordFlag<std::uint32_t>(&attention_, kIrq));
  io.MapPic(0x20, &pic);
  io.MapPic(0xA0, &pic);
  if (config_.adapter == Adapter::kCga)
    io.Map(0x3DA, 1, [this](std::uint16_t) { return video.ReadCgaStatus(); }, nullptr);
  dos.Reset(config_.env, config_.args, config_.drives, config_.cwd, *host_time_);
  dos.SetNotice([this](std::string_view line) { Log(line); });
  crt.Reset(video);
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

ComBoard& Machine::AttachCom(std::uint16_t base, std::uint8_t irq, UartChip chip, Line* line) {
  for (auto& b : boards_)
    if (b->base() == base) {
      b.reset();
      b = std::make_unique<ComBoard>(BoardBus(), base, irq, chip, line);
      return *b;
    }
  boards_.push_back(std::make_unique<ComBoard>(BoardBus(), base, irq, chip, line));
  return *boards_.back();
}

ComBoard* Machine::FindCom(std::uint16_t base) {
  for (auto& b : boards_)
    if (b->base() == base) return b.get();
  return nullptr;
}

void Machine::CloseLines() {
  attention_ |= kBoardsUnsettled;
  for (auto& b : boards_)
    if (b->line()) b->line()->Close();
}

inline void Machine::DeliverFrom(int ir) {
  // Called with the flag set.  What is asked for while the routines run is
  // looked at by this loop itself: the routines' own safe points need not
  // come here for it.  A pending input implies an unmasked request, so the
  // next one is looked for directly.
  // The processor in a routine: the flag clear, delivering.  Stored whole,
  // in one go: but for them it is as MayDeliver found it (a host pump that
  // a routine's safe point runs ends before it returns).
  static constexpr std::uint32_t kInRoutine = kDelivering;
  static_assert(kInRoutine != kMayDeliver);
  attention_ &= ~kIrq;
  do {
    const PicPair::Ack ack = pic.AcknowledgeInput(ir);
    // INT pushes the flags and clears IF; IRET pops them, setting it again.
    cpu_ = kInRoutine;
    ++interrupts_delivered_;
    const InterruptRoutine r = vectors.Get(ack.vector);
    try {
      if (r)
        r.fn(r.data);
      else
        UnexpectedInterrupt(ack.irq);
    } catch (...) {
      cpu_ = (cpu_ | kIflag) & ~kDelivering;
      attention_ |= kIrq;  // what came meanwhile is looked at again
      throw;
    }
    // The IRET sets the flag again; nothing looks at it before the next
    // routine clears it, so it is stored with the delivery's end.
    ir = pic.master.PendingInput();
  } while (ir >= 0);
  cpu_ = kMayDeliver;
  attention_ &= ~kIrq;
}

void Machine::DeliverPending() {
  const int ir = pic.master.PendingInput();
  if (ir >= 0) DeliverFrom(ir);
  else attention_ &= ~kIrq;
}

void Machine::PortWork() {
  if (BoardsOrClockAsk()) [[unlikely]] {
    if (attention_ & kClockMoves) clock_->SafePointTaken();
    PumpDevices();
  }
  // DeliverInterrupts, with the delivery in place: nearly every call here
  // is the driver's flag restore that takes its byte's interrupt.
  if (MayDeliver()) {
    const int ir = pic.master.PendingInput();
    if (ir >= 0) {
      DeliverFrom(ir);
      return;
    }
  }
  attention_ &= ~kIrq;
}

void Machine::PumpBoards() {
  // What the pumps themselves change (a character shifted out) is in what
  // they leave settled or not.
  bool unsettled = false;
  for (std::size_t i = 0; i < boards_.size(); ++i)
    if (!boards_[i]->Pump()) unsettled = true;
  SetAttention(kBoardsUnsettled, unsettled);
}

void Machine::SafePoint(bool force) {
  if (clock_->moves_at_safe_points()) clock_->SafePointTaken();
  if (!(cpu_ & kPumping)) {
    const std::uint64_t now = clock_->NowMicros();
    if (pacer_.PumpDue(now, force)) {
      cpu_ |= kPumping;
      try {
        for (std::size_t i = 0; i < wiring_.size(); ++i) wiring_[i]->Pump(*this);
        for (std::size_t i = 0; i < boards_.size(); ++i) boards_[i]->PumpHost(now);
      } catch (...) {
        cpu_ &= ~kPumping;
        attention_ |= kBoardsUnsettled;
        throw;
      }
      cpu_ &= ~kPumping;
      attention_ |= kBoardsUnsettled;  // the lines may have news
    }
  }
  PumpDevices();
  DeliverInterrupts();
}

void Machine::UnexpectedInterrupt(int irq) {
  // What the AT BIOS does for an IRQ nobody hooked: mask it, so it cannot
  // come back, and end it at the controllers.  An IRQ that is not in service
  // was a request gone before its acknowledge (the default IR7): nothing to
  // mask, and nothing to end but the cascade it came through.
  const bool in_service = irq >= 8 ? (pic.slave.isr() >> (irq - 8)) & 1 : (pic.master.isr() >> irq) & 1;
  if (!in_service) {
    if (irq >= 8) pic.Write(0x20, 0x20);
    return;
  }
  if (irq >= 8) {
    pic.Write(0xA1, static_cast<std::uint8_t>(pic.Read(0xA1) | (1u << (irq - 8))));
    pic.Write(0xA0, 0x20);
  } else {
    pic.Write(0x21, static_cast<std::uint8_t>(pic.Read(0x21) | (1u << irq)));
  }
  pic.Write(0x20, 0x20);
}

std::uint64_t Machine::TimeOfDayMicros() {
  return (config_.start_of_day_micros + clock_->NowMicros()) % kMicrosPerDay;
}

std::uint32_t Machine::TickCount() {
  SafePoint();
  return TicksAtTimeOfDay(TimeOfDayMicros());
}

bool Machine::KeyPressed() {
  // Not forced: a key that arrives wakes the pause, whose pump puts it in the
  // buffer, and a loop that polls without pausing still pumps every interval.
  SafePoint();
  return keyboard.Waiting();
}

std::uint8_t Machine::ReadKey() {
  while (!KeyPressed()) Delay(10);
  return keyboard.Take().value_or(0);
}

void Machine::Delay(unsigned ms) { Pause(ms, nullptr); }

void Machine::Delay(unsigned ms, Quiet quiet) { Pause(ms, &quiet); }

void Machine::Pause(unsigned ms, const Quiet* quiet) {
  // The pacer decides how long; input on a wiring's descriptor ends a sleep
  // at once, and the pause then ends on its own time.
  std::uint64_t now = clock_->NowMicros();
  pacer_.BeginPause(now, ms, quiet);
  for (bool first = true;; first = false) {
    if (pacer_.PauseOver(now)) {
      SafePoint();
      return;
    }
    // The host sees what the program did before it sleeps: a console draws
    // (or sets its timer to draw) the screen as it stands.  Input this pump
    // takes in keeps the pause from sleeping ahead.
    if (first) SafePoint(true);
    const std::uint64_t until = SleepUntil(now, pacer_.PauseSleepUntil(InputArrivals()));
    now = clock_->NowMicros();
    pacer_.PauseWoke(now, until);
  }
}

std::uint64_t Machine::SleepUntil(std::uint64_t now, std::uint64_t until) {
  wake_readable_.clear();
  wake_writable_.clear();
  for (auto* w : wiring_) {
    w->WakeFds(wake_readable_);
    w->WriteWakeFds(wake_writable_);
  }
  for (auto& b : boards_) {
    b->WakeFds(wake_readable_, wake_writable_);
    until = Pacer::WakeForHardware(now, until, b->WakeAtMicros());
  }
  clock_->Sleep(until, wake_readable_, wake_writable_);
  SafePoint(true);
  return until;
}

void Machine::Idle() {
  // A PC program that waits in a loop for its hardware (a transmitter to
  // empty) spins a core; here it says so, and the host sleeps until
  // something could have changed: input, a line that can take more, a
  // board's own time, the next tick of the BIOS clock (what the loop's
  // time-out counts).
  SafePoint();
  if (!pacer_.IdleSleeps(Activity())) return;
  const std::uint64_t now = clock_->NowMicros();
  SleepUntil(now, pacer_.NextTick(now));
  pacer_.IdleSlept(Activity());
}

std::uint64_t Machine::Activity() const {
  std::uint64_t n = InputArrivals() + interrupts_delivered_;
  for (const auto& b : boards_) n += b->departures();
  return n;
}

std::uint64_t Machine::InputArrivals() const {
  std::uint64_t n = keyboard.arrivals();
  for (const auto& b : boards_) n += b->arrivals();
  return n;
}

void Machine::Nap(unsigned ms) {
  const std::uint64_t until = clock_->NowMicros() + static_cast<std::uint64_t>(ms) * 1000;
  for (std::uint64_t now; (now = clock_->NowMicros()) < until;) clock_->Sleep(until, {}, {});
  SafePoint();
}

void Machine::EnableInterrupts() {
  cpu_ |= kIflag;
  SafePoint();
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

namespace detail {
Machine* current_machine = nullptr;
}

bool HasMachine() { return Current() != nullptr; }

Machine& PowerOn(MachineConfig config, std::unique_ptr<Clock> clock, std::unique_ptr<TimeSource> host_time) {
  test_clock = nullptr;
  test_time = nullptr;
  auto fresh = std::make_unique<Machine>(std::move(config), std::move(clock), std::move(host_time));
  // As a plain assignment would: the old machine goes with M() already the
  // new one.
  std::unique_ptr<Machine> old = std::move(Current());
  Current() = std::move(fresh);
  detail::current_machine = Current().get();
  old.reset();
  return *Current();
}

Machine& PowerOnForTest(MachineConfig config, std::unique_ptr<Clock> clock) {
  auto time = std::make_unique<SteppedTime>();
  SteppedTime* raw = time.get();
  Machine& m = PowerOn(std::move(config), std::move(clock), std::move(time));
  test_time = raw;
  return m;
}

Machine& PowerOnForTest(MachineConfig config) {
  auto clock = std::make_unique<ManualClock>();
  ManualClock* raw = clock.get();
  Machine& m = PowerOnForTest(std::move(config), std::move(clock));
  test_clock = raw;
  return m;
}

ManualClock& TestClock() { return *test_clock; }
SteppedTime& TestTime() { return *test_time; }

void PowerOff() {
  std::unique_ptr<Machine> old = std::move(Current());
  detail::current_machine = nullptr;
  old.reset();
  test_clock = nullptr;
  test_time = nullptr;
}

}  // namespace pc
