// The gain's editor view: an X11 child window of the host's plug-in area, painted in a
// colour that follows the gain. A click moves the gain to the click's x across the window
// (and nudges a second parameter on the way), a key press asks the host for 40 x 30 more
// room, and a timer registered with the host's run loop logs its first firing. Set up by
// the environment when the view is made:
//   QM_TEST_EDITOR_SIZE    "WxH" the view reports (default 320x200), "fail": getSize fails
//   QM_TEST_EDITOR_FIXED   set: the view cannot resize
//   QM_TEST_EDITOR_NO_X11  set: the view supports no platform type
//   QM_TEST_EDITOR_NO_ATTACH  set: attaching fails
//   QM_TEST_EDITOR_REENTER set: onSize asks for another size at once (and logs the answer)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pluginterfaces/gui/iplugview.h"
#include "public.sdk/source/common/pluginview.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

// After the SDK's headers: Xlib's macros (None, Bool, Status) would rename their words.
#include <X11/Xlib.h>

namespace qm_test {

void log_line(const char* format, ...);  // test_plugins.cpp

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr ParamID kGain = 0;
constexpr ParamID kTone = 1;

bool flag(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

class TestEditorView : public CPluginView, public Linux::IEventHandler, public Linux::ITimerHandler {
 public:
  explicit TestEditorView(EditController* controller) : controller_(controller) {
    const char* size = std::getenv("QM_TEST_EDITOR_SIZE");
    int width = 320, height = 200;
    if (size && std::strcmp(size, "fail") == 0) size_fails_ = true;
    else if (size) std::sscanf(size, "%dx%d", &width, &height);
    rect = ViewRect(0, 0, width, height);
  }

  tresult PLUGIN_API isPlatformTypeSupported(FIDString type) SMTG_OVERRIDE {
    if (flag("QM_TEST_EDITOR_NO_X11")) return kResultFalse;
    return std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
  }
  tresult PLUGIN_API getSize(ViewRect* size) SMTG_OVERRIDE {
    if (size_fails_) return kResultFalse;
    return CPluginView::getSize(size);
  }
  tresult PLUGIN_API canResize() SMTG_OVERRIDE { return flag("QM_TEST_EDITOR_FIXED") ? kResultFalse : kResultTrue; }
  tresult PLUGIN_API checkSizeConstraint(ViewRect*) SMTG_OVERRIDE { return kResultTrue; }

  tresult PLUGIN_API attached(void* parent, FIDString type) SMTG_OVERRIDE {
    if (flag("QM_TEST_EDITOR_NO_ATTACH")) return kResultFalse;
    display_ = XOpenDisplay(nullptr);
    if (!display_) return kResultFalse;
    const auto parent_window = static_cast<Window>(reinterpret_cast<std::uintptr_t>(parent));
    window_ = XCreateSimpleWindow(display_, parent_window, 0, 0, static_cast<unsigned>(rect.getWidth()),
                                  static_cast<unsigned>(rect.getHeight()), 0, 0, gain_pixel());
    XSelectInput(display_, window_, ExposureMask | ButtonPressMask | KeyPressMask);
    XMapWindow(display_, window_);
    XFlush(display_);
    if (plugFrame) {
      Linux::IRunLoop* loop = nullptr;
      if (plugFrame->queryInterface(Linux::IRunLoop::iid, reinterpret_cast<void**>(&loop)) == kResultOk && loop) {
        run_loop_ = loop;
        run_loop_->registerEventHandler(this, ConnectionNumber(display_));
        run_loop_->registerTimer(this, 100);
      }
    }
    log_line("view attached %d %d", rect.getWidth(), rect.getHeight());
    return CPluginView::attached(parent, type);
  }

  tresult PLUGIN_API removed() SMTG_OVERRIDE {
    if (run_loop_) {
      run_loop_->unregisterEventHandler(this);
      run_loop_->unregisterTimer(this);
      run_loop_ = nullptr;
    }
    if (display_) {
      XDestroyWindow(display_, window_);
      XCloseDisplay(display_);
      display_ = nullptr;
    }
    log_line("view removed");
    return CPluginView::removed();
  }

  tresult PLUGIN_API onSize(ViewRect* size) SMTG_OVERRIDE {
    CPluginView::onSize(size);
    if (size) log_line("view size %d %d", size->getWidth(), size->getHeight());
    if (size && plugFrame && flag("QM_TEST_EDITOR_REENTER") && !reentered_) {
      reentered_ = true;
      ViewRect again(0, 0, size->getWidth() + 10, size->getHeight() + 10);
      log_line("view reentrant resize result %d", static_cast<int>(plugFrame->resizeView(this, &again)));
    }
    if (display_ && size) {
      XResizeWindow(display_, window_, static_cast<unsigned>(std::max(size->getWidth(), 1)),
                    static_cast<unsigned>(std::max(size->getHeight(), 1)));
      XFlush(display_);
    }
    return kResultTrue;
  }

  void PLUGIN_API onTimer() SMTG_OVERRIDE {
    if (timer_fired_++ == 0) log_line("view timer");
  }

  void PLUGIN_API onFDIsSet(Linux::FileDescriptor) SMTG_OVERRIDE {
    while (display_ && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ButtonPress) clicked(event.xbutton.x);
      else if (event.type == KeyPress) key_pressed();
      else if (event.type == Expose) paint();
    }
  }

  OBJ_METHODS(TestEditorView, CPluginView)
  DEFINE_INTERFACES
    DEF_INTERFACE(Linux::IEventHandler)
    DEF_INTERFACE(Linux::ITimerHandler)
  END_DEFINE_INTERFACES(CPluginView)
  REFCOUNT_METHODS(CPluginView)

 private:
  unsigned long gain_pixel() const {
    const double gain = controller_->getParamNormalized(kGain);
    const auto red = static_cast<unsigned long>(gain * 255.0);
    const auto blue = static_cast<unsigned long>((1.0 - gain) * 255.0);
    return (red << 16) | (0x40ul << 8) | blue;
  }

  void paint() {
    XSetWindowBackground(display_, window_, gain_pixel());
    XClearWindow(display_, window_);
    XFlush(display_);
  }

  // The gain passes a halfway value first, so an edit recorded twice shows.
  void clicked(int x) {
    const double value = std::clamp(static_cast<double>(x) / std::max(rect.getWidth(), 1), 0.0, 1.0);
    controller_->beginEdit(kGain);
    controller_->performEdit(kGain, value / 2);
    controller_->performEdit(kTone, 1.0 - value);
    controller_->performEdit(kGain, value);
    controller_->endEdit(kGain);
    controller_->setParamNormalized(kGain, value);
    log_line("view click %g", value);
    paint();
  }

  void key_pressed() {
    if (!plugFrame) return;
    ViewRect wanted(0, 0, rect.getWidth() + 40, rect.getHeight() + 30);
    const tresult result = plugFrame->resizeView(this, &wanted);
    log_line("view resize asked %d %d result %d", wanted.getWidth(), wanted.getHeight(), static_cast<int>(result));
  }

  EditController* controller_;
  Display* display_ = nullptr;
  Window window_ = 0;
  Linux::IRunLoop* run_loop_ = nullptr;
  bool size_fails_ = false;
  bool reentered_ = false;
  int timer_fired_ = 0;
};

}  // namespace

IPlugView* make_test_editor_view(EditController* controller) { return new TestEditorView(controller); }

}  // namespace qm_test
