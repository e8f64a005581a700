#pragma once
// The values the driver leaves in PortStatus.  0 is success; otherwise
// class x 10000 + code, class 1 marking a code that went through ReportError.
// Callers that look for a condition compare PortStatus modulo 10000.

#include <cstdint>

namespace serial {

inline constexpr std::uint16_t kReported = 10000;  // added by ReportError's callers

inline constexpr std::uint16_t kPortOk = 0;
inline constexpr std::uint16_t kNoMemory = 8;            // record or buffer
inline constexpr std::uint16_t kNoFreeEntry = 2900;      // OpenPorts or handler entry
inline constexpr std::uint16_t kOverrunError = 2901;     // reported as 12901
inline constexpr std::uint16_t kParityError = 2902;      // 12902
inline constexpr std::uint16_t kFramingError = 2903;     // 12903
inline constexpr std::uint16_t kBufferFull = 2921;       // 12921: input dropped, or output refused
inline constexpr std::uint16_t kNotEnoughInput = 2922;   // 12922 reported, then 2922 left
inline constexpr std::uint16_t kTimedOut = 2923;         // a tick timer ran out (12923 from DrainOutput)
inline constexpr std::uint16_t kAborted = 2926;          // AbortProc said stop (12926 from DrainOutput)
inline constexpr std::uint16_t kOutOfRange = 8901;       // a buffer size (InitPort), a threshold (18901)
inline constexpr std::uint16_t kBadBaud = 8903;          // 18903: outside 110..115200
inline constexpr std::uint16_t kBadArgument = 8904;      // 18904: PeekChar position, flow options 0
inline constexpr std::uint16_t kNoDriver = 8905;         // the table's stubs
inline constexpr std::uint16_t kNoUart = 8906;           // nothing answers at the base address

inline constexpr std::uint16_t Reported(std::uint16_t code) { return static_cast<std::uint16_t>(code + kReported); }

}  // namespace serial
