/*
 * Hands out the session view through one static pointer, which starts at a built-in inactive view.
 * The pointer is borrowed and never deleted here, so an installed view must outlive its use.
 */
#include "display/session_view.h"

namespace display {
namespace {

class NoSession final : public SessionView {
 public:
  Remote RemoteTarget() const override { return {}; }
  bool StatusBarOn() const override { return false; }
  bool CaptureOn() const override { return false; }
  bool LocalNoColor() const override { return false; }
  bool Ansi() const override { return false; }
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

// Null is replaced here, which lets View() dereference without a check.
void SetSessionView(const SessionView* view) { Installed() = view ? view : &kNoSession; }

}  // namespace display
