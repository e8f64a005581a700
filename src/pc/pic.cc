#include "pc/pic.h"

namespace pc {
namespace {
constexpr std::uint8_t kIcw1 = 0x10;        // command port: bit 4 starts initialisation
constexpr std::uint8_t kIcw1Icw4 = 0x01;    // an ICW4 follows
constexpr std::uint8_t kIcw1Single = 0x02;  // no cascade, so no ICW3
constexpr std::uint8_t kIcw1Level = 0x08;   // level-triggered inputs
constexpr std::uint8_t kIcw4AutoEoi = 0x02;
constexpr std::uint8_t kOcw3 = 0x08;        // bits 4-3 = 01 tell OCW3 from OCW2
constexpr std::uint8_t kOcw3ReadRegister = 0x02, kOcw3ReadIsr = 0x01, kOcw3Poll = 0x04;
constexpr std::uint8_t kOcw2Eoi = 0x20, kOcw2Specific = 0x40;

}  // namespace

void Pic8259::Reset(std::uint8_t vector_base, std::uint8_t mask, bool master) {
  irr_ = isr_ = 0;
  lines_ = 0;
  base_ = vector_base & 0xF8;
  icw1_ = kIcw1 | kIcw1Icw4;
  icw3_ = master ? 1u << kCascadeIr : kCascadeIr;
  icw4_ = 0x01;  // 8086 mode
  SetMask(mask);
  init_step_ = 0;
  read_isr_ = poll_ = false;
  SetModes(false, false);
  UpdateOpen();
}

std::uint8_t Pic8259::Read(std::uint8_t offset) {
  if (poll_) return PollWord();
  if (offset == 1) return imr();
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::Write(std::uint8_t offset, std::uint8_t value) {
  WriteRegister(offset, value);
  UpdateOpen();
  // An end of interrupt can let a request through that priority held back.
  Notice();
}

void Pic8259::WriteRegister(std::uint8_t offset, std::uint8_t value) {
  if (offset == 0) {
    if (value & kIcw1) {
      // ICW1 resets what the sequence sets and the edge detectors: a line
      // that is high now must fall and rise again to request.
      icw1_ = value;
      SetModes(value & kIcw1Level, false);
      irr_ = isr_ = 0;
      SetMask(0);
      read_isr_ = poll_ = false;
      icw4_ = 0;
      init_step_ = 2;
    } else if ((value & 0x18) == kOcw3) {
      Ocw3(value);
    } else {
      Ocw2(value);
    }
    return;
  }
  switch (init_step_) {
    case 2:
      base_ = value & 0xF8;
      init_step_ = !(icw1_ & kIcw1Single) ? 3 : (icw1_ & kIcw1Icw4) ? 4 : 0;
      return;
    case 3:
      icw3_ = value;
      init_step_ = (icw1_ & kIcw1Icw4) ? 4 : 0;
      return;
    case 4:
      icw4_ = value;
      SetModes(level_mask_ != 0, value & kIcw4AutoEoi);
      init_step_ = 0;
      return;
    default:
      SetMask(value);  // OCW1
  }
}

void Pic8259::Ocw2(std::uint8_t value) {
  if (!(value & kOcw2Eoi)) return;  // rotation and priority commands without EOI: fixed priority kept
  int ir = (value & kOcw2Specific) ? (value & 0x07) : Highest(isr_);
  if (ir >= 0) isr_ &= static_cast<std::uint8_t>(~(1u << ir));
}

void Pic8259::Ocw3(std::uint8_t value) {
  if (value & kOcw3ReadRegister) read_isr_ = value & kOcw3ReadIsr;
  poll_ = value & kOcw3Poll;
}

std::uint8_t Pic8259::PollWord() {
  // A poll is an acknowledge without a vector, for the next read only.
  poll_ = false;
  auto ir = Pending();
  if (!ir) return 0x00;
  Acknowledge(*ir);
  return static_cast<std::uint8_t>(0x80 | *ir);
}

void PicPair::Reset() {
  // Timer, keyboard, cascade and diskette on at the master; the real-time
  // clock and the hard disk at the slave: an AT BIOS's masks.
  master.Reset(0x08, 0xB8, true);
  slave.Reset(0x70, 0xBE, false);
}

std::uint8_t PicPair::Read(std::uint16_t port) {
  std::uint8_t v = (port & 0x80) ? slave.Read(port & 1) : master.Read(port & 1);
  Cascade();  // a poll read acknowledges
  return v;
}

void PicPair::WriteSlow(std::uint16_t port, std::uint8_t value) {
  if (port & 0x80) {
    slave.Write(port & 1, value);
    Cascade();
  } else {
    master.Write(port & 1, value);
    // Only an initialisation resets the master's edge detectors: any other
    // command leaves the cascade input as it was.
    if (!(port & 1) && (value & kIcw1)) Cascade();
  }
}

void PicPair::SetSlaveIrq(int irq, bool level) {
  if (irq == kCascadeIr) irq = 9;
  if (irq < 16) {
    slave.SetInput(irq - 8, level);
    Cascade();
  }
}

void PicPair::Cascade() { master.SetInput(kCascadeIr, slave.Pending().has_value()); }

PicPair::Ack PicPair::AcknowledgeCascade() {
  Ack ack{master.Acknowledge(kCascadeIr), kCascadeIr};
  if (ack.vector != master.vector_base() + kCascadeIr) {
    ack.irq = 7;  // the default IR7
  } else {
    // The master names the slave on the cascade lines; the slave supplies
    // the vector.
    if (auto sir = slave.Pending()) {
      ack.vector = slave.Acknowledge(*sir);
      ack.irq = ack.vector == slave.vector_base() + *sir ? 8 + *sir : 15;
    } else {
      // The slave's request went away between INT and INTA: as the 8259A
      // does, it answers with its lowest-priority vector (a spurious IRQ 15).
      ack.vector = static_cast<std::uint8_t>(slave.vector_base() + 7);
      ack.irq = 15;
    }
    Cascade();  // a master IRQ leaves the slave as it was
  }
  return ack;
}

}  // namespace pc
