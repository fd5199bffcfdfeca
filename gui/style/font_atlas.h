#pragma once
// The interface fonts in Dear ImGui: one font atlas built from font definitions at the
// text-size offset, the lookup of a family at a size, and the characters baked on demand.
//
// ImGui 1.86 bakes glyphs at fixed pixel sizes. Each distinct family (its list of faces that
// load, in fallback order; families with the same list share fonts) is baked at a ladder of
// sizes for Latin text, and every other character at a shorter ladder that the Latin sizes
// borrow from, drawn scaled: ideographs are many, and baking them at every size would cost
// seconds. A size between two baked ones is drawn from the next larger one, scaled down.
// A family the plan starts with fewer sizes (`first_sizes`) gets each further size of the
// ladder once a lookup asks for it, or all of them once `want_every_size` is called, drawn
// from the nearest baked one until then.
//
// Which characters: up front, those of the interface texts the window is given
// (`add_interface_characters`: the language in use first, every language's once a frame is
// on the screen), the marks the window's code writes (check marks, crosses, arrows, stars)
// and the plan's extra texts; the characters of the open library's names as soon as they
// are known (`ask_for`), so a
// search or the list never draws a name as the replacement while its glyphs are baked;
// everything else when it is first drawn. Every text drawn through ImGui passes
// `note_drawn_text` (glyph_demand_wrap.cpp puts it in front of ImDrawList::AddText), which
// notes the characters the atlas lacks; the window bakes a new atlas with them on a thread
// of its own, at most once per `rebuild_every_frames` frames, and swaps it in between
// frames. Each character comes from the first face that has it (fontconfig's charsets): the
// family's own face, the symbol faces, the CJK collection, the installed Noto script faces
// (Arabic, Hebrew, …), then any installed face fontconfig offers for it. A character no
// installed face has is drawn as the replacement glyph (U+FFFD of the interface face, else
// "?"), and so is one beyond `max_demand_glyphs` (the atlas's cap) until room is made.
//
// The toolkit builds a whole atlas each time; a bake after the first copies the glyphs the
// atlas in use has for a font of the same faces and size (their pixels, places and
// advances) instead of rasterising them again, so it costs about what its new glyphs cost.
#include <imgui.h>

#include <bitset>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "gui/style/fonts.h"
#include "gui/style/style_def.h"

namespace quillmar::fonts {

struct AtlasPlan {
  std::vector<float> sizes{10, 11, 12, 13, 14, 16, 18, 22};  // Latin, in points at offset 0
  std::vector<float> cjk_sizes{13, 18};                       // every other script
  std::vector<std::string> extra_texts;                       // characters to bake up front
  // Families baked at only these of `sizes` until a lookup asks for another (the others:
  // every size).
  std::map<std::string, std::vector<float>, std::less<>> first_sizes{};
  // Characters baked beside those on demand; at most so many, the most recently drawn kept.
  std::size_t max_demand_glyphs = 8192;
  // A bake on demand starts at most once per so many frames, or after `rebuild_after` when
  // the window draws too few frames for that (it draws none while idle).
  std::uint64_t rebuild_every_frames = 20;
  std::chrono::milliseconds rebuild_after{250};
  // A character baked on demand and not drawn for so many frames may make room for others.
  std::uint64_t stale_after_frames = 600;
};

struct AtlasStats {
  double build_ms = 0;            // reading the faces and baking
  // Its parts: the faces' look-up and checks, the characters' collection, the choice of a
  // face per character, the rasterising and packing, the Latin sizes' borrowing, the RGBA
  // pixels.
  double faces_ms = 0, texts_ms = 0, assign_ms = 0, raster_ms = 0, borrow_ms = 0, pixels_ms = 0;
  std::size_t copied_glyphs = 0;  // taken from the atlas before instead of rasterised
  std::size_t characters = 0;     // beyond the Latin ranges, each baked at every CJK size
  int texture_width = 0;
  int texture_height = 0;
  std::size_t glyphs = 0;
  std::size_t families = 0;       // distinct face lists baked
  std::size_t demand_glyphs = 0;  // characters baked on demand
  std::size_t unavailable = 0;    // characters asked for that no installed face has
  std::size_t alpha8_bytes() const { return static_cast<std::size_t>(texture_width) * texture_height; }
  std::size_t rgba32_bytes() const { return alpha8_bytes() * 4; }
};

// A baked font and the size to draw it at.
struct ScaledFont {
  ImFont* font = nullptr;
  float size = 0;
};

struct BakedFonts;
struct GlyphSource;

// What the frame harness and the window ask of the characters drawn since the last bake.
struct GlyphDemandState {
  std::size_t pending = 0;       // drawn, missing, not baked yet
  std::size_t baked = 0;         // baked on demand in the atlas in use
  std::size_t over_cap = 0;      // left out for the cap: drawn as the replacement
  std::size_t unavailable = 0;   // no installed face has them: drawn as the replacement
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

  // What a bake holds beside the Latin ranges, the marks and the plan's texts.
  struct BakeSet {
    std::vector<ImWchar> interface;  // the interface texts' characters
    std::vector<ImWchar> demand;     // drawn or asked for
    // The Latin sizes of the families that do not take every size of the plan.
    std::map<std::string, std::vector<float>, std::less<>> sizes;
    // The atlas in use, whose glyphs the bake copies where it would rasterise the same ones
    // again (same faces, same size); none: every glyph is rasterised.
    std::shared_ptr<const GlyphSource> source;
  };
  // The same in two halves: `bake` touches nothing of the library and may run on any
  // thread (with the set of `bake_set` taken on the GUI thread before); `adopt` makes its
  // atlas the library's, between frames.
  BakeSet bake_set();
  Result<std::shared_ptr<BakedFonts>> bake(const FontDefinitions& definitions, float offset, BakeSet set) const;
  AtlasStats adopt(std::shared_ptr<BakedFonts> baked);

  // Puts characters of a bake that was not taken back among those waiting.
  void requeue(const std::vector<ImWchar>& demand);
  // Characters of interface texts to hold from the next bake on, beside those given before
  // (GUI thread, or before the first bake). Returns whether the atlas in use lacks some.
  bool add_interface_characters(const std::vector<char32_t>& code_points);
  // Whether the atlas in use has a glyph for each of them (in the body font).
  bool has_characters(const std::vector<char32_t>& code_points) const;
  // Every family takes every size of the plan from the next bake on.
  void want_every_size();
  // Characters the window is about to draw (the open library's names): those the atlas
  // lacks and nobody asked for yet wait for the next bake, as if drawn. Returns how many
  // were added. GUI thread only.
  std::size_t ask_for(const std::vector<char32_t>& code_points);
  // The characters drawn: called for each one outside ASCII as it is drawn, `missing` when
  // the font drew it as the replacement. GUI thread only.
  void note_drawn(ImWchar code_point, bool missing);
  // Counts the frames (call once per frame, before it is drawn).
  void begin_frame(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // Whether characters wait for a bake, and whether the bound allows one now.
  bool wants_bake() const { return !pending_.empty() || taken_serial_ != wanted_serial_; }
  bool bake_allowed(std::chrono::steady_clock::time_point now) const;
  // Notes that a bake on demand started (the bound counts from here).
  void note_bake_started(std::chrono::steady_clock::time_point now);
  // The characters drawn as the replacement on the frame so far (pending, over the cap or
  // in no face), each once, in the order drawn.
  const std::vector<ImWchar>& missing_this_frame() const { return missing_this_frame_; }
  GlyphDemandState demand_state() const;
  const AtlasPlan& plan() const { return plan_; }

  // Makes the context draw with the current atlas, its body font the default; the context
  // stops owning any atlas it had. Call between frames, again after each build (and then
  // recreate the renderer's font texture, see `generation`).
  void attach(ImGuiContext* context) const;
  // Counts successful builds.
  std::uint64_t generation() const { return generation_; }
  ImFontAtlas* atlas() const { return atlas_.get(); }
  const AtlasStats& stats() const { return stats_; }

  // The family's baked font for the size (the next larger baked size, else the largest),
  // or ImGui's current font when the family was not baked. A size of the plan's ladder the
  // family lacks is noted for the next bake. GUI thread.
  ScaledFont font(std::string_view family, float size) const;
  ScaledFont font(style::FontWeight weight, float size) const { return font(style::family(weight), size); }

  // The keys of the family's faces that were baked, in fallback order (empty: not baked).
  const std::vector<std::string>& face_keys(std::string_view family) const;

  TextStyles text_styles;

  struct Baked {
    float size = 0;
    ImFont* font = nullptr;
  };

 private:
  // The characters on demand for the next bake (taken from those waiting), within the cap.
  std::vector<ImWchar> demand_characters();

  AtlasPlan plan_;
  std::shared_ptr<ImFontAtlas> atlas_;
  std::shared_ptr<const GlyphSource> source_;  // the glyphs of atlas_ a bake may copy
  // The characters on demand, by code point: drawn on which frame (+1; 0 never), and asked
  // for (pending, baked, over the cap or in no face: not noted again).
  std::vector<std::uint64_t> last_drawn_ = std::vector<std::uint64_t>(0x10000, 0);
  std::bitset<0x10000> asked_;
  std::bitset<0x10000> missing_noted_;  // listed in missing_this_frame_
  std::vector<ImWchar> pending_;
  std::vector<ImWchar> baked_demand_;
  std::vector<ImWchar> over_cap_;
  std::vector<ImWchar> unavailable_;
  std::vector<ImWchar> missing_this_frame_;
  std::uint64_t frame_ = 0;
  std::uint64_t bake_started_frame_ = 0;
  std::optional<std::chrono::steady_clock::time_point> bake_started_at_;
  std::map<std::string, std::vector<Baked>, std::less<>> by_family_;
  // The interface characters and the limited families' sizes the next bake holds, with the
  // serial of their last change, and the serial the atlas in use was baked with.
  std::vector<ImWchar> interface_;
  mutable std::map<std::string, std::vector<float>, std::less<>> sizes_;
  mutable std::uint64_t wanted_serial_ = 1;
  std::uint64_t taken_serial_ = 0;  // the last bake set's (0: taken back)
  float baked_offset_ = 0;
  std::map<std::string, std::vector<std::string>, std::less<>> keys_of_family_;
  AtlasStats stats_;
  std::uint64_t generation_ = 0;
};

// The library whose atlas the context draws with, if any.
const FontLibrary* library_of(const ImFontAtlas* atlas);

// Notes the characters of a text drawn in the font with the font's library, if it has one
// (`font` null: the draw list's current font).
void note_drawn_text(const ImDrawList* list, const ImFont* font, const char* begin, const char* end);

}  // namespace quillmar::fonts
