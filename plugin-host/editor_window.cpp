/*
 * Runs the editor's top-level X11 window and paints its strip and bar through cairo. create builds
 * the window with its child area, show puts them on screen, and after that handle takes the X
 * events: exposures repaint, resizes from outside and the close button go out through callbacks,
 * and a click is a press remembered in pressed_ and settled on release. Geometry is not stored;
 * drawing, hit tests and layout each work it out again from content_, so that size has to be right
 * before they run. The bar lives only as long as controls_, which create fills and hide empties.
 */
#include "plugin-host/editor_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace quillmar::editor {

namespace {

// Noto's CJK face carries the Chinese and Japanese labels and the Latin ones alike.
constexpr const char* kFontFace = "Noto Sans CJK SC";

struct Grey {
  double v;
  operator Rgb() const { return {v, v, v}; }
};

constexpr Rgb kAreaColour{0.02, 0.02, 0.025};
constexpr Rgb kBoxColour{0.08, 0.08, 0.07};
constexpr Rgb kBoxBorder{0.05, 0.05, 0.04};
constexpr Rgb kProgressColour{0.28, 0.72, 0.86};
constexpr Rgb kMeterTextColour{0.68, 0.82, 0.18};

struct ButtonLook {
  Rgb border, background, tint;
};
constexpr ButtonLook kInactiveButton{{0.38, 0.38, 0.38}, {0.68, 0.68, 0.68}, {0.12, 0.12, 0.12}};
constexpr ButtonLook kActiveButton{{0.5, 0.62, 0.18}, {0.3, 0.4, 0.1}, {0.91, 0.97, 0.68}};

// Scales a 0 to 1 value to the bits of one colour mask. For mask 0xff00 the shift is 8 and max
// 255, so 0.5 rounds to 128 and gives 0x8000. A zero mask has to leave early, since the loop below
// would find no set bit to stop at.
unsigned long channel(unsigned long mask, double value) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  const unsigned long max = mask >> shift;
  return (static_cast<unsigned long>(std::lround(std::clamp(value, 0.0, 1.0) * static_cast<double>(max))) << shift) &
         mask;
}

unsigned long pixel_of(Visual* visual, Rgb colour) {
  return channel(visual->red_mask, colour.r) | channel(visual->green_mask, colour.g) |
         channel(visual->blue_mask, colour.b);
}

void fill(cairo_t* cr, const Rect& r, Rgb colour, double alpha = 1.0) {
  cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, alpha);
  cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_fill(cr);
}

// Whole code points off the end until the text fits, then an ellipsis.
std::string fitted(cairo_t* cr, std::string text, double width) {
  // Measures with the font face and size set on cr at the moment, so label has to choose both
  // before it calls this.
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  if (extents.x_advance <= width) return text;
  while (!text.empty()) {
    do text.pop_back();
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xc0) == 0x80);
    if (!text.empty()) text.pop_back();
    const std::string candidate = text + "…";
    cairo_text_extents(cr, candidate.c_str(), &extents);
    if (extents.x_advance <= width) return candidate;
  }
  return text;
}

enum class Align { Left, Centre, Right };

void label(cairo_t* cr, const std::string& text, const Rect& r, double size, bool bold, Rgb colour, Align align,
           double alpha = 1.0) {
  cairo_save(cr);
  cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_clip(cr);
  cairo_select_font_face(cr, kFontFace, CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  const std::string shown = fitted(cr, text, r.width);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, shown.c_str(), &extents);
  cairo_font_extents_t font;
  cairo_font_extents(cr, &font);
  double x = r.x;
  if (align == Align::Centre) x = r.x + (r.width - extents.x_advance) / 2;
  if (align == Align::Right) x = r.x + r.width - extents.x_advance;
  // Centres the font's full height, not the glyphs' own, so labels of one size share a baseline
  // whatever their letters. Height 20, ascent 10 and descent 3 put it 13.5 below the top, with 3.5
  // free above and below.
  const double baseline = r.y + (r.height + font.ascent - font.descent) / 2;
  cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, alpha);
  cairo_move_to(cr, x, baseline);
  cairo_show_text(cr, shown.c_str());
  cairo_restore(cr);
}

// Leaves the path on cr for the caller to fill or stroke. The arcs run clockwise from the top
// right corner, and cairo joins them with the straight sides.
void rounded(cairo_t* cr, const Rect& r, double radius) {
  const double right = r.x + r.width, bottom = r.y + r.height;
  cairo_new_sub_path(cr);
  cairo_arc(cr, right - radius, r.y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, right - radius, bottom - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, r.x + radius, bottom - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, r.x + radius, r.y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void button(cairo_t* cr, const Rect& r, const std::string& title, const ButtonLook& look, bool enabled) {
  // A line one wide is centred on its path, so the half-point inset lands it on whole pixels: with
  // x 10 and width 50 the path runs from 10.5 to 59.5, and the border covers 10 to 11 and 59 to
  // 60.
  rounded(cr, {r.x + 0.5, r.y + 0.5, r.width - 1, r.height - 1}, 4);
  cairo_set_source_rgb(cr, look.background.r, look.background.g, look.background.b);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgb(cr, look.border.r, look.border.g, look.border.b);
  cairo_stroke(cr);
  label(cr, title, r, 10, false, look.tint, Align::Centre, enabled ? 1.0 : 0.45);
}

// A box of the bar with its border; the inside starts one point in.
void box(cairo_t* cr, const Rect& r) {
  fill(cr, r, kBoxBorder);
  fill(cr, {r.x + 1, r.y + 1, r.width - 2, r.height - 2}, kBoxColour);
}

// Expects r already turned by top_down with the parent's height; adding the parent's corner then
// gives window coordinates.
Rect offset(const Rect& r, const Rect& parent) { return {r.x + parent.x, r.y + parent.y, r.width, r.height}; }

void draw_title_strip(cairo_t* cr, const Layout& l, double height, const Controls& c, const BarTexts& texts) {
  const Rect strip = top_down(l.title_strip, height);
  fill(cr, strip, Grey{0.24});
  fill(cr, offset(top_down(l.title_separator, strip.height), strip), Grey{0.1});
  label(cr, c.title, offset(top_down(l.title_label, strip.height), strip), 10, true, Grey{0.88}, Align::Left);
  label(cr, texts.target_prefix + c.target, offset(top_down(l.target_label, strip.height), strip), 10, false,
        Grey{0.78}, Align::Right);
}

void draw_meter(cairo_t* cr, const Rect& meter, const MeterLook& look) {
  box(cr, meter);
  // The fill sits one point in from the box's left and bottom edges, 9 high; a full one
  // stops at the border.
  fill(cr, {meter.x + 1, meter.y + meter.height - 1 - 9, std::min(look.fill_width, meter.width - 2), 9}, look.fill);
  // The ticks come after the fill and are partly transparent, so the level stays visible beneath
  // them.
  for (int i = 1; i <= 7; ++i) {
    fill(cr, {meter.x + tick_x(i, meter.width), meter.y + meter.height - 1 - 9, 1, 9}, Grey{0.03}, 0.58);
  }
}

void draw_control_bar(cairo_t* cr, const Layout& l, double height, const Controls& c, const BarTexts& texts) {
  const Rect bar = top_down(l.control_bar, height);
  const auto in_bar = [&](const Rect& r) { return offset(top_down(r, bar.height), bar); };
  fill(cr, bar, Grey{0.22});
  fill(cr, in_bar(l.bar_separator), Grey{0.1});
  button(cr, in_bar(l.preview_button), texts.preview, c.preview_active ? kActiveButton : kInactiveButton, true);
  label(cr, c.meter.text, in_bar(l.meter_value_label), 9, true, kMeterTextColour, Align::Centre);
  draw_meter(cr, in_bar(l.meter_box), c.meter);
  const Rect progress = in_bar(l.progress_box);
  box(cr, progress);
  if (!c.progress.fill_hidden) {
    // A full bar stops at the box's border.
    fill(cr, {progress.x + 1, progress.y + progress.height - 1 - 9, std::min(c.progress.fill_width, progress.width - 2), 9},
         kProgressColour);
  }
  button(cr, in_bar(l.render_button), c.progress.rendering ? texts.rendering : texts.render, kInactiveButton,
         c.progress.render_enabled);
}

// Right and bottom edges are outside: x 10 with width 5 takes 10 to 14, so two touching rectangles
// cannot both claim a click.
bool inside(const Rect& r, int x, int y) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; }

}  // namespace

std::unique_ptr<EditorWindow> EditorWindow::create(Display* display, const WindowSetup& setup, BarTexts texts,
                                                   Callbacks callbacks, std::string& error) {
  std::unique_ptr<EditorWindow> w(new EditorWindow(display, std::move(texts), std::move(callbacks)));
  // Has to come before the next line, since bar() reads it: a standalone window adds no height to
  // the plug-in area.
  w->standalone_ = setup.standalone;
  w->content_ = {setup.area.width, setup.area.height + static_cast<int>(w->bar())};
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const int x = std::max(0, (DisplayWidth(display, screen) - w->content_.width) / 2);
  const int y = std::max(0, (DisplayHeight(display, screen) - w->content_.height) / 2);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = pixel_of(visual, Grey{0.08});
  attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask;
  w->window_ = XCreateWindow(display, RootWindow(display, screen), x, y, static_cast<unsigned>(w->content_.width),
                             static_cast<unsigned>(w->content_.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixel | CWEventMask, &attributes);
  if (!w->window_) {
    error = "failed to create the editor window";
    return nullptr;
  }
  const Layout l = layout_for(w->content_.width, w->content_.height, setup.standalone);
  const Rect area = top_down(l.plugin_area, w->content_.height);
  attributes.background_pixel = pixel_of(visual, kAreaColour);
  w->area_ = XCreateWindow(display, w->window_, static_cast<int>(area.x), static_cast<int>(area.y),
                           static_cast<unsigned>(area.width), static_cast<unsigned>(area.height), 0, CopyFromParent,
                           InputOutput, CopyFromParent, CWBackPixel, &attributes);
  // Mapped ahead of its parent, the area stays unseen until show maps the top-level window, and
  // then appears with it.
  XMapWindow(display, w->area_);
  w->set_hints(setup);
  if (!setup.standalone) {
    w->surface_ = cairo_xlib_surface_create(display, w->window_, visual, w->content_.width, w->content_.height);
    w->controls_.emplace();
    w->controls_->title = setup.title_label;
    w->controls_->target = setup.target_name;
  }
  return w;
}

void EditorWindow::set_hints(const WindowSetup& setup) {
  XSizeHints* hints = XAllocSizeHints();
  hints->flags = PMinSize | PPosition;
  hints->min_width = content_.width;
  hints->min_height = content_.height;
  // A view that cannot resize: equal minimum and maximum, so no window manager offers it.
  if (!setup.resizable) {
    hints->flags |= PMaxSize;
    hints->max_width = content_.width;
    hints->max_height = content_.height;
  }
  XSetWMNormalHints(display_, window_, hints);
  XFree(hints);
  XClassHint* class_hint = XAllocClassHint();
  class_hint->res_name = const_cast<char*>("quillmar-plugin-host");
  class_hint->res_class = const_cast<char*>("Quillmar");
  XSetClassHint(display_, window_, class_hint);
  XFree(class_hint);
  XStoreName(display_, window_, setup.title.c_str());
  const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(setup.title.data()), static_cast<int>(setup.title.size()));
  // Xlib reads format 32 data as an array of long, even where long has 64 bits, so a pid_t passed
  // here would be read past its end.
  const long pid = ::getpid();
  XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  // With this protocol set, the close button sends a message that handle compares with
  // delete_atom_, rather than the window manager cutting the client off.
  delete_atom_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display_, window_, &delete_atom_, 1);
}

EditorWindow::~EditorWindow() {
  // The surface draws into the window and so goes first; destroying the window takes area_ with
  // it. The display stays open, as this class did not open it.
  if (surface_) cairo_surface_destroy(surface_);
  if (window_) XDestroyWindow(display_, window_);
  XFlush(display_);
}

void EditorWindow::show() {
  XMapRaised(display_, window_);
  visible_ = true;
  // A window manager may map the window later than this, and what is drawn before that is lost;
  // the Expose that follows paints it again.
  draw();
  XFlush(display_);
}

void EditorWindow::raise() {
  if (!visible_) return;
  XMapRaised(display_, window_);
  // Window managers honour the EWMH activation request (source 2: a pager, so no
  // focus-stealing rule holds it back); without one the raise above stands alone.
  XEvent activate{};
  activate.xclient.type = ClientMessage;
  activate.xclient.window = window_;
  activate.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  activate.xclient.format = 32;
  activate.xclient.data.l[0] = 2;
  activate.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &activate);
  XFlush(display_);
}

void EditorWindow::hide() {
  // Without controls_ neither draw nor a click does anything, and only create fills them, so a
  // later show brings back no bar. Pointers taken from controls() end here too.
  controls_.reset();
  XUnmapWindow(display_, window_);
  visible_ = false;
  XFlush(display_);
}

void EditorWindow::resize_content(Size content) {
  // Nothing is sent or noted for an unchanged size: the server may not answer, and the leftover
  // entry in requested_ would later swallow a resize by the user. A resize reported by handle has
  // already set content_, so passing it back here just lays it out.
  if (content == content_) return layout();
  XResizeWindow(display_, window_, static_cast<unsigned>(content.width), static_cast<unsigned>(content.height));
  requested_.push_back(content);
  content_ = content;
  layout();
}

void EditorWindow::layout() {
  const Layout l = layout_for(content_.width, content_.height, standalone_);
  const Rect area = top_down(l.plugin_area, content_.height);
  // X refuses a window of zero width or height, hence the floor of 1 however small the content
  // gets.
  XMoveResizeWindow(display_, area_, static_cast<int>(area.x), static_cast<int>(area.y),
                    static_cast<unsigned>(std::max(area.width, 1.0)), static_cast<unsigned>(std::max(area.height, 1.0)));
  // Cairo does not follow the window's size by itself and would go on clipping to the old one.
  if (surface_) cairo_xlib_surface_set_size(surface_, content_.width, content_.height);
  redraw();
}

void EditorWindow::redraw() {
  if (visible_) draw();
  XFlush(display_);
}

void EditorWindow::draw() {
  if (!surface_ || !controls_) return;
  const Layout l = layout_for(content_.width, content_.height, standalone_);
  cairo_t* cr = cairo_create(surface_);
  // Everything is painted into an off-screen group first and copied over in one fill, so
  // half-drawn controls do not flicker on screen.
  cairo_push_group(cr);
  fill(cr, l.root, Grey{0.08});
  draw_title_strip(cr, l, content_.height, *controls_, texts_);
  draw_control_bar(cr, l, content_.height, *controls_, texts_);
  cairo_pop_group_to_source(cr);
  // Only the strip and the bar: the plug-in area is a window of its own.
  const Rect strip = top_down(l.title_strip, content_.height);
  const Rect bar = top_down(l.control_bar, content_.height);
  cairo_rectangle(cr, strip.x, strip.y, strip.width, strip.height);
  cairo_rectangle(cr, bar.x, bar.y, bar.width, bar.height);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface_);
}

void EditorWindow::button_released(int x, int y) {
  // Cleared before any test, so a release ends the press whatever it lands on: a press on Render
  // let go elsewhere does nothing.
  const int pressed = std::exchange(pressed_, 0);
  if (!controls_ || pressed == 0) return;
  const Layout l = layout_for(content_.width, content_.height, standalone_);
  const Rect bar = top_down(l.control_bar, content_.height);
  const Rect preview = offset(top_down(l.preview_button, bar.height), bar);
  const Rect render = offset(top_down(l.render_button, bar.height), bar);
  if (pressed == 1 && inside(preview, x, y) && callbacks_.preview) callbacks_.preview();
  // Enabled is tested at release, so a render button turned off while held down does not fire.
  if (pressed == 2 && inside(render, x, y) && controls_ && controls_->progress.render_enabled && callbacks_.render) {
    callbacks_.render();
  }
}

void EditorWindow::handle(const XEvent& event) {
  if (event.xany.window != window_) return;
  switch (event.type) {
    case Expose:
      if (event.xexpose.count == 0) draw();
      break;
    case ConfigureNotify: {
      // The answers to our own resizes come later: one of them is no one else's resize.
      const Size size{event.xconfigure.width, event.xconfigure.height};
      // Answers come in the order of the requests, and one may stand for several. With 800x600 and
      // 900x700 waiting, a 900x700 drops both, since the older one has been overtaken; left in
      // place it would hide a real resize to 800x600.
      if (const auto ours = std::find(requested_.begin(), requested_.end(), size); ours != requested_.end()) {
        requested_.erase(requested_.begin(), ours + 1);
        break;
      }
      if (size == content_) break;
      content_ = size;  // the server's size now, whatever the session makes of it
      // The area and the surface still have the old size here; they follow when layout or
      // resize_content is called.
      if (callbacks_.resized) callbacks_.resized(size);
      break;
    }
    case ClientMessage:
      if (static_cast<Atom>(event.xclient.data.l[0]) == delete_atom_ && callbacks_.close) callbacks_.close();
      break;
    case ButtonPress: {
      if (event.xbutton.button != Button1 || !controls_) break;
      const Layout l = layout_for(content_.width, content_.height, standalone_);
      const Rect bar = top_down(l.control_bar, content_.height);
      // A press is noted even on a disabled Render, as the release decides. A press beside both
      // buttons leaves pressed_ as it was.
      if (inside(offset(top_down(l.preview_button, bar.height), bar), event.xbutton.x, event.xbutton.y)) pressed_ = 1;
      if (inside(offset(top_down(l.render_button, bar.height), bar), event.xbutton.x, event.xbutton.y)) pressed_ = 2;
      break;
    }
    case ButtonRelease:
      if (event.xbutton.button == Button1) button_released(event.xbutton.x, event.xbutton.y);
      break;
    default:
      break;
  }
}

}  // namespace quillmar::editor
