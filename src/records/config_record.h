/*
 * Names fields of the 10000-byte configuration image and gives them typed getters and setters over
 * ByteImage. A setter changes the image in memory; the file changes when the record is written
 * back whole. Bytes outside the named fields have no accessor and pass through untouched.
 */
#pragma once
// The BBS's configuration record of one node (CONFIG.n), 10000 bytes.

#include "records/byte_image.h"

namespace records {

class ConfigRecord : public ByteImage<10000> {
 public:
  // Offsets are absolute, and some fields touch: the port vector's 4 bytes from 846 end just
  // before the base at 850, whose 7 bytes end just before the COM port at 857. Widening either
  // text would run into its neighbour.
  static constexpr std::size_t kNodeFilesDir = 174, kCaptureDir = 723, kPortIrq = 845, kPortVector = 846,
                               kPortBase = 850, kComPort = 857, kNodeCount = 1539, kStatusFore = 1546,
                               kStatusBack = 1547, kAlertFore = 1548, kLocalNoColor = 1553,
                               kSysopMacros = 2313, kMacroSize = 66, kMacroCount = 20;

  // Directory texts are read as a length byte and up to 255 characters.
  rtl::Str NodeFilesDir() const { return Text<255>(kNodeFilesDir); }
  void SetNodeFilesDir(std::string_view s) { SetText<255>(kNodeFilesDir, s.substr(0, 255)); }
  // The capture directory's region is 122 bytes long: up to 121 characters.
  rtl::Str CaptureDir() const { return Text<121>(kCaptureDir); }
  void SetCaptureDir(std::string_view s) { SetText<121>(kCaptureDir, s); }
  std::uint8_t PortIrq() const { return U8(kPortIrq); }
  void SetPortIrq(std::uint8_t v) { SetU8(kPortIrq, v); }
  rtl::ShortString<3> PortVector() const { return Text<3>(kPortVector); }
  void SetPortVector(std::string_view s) { SetText<3>(kPortVector, s); }
  rtl::ShortString<6> PortBase() const { return Text<6>(kPortBase); }
  void SetPortBase(std::string_view s) { SetText<6>(kPortBase, s); }
  std::uint8_t ComPort() const { return U8(kComPort); }
  void SetComPort(std::uint8_t v) { SetU8(kComPort, v); }
  std::uint8_t NodeCount() const { return U8(kNodeCount); }
  void SetNodeCount(std::uint8_t v) { SetU8(kNodeCount, v); }
  std::uint8_t StatusFore() const { return U8(kStatusFore); }
  void SetStatusFore(std::uint8_t v) { SetU8(kStatusFore, v); }
  std::uint8_t StatusBack() const { return U8(kStatusBack); }
  void SetStatusBack(std::uint8_t v) { SetU8(kStatusBack, v); }
  std::uint8_t AlertFore() const { return U8(kAlertFore); }
  void SetAlertFore(std::uint8_t v) { SetU8(kAlertFore, v); }
  std::uint8_t LocalNoColor() const { return U8(kLocalNoColor); }
  void SetLocalNoColor(std::uint8_t v) { SetU8(kLocalNoColor, v); }
  // k = 0..19.
  rtl::ShortString<65> SysopMacro(std::size_t k) const { return Text<65>(kSysopMacros + kMacroSize * k); }
  // k is not checked. A slot is a length byte and 65 characters: k = 19 starts at 2313 + 66 * 19 =
  // 3567 and ends at 3632.
  void SetSysopMacro(std::size_t k, std::string_view s) { SetText<65>(kSysopMacros + kMacroSize * k, s); }
};

}  // namespace records
