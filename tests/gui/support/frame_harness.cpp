#include "tests/gui/support/frame_harness.h"

#include <SDL_scancode.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>

namespace quillmar::testing {
namespace {

// ImGui learns of every interactive item through one call, ImGui::ItemAdd, and keeps none of
// them past the frame. The test program is linked with that call wrapped (CMakeLists.txt
// beside this file), so while a harness frame runs, each item that is added lands here.
struct ItemLog {
  ImGuiContext* context = nullptr;
  std::vector<DrawnItem> items;
};
ItemLog* g_item_log = nullptr;

}  // namespace
}  // namespace quillmar::testing

// The linker's --wrap works on symbol names: the wrapper and the real call are named after
// the mangled name of bool ImGui::ItemAdd(const ImRect&, ImGuiID, const ImRect*, ImGuiItemFlags),
// its signature in ImGui 1.86.
static_assert(IMGUI_VERSION_NUM >= 18600 && IMGUI_VERSION_NUM < 18700, "ItemAdd's signature is that of ImGui 1.86");
extern "C" bool __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* nav_bb,
                                                         ImGuiItemFlags extra_flags);
extern "C" bool __wrap__ZN5ImGui7ItemAddERK6ImRectjPS1_i(const ImRect& bb, ImGuiID id, const ImRect* nav_bb,
                                                         ImGuiItemFlags extra_flags) {
  const bool visible = __real__ZN5ImGui7ItemAddERK6ImRectjPS1_i(bb, id, nav_bb, extra_flags);
  using quillmar::testing::g_item_log;
  if (visible && id != 0 && g_item_log != nullptr && GImGui == g_item_log->context) {
    g_item_log->items.push_back({id, {bb.Min, bb.Max}, {}});
  }
  return visible;
}

namespace quillmar::testing {
namespace {

constexpr const char* kHostWindow = "##frame_harness";
constexpr float kTolerance = 0.01f;

// The keyboard map of ImGui's SDL back end: a view that reads keys through the map sees the
// same key indices as in the program.
constexpr int kKeyMap[ImGuiKey_COUNT] = {
    SDL_SCANCODE_TAB,    SDL_SCANCODE_LEFT,     SDL_SCANCODE_RIGHT,  SDL_SCANCODE_UP,     SDL_SCANCODE_DOWN,
    SDL_SCANCODE_PAGEUP, SDL_SCANCODE_PAGEDOWN, SDL_SCANCODE_HOME,   SDL_SCANCODE_END,    SDL_SCANCODE_INSERT,
    SDL_SCANCODE_DELETE, SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_SPACE, SDL_SCANCODE_RETURN, SDL_SCANCODE_ESCAPE,
    SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_A,      SDL_SCANCODE_C,      SDL_SCANCODE_V,      SDL_SCANCODE_X,
    SDL_SCANCODE_Y,      SDL_SCANCODE_Z,
};

bool near(float a, float b) { return std::fabs(a - b) < kTolerance; }
bool near(ImVec2 a, ImVec2 b) { return near(a.x, b.x) && near(a.y, b.y); }

Rect intersection(const Rect& a, const ImVec4& clip) {
  return {{std::max(a.min.x, clip.x), std::max(a.min.y, clip.y)},
          {std::min(a.max.x, clip.z), std::min(a.max.y, clip.w)}};
}
bool empty(const Rect& r) { return r.max.x <= r.min.x || r.max.y <= r.min.y; }

struct GlyphRef {
  const ImFont* font = nullptr;
  const ImFontGlyph* glyph = nullptr;
};

// Glyph quads back to characters: each glyph has its own rectangle in the atlas, so the
// texture coordinates of a quad name its glyph. A glyph cut at a clip edge has its
// coordinates cut too; the middle of what is left still lies in the glyph's rectangle.
class GlyphTable {
 public:
  explicit GlyphTable(const ImFontAtlas& atlas) {
    for (const ImFont* font : atlas.Fonts) {
      for (const ImFontGlyph& glyph : font->Glyphs) {
        if (!glyph.Visible) continue;
        by_corner_.emplace(std::pair{glyph.U0, glyph.V0}, GlyphRef{font, &glyph});
        all_.push_back({font, &glyph});
      }
    }
  }
  std::optional<GlyphRef> find(ImVec2 uv_min, ImVec2 uv_max) const {
    if (const auto it = by_corner_.find({uv_min.x, uv_min.y}); it != by_corner_.end()) return it->second;
    const ImVec2 mid{(uv_min.x + uv_max.x) * 0.5f, (uv_min.y + uv_max.y) * 0.5f};
    for (const GlyphRef& ref : all_) {
      const ImFontGlyph& g = *ref.glyph;
      if (mid.x > g.U0 && mid.x < g.U1 && mid.y > g.V0 && mid.y < g.V1) return ref;
    }
    return std::nullopt;
  }

 private:
  std::map<std::pair<float, float>, GlyphRef> by_corner_;
  std::vector<GlyphRef> all_;
};

// Glyphs in drawing order into lines of text. ImGui draws a text glyph by glyph from a pen
// that moves by each glyph's advance and leaves no quad for a space; a glyph whose pen is a
// whole number of space advances further on the same line continues the text.
class TextReader {
 public:
  explicit TextReader(std::vector<DrawnText>& out) : out_(out) {}

  // `quad` is where the glyph was drawn and `uv` the part of the glyph it shows: all of it,
  // or less when the glyph was cut at a clip edge.
  void glyph(const GlyphRef& ref, const Rect& quad, const Rect& uv, ImU32 colour) {
    const ImFontGlyph& g = *ref.glyph;
    const Rect whole = uncut(g, quad, uv);
    const float glyph_height = g.Y1 - g.Y0;
    const float scale = glyph_height > 0 ? whole.height() / glyph_height : 1.0f;
    const ImVec2 pen{whole.min.x - g.X0 * scale, whole.min.y - g.Y0 * scale};
    if (!continues(ref.font, pen, colour, scale)) {
      out_.push_back({std::string(), pen, quad, colour, ref.font});
      open_ = true;
    }
    DrawnText& text = out_.back();
    char utf8[5];
    text.text += ImTextCharToUtf8(utf8, g.Codepoint);
    text.bounds.min = ImMin(text.bounds.min, quad.min);
    text.bounds.max = ImMax(text.bounds.max, quad.max);
    next_pen_ = pen.x + g.AdvanceX * scale;
    line_top_ = pen.y;
    scale_ = scale;
  }
  // Anything drawn between two glyphs ends the text.
  void other() { open_ = false; }

 private:
  // The glyph's whole box: a cut glyph's texture coordinates are cut in proportion.
  static Rect uncut(const ImFontGlyph& g, const Rect& quad, const Rect& uv) {
    if (uv.width() <= 0 || uv.height() <= 0) return quad;
    const float w = quad.width() * (g.U1 - g.U0) / uv.width();
    const float h = quad.height() * (g.V1 - g.V0) / uv.height();
    const ImVec2 min{quad.min.x - (uv.min.x - g.U0) / (g.U1 - g.U0) * w,
                     quad.min.y - (uv.min.y - g.V0) / (g.V1 - g.V0) * h};
    return {min, {min.x + w, min.y + h}};
  }

  bool continues(const ImFont* font, ImVec2 pen, ImU32 colour, float scale) {
    if (!open_) return false;
    DrawnText& text = out_.back();
    if (text.font != font || text.colour != colour || !near(scale, scale_) || !near(pen.y, line_top_)) return false;
    const float gap = pen.x - next_pen_;
    if (gap < -kTolerance) return false;
    const ImFontGlyph* space = font->FindGlyphNoFallback(' ');
    if (space == nullptr || space->AdvanceX <= 0) return near(gap, 0);
    const float spaces = gap / (space->AdvanceX * scale);
    const float whole = std::round(spaces);
    if (std::fabs(spaces - whole) > kTolerance) return false;
    text.text.append(static_cast<std::size_t>(whole), ' ');
    return true;
  }

  std::vector<DrawnText>& out_;
  bool open_ = false;
  float next_pen_ = 0;
  float line_top_ = 0;
  float scale_ = 1;
};

struct DrawListReader {
  const GlyphTable& glyphs;
  ImTextureID atlas;
  ImVec2 white_uv;
  Drawing& out;
  TextReader texts{out.texts};

  void read(const ImDrawList& list) {
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback != nullptr) continue;
      read_command(list, cmd);
    }
    texts.other();
  }

  // A primitive (a rectangle, a glyph, a filled polygon) owns the vertices it adds, so the
  // triangles of one primitive share vertices and those of the next do not.
  void read_command(const ImDrawList& list, const ImDrawCmd& cmd) {
    const bool from_atlas = cmd.TextureId == atlas;
    unsigned low = 0;
    unsigned high = 0;
    unsigned triangles = 0;
    auto flush = [&] {
      if (triangles > 0) primitive(list, cmd, from_atlas, low, high, triangles);
      triangles = 0;
    };
    for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
      unsigned v[3];
      for (unsigned k = 0; k < 3; ++k) v[k] = cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i + k)];
      const unsigned lo = std::min({v[0], v[1], v[2]});
      const unsigned hi = std::max({v[0], v[1], v[2]});
      if (triangles > 0 && (lo > high || hi < low)) flush();
      if (triangles == 0) {
        low = lo;
        high = hi;
      } else {
        low = std::min(low, lo);
        high = std::max(high, hi);
      }
      ++triangles;
    }
    flush();
  }

  void primitive(const ImDrawList& list, const ImDrawCmd& cmd, bool from_atlas, unsigned low, unsigned high,
                 unsigned triangles) {
    const ImDrawVert* first = &list.VtxBuffer[static_cast<int>(low)];
    const unsigned count = high - low + 1;
    if (from_atlas && solid(first, count)) {
      Rect box{first[0].pos, first[0].pos};
      for (unsigned i = 1; i < count; ++i) {
        box.min = ImMin(box.min, first[i].pos);
        box.max = ImMax(box.max, first[i].pos);
      }
      texts.other();
      const Rect visible = intersection(box, cmd.ClipRect);
      if (!empty(visible)) out.rects.push_back({visible, first[0].col});
      return;
    }
    if (from_atlas && count == 4 && triangles == 2 && quad(first)) {
      const Rect box{first[0].pos, first[2].pos};
      if (const auto ref = glyphs.find(first[0].uv, first[2].uv)) {
        if (!empty(intersection(box, cmd.ClipRect))) {
          texts.glyph(*ref, box, Rect{first[0].uv, first[2].uv}, first[0].col);
        }
        return;
      }
    }
    texts.other();
  }

  // One colour, not transparent, and the atlas's white pixel throughout: a flat shape.
  bool solid(const ImDrawVert* v, unsigned count) const {
    if ((v[0].col & IM_COL32_A_MASK) == 0) return false;
    for (unsigned i = 0; i < count; ++i) {
      if (v[i].col != v[0].col || !near(v[i].uv, white_uv)) return false;
    }
    return true;
  }
  // An upright textured quad of one colour in ImGui's glyph vertex order.
  static bool quad(const ImDrawVert* v) {
    return near(v[0].pos.y, v[1].pos.y) && near(v[1].pos.x, v[2].pos.x) && near(v[2].pos.y, v[3].pos.y) &&
           near(v[3].pos.x, v[0].pos.x) && v[2].pos.x > v[0].pos.x && v[2].pos.y > v[0].pos.y &&
           v[1].col == v[0].col && v[2].col == v[0].col && v[3].col == v[0].col;
  }
};

std::string label_in(const Rect& rect, const std::vector<DrawnText>& texts) {
  std::string label;
  for (const DrawnText& text : texts) {
    if (!rect.contains(text.bounds)) continue;
    if (!label.empty()) label += ' ';
    label += text.text;
  }
  return label;
}

std::optional<DrawnItem> find_item(const std::vector<DrawnItem>& items, ImGuiID id) {
  if (id == 0) return std::nullopt;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->id == id) return *it;
  }
  return std::nullopt;
}

void collect_complaint(void* user_data, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  static_cast<std::vector<std::string>*>(user_data)->emplace_back(line);
}

}  // namespace

struct FrameHarness::Impl {
  HarnessOptions options;
  ImGuiContext* context = nullptr;
  ImFontAtlas atlas;
  std::optional<GlyphTable> glyphs;
  // Where the last frame left the mouse and which buttons it left down.
  ImVec2 mouse{-FLT_MAX, -FLT_MAX};
  std::array<bool, ImGuiMouseButton_COUNT> buttons{};

  // Makes the harness's context current for as long as it lives.
  struct Current {
    explicit Current(ImGuiContext* context) : previous(ImGui::GetCurrentContext()) {
      ImGui::SetCurrentContext(context);
    }
    ~Current() { ImGui::SetCurrentContext(previous); }
    ImGuiContext* previous;
  };

  // One frame: the input, the view in the harness's window, the draw data. Returns what the
  // view left open.
  std::vector<std::string> frame(const Script::FrameInput& input, ImVec2 at, const std::function<void()>& body,
                                 ItemLog* log) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = options.display_size;
    io.DeltaTime = options.frame_seconds;
    io.MousePos = at;
    for (std::size_t b = 0; b < buttons.size(); ++b) {
      if (input.buttons[b]) buttons[b] = *input.buttons[b];
      io.MouseDown[b] = buttons[b];
    }
    std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
    if (input.key >= 0 && input.key < ImGuiKey_COUNT) io.KeysDown[io.KeyMap[input.key]] = true;
    io.KeyCtrl = (input.modifiers & ImGuiKeyModFlags_Ctrl) != 0;
    io.KeyShift = (input.modifiers & ImGuiKeyModFlags_Shift) != 0;
    io.KeyAlt = (input.modifiers & ImGuiKeyModFlags_Alt) != 0;
    io.KeySuper = (input.modifiers & ImGuiKeyModFlags_Super) != 0;
    io.MouseWheel = input.wheel;
    io.MouseWheelH = input.wheel_h;
    if (!input.typed.empty()) io.AddInputCharactersUTF8(input.typed.c_str());
    ImGui::GetStyle().AntiAliasedFill = false;

    ImGui::NewFrame();
    g_item_log = log;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(options.display_size);
    ImGui::Begin(kHostWindow, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus);
    try {
      body();
    } catch (...) {
      close_frame();
      throw;
    }
    return close_frame();
  }

  // Ends what the view left open along with the harness's window, then the frame; returns
  // what had to be mended beyond the harness's own window.
  std::vector<std::string> close_frame() {
    std::vector<std::string> complaints;
    ImGuiContext& g = *context;
    const bool host_open =
        std::any_of(g.CurrentWindowStack.begin(), g.CurrentWindowStack.end(),
                    [](const ImGuiWindowStackData& d) { return d.Window->Name == std::string_view(kHostWindow); });
    if (!host_open) complaints.emplace_back("it ended a window it did not begin");
    if (g.CurrentWindow != nullptr && std::string_view(g.CurrentWindow->Name) == kHostWindow) {
      ImGui::ErrorCheckEndWindowRecover(collect_complaint, &complaints);
      ImGui::End();
    } else {
      ImGui::ErrorCheckEndFrameRecover(collect_complaint, &complaints);
      const std::string own = std::string("Recovered from missing End() for '") + kHostWindow + "'";
      std::erase(complaints, own);
    }
    g_item_log = nullptr;
    ImGui::Render();
    return complaints;
  }

  Drawing read_draw_data() const {
    Drawing out;
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr) return out;
    DrawListReader reader{*glyphs, atlas.TexID, atlas.TexUvWhitePixel, out};
    for (int i = 0; i < data->CmdListsCount; ++i) reader.read(*data->CmdLists[i]);
    return out;
  }
};

FrameHarness::FrameHarness(HarnessOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.add_fonts) impl_->options.add_fonts(impl_->atlas);
  if (impl_->atlas.Fonts.empty()) impl_->atlas.AddFontDefault();
  impl_->atlas.Build();
  impl_->glyphs.emplace(impl_->atlas);
  ImGuiContext* previous = ImGui::GetCurrentContext();
  impl_->context = ImGui::CreateContext(&impl_->atlas);
  ImGui::SetCurrentContext(previous);
  Impl::Current current(impl_->context);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = impl_->options.display_size;
  io.DeltaTime = impl_->options.frame_seconds;
  for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = kKeyMap[k];
}

FrameHarness::~FrameHarness() {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::DestroyContext(impl_->context);
  if (previous != impl_->context) ImGui::SetCurrentContext(previous);
}

ImGuiContext* FrameHarness::context() const { return impl_->context; }

ImGuiStyle& FrameHarness::style() { return impl_->context->Style; }

ImGuiIO& FrameHarness::io() { return impl_->context->IO; }

Drawing FrameHarness::run(const Script& script, const std::function<void(bool scripted)>& body) {
  Impl& h = *impl_;
  Impl::Current current(h.context);
  ImGuiContext& g = *h.context;

  std::vector<Script::FrameInput> frames = script.frames();
  if (frames.empty()) frames.emplace_back();
  // Where the mouse is on each frame: where a step put it, else where it was.
  std::vector<ImVec2> mouse;
  for (const Script::FrameInput& f : frames) mouse.push_back(f.mouse.value_or(mouse.empty() ? h.mouse : mouse.back()));

  std::vector<std::string> complaints = h.frame(Script::FrameInput{}, mouse.front(), [&] { body(false); }, nullptr);

  ItemLog log{h.context, {}};
  Hits hits;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    log.items.clear();
    const ImGuiID active_before = g.ActiveId;
    const auto buttons_before = h.buttons;
    for (std::string& complaint : h.frame(frames[i], mouse[i], [&] { body(true); }, &log)) {
      if (std::find(complaints.begin(), complaints.end(), complaint) == complaints.end()) {
        complaints.push_back(std::move(complaint));
      }
    }
    h.mouse = mouse[i];
    hits.hovered = find_item(log.items, g.HoveredId);
    bool released = false;
    for (std::size_t b = 0; b < buttons_before.size(); ++b) released |= buttons_before[b] && !h.buttons[b];
    if (released && active_before != 0 && g.ActiveId != active_before && g.HoveredId == active_before) {
      if (auto clicked = find_item(log.items, active_before)) hits.clicked = std::move(clicked);
    }
  }
  hits.active = find_item(log.items, g.ActiveId);
  if (!complaints.empty()) {
    std::string all;
    for (const std::string& complaint : complaints) all += "\n  " + complaint;
    ADD_FAILURE() << "the view left ImGui unbalanced:" << all;
  }

  Drawing out = h.read_draw_data();
  out.items = std::move(log.items);
  for (DrawnItem& item : out.items) item.label = label_in(item.rect, out.texts);
  for (std::optional<DrawnItem>* hit : {&hits.hovered, &hits.active, &hits.clicked}) {
    if (*hit) (*hit)->label = label_in((*hit)->rect, out.texts);
  }
  out.hits = std::move(hits);
  return out;
}

// --- what was drawn ---

const DrawnText* Drawing::text(std::string_view exact) const {
  for (const DrawnText& t : texts) {
    if (t.text == exact) return &t;
  }
  return nullptr;
}

std::string Drawing::all_text() const {
  std::string all;
  for (const DrawnText& t : texts) {
    if (!all.empty()) all += '\n';
    all += t.text;
  }
  return all;
}

const DrawnItem* Drawing::item(std::string_view label) const {
  for (const DrawnItem& i : items) {
    if (i.label == label) return &i;
  }
  return nullptr;
}

std::optional<ImU32> Drawing::fill_at(ImVec2 point) const {
  for (auto it = rects.rbegin(); it != rects.rend(); ++it) {
    if (it->rect.contains(point)) return it->colour;
  }
  return std::nullopt;
}

// --- the script ---

Script::FrameInput& Script::next_frame() { return frames_.emplace_back(); }

Script& Script::move_to(ImVec2 at) {
  next_frame().mouse = at;
  return *this;
}

Script& Script::press(ImVec2 at, ImGuiMouseButton button, ImGuiKeyModFlags modifiers) {
  FrameInput& f = next_frame();
  f.mouse = at;
  f.buttons.at(static_cast<std::size_t>(button)) = true;
  f.modifiers = modifiers;
  return *this;
}

Script& Script::release(ImVec2 at, ImGuiMouseButton button, ImGuiKeyModFlags modifiers) {
  FrameInput& f = next_frame();
  f.mouse = at;
  f.buttons.at(static_cast<std::size_t>(button)) = false;
  f.modifiers = modifiers;
  return *this;
}

Script& Script::click(ImVec2 at, ImGuiMouseButton button, ImGuiKeyModFlags modifiers) {
  return press(at, button, modifiers).release(at, button, modifiers);
}

Script& Script::double_click(ImVec2 at, ImGuiMouseButton button, ImGuiKeyModFlags modifiers) {
  return click(at, button, modifiers).click(at, button, modifiers);
}

Script& Script::key(ImGuiKey key, ImGuiKeyModFlags modifiers) {
  FrameInput& down = next_frame();
  down.key = key;
  down.modifiers = modifiers;
  next_frame();
  return *this;
}

Script& Script::type(std::string_view utf8) {
  next_frame().typed = std::string(utf8);
  return *this;
}

Script& Script::wheel(float vertical, float horizontal) {
  FrameInput& f = next_frame();
  f.wheel = vertical;
  f.wheel_h = horizontal;
  return *this;
}

}  // namespace quillmar::testing
