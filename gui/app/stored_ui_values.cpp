/*
 * Turns text remembered between runs, and a few plain settings, into values the window can use.
 * Readers first trim Unicode white space or parse JSON, then fall back to a default instead of
 * failing; only the stretch algorithm reports an unknown setting as an error. The functions keep
 * no state between calls, so their order does not matter.
 */
#include "gui/app/stored_ui_values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base/log.h"
#include "core/base/text.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {

namespace {

// std::from_chars ignores the locale but rejects a leading plus, so one is removed first. The
// number must use up the whole text: "+162.5" reads as 162.5, while "162px" stops early and gives
// none.
std::optional<float> parse_decimal(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = text::trim_unicode_white_space(*text);
  if (trimmed.starts_with('+')) trimmed.remove_prefix(1);
  if (trimmed.empty()) return std::nullopt;
  float value = 0.0f;
  const auto* end = trimmed.data() + trimmed.size();
  const auto [stop, error] = std::from_chars(trimmed.data(), end, value);
  // A size that is not finite would break the layout: it counts as unreadable.
  if (error != std::errc{} || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The ids are what stored text is matched against, so changing one makes an earlier stored choice
// fall back to the default target.
constexpr std::array<DawTarget, 9> kDawTargets{{
    {"protools", "Pro Tools"},
    {"logic", "Logic Pro"},
    {"nuendo", "Nuendo"},
    {"cubase", "Cubase"},
    {"reaper", "Reaper"},
    {"studioone", "Studio One"},
    {"audition", "Audition"},
    {"resolve", "Resolve"},
    {"premiere", "Premiere"},
}};

}  // namespace

float stored_artwork_size(std::optional<std::string_view> text) {
  return parse_decimal(text).value_or(DEFAULT_INSPECTOR_ARTWORK_SIZE);
}

float clamped_artwork_size(std::optional<std::string_view> text) {
  return std::clamp(stored_artwork_size(text), MIN_INSPECTOR_ARTWORK_SIZE, MAX_INSPECTOR_ARTWORK_SIZE);
}

std::span<const DawTarget> daw_transfer_targets() { return kDawTargets; }

DawTarget selected_daw_from_text(std::optional<std::string_view> text) {
  if (!text) return DawTarget{};
  // White space goes before the quotes, so blanks inside the quotes stay and prevent a match.
  std::string_view id = text::trim_unicode_white_space(*text);
  while (id.starts_with('"')) id.remove_prefix(1);
  while (id.ends_with('"')) id.remove_suffix(1);
  for (const auto& target : kDawTargets) {
    if (target.id == id) return target;
  }
  return DawTarget{};
}

float volume_percent_from(double default_volume) {
  // This check comes first because std::clamp would let a NaN through. Otherwise 72.5 becomes 73
  // and 130 becomes 100.
  if (!std::isfinite(default_volume)) return 0.0f;
  return static_cast<float>(std::clamp(std::round(default_volume), 0.0, 100.0));
}

double volume_gain(float percent) {
  const double fraction = static_cast<double>(percent) / 100.0;
  return std::min(1.0, fraction * fraction);
}

Result<std::string> daw_stretch_algorithm(std::string_view setting) {
  // Either spelling is accepted, but the result is the id, so callers compare against one form.
  if (setting == "varispeed" || setting == "变速变调") return std::string("varispeed");
  if (setting == "pitch-preserving" || setting == "保音高拉伸") return std::string("pitch-preserving");
  return std::unexpected(i18n::tf("不支持的拉伸算法：{}", {setting}));
}

std::optional<std::string> normalize_saved_optional_text(std::string_view text) {
  const std::string_view trimmed = text::trim_unicode_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

sidebar_tree::DirectoryOrder directory_order_from_json(std::optional<std::string_view> text) {
  sidebar_tree::DirectoryOrder order;
  if (!text) return order;
  // With exceptions turned off, malformed JSON yields a discarded value, which fails the object
  // test below and leaves the order empty.
  const auto value = nlohmann::json::parse(text->begin(), text->end(), nullptr, false);
  if (!value.is_object()) return order;
  for (const auto& [parent, children] : value.items()) {
    if (!children.is_array()) continue;
    std::vector<std::string> names;
    bool readable = true;
    for (const auto& child : children) {
      if (!child.is_string()) {
        readable = false;
        break;
      }
      names.push_back(child.get<std::string>());
    }
    // One child that is not a string drops its parent's whole list: {"a":["x",1],"b":["y"]} keeps
    // only b.
    if (readable) order.emplace(parent, std::move(names));
  }
  return order;
}

PathSet default_directory_collapsed_paths(std::span<const db::AssetDirectoryDto> directories) {
  PathSet collapsed;
  // Exactly the limit still builds the tree; only a larger count skips the work.
  if (directories.size() > DEFAULT_COLLAPSE_DIRECTORY_LIMIT) {
    log::record_app_event("sidebar.default_collapse.skipped",
                          {{"directories", std::to_string(directories.size())},
                           {"limit", std::to_string(DEFAULT_COLLAPSE_DIRECTORY_LIMIT)}});
    return collapsed;
  }
  const auto tree = sidebar_tree::build_directory_tree(directories);
  sidebar_tree::collect_collapsible(tree, collapsed);
  return collapsed;
}

}  // namespace quillmar::app
