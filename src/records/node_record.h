/*
 * Gives typed access to the 106-byte status image that nodes share through a file. Setters touch
 * memory alone; WriteRecord then replaces the whole file content, so fields another node may have
 * changed should come from a fresh read.
 */
#pragma once
// A node status record (NODE.n), 106 bytes, shared by every node.

#include "records/byte_image.h"

namespace records {

class NodeRecord : public ByteImage<106> {
 public:
  // The fields fill the record without a gap: 72 + 21 bytes of action text reach 93, 93 + 4 reach
  // 97, and the last byte is 105. Changing one width shifts the rest and breaks the format for
  // other nodes.
  static constexpr std::size_t kHandle = 0, kLocation = 31, kConnectBaud = 62, kInitBaud = 66, kRelayByte = 70,
                               kAction = 71, kActionText = 72, kTimeLeftSecs = 93, kRelayLong2 = 97,
                               kRelayLong1 = 101, kHidden = 105;

  rtl::ShortString<30> Handle() const { return Text<30>(kHandle); }
  void SetHandle(std::string_view s) { SetText<30>(kHandle, s); }
  rtl::ShortString<30> Location() const { return Text<30>(kLocation); }
  void SetLocation(std::string_view s) { SetText<30>(kLocation, s); }
  std::int32_t ConnectBaud() const { return I32(kConnectBaud); }
  void SetConnectBaud(std::int32_t v) { SetI32(kConnectBaud, v); }
  std::int32_t InitBaud() const { return I32(kInitBaud); }
  void SetInitBaud(std::int32_t v) { SetI32(kInitBaud, v); }
  std::uint8_t RelayByte() const { return U8(kRelayByte); }
  void SetRelayByte(std::uint8_t v) { SetU8(kRelayByte, v); }
  std::uint8_t Action() const { return U8(kAction); }
  void SetAction(std::uint8_t v) { SetU8(kAction, v); }
  // Independent of Action: setting one leaves the other as it was.
  rtl::ShortString<20> ActionText() const { return Text<20>(kActionText); }
  void SetActionText(std::string_view s) { SetText<20>(kActionText, s); }
  std::int32_t TimeLeftSecs() const { return I32(kTimeLeftSecs); }
  void SetTimeLeftSecs(std::int32_t v) { SetI32(kTimeLeftSecs, v); }
  std::int32_t RelayLong2() const { return I32(kRelayLong2); }
  void SetRelayLong2(std::int32_t v) { SetI32(kRelayLong2, v); }
  std::int32_t RelayLong1() const { return I32(kRelayLong1); }
  void SetRelayLong1(std::int32_t v) { SetI32(kRelayLong1, v); }
  std::uint8_t Hidden() const { return U8(kHidden); }
  void SetHidden(std::uint8_t v) { SetU8(kHidden, v); }
};

}  // namespace records
