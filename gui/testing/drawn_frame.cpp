#include "gui/testing/drawn_frame.h"

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>

namespace quillmar::testing {
namespace {

constexpr float kTolerance = 0.01f;

bool near(float a, float b) { return std::fabs(a - b) < kTolerance; }
bool near(ImVec2 a, ImVec2 b) { return near(a.x, b.x) && near(a.y, b.y); }

Rect intersection(const Rect& a, const ImVec4& clip) {
  return {{std::max(a.min.x, clip.x), std::max(a.min.y, clip.y)},
          {std::min(a.max.x, clip.z), std::min(a.max.y, clip.w)}};
}

// The root window whose draw list this is, by the name ImGui gave the list; empty when no
// window of the current context owns it.
std::string root_window_of(const ImDrawList& list) {
  if (list._OwnerName == nullptr || ImGui::GetCurrentContext() == nullptr) return {};
  const ImGuiWindow* window = ImGui::FindWindowByName(list._OwnerName);
  if (window == nullptr) return {};
  return window->RootWindow != nullptr ? window->RootWindow->Name : window->Name;
}

struct GlyphRef {
  const ImFont* font = nullptr;
  const ImFontGlyph* glyph = nullptr;
};

// Glyph quads back to characters: each glyph has its own rectangle in the atlas, so the
// texture coordinates of a quad name its glyph. Fonts may share a rectangle (the window's
// Latin fonts borrow the CJK font's ideographs at their own scale), so a rectangle names
// every glyph that uses it and the reader picks one. A glyph cut at a clip edge has its
// coordinates cut too; the middle of what is left still lies in the glyph's rectangle,
// found through a grid over the atlas (the window's atlas holds tens of thousands of glyphs).
class GlyphTable {
 public:
  explicit GlyphTable(const ImFontAtlas& atlas) {
    for (const ImFont* font : atlas.Fonts) {
      for (const ImFontGlyph& glyph : font->Glyphs) {
        if (!glyph.Visible) continue;
        const GlyphRef ref{font, &glyph};
        by_corner_[std::pair{glyph.U0, glyph.V0}].push_back(ref);
        for (int y = cell(glyph.V0); y <= cell(glyph.V1); ++y) {
          for (int x = cell(glyph.U0); x <= cell(glyph.U1); ++x) grid_[static_cast<std::size_t>(y * kCells + x)].push_back(ref);
        }
      }
    }
  }
  // The glyphs whose rectangle the quad shows, into `out`.
  void find(ImVec2 uv_min, ImVec2 uv_max, std::vector<GlyphRef>& out) const {
    out.clear();
    if (const auto it = by_corner_.find({uv_min.x, uv_min.y}); it != by_corner_.end()) {
      out = it->second;
      return;
    }
    const ImVec2 mid{(uv_min.x + uv_max.x) * 0.5f, (uv_min.y + uv_max.y) * 0.5f};
    for (const GlyphRef& ref : grid_[static_cast<std::size_t>(cell(mid.y) * kCells + cell(mid.x))]) {
      const ImFontGlyph& g = *ref.glyph;
      if (mid.x > g.U0 && mid.x < g.U1 && mid.y > g.V0 && mid.y < g.V1) out.push_back(ref);
    }
  }

 private:
  static constexpr int kCells = 64;
  static int cell(float uv) { return std::clamp(static_cast<int>(uv * kCells), 0, kCells - 1); }

  std::map<std::pair<float, float>, std::vector<GlyphRef>> by_corner_;
  std::array<std::vector<GlyphRef>, kCells * kCells> grid_;
};

// What identifies an atlas's glyph layout: a rebuilt atlas has a new texture or moves glyphs.
struct AtlasKey {
  const ImFontAtlas* atlas = nullptr;
  ImTextureID texture = nullptr;
  int width = 0;
  int height = 0;
  std::vector<float> layout;  // per font: its size, glyph count and the first and last glyph's corners
  bool operator==(const AtlasKey&) const = default;
};

AtlasKey key_of(const ImFontAtlas& atlas) {
  AtlasKey key{&atlas, atlas.TexID, atlas.TexWidth, atlas.TexHeight, {}};
  for (const ImFont* font : atlas.Fonts) {
    key.layout.push_back(font->FontSize);
    key.layout.push_back(static_cast<float>(font->Glyphs.Size));
    if (font->Glyphs.Size > 0) {
      const ImFontGlyph& first = font->Glyphs.front();
      const ImFontGlyph& last = font->Glyphs.back();
      key.layout.insert(key.layout.end(), {first.U0, first.V0, last.U0, last.V0});
    }
  }
  return key;
}

// Glyphs in drawing order into lines of text. ImGui draws a text glyph by glyph from a pen
// that moves by each glyph's advance and leaves no quad for a space; a glyph whose pen is a
// whole number of space advances further on the same line continues the text.
class TextReader {
 public:
  explicit TextReader(std::vector<DrawnText>& out) : out_(out) {}

  // `quad` is where the glyph was drawn and `uv` the part of the glyph it shows: all of it,
  // or less when the glyph was cut at a clip edge. Of the glyphs that share the rectangle,
  // the one of the open text's font, else the one drawn nearest its own size.
  void glyph(const std::vector<GlyphRef>& candidates, const Rect& quad, const Rect& uv, ImU32 colour) {
    const GlyphRef* ref = nullptr;
    float best = 0;
    for (const GlyphRef& c : candidates) {
      if (open_ && c.font == out_.back().font) {
        ref = &c;
        break;
      }
      const float off = std::fabs(scale_of(*c.glyph, uncut(*c.glyph, quad, uv)) - 1.0f);
      if (ref == nullptr || off < best) ref = &c, best = off;
    }
    if (ref == nullptr) return;
    const ImFontGlyph& g = *ref->glyph;
    const Rect whole = uncut(g, quad, uv);
    const float scale = scale_of(g, whole);
    const ImVec2 pen{whole.min.x - g.X0 * scale, whole.min.y - g.Y0 * scale};
    if (!continues(ref->font, pen, colour, scale)) {
      out_.push_back({std::string(), pen, quad, colour, ref->font, window_, ref->font->FontSize * scale});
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
  // The root window of the draw list read from here on.
  void window(std::string name) {
    other();
    window_ = std::move(name);
  }

 private:
  static float scale_of(const ImFontGlyph& g, const Rect& whole) {
    const float glyph_height = g.Y1 - g.Y0;
    return glyph_height > 0 ? whole.height() / glyph_height : 1.0f;
  }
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
  std::string window_;
  bool open_ = false;
  float next_pen_ = 0;
  float line_top_ = 0;
  float scale_ = 1;
};

struct DrawListReader {
  const GlyphTable& glyphs;
  ImTextureID atlas;
  ImVec2 white_uv;
  const ImageNamer& name_image;
  DrawnFrame& out;
  TextReader texts{out.texts};
  std::vector<GlyphRef> candidates{};

  void read(const ImDrawList& list) {
    texts.window(root_window_of(list));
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
    const bool upright_quad = count == 4 && triangles == 2 && quad(first);
    if (from_atlas && solid(first, count)) {
      Rect box{first[0].pos, first[0].pos};
      for (unsigned i = 1; i < count; ++i) {
        box.min = ImMin(box.min, first[i].pos);
        box.max = ImMax(box.max, first[i].pos);
      }
      texts.other();
      const Rect visible = intersection(box, cmd.ClipRect);
      if (!visible.empty()) out.rects.push_back({visible, first[0].col});
      return;
    }
    if (from_atlas && upright_quad) {
      const Rect box{first[0].pos, first[2].pos};
      glyphs.find(first[0].uv, first[2].uv, candidates);
      if (!candidates.empty()) {
        if (!intersection(box, cmd.ClipRect).empty()) {
          texts.glyph(candidates, box, Rect{first[0].uv, first[2].uv}, first[0].col);
        }
        return;
      }
    }
    texts.other();
    if (!from_atlas && name_image) {
      // An image as a quad, or with rounded corners as a polygon: its bounding box.
      Rect box{first[0].pos, first[0].pos};
      for (unsigned i = 1; i < count; ++i) {
        box.min = ImMin(box.min, first[i].pos);
        box.max = ImMax(box.max, first[i].pos);
      }
      const Rect visible = intersection(box, cmd.ClipRect);
      if (visible.empty()) return;
      if (auto name = name_image(cmd.TextureId)) out.images.push_back({visible, std::move(*name)});
    }
  }

  // One colour, not transparent, and the atlas's white pixel throughout: a flat shape.
  bool solid(const ImDrawVert* v, unsigned count) const {
    if ((v[0].col & IM_COL32_A_MASK) == 0) return false;
    for (unsigned i = 0; i < count; ++i) {
      if (v[i].col != v[0].col || !near(v[i].uv, white_uv)) return false;
    }
    return true;
  }
  // An upright textured quad of one colour in ImGui's glyph (and image) vertex order.
  static bool quad(const ImDrawVert* v) {
    return near(v[0].pos.y, v[1].pos.y) && near(v[1].pos.x, v[2].pos.x) && near(v[2].pos.y, v[3].pos.y) &&
           near(v[3].pos.x, v[0].pos.x) && v[2].pos.x > v[0].pos.x && v[2].pos.y > v[0].pos.y &&
           v[1].col == v[0].col && v[2].col == v[0].col && v[3].col == v[0].col;
  }
};

}  // namespace

struct DrawDataReader::Glyphs {
  AtlasKey key;
  GlyphTable table;
};

DrawDataReader::DrawDataReader() = default;
DrawDataReader::~DrawDataReader() = default;

void DrawDataReader::read(const ImDrawData& data, const ImFontAtlas& atlas, DrawnFrame& out,
                          const ImageNamer& name_image) {
  AtlasKey key = key_of(atlas);
  if (!glyphs_ || !(glyphs_->key == key)) glyphs_ = std::make_unique<Glyphs>(Glyphs{std::move(key), GlyphTable(atlas)});
  DrawListReader reader{glyphs_->table, atlas.TexID, atlas.TexUvWhitePixel, name_image, out};
  for (int i = 0; i < data.CmdListsCount; ++i) reader.read(*data.CmdLists[i]);
}

std::string label_in(const Rect& rect, const std::vector<DrawnText>& texts, std::string_view window) {
  std::string label;
  for (const DrawnText& text : texts) {
    if (!rect.contains(text.bounds)) continue;
    if (!window.empty() && !text.window.empty() && text.window != window) continue;
    if (!label.empty()) label += ' ';
    label += text.text;
  }
  return label;
}

void label_items(DrawnFrame& frame) {
  for (DrawnItem& item : frame.items) {
    item.label = label_in(item.rect, frame.texts, item.window);
    item.icons.clear();
    for (const DrawnImage& image : frame.images) {
      if (item.rect.contains(image.rect.centre())) item.icons.push_back(image.name);
    }
  }
}

// --- what was drawn ---

const DrawnText* DrawnFrame::text(std::string_view exact) const {
  for (const DrawnText& t : texts) {
    if (t.text == exact) return &t;
  }
  return nullptr;
}

const DrawnText* DrawnFrame::text_containing(std::string_view part) const {
  for (const DrawnText& t : texts) {
    if (t.text.find(part) != std::string::npos) return &t;
  }
  return nullptr;
}

std::string DrawnFrame::all_text() const {
  std::string all;
  for (const DrawnText& t : texts) {
    if (!all.empty()) all += '\n';
    all += t.text;
  }
  return all;
}

const DrawnItem* DrawnFrame::item(std::string_view label) const {
  for (const DrawnItem& i : items) {
    if (i.label == label) return &i;
  }
  return nullptr;
}

const DrawnItem* DrawnFrame::item_with_icon(std::string_view icon) const {
  for (const DrawnItem& i : items) {
    if (std::find(i.icons.begin(), i.icons.end(), icon) != i.icons.end()) return &i;
  }
  return nullptr;
}

std::vector<DrawnItem> DrawnFrame::items_sized(float width, float height) const {
  std::vector<DrawnItem> out;
  for (const DrawnItem& i : items) {
    if (i.rect.width() == width && i.rect.height() == height) out.push_back(i);
  }
  return out;
}

std::optional<ImU32> DrawnFrame::fill_at(ImVec2 point) const {
  for (auto it = rects.rbegin(); it != rects.rend(); ++it) {
    if (it->rect.contains(point)) return it->colour;
  }
  return std::nullopt;
}

}  // namespace quillmar::testing
