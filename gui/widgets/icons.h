#pragma once
// The interface's pictograms: 42 SVG icons carried in the program. An icon is drawn in one
// colour: its SVG is rewritten to paint every painted part white, rasterised once per
// icon and pixel size, and tinted by ImGui when the image is drawn, so every tint shares
// one rasterisation. The editing applications' own icons are not carried: a neutral tile
// with the application's name stands in for them.
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "gui/style/theme_color.h"

namespace quillmar::icons {

enum class Icon : std::uint8_t {
  StarFall, Fx, ListCheck, Picture, AudioCable, ElectronicOrgan, EditorFile, TranslationMetadata, Voice, Layers,
  Gear, History, UserCircle, Eye, Search, Translate, Filter, CheckDone, Play, Pause, ReverseLeft, Rec, ArrowRepeat,
  Random, SoundMix, VolumeLoud, Speed, Time, Import, MusicLibrary, FolderOpen, Album, Folder, Collection, Star,
  FolderCheck, ListTask, Document, RefreshSquare, TransferVertical, CloseCircle, Certificate,
};
inline constexpr std::size_t kIconCount = 42;

std::string_view asset_name(Icon icon);
// The icon's SVG document as carried in the program.
std::string_view svg_of(Icon icon);
// "bytes://icon-white/<asset name>": the same for every tint.
std::string image_address(Icon icon);

// Every painted part white: fill and stroke values other than "none" (any case) become
// "#ffffff", "currentColor" too, and a root tag without a fill gets a white one.
std::string white_svg(std::string_view svg);

// Straight-alpha RGBA, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};
// The SVG drawn to fit a square of `pixels` × `pixels`.
Result<RgbaImage> rasterise_svg(std::string_view svg, int pixels);

// Icon textures by address and pixel size, made through the renderer's upload.
class IconCache {
 public:
  using Upload = std::function<ImTextureID(const RgbaImage&)>;
  explicit IconCache(Upload upload) : upload_(std::move(upload)) {}

  // The icon at `size` points: ceil(size × pixels per point) pixels, at least 1. None when
  // the SVG does not rasterise (said once on stderr).
  std::optional<ImTextureID> texture(Icon icon, float size, float pixels_per_point);
  std::size_t rasterisations() const { return rasterisations_; }
  // Every texture made, to release them with the renderer.
  std::vector<ImTextureID> textures() const;
  // The icon a texture of this cache shows; none for any other texture.
  std::optional<Icon> icon_of(ImTextureID texture) const;

 private:
  Upload upload_;
  std::map<std::pair<std::string, int>, std::optional<ImTextureID>> by_address_;
  std::map<ImTextureID, Icon> icons_by_texture_;
  std::size_t rasterisations_ = 0;
};

// Paints the icon in the tint (a toolkit colour) at exactly size × size points.
void paint_icon(ImDrawList& draw, IconCache& cache, Icon icon, ImVec2 min, float size, theme::Color32 tint);

// The cache an ImGui context's controls draw their icons from: the window attaches its
// own (and detaches it, with null, before the renderer goes); tests attach one that
// uploads nothing. Without one, controls draw no icons.
void attach_icon_cache(const ImGuiContext* context, IconCache* cache);
IconCache* icon_cache_of(const ImGuiContext* context);
// The icon at side × side points centred on `centre`, from the current context's cache.
void paint_icon_centred(ImDrawList& draw, Icon icon, ImVec2 centre, float side, theme::Color32 tint);

// Paints the stand-in of an editing application's icon ("logic", "studioone", "resolve",
// "audition", "protools", "premiere", "reaper", "nuendo", "cubase", exact) into the rect;
// false for any other id.
bool paint_daw_app_icon(ImDrawList& draw, std::string_view editor_id, ImVec2 min, ImVec2 max);
std::optional<std::string_view> daw_app_name(std::string_view editor_id);
// The first letter of each word of an application's name ("Pro Tools" → "PT").
std::string daw_app_initials(std::string_view name);

}  // namespace quillmar::icons
