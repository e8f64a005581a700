#include "session/kit.h"

#include "rtl/strings.h"

namespace session {
namespace {

class View final : public display::SessionView {
 public:
  Remote RemoteTarget() const override {
    const KitState& k = Kit();
    return {k.DoorRecord.LocalSession(), k.PortHandle};
  }
  bool StatusBarOn() const override { return Door().StatusBarOn(); }
  bool CaptureOn() const override { return Door().CaptureOn(); }
  bool LocalNoColor() const override { return Config().LocalNoColor() != 0; }
  bool Ansi() const override {
    // Asked at every colour code: the three characters, not a compare call.
    const rtl::ShortString<3>& g = Kit().GraphicsMode;
    return g.size() == 3 && g[0] == 'A' && g[1] == 'N' && g[2] == 'S';
  }
  void Capture(std::string_view text) const override { Kit().CaptureFile.Write(text); }
};

const View kView;

}  // namespace

namespace {
// Made on first use, as a local static; out of line so that every later
// call is a load and a test, with none of the set-up's register saving.
[[gnu::noinline]] KitState& MadeKit() {
  static KitState k;
  return k;
}
KitState* made_kit = nullptr;
}  // namespace

KitState& Kit() {
  if (made_kit) [[likely]] return *made_kit;
  made_kit = &MadeKit();
  return *made_kit;
}

void ResetKit() {
  KitState& k = Kit();
  if (k.CaptureFile.is_open()) k.CaptureFile.TryClose();
  k.ConfigRecord = records::ConfigRecord{};
  k.DoorRecord = records::DoorRecord{};
  k.NodeNumber = 0;
  k.SystemDir.clear();
  k.PortSlot = 0;
  k.PortError = 0;
  k.PortHandle = nullptr;
  k.GraphicsMode = "ASC";
}

const display::SessionView& KitView() { return kView; }

rtl::Str DoorRecordPath() { return Config().NodeFilesDir() + "\\VHDOOR." + rtl::IntToStr(Kit().NodeNumber); }

rtl::Str NodeStatusPath(int node) { return Config().NodeFilesDir() + "\\NODE." + rtl::IntToStr(node); }

}  // namespace session
