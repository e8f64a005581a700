/*
 * Drives a UART's line and modem registers and keeps the port record in step with them. SetLine
 * writes speed and format and stores both, while GetLine returns the stored values or decodes the
 * chip's. Each call that takes a port first asks NoPort and returns early if it says so. Register
 * sequences that open the divisor latch or send a break run with interrupts off.
 */
#include "serial/line_control.h"

#include "pc/machine.h"
#include "serial/port_ops.h"
#include "serial/uart_driver.h"
#include "serial/uart_io.h"
#include "serial/uart_regs.h"

namespace serial::uart {
namespace {

constexpr std::uint8_t kParityBits[] = {0x00, 0x08, 0x18, 0x28, 0x38};
constexpr std::uint8_t kMaxParity = 4;

void WaitForStatus(std::uint16_t base, std::uint8_t bit) {
  while (!(Read(base, kLsr) & bit)) pc::M().Idle();
}

}  // namespace

std::string_view ParityName(std::uint8_t parity) {
  switch (parity) {
    case 0: return "None";
    case 1: return "Odd";
    case 2: return "Even";
    case 3: return "Mark";
    case 4: return "Space";
    default: return "";
  }
}

bool FormatBits(std::uint8_t parity, std::uint8_t data, std::uint8_t stop, std::uint8_t& format) {
  if (parity > kMaxParity || data < 5 || data > 8 || stop < 1 || stop > 2) return false;
  // Even parity, 8 data bits and 1 stop bit give 18h | 3 | 0 = 1Bh.
  format = static_cast<std::uint8_t>(kParityBits[parity] | (data - 5) | (stop == 2 ? lcr::kTwoStopBits : 0));
  return true;
}

void SetLine(PortRef p, std::int32_t baud, std::uint8_t parity, std::uint8_t data, std::uint8_t stop) {
  if (NoPort(p)) return;
  PortStatus() = kPortOk;
  const std::uint16_t base = p->Base;
  if (baud != 0) {
    // A bad speed ends the call here, before the format is touched.
    if (baud < kMinBaud || baud > kMaxBaud) {
      ReportError(p, Reported(kBadBaud));
      return;
    }
    auto divisor = static_cast<std::uint16_t>(kDivisorBase / baud);
    bool f = DisableInterrupts();
    // With the latch open the divisor bytes take the addresses of the data and interrupt enable
    // registers, so the interrupt routine must not run until LcrShadow closes it again.
    Write(base, kLcr, lcr::kDlab);
    Write(base, kDll, static_cast<std::uint8_t>(divisor & 0xFF));
    Write(base, kDlm, static_cast<std::uint8_t>(divisor >> 8));
    Write(base, kLcr, p->LcrShadow);
    RestoreInterrupts(f);
    p->BaudRate = baud;
  }
  // A value outside the tables keeps what the line has for that part (the
  // record always holds values from the tables), so no stray bit reaches the
  // chip: data bits 9 would otherwise ask for two stop bits.
  if (parity > kMaxParity) parity = p->Parity;
  if (data < 5 || data > 8) data = p->DataBits;
  if (stop < 1 || stop > 2) stop = p->StopBits;
  std::uint8_t format = 0;
  FormatBits(parity, data, stop, format);
  p->LcrShadow = format;
  Write(base, kLcr, format);
  p->Parity = parity;
  p->DataBits = data;
  p->StopBits = stop;
  if (baud != 0) {
    // These reads clear latched status and a received byte left over from the old speed.
    p->LsrShadow = Read(base, kLsr);
    p->MsrShadow = Read(base, kMsr);
    Read(base, kRbr);
    Read(base, kIir);
  }
}

void GetLine(PortRef p, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& data, std::uint8_t& stop,
             bool from_hardware) {
  if (NoPort(p)) return;
  PortStatus() = kPortOk;
  if (!from_hardware) {
    baud = p->BaudRate;
    parity = p->Parity;
    data = p->DataBits;
    stop = p->StopBits;
    return;
  }
  const std::uint16_t base = p->Base;
  bool f = DisableInterrupts();
  // Gives up after kTxEmptyPolls reads and goes on even if the transmitter is still busy.
  for (int i = 0; i < kTxEmptyPolls && !(Read(base, kLsr) & lsr::kTemt); ++i) {
  }
  std::uint8_t format = Read(base, kLcr);
  // The format kept while the latch is open (80h alone would clear it): a
  // break being sent is not cut short by reading the speed.
  Write(base, kLcr, static_cast<std::uint8_t>(format | lcr::kDlab));
  std::uint16_t divisor = Read(base, kDll);
  divisor = static_cast<std::uint16_t>(divisor | (Read(base, kDlm) << 8));
  Write(base, kLcr, format);
  RestoreInterrupts(f);

  // A divisor of 0 would divide by zero, so it counts as 1.
  std::int32_t b = divisor == 0 ? kDivisorBase : kDivisorBase / divisor;
  std::uint8_t d = static_cast<std::uint8_t>((format & lcr::kWordLengthMask) + 5);
  std::uint8_t s = (format & lcr::kTwoStopBits) ? 2 : 1;
  std::uint8_t par = 0;
  if (format & lcr::kParityEnable) {
    switch (format & kLcrParityMask) {
      case 0x08: par = 1; break;
      case 0x18: par = 2; break;
      case 0x28: par = 3; break;
      default: par = 4; break;  // 38h
    }
  }
  // The record takes the chip's values too, so a later call without from_hardware returns them.
  p->BaudRate = baud = b;
  p->Parity = parity = par;
  p->DataBits = data = d;
  p->StopBits = stop = s;
}

void SetModem(PortRef p, bool dtr, bool rts) {
  if (NoPort(p)) return;
  PortStatus() = kPortOk;
  // OUT2 stays set because a PC passes the UART's interrupt on only while it is on.
  p->McrShadow = static_cast<std::uint8_t>(mcr::kOut2 | (dtr ? mcr::kDtr : 0) | (rts ? mcr::kRts : 0));
  Write(p->Base, kMcr, p->McrShadow);
}

void GetModem(PortRef p, bool& dtr, bool& rts) {
  if (NoPort(p)) return;
  PortStatus() = kPortOk;
  std::uint8_t control = Read(p->Base, kMcr);
  dtr = (control & mcr::kDtr) != 0;
  rts = (control & mcr::kRts) != 0;
  p->McrShadow = control;
}

// Returns the shadow; a read of the chip's register would clear its change bits.
std::uint8_t ModemStatus(PortRef p) { return NoPort(p) ? 0 : p->MsrShadow; }

std::uint8_t ReadLineStatus(PortRef p) {
  if (NoPort(p)) return 0;
  // The chip clears its error bits on this read; the shadow keeps them.
  p->LsrShadow = Read(p->Base, kLsr);
  return p->LsrShadow;
}

void SendBreak(PortRef p) {
  if (NoPort(p)) return;
  PortStatus() = kPortOk;
  const std::uint16_t base = p->Base;
  std::uint8_t format = Read(base, kLcr);
  bool f = DisableInterrupts();
  WaitForStatus(base, lsr::kThre);
  // The zero character times the break: once it has moved to the shift register the break bit goes
  // on, and when that register is empty the bit goes off.
  Write(base, kThr, 0x00);
  WaitForStatus(base, lsr::kThre);
  Write(base, kLcr, static_cast<std::uint8_t>(format | lcr::kBreak));
  WaitForStatus(base, lsr::kTemt);
  Write(base, kLcr, format);
  RestoreInterrupts(f);
}

}  // namespace serial::uart
