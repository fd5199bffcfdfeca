#include "gui/widgets/icons.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "core/base/log.h"
#include "core/base/text.h"
#include "gui/widgets/toolkit_colour.h"
#include "quillmar_resources/embedded.h"

namespace quillmar::icons {
namespace {

constexpr std::array<std::string_view, kIconCount> kAssetNames{
    "star-fall-minimalistic-2.svg", "fx-rounded.svg", "list-check-solid.svg", "pic.svg", "audio-cable.svg",
    "electronic-organ.svg", "editor-file.svg", "translation-metadata.svg", "voice.svg", "layers-minimalistic.svg",
    "gear-fill.svg", "history.svg", "user-circle.svg", "eye-lucide.svg", "search.svg", "translate.svg",
    "filter-1.svg", "check-done-02.svg", "play-1000.svg", "pause-alt.svg", "reverse-left.svg", "rec.svg",
    "arrow-repeat.svg", "random.svg", "sound-mix.svg", "volume-loud.svg", "speed-alt.svg", "time.svg", "import.svg",
    "music-library-2.svg", "folder-open.svg", "album-2.svg", "folder-2.svg", "collection.svg", "star.svg",
    "folder-check-2.svg", "list-task.svg", "document-1.svg", "refresh-square.svg", "transfer-vertical.svg",
    "close-circle.svg", "certificate.svg"};

constexpr std::string_view kWhite = "#ffffff";

struct DawApp {
  std::string_view id;
  std::string_view name;
};
constexpr std::array<DawApp, 9> kDawApps{{{"logic", "Logic Pro"},
                                         {"studioone", "Studio One"},
                                         {"resolve", "DaVinci Resolve"},
                                         {"audition", "Audition"},
                                         {"protools", "Pro Tools"},
                                         {"premiere", "Premiere Pro"},
                                         {"reaper", "REAPER"},
                                         {"nuendo", "Nuendo"},
                                         {"cubase", "Cubase"}}};

// Step one of the rewrite: every fill="…" and stroke="…" value except "none" becomes white.
std::string white_paint_attributes(std::string_view svg) {
  std::string out;
  out.reserve(svg.size() + 32);
  std::size_t at = 0;
  while (true) {
    const std::size_t fill = svg.find("fill=\"", at);
    const std::size_t stroke = svg.find("stroke=\"", at);
    if (fill == std::string_view::npos && stroke == std::string_view::npos) break;
    const bool is_fill = fill != std::string_view::npos && (stroke == std::string_view::npos || fill < stroke);
    const std::size_t open = (is_fill ? fill + 5 : stroke + 7) + 1;  // after the opening quote
    out.append(svg.substr(at, open - at));
    const std::size_t close = svg.find('"', open);
    if (close == std::string_view::npos) {
      at = open;
      break;
    }
    const std::string_view value = svg.substr(open, close - open);
    out.append(text::eq_ignore_ascii_case(value, "none") ? value : kWhite);
    out.push_back('"');
    at = close + 1;
  }
  out.append(svg.substr(at));
  return out;
}

RgbaImage from_cairo(cairo_surface_t* surface, int pixels) {
  RgbaImage image{pixels, pixels, std::vector<std::uint8_t>(static_cast<std::size_t>(pixels) * pixels * 4)};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < pixels; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < pixels; ++x) {
      const std::uint32_t argb = row[x];  // premultiplied, native order
      const std::uint32_t a = argb >> 24;
      auto straight = [a](std::uint32_t c) {
        return static_cast<std::uint8_t>(a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
      };
      std::uint8_t* px = &image.pixels[(static_cast<std::size_t>(y) * pixels + x) * 4];
      px[0] = straight((argb >> 16) & 0xff);
      px[1] = straight((argb >> 8) & 0xff);
      px[2] = straight(argb & 0xff);
      px[3] = static_cast<std::uint8_t>(a);
    }
  }
  return image;
}

}  // namespace

std::string_view asset_name(Icon icon) { return kAssetNames[static_cast<std::size_t>(icon)]; }

std::string_view svg_of(Icon icon) {
  return resources::find("icons/" + std::string(asset_name(icon))).value_or(std::string_view());
}

std::string image_address(Icon icon) { return "bytes://icon-white/" + std::string(asset_name(icon)); }

std::string white_svg(std::string_view svg) {
  std::string out = white_paint_attributes(svg);
  for (std::size_t at = out.find("currentColor"); at != std::string::npos; at = out.find("currentColor", at)) {
    out.replace(at, 12, kWhite);
    at += kWhite.size();
  }
  const std::size_t root = out.find("<svg");
  if (root == std::string::npos) return out;
  const std::size_t end = out.find('>', root);
  if (end == std::string::npos) return out;
  if (std::string_view(out).substr(root, end - root).find("fill=") == std::string_view::npos) {
    out.insert(root + 4, " fill=\"#ffffff\"");
  }
  return out;
}

Result<RgbaImage> rasterise_svg(std::string_view svg, int pixels) {
  pixels = std::max(pixels, 1);
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
  if (handle == nullptr) {
    std::string message = error != nullptr ? error->message : "unreadable SVG";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(message);
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
  cairo_t* cr = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, static_cast<double>(pixels), static_cast<double>(pixels)};
  const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error) != FALSE;
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  Result<RgbaImage> result = drawn ? Result<RgbaImage>(from_cairo(surface, pixels))
                                   : std::unexpected(std::string(error != nullptr ? error->message : "not drawn"));
  if (error != nullptr) g_error_free(error);
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return result;
}

std::optional<ImTextureID> IconCache::texture(Icon icon, float size, float pixels_per_point) {
  const int pixels = std::max(1, static_cast<int>(std::ceil(size * std::max(pixels_per_point, 1.0f))));
  auto key = std::pair{image_address(icon), pixels};
  if (const auto it = by_address_.find(key); it != by_address_.end()) return it->second;
  ++rasterisations_;
  auto image = rasterise_svg(white_svg(svg_of(icon)), pixels);
  std::optional<ImTextureID> texture;
  if (image) {
    texture = upload_(*image);
    if (texture && *texture != nullptr) icons_by_texture_.emplace(*texture, icon);
  } else {
    log::write_stderr("[Quillmar][icons] " + std::string(asset_name(icon)) + " could not be drawn: " + image.error());
  }
  by_address_.emplace(std::move(key), texture);
  return texture;
}

std::vector<ImTextureID> IconCache::textures() const {
  std::vector<ImTextureID> out;
  for (const auto& [key, texture] : by_address_) {
    if (texture) out.push_back(*texture);
  }
  return out;
}

std::optional<Icon> IconCache::icon_of(ImTextureID texture) const {
  const auto it = icons_by_texture_.find(texture);
  if (it == icons_by_texture_.end()) return std::nullopt;
  return it->second;
}

void paint_icon(ImDrawList& draw, IconCache& cache, Icon icon, ImVec2 min, float size, theme::Color32 tint) {
  const float ppp = ImGui::GetCurrentContext() != nullptr ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f;
  const auto texture = cache.texture(icon, size, ppp);
  if (!texture) return;
  draw.AddImage(*texture, min, ImVec2(min.x + size, min.y + size), ImVec2(0, 0), ImVec2(1, 1), widgets::to_imgui(tint));
}

namespace {
std::mutex g_caches_mutex;
std::map<const ImGuiContext*, IconCache*> g_caches;
}  // namespace

void attach_icon_cache(const ImGuiContext* context, IconCache* cache) {
  std::lock_guard lock(g_caches_mutex);
  if (cache == nullptr) {
    g_caches.erase(context);
  } else {
    g_caches[context] = cache;
  }
}

IconCache* icon_cache_of(const ImGuiContext* context) {
  std::lock_guard lock(g_caches_mutex);
  const auto it = g_caches.find(context);
  return it == g_caches.end() ? nullptr : it->second;
}

void paint_icon_centred(ImDrawList& draw, Icon icon, ImVec2 centre, float side, theme::Color32 tint) {
  IconCache* cache = icon_cache_of(ImGui::GetCurrentContext());
  if (cache == nullptr) return;
  const float half = side * 0.5f;
  paint_icon(draw, *cache, icon, ImVec2(centre.x - half, centre.y - half), side, tint);
}

std::optional<std::string_view> daw_app_name(std::string_view editor_id) {
  for (const DawApp& app : kDawApps) {
    if (app.id == editor_id) return app.name;
  }
  return std::nullopt;
}

std::string daw_app_initials(std::string_view name) {
  std::string initials;
  bool word_start = true;
  for (const char c : name) {
    if (c == ' ') {
      word_start = true;
    } else if (word_start) {
      initials += c;
      word_start = false;
    }
  }
  return initials.empty() ? std::string("?") : initials;
}

bool paint_daw_app_icon(ImDrawList& draw, std::string_view editor_id, ImVec2 min, ImVec2 max) {
  const auto name = daw_app_name(editor_id);
  if (!name) return false;
  const float side = std::max(std::min(max.x - min.x, max.y - min.y), 1.0f);
  draw.AddRectFilled(min, max, IM_COL32(88, 92, 100, 255), side * 0.22f);
  draw.AddRect(min, max, IM_COL32(150, 156, 166, 255), side * 0.22f, 0, std::max(1.0f, side / 48));
  const ImFont* font = ImGui::GetFont();
  if (font == nullptr) return true;
  // The row beside the tile names the application: the tile carries its initials, at a
  // size that reads (the whole name fitted into a small tile came out a few pixels high).
  const std::string initials = daw_app_initials(*name);
  const ImVec2 unit = font->CalcTextSizeA(1.0f, FLT_MAX, 0, initials.data(), initials.data() + initials.size());
  const float size = std::clamp(side * 0.8f / std::max(unit.x, 0.01f), 1.0f, side * 0.55f);
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0, initials.data(), initials.data() + initials.size());
  draw.AddText(font, size, ImVec2((min.x + max.x - extent.x) * 0.5f, (min.y + max.y - extent.y) * 0.5f),
               IM_COL32(236, 238, 242, 255), initials.data(), initials.data() + initials.size());
  return true;
}

}  // namespace quillmar::icons
