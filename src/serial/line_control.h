#pragma once
// The UART driver's line and modem control: speed and format, DTR and RTS,
// the modem and line status, a break.

#include <cstdint>
#include <string_view>

#include "serial/port_record.h"

namespace serial::uart {

inline constexpr std::int32_t kMinBaud = 110;
inline constexpr std::int32_t kMaxBaud = 115200;
// How many status reads GetLine waits for the transmitter to empty.
inline constexpr int kTxEmptyPolls = 30000;

// Parity codes 0..4: "None", "Odd", "Even", "Mark", "Space".
std::string_view ParityName(std::uint8_t parity);
// The LCR bits of a format, or false when a value is outside its table.
bool FormatBits(std::uint8_t parity, std::uint8_t data, std::uint8_t stop, std::uint8_t& format);

void SetLine(PortRef p, std::int32_t baud, std::uint8_t parity, std::uint8_t data, std::uint8_t stop);
void GetLine(PortRef p, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& data, std::uint8_t& stop,
             bool from_hardware);
void SetModem(PortRef p, bool dtr, bool rts);
void GetModem(PortRef p, bool& dtr, bool& rts);
std::uint8_t ModemStatus(PortRef p);
std::uint8_t ReadLineStatus(PortRef p);
void SendBreak(PortRef p);

}  // namespace serial::uart
