/*
 * Lays typed fields over the 1453-byte session image: texts, 32-bit numbers, doubles and on/off
 * bytes. Getters decode from the image at each call and setters encode straight into it, so there
 * is no second copy to keep in step. Stretches without an accessor survive a read, a change and a
 * write back. Several fields also occur in NodeRecord with the same types, but mostly at other
 * offsets, so carry them across by accessor and not by copying a block.
 */
#pragma once
// The caller's door session record (VHDOOR.n), 1453 bytes.

#include "records/byte_image.h"

namespace records {

class DoorRecord : public ByteImage<1453> {
 public:
  // Some neighbours are packed tight: the counts at 227 and 231 take 4 bytes each, the amounts at
  // 235 and 243 take 8 each. Bytes 62 to 201, for one, belong to no named field.
  static constexpr std::size_t kHandle = 0, kLocation = 31, kConfAccess = 202, kRelayLong1 = 206,
                               kSecLevel = 214, kUploadCount = 227, kDownloadCount = 231, kUploadAmount = 235,
                               kDownloadAmount = 243, kTimeLeftSecs = 368, kRelayLong2 = 384, kRelayByte = 525,
                               kSysopChatted = 737, kCarrierLost = 740, kFlagS = 754, kFlagC = 755,
                               kStatusBarOn = 756, kCaptureOn = 757, kFlagF = 758, kPageAlert = 760,
                               kEmulation = 761, kLocalSession = 765, kBaud = 1114, kHidden = 1119;

  rtl::ShortString<30> Handle() const { return Text<30>(kHandle); }
  void SetHandle(std::string_view s) { SetText<30>(kHandle, s); }
  rtl::ShortString<30> Location() const { return Text<30>(kLocation); }
  void SetLocation(std::string_view s) { SetText<30>(kLocation, s); }
  rtl::ShortString<3> ConfAccess() const { return Text<3>(kConfAccess); }
  void SetConfAccess(std::string_view s) { SetText<3>(kConfAccess, s); }
  std::int32_t RelayLong1() const { return I32(kRelayLong1); }
  void SetRelayLong1(std::int32_t v) { SetI32(kRelayLong1, v); }
  std::uint8_t SecLevel() const { return U8(kSecLevel); }
  void SetSecLevel(std::uint8_t v) { SetU8(kSecLevel, v); }
  std::int32_t UploadCount() const { return I32(kUploadCount); }
  void SetUploadCount(std::int32_t v) { SetI32(kUploadCount, v); }
  std::int32_t DownloadCount() const { return I32(kDownloadCount); }
  void SetDownloadCount(std::int32_t v) { SetI32(kDownloadCount, v); }
  // The amounts are stored by bit pattern, so a value comes back exactly as it was set.
  double UploadAmount() const { return F64(kUploadAmount); }
  void SetUploadAmount(double v) { SetF64(kUploadAmount, v); }
  double DownloadAmount() const { return F64(kDownloadAmount); }
  void SetDownloadAmount(double v) { SetF64(kDownloadAmount, v); }
  std::int32_t TimeLeftSecs() const { return I32(kTimeLeftSecs); }
  void SetTimeLeftSecs(std::int32_t v) { SetI32(kTimeLeftSecs, v); }
  std::int32_t RelayLong2() const { return I32(kRelayLong2); }
  void SetRelayLong2(std::int32_t v) { SetI32(kRelayLong2, v); }
  std::uint8_t RelayByte() const { return U8(kRelayByte); }
  void SetRelayByte(std::uint8_t v) { SetU8(kRelayByte, v); }

  // Flag bytes: off when zero, on otherwise.  Turning one on stores 1.
  std::uint8_t& Flag(std::size_t off) { return bytes[off]; }
  // Accepts a byte such as FFh as on, where a comparison with 1 would miss it.
  bool FlagOn(std::size_t off) const { return bytes[off] != 0; }
  void SetFlag(std::size_t off, bool on) { bytes[off] = on ? 1 : 0; }
  // These getters have no named setters; SetFlag takes the matching offset.
  bool SysopChatted() const { return FlagOn(kSysopChatted); }
  bool CarrierLost() const { return FlagOn(kCarrierLost); }
  bool FlagS() const { return FlagOn(kFlagS); }
  bool FlagC() const { return FlagOn(kFlagC); }
  bool StatusBarOn() const { return FlagOn(kStatusBarOn); }
  bool CaptureOn() const { return FlagOn(kCaptureOn); }
  bool FlagF() const { return FlagOn(kFlagF); }
  bool PageAlert() const { return FlagOn(kPageAlert); }
  bool LocalSession() const { return FlagOn(kLocalSession); }

  rtl::ShortString<3> Emulation() const { return Text<3>(kEmulation); }
  void SetEmulation(std::string_view s) { SetText<3>(kEmulation, s); }
  std::int32_t Baud() const { return I32(kBaud); }
  void SetBaud(std::int32_t v) { SetI32(kBaud, v); }
  // Given as the raw byte, not reduced to on or off like the flags above.
  std::uint8_t Hidden() const { return U8(kHidden); }
  void SetHidden(std::uint8_t v) { SetU8(kHidden, v); }
};

}  // namespace records
