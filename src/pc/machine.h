#pragma once
// The emulated PC.  One machine per process, like the hardware; tests build a
// fresh one with PowerOn for every case.
//
// The program is single-threaded.  Hardware changes state, and interrupts are
// delivered, only at safe points: a port read or write, an interrupt flag
// enable or restore, a tick-count read, a keyboard test, a pause.  There the
// machine pumps its host wiring (the console, the lines' host side) as often
// as the clock asks, moves every serial board's traffic, and then, while the
// interrupt flag is set and the PIC has a request, runs the routine at its
// vector with the flag clear.  Pumping never blocks; a pause sleeps until its
// time is up or a host file descriptor has work.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/bus.h"
#include "pc/clock.h"
#include "pc/com_board.h"
#include "pc/crt.h"
#include "pc/dos.h"
#include "pc/interrupts.h"
#include "pc/io.h"
#include "pc/keyboard.h"
#include "pc/line.h"
#include "pc/node_news.h"
#include "pc/pacer.h"
#include "pc/pic.h"
#include "pc/uart.h"
#include "pc/video.h"

namespace pc {

class Machine;

// Something of the host that the machine pumps at safe points.
class Wiring {
 public:
  virtual ~Wiring() = default;
  // Non-blocking; cheap when nothing changed.
  virtual void Pump(Machine& m) = 0;
  // Descriptors that become readable when Pump has work.
  virtual void WakeFds(std::vector<int>& /*fds*/) const {}
  // Descriptors that become writable when Pump has work (output it could
  // not hand to the host yet).
  virtual void WriteWakeFds(std::vector<int>& /*fds*/) const {}
};

// The sysop's side of the machine: it shows video memory and feeds keys.
class Console : public Wiring {
 public:
  virtual void Beep() {}
  // The program is ending with this exit code; show the final screen.
  virtual void ProgramEnded(Machine& /*m*/, int /*code*/) {}
};

struct MachineConfig {
  std::uint64_t start_of_day_micros = 0;  // time of day at power-on
  int rows = 25;
  Adapter adapter = Adapter::kVga;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> args;
  std::map<char, std::string> drives;
  std::string cwd = ".";
  // BIOS identification: the model byte at F000h:FFFEh and the answer of
  // interrupt 15h function C0h (the system configuration table).  An AT by
  // default, which has no configuration table service.
  std::uint8_t model_byte = 0xFC;
  bool has_config_table = false;
  std::uint8_t config_model = 0xFC;
  std::uint8_t config_submodel = 0x00;
};

// What interrupt 15h function C0h answers: carry clear and a table, or
// carry set.
struct SystemConfig {
  bool carry = true;
  std::uint8_t model = 0;
  std::uint8_t submodel = 0;
};

class Machine final {
 public:
  // `clock` gives machine time; `host_time` the host's own, for the DOS
  // layer's folder caches.
  Machine(MachineConfig config, std::unique_ptr<Clock> clock, std::unique_ptr<TimeSource> host_time);

  Clock& clock() { return *clock_; }
  TimeSource& host_time() { return *host_time_; }
  Video video;
  Keyboard keyboard;
  Crt crt;
  Dos dos;
  IoBus io;
  InterruptVectors vectors;
  PicPair pic;  // at 20h/21h and A0h/A1h
  NodeNews node_news;

  // The interrupt flag.  Enabling it (STI, or POPF of a saved set flag) is a
  // safe point, where a pending interrupt is delivered.
  bool InterruptsEnabled() const { return (cpu_ & kIflag) != 0; }
  void DisableInterrupts() { cpu_ &= ~kIflag; }
  void EnableInterrupts();
  bool SaveInterruptFlag() const { return InterruptsEnabled(); }
  void RestoreInterruptFlag(bool saved) {
    if (!saved) return DisableInterrupts();
    if (InterruptsEnabled()) return PortSafePoint();
    // The flag coming on answers what was asked for meanwhile: the safe
    // point's look, which its test would find asked for.
    attention_ |= kIrq;
    cpu_ |= kIflag;
    CountPortAccess();
    PortLook();
  }

  // A COM board with that chip at base, its IRQ gated by OUT2, joined to
  // line (not owned; nullptr = nothing on the cable).  A board already at
  // base is replaced.  Returns the board.
  ComBoard& AttachCom(std::uint16_t base, std::uint8_t irq, UartChip chip, Line* line);
  // The board at base, or nullptr.
  ComBoard* FindCom(std::uint16_t base);
  // Ends the lines of every board: what the chips have sent is delivered.
  void CloseLines();
  // Wiring pumped at safe points.  The machine does not own it.
  void AddWiring(Wiring* w) { wiring_.push_back(w); }
  void RemoveWiring(Wiring* w);
  void SetConsole(Console* c);
  Console* console() { return console_; }

  // Diagnostics: one line each (code page 437 text).
  void SetLogSink(std::function<void(std::string_view)> sink) { log_ = std::move(sink); }
  void Log(std::string_view line);

  // A safe point.  Unforced ones pump the host wiring at most once per the
  // clock's pump interval (about a millisecond on the wall clock, every time
  // on the manual clock), so hot loops stay cheap; serial boards and
  // interrupt delivery run at every one.  Port accesses and interrupt flag
  // restores, the driver's dozen safe points per byte, look at the clock for
  // that only every so many times (every time on the manual clock).
  void SafePoint(bool force = false);

  // BIOS services.
  std::uint32_t TickCount();                // 0040:006C, a safe point
  std::uint64_t TimeOfDayMicros();          // since local midnight
  bool KeyPressed();                        // a safe point
  std::uint8_t ReadKey();                   // waits for a key
  void Delay(unsigned ms);                  // a pause
  // What a program waiting for input knows of its next need (see Quiet).
  using Quiet = pc::Quiet;
  // A pause in such a wait.  It may sleep ahead past the next tick, up to
  // the quiet's end (at most kMaxSleepAheadMicros past its own), so a poll
  // loop wakes the host about once a second instead of on every tick; input
  // still ends the sleep at once.
  void Delay(unsigned ms, Quiet quiet);
  static constexpr std::uint64_t kMaxSleepAheadMicros = Pacer::kMaxSleepAheadMicros;
  // A pause of exactly ms from now by the machine's clock (the wall clock
  // unless sped up): neither sleeping ahead nor paid by earlier pauses, for
  // a retry that must give another program time.
  void Nap(unsigned ms);
  // A loop that waits for the hardware calls this each time round: a safe
  // point that may sleep until something can have changed, when nothing did
  // since the last call.
  void Idle();
  // A port access is a safe point before it; a write's effects (an IER
  // write enabling THRE) are answered right after it.  Inline: the driver
  // makes a dozen of them for every byte it sends.
  std::uint8_t In8(std::uint16_t port) { return In8(port, 0); }
  void Out8(std::uint16_t port, std::uint8_t value) { Out8(port, 0, value); }
  // The same at port base + offset (a register of a device at a base).
  std::uint8_t In8(std::uint16_t base, std::uint16_t offset) {
    PortSafePoint();
    return io.In(base, offset);
  }
  void Out8(std::uint16_t base, std::uint16_t offset, std::uint8_t value) {
    PortSafePoint();
    io.Out(base, offset, value);
    if (BoardsOrIrqAsk()) {
      PumpDevices();
      DeliverInterrupts();
    }
  }
  void Beep();
  std::uint8_t BiosModelByte() const { return config_.model_byte; }  // F000h:FFFEh
  SystemConfig Int15GetConfiguration() const;                         // INT 15h, AH=C0h

  const MachineConfig& config() const { return config_; }

  // The host asks the program to end (a hang-up or termination signal).
  // Lines drop their carrier for it; a session that watches no carrier
  // reads this and ends as the sysop's Alt-X ends it.
  void RequestEnd() { end_requested_ = true; }
  bool EndRequested() const { return end_requested_; }

 private:
  MachineConfig config_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<TimeSource> host_time_;
  // The clock's slack and pump interval do not change: read once.
  Pacer pacer_;
  std::vector<Wiring*> wiring_;
  Console* console_ = nullptr;
  std::function<void(std::string_view)> log_;
  void PumpDevices() {
    if (attention_ & kBoardsUnsettled) PumpBoards();
  }
  void PumpBoards();
  // Nearly every safe point finds nothing asked for: a slave's request shows
  // at the master's cascade input, so the master's IRR says it all.  Not
  // from inside host pumping, which may not expect the program to run.
  // What cannot be delivered now is looked at again where that changes:
  // the flag coming on, the end of a routine or of a host pump, the PIC's
  // next change.
  void DeliverInterrupts() {
    if (MayDeliver() && pic.master.Requesting()) DeliverPending();
    else attention_ &= ~kIrq;
  }
  void DeliverPending();
  // Delivers from the master's pending input `ir` (PendingInput, not -1) on
  // while it has one.  Its body, for PortWork.
  [[gnu::always_inline]] void DeliverFrom(int ir);
  // The safe point of a port access or an interrupt flag restore.  Most find
  // nothing to do: the pacer does not ask for a look at the host clock, no
  // board has work, and the PIC has asked for nothing since the last look.
  // One test says so: the access counted, the word of the pacer's count and
  // the flags above it is below the count's end.
  void PortSafePoint() {
    if (!CountPortAccessAsks()) [[likely]] return;
    PortLook();
  }
  // What the safe point does when the count has reached its end or
  // something asks.
  void PortLook() {
    std::uint32_t count = attention_ & kPortCount;
    if (pacer_.PortAccessReadsClock(count)) {
      attention_ = (attention_ & ~kPortCount) | count;
      SafePoint();
    } else {
      PortWork();
    }
  }
  // One on, added to the word in memory, where the compiler would load it,
  // add, store and then compare the register.  The count stays at or below
  // Pacer::kPortCountEnd, so it never carries into the flags.
  void CountPortAccess() {
#if defined(__x86_64__)
    asm("addl $1, %0" : "+m"(attention_));
#else
    ++attention_;
#endif
  }
  // The same, and whether the word then asks for a look (the count at its
  // end, or a flag): added and compared in memory, three instructions with
  // the branch, where the compiler loads the word again to compare it.
  bool CountPortAccessAsks() {
#if defined(__x86_64__)
    bool asks;
    asm("addl $1, %0\n\tcmpl %2, %0" : "+m"(attention_), "=@cca"(asks) : "i"(Pacer::kPortCountEnd - 1));
    return asks;
#else
    return ++attention_ >= Pacer::kPortCountEnd;
#endif
  }
  void PortWork();
  // What a port access's safe point looks at, in one word so that one
  // compare tests it all: the pacer's count of port accesses in the low
  // bits (at most Pacer::kPortCountEnd, so it never carries into the rest),
  // and what asks for a look in the top byte.  Every store into it is of
  // the whole word (see WordFlag).
  static constexpr std::uint32_t kPortCount = 0x00FF'FFFFu;
  static_assert(Pacer::kPortCountEnd <= kPortCount);
  // A board's pump may have work: its chip's state changed, the board
  // called its line, or the host side was pumped.  Clear while every board
  // has nothing to move, so that safe points skip them.
  static constexpr std::uint32_t kBoardsUnsettled = 1u << 24;
  // The PIC has asked for something, or the interrupt flag came on, since
  // the last look: the next safe point looks whether it can be delivered.
  static constexpr std::uint32_t kIrq = 1u << 25;
  // The clock moves at safe points (the manual ones).
  static constexpr std::uint32_t kClockMoves = 1u << 26;
  // Apart from the processor's word below: side by side, the compiler
  // joins a store to each into one store to both, which the next read of
  // either then waits for.
  alignas(16) std::uint32_t attention_ = Pacer::kFirstPortCount | kBoardsUnsettled | kIrq;
  void SetAttention(std::uint32_t bit, bool on) { attention_ = on ? attention_ | bit : attention_ & ~bit; }
  // Tested in memory (the compiler loads it first).
  bool BoardsOrIrqAsk() const {
#if defined(__x86_64__)
    bool ask;
    asm("testl %2, %1" : "=@ccnz"(ask) : "m"(attention_), "i"(kBoardsUnsettled | kIrq));
    return ask;
#else
    return (attention_ & (kBoardsUnsettled | kIrq)) != 0;
#endif
  }
  // What the slow path of a port access has to do before delivery: move the
  // manual clock, pump the boards.
  bool BoardsOrClockAsk() const { return (attention_ & (kBoardsUnsettled | kClockMoves)) != 0; }
  // What delivery needs of the processor, side by side so that one compare
  // tests it all: the interrupt flag set, and neither a host pump (which
  // may not expect the program to run) nor a delivery under way.
  // Every store into it is of the whole word (see WordFlag).  The interrupt
  // flag is set at power-on, as DOS leaves it for a program.
  static constexpr std::uint32_t kIflag = 1u;
  static constexpr std::uint32_t kPumping = 1u << 8;
  static constexpr std::uint32_t kDelivering = 1u << 16;
  alignas(16) std::uint32_t cpu_ = kIflag;
  bool MayDeliver() const { return cpu_ == kMayDeliver; }
  static constexpr std::uint32_t kMayDeliver = kIflag;
  void Pause(unsigned ms, const Quiet* quiet);
  // Sleeps until `until`, or sooner when a wiring's descriptor or a board
  // has work; then a forced safe point.  Returns how far the sleep was to go.
  std::uint64_t SleepUntil(std::uint64_t now, std::uint64_t until);
  // What moved: input taken in, interrupts run, bytes sent by the chips.
  std::uint64_t Activity() const;
  std::uint64_t interrupts_delivered_ = 0;
  void UnexpectedInterrupt(int irq);

  // The boards' IRQ lines (before the boards: a board leaving lowers its
  // level).
  IrqLines irq_lines_{pic};
  std::vector<std::unique_ptr<ComBoard>> boards_;
  // What the boards are plugged into.
  Bus BoardBus() {
    return Bus{io, irq_lines_, *clock_, WordFlag<std::uint32_t>(&attention_, kBoardsUnsettled),
               WordFlag<std::uint32_t>(&cpu_, kDelivering)};
  }

  std::uint64_t InputArrivals() const;  // keys and line inputs taken in so far
  std::vector<int> wake_readable_, wake_writable_;
  bool end_requested_ = false;
};

// The machine of this process.  Inline: the driver asks for it at every
// port access.
namespace detail {
extern Machine* current_machine;
}
inline Machine& M() { return *detail::current_machine; }
bool HasMachine();
// Builds a fresh machine (replacing the old one) and returns it.
Machine& PowerOn(MachineConfig config, std::unique_ptr<Clock> clock, std::unique_ptr<TimeSource> host_time);
// For tests: a machine with a manual clock (TestClock), or the test's own,
// and host time that moves only when the test moves it (TestTime).
Machine& PowerOnForTest(MachineConfig config = {});
Machine& PowerOnForTest(MachineConfig config, std::unique_ptr<Clock> clock);
ManualClock& TestClock();
SteppedTime& TestTime();
void PowerOff();

}  // namespace pc
