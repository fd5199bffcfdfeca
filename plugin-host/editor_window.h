#pragma once
// The editor's X11 window: a top-level window whose child is the plug-in area (the parent
// of the plug-in's own view), with the title strip above it and the control bar below it
// drawn with cairo, unless the window serves a rack slot (the area alone).
#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin-host/editor_protocol.h"

typedef struct _cairo_surface cairo_surface_t;

namespace quillmar::editor {

// The texts of the bar, in the interface language.
struct BarTexts {
  std::string preview = "预览";
  std::string render = "渲染";
  std::string rendering = "渲染中…";
  std::string target_prefix = "目标音频：";
  std::string no_target = "未选择音频";
};

// What the title strip and the control bar show; exists only in the layout with the bar.
struct Controls {
  std::string title;
  std::string target;
  bool preview_active = false;
  MeterLook meter;
  ProgressLook progress;
};

struct WindowSetup {
  Size area;  // the plug-in area at start
  bool standalone = false;
  bool resizable = false;
  std::string title;        // the window's title
  std::string title_label;  // name · vendor
  std::string target_name;  // shown after the prefix
};

class EditorWindow {
 public:
  struct Callbacks {
    std::function<void()> preview;
    std::function<void()> render;
    std::function<void()> close;                 // the close button (WM_DELETE_WINDOW)
    std::function<void(Size proposed)> resized;  // the content got a new size
  };

  // None, with the reason, when the window cannot be made.
  static std::unique_ptr<EditorWindow> create(Display* display, const WindowSetup& setup, BarTexts texts,
                                              Callbacks callbacks, std::string& error);
  ~EditorWindow();
  EditorWindow(const EditorWindow&) = delete;
  EditorWindow& operator=(const EditorWindow&) = delete;

  Window plugin_area() const { return area_; }
  double bar() const { return standalone_ ? 0 : kBarHeight; }
  Size content() const { return content_; }
  // Null in the rack slot's layout and once the window closed.
  Controls* controls() { return controls_ ? &*controls_ : nullptr; }
  bool visible() const { return visible_; }

  void show();
  void hide();
  // A shown window comes to the front and asks the window manager for the focus.
  void raise();
  // New content size; the top-left corner (so the top edge) stays where it is.
  void resize_content(Size content);
  // Lays the area out for the current size and redraws the strip and the bar.
  void layout();
  void redraw();
  void handle(const XEvent& event);

 private:
  EditorWindow(Display* display, BarTexts texts, Callbacks callbacks)
      : display_(display), texts_(std::move(texts)), callbacks_(std::move(callbacks)) {}
  void set_hints(const WindowSetup& setup);
  void draw();
  void button_released(int x, int y);

  Display* display_;
  BarTexts texts_;
  Callbacks callbacks_;
  Window window_ = 0;
  Window area_ = 0;
  cairo_surface_t* surface_ = nullptr;
  Atom delete_atom_ = 0;
  bool standalone_ = false;
  bool visible_ = false;
  Size content_;
  std::optional<Controls> controls_;
  std::vector<Size> requested_;  // our resizes whose ConfigureNotify has not come yet
  int pressed_ = 0;  // 1 Preview, 2 Render, while the pointer button is down on it
};

}  // namespace quillmar::editor
