/*
 * Sends Control+V through a short-lived X connection, blocking the calling thread until the server
 * has processed the keys. Everything that can be refused is checked before the first key goes
 * down, and each return after a successful open closes the display.
 */
#include "platform/synthetic_keys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <thread>

#include "core/base/user_text.h"

namespace quillmar::platform {
namespace {

class XTestKeys final : public SyntheticKeys {
 public:
  explicit XTestKeys(std::chrono::milliseconds gap) : gap_(gap) {}

  Result<void> post_paste() override {
    const char* name = std::getenv("DISPLAY");
    Display* d = name != nullptr && *name != '\0' ? XOpenDisplay(name) : nullptr;
    if (d == nullptr) return err(user_text::say(KEYS_NO_DISPLAY));
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
      XCloseDisplay(d);
      return err(user_text::say(KEYS_NO_XTEST));
    }
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(d, XK_v);
    // Keycode 0 means the keyboard map has no such key. Checking both first avoids pressing
    // Control without a V to follow.
    if (control == 0 || v == 0) {
      XCloseDisplay(d);
      return err(user_text::say(KEYS_NOT_CREATED));
    }
    const std::pair<KeyCode, bool> steps[] = {{control, true}, {v, true}, {v, false}, {control, false}};
    bool first = true;
    for (const auto& [key, down] : steps) {
      // The pause precedes each step but the first: three gaps, 120 ms in all at 40 ms.
      if (!first) std::this_thread::sleep_for(gap_);
      first = false;
      XTestFakeKeyEvent(d, key, down ? True : False, CurrentTime);
      // Without the flush the events could stay in Xlib's buffer and reach the server together,
      // losing the gaps.
      XFlush(d);
    }
    XSync(d, False);
    XCloseDisplay(d);
    return {};
  }

 private:
  std::chrono::milliseconds gap_;
};

}  // namespace

std::shared_ptr<SyntheticKeys> xtest_synthetic_keys(std::chrono::milliseconds gap) {
  return std::make_shared<XTestKeys>(gap);
}

}  // namespace quillmar::platform
