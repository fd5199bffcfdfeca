#pragma once
// What an ImGui frame drew, read back from its draw data: the texts (from the glyph quads),
// the flat fills, the named images (the icons) and the interactive items with their labels.
// The headless frame harness of the tests and the window's frame dump (test builds) read
// frames through this one reader, so a test sees the same texts and items in both.
//
// Items come from item_log.h (ImGui keeps no list of them); everything else from the draw
// data after ImGui::Render:
//   DrawDataReader reader;                       // keeps the atlas's glyph table between frames
//   DrawnFrame frame;
//   reader.read(*ImGui::GetDrawData(), *ImGui::GetIO().Fonts, frame, name_of_texture);
//   frame.items = std::move(collected);
//   label_items(frame);                          // texts and icons inside each item
#include <imgui.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar::testing {

struct Rect {
  ImVec2 min;
  ImVec2 max;
  bool contains(ImVec2 point) const {
    return point.x >= min.x && point.y >= min.y && point.x < max.x && point.y < max.y;
  }
  bool contains(const Rect& other) const {
    return other.min.x >= min.x && other.min.y >= min.y && other.max.x <= max.x && other.max.y <= max.y;
  }
  ImVec2 centre() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  bool empty() const { return max.x <= min.x || max.y <= min.y; }
};

// One line of text as drawn: the characters with the spaces between them, the position it
// was drawn at (the top left of its line), the box its glyphs cover and its colour. A text
// of several lines comes as one entry per line; texts drawn one after another on the same
// line in the same colour, font and size, a whole number of spaces apart, read as one. A glyph the
// font lacks reads as the font's fallback character ("?" in ImGui's default font).
struct DrawnText {
  std::string text;
  ImVec2 pos;
  Rect bounds;
  ImU32 colour = 0;
  const ImFont* font = nullptr;
  // The root window whose draw list holds it (as DrawnItem::window names it); empty for a
  // list of no window (ImGui's foreground and background lists).
  std::string window{};
  // The size its font was drawn at, in points (the font's size times the glyphs' scale).
  float size = 0;
};

// A flat filled shape of one colour by its bounding rectangle (a rounded frame is its
// rectangle), cut to the clip rectangle it was drawn under. Outlines, lines, gradients and
// images are not listed.
struct FilledRect {
  Rect rect;
  ImU32 colour = 0;
};

// An image the reader was given a name for (an icon, by its asset name without ".svg"), by
// its bounding box (a rounded image too), cut to its clip rectangle.
struct DrawnImage {
  Rect rect;
  std::string name;
};

// An interactive item as ImGui registered it: its id, its rectangle, the part of it inside
// the clip rectangle it was added under (where a pointer reaches it), the root window it
// belongs to, whether ImGui holds it disabled (BeginDisabled), and the texts drawn inside
// its rectangle joined by a space and the icons drawn inside it.
struct DrawnItem {
  ImGuiID id = 0;
  Rect rect;
  std::string label;
  Rect visible;
  std::string window;
  bool disabled = false;
  std::vector<std::string> icons;
};

struct DrawnFrame {
  std::vector<DrawnText> texts;   // in drawing order
  std::vector<FilledRect> rects;  // in drawing order: later ones cover earlier ones
  std::vector<DrawnImage> images;  // in drawing order
  std::vector<DrawnItem> items;   // in submission order

  // The first text that reads exactly so, or null.
  const DrawnText* text(std::string_view exact) const;
  // The first text that contains the part, or null.
  const DrawnText* text_containing(std::string_view part) const;
  // Every text, one per line, in drawing order.
  std::string all_text() const;
  // The first item whose label reads exactly so, or null.
  const DrawnItem* item(std::string_view label) const;
  // The first item that shows the icon, or null.
  const DrawnItem* item_with_icon(std::string_view icon) const;
  // The items of exactly this size, in submission order (items known by their size).
  std::vector<DrawnItem> items_sized(float width, float height) const;
  // The colour of the topmost filled rectangle under the point.
  std::optional<ImU32> fill_at(ImVec2 point) const;
};

// The texts drawn wholly inside the rectangle, joined by a space; with a window, only the
// texts of that root window (and those of no window), not those of a window behind it.
std::string label_in(const Rect& rect, const std::vector<DrawnText>& texts, std::string_view window = {});
// Gives every item of the frame its label and icons.
void label_items(DrawnFrame& frame);

// The name of an image's texture, or none for a texture that is not to be listed.
using ImageNamer = std::function<std::optional<std::string>(ImTextureID)>;

class DrawDataReader {
 public:
  DrawDataReader();
  ~DrawDataReader();
  DrawDataReader(const DrawDataReader&) = delete;
  DrawDataReader& operator=(const DrawDataReader&) = delete;

  // Appends the texts, fills and named images of the draw data, drawn with the atlas's
  // fonts, to `out`. The glyph table is made again only when the atlas changes.
  void read(const ImDrawData& data, const ImFontAtlas& atlas, DrawnFrame& out, const ImageNamer& name_image = {});

 private:
  struct Glyphs;
  std::unique_ptr<Glyphs> glyphs_;
};

}  // namespace quillmar::testing
