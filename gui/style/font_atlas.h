#pragma once
// The interface fonts in Dear ImGui: one font atlas built from font definitions at the
// text-size offset, and the lookup of a family at a size.
//
// ImGui 1.86 bakes glyphs at fixed pixel sizes. Each distinct family (its list of faces that
// load, in fallback order; families with the same list share fonts) is baked at a ladder of
// sizes for Latin text, and its CJK and kana glyphs at a shorter ladder that the Latin sizes
// borrow from, drawn scaled: CJK glyphs are many, and baking them at every size would cost
// seconds. The CJK glyphs are the common Chinese and Japanese ideographs, kana, CJK
// punctuation, every character of the built-in interface tables and the marks the window's
// code writes (check marks, crosses, arrows, stars), taken from the body's face, then the
// symbol faces, then the CJK collection. A size between two baked ones is drawn from the
// next larger one, scaled down.
#include <imgui.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "gui/style/fonts.h"
#include "gui/style/style_def.h"

namespace quillmar::fonts {

struct AtlasPlan {
  std::vector<float> sizes{10, 11, 12, 13, 14, 16, 18, 22};  // Latin, in points at offset 0
  std::vector<float> cjk_sizes{13, 18};                       // CJK and kana
  std::vector<std::string> extra_texts;                       // characters to bake beside the CJK sets
};

struct AtlasStats {
  double build_ms = 0;            // reading the faces and baking
  int texture_width = 0;
  int texture_height = 0;
  std::size_t glyphs = 0;
  std::size_t families = 0;       // distinct face lists baked
  std::size_t alpha8_bytes() const { return static_cast<std::size_t>(texture_width) * texture_height; }
  std::size_t rgba32_bytes() const { return alpha8_bytes() * 4; }
};

// A baked font and the size to draw it at.
struct ScaledFont {
  ImFont* font = nullptr;
  float size = 0;
};

class FontLibrary {
 public:
  explicit FontLibrary(AtlasPlan plan = {});
  ~FontLibrary();
  FontLibrary(const FontLibrary&) = delete;
  FontLibrary& operator=(const FontLibrary&) = delete;

  // Bakes the definitions at the offset into a new atlas. When a face does not load, the
  // error names it and the fonts in use stay as they are.
  Result<AtlasStats> build(const FontDefinitions& definitions, float offset);

  // Makes the context draw with the current atlas, its body font the default; the context
  // stops owning any atlas it had. Call between frames, again after each build (and then
  // recreate the renderer's font texture, see `generation`).
  void attach(ImGuiContext* context) const;
  // Counts successful builds.
  std::uint64_t generation() const { return generation_; }
  ImFontAtlas* atlas() const { return atlas_.get(); }
  const AtlasStats& stats() const { return stats_; }

  // The family's baked font for the size (the next larger baked size, else the largest),
  // or ImGui's current font when the family was not baked.
  ScaledFont font(std::string_view family, float size) const;
  ScaledFont font(style::FontWeight weight, float size) const { return font(style::family(weight), size); }

  // The keys of the family's faces that were baked, in fallback order (empty: not baked).
  const std::vector<std::string>& face_keys(std::string_view family) const;

  TextStyles text_styles;

 private:
  struct Baked {
    float size = 0;
    ImFont* font = nullptr;
  };
  AtlasPlan plan_;
  std::unique_ptr<ImFontAtlas> atlas_;
  std::map<std::string, std::vector<Baked>, std::less<>> by_family_;
  std::map<std::string, std::vector<std::string>, std::less<>> keys_of_family_;
  AtlasStats stats_;
  std::uint64_t generation_ = 0;
};

// The library whose atlas the context draws with, if any.
const FontLibrary* library_of(const ImFontAtlas* atlas);

}  // namespace quillmar::fonts
