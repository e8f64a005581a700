#include "display/session_view.h"

namespace display {
namespace {

class NoSession final : public SessionView {
 public:
  bool LocalSession() const override { return true; }
  bool StatusBarOn() const override { return false; }
  bool CaptureOn() const override { return false; }
  bool LocalNoColor() const override { return false; }
  rtl::ShortString<3> GraphicsMode() const override { return "ASC"; }
  serial::PortRef Port() const override { return nullptr; }
  void Capture(std::string_view) const override {}
};

const NoSession kNoSession;

// Wiring, not session state: resets keep it.
const SessionView*& Installed() {
  static const SessionView* view = &kNoSession;
  return view;
}

}  // namespace

const SessionView& View() { return *Installed(); }

void SetSessionView(const SessionView* view) { Installed() = view ? view : &kNoSession; }

}  // namespace display
