#pragma once
// The super-tag vocabulary: categories of tags, each tag with its display colour, and the
// mark-colour palette; the colour-text readers; the stored form under "supertag-config"
// and its reading, which repairs the palette and brings older built-in colours up to date.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gui/models/sidebar_state.h"

namespace quillmar::supertag_config {

inline constexpr std::string_view SUPERTAG_CONFIG_KEY = "supertag-config";
inline constexpr std::size_t MAX_PALETTE_COLORS = 6;
inline constexpr double MIN_PALETTE_HUE_DISTANCE = 28.0;

inline constexpr std::array<std::string_view, 6> DEFAULT_COLOR_PALETTE = {"#FF7E79", "#00D2A9", "#7A81FF",
                                                                         "#7B23AA", "#00A779", "#D6A800"};
inline constexpr std::array<std::string_view, 6> TAG_COLOR_CYCLE = {"#00A497", "#CE5242", "#5A79BA",
                                                                   "#954E2A", "#008899", "#B44C97"};
// The colours of earlier builds, recognised when a stored configuration is read.
inline constexpr std::array<std::string_view, 6> LEGACY_TAG_COLOR_CYCLE = {"#00A497", "#5A79BA", "#954E2A",
                                                                          "#CE5242", "#B44C97", "#008899"};
inline constexpr std::array<std::string_view, 6> LEGACY_DEFAULT_PALETTE = {"#FF7E79", "#00D2A9", "#D6A800",
                                                                          "#7A81FF", "#CE5242", "#00A779"};

struct SuperTag {
  std::string name{};
  std::string color{};
  bool operator==(const SuperTag&) const = default;
};

struct SuperTagCategory {
  std::string name{};
  std::vector<SuperTag> tags{};
  bool operator==(const SuperTagCategory&) const = default;
};

struct SuperTagConfigRead;

// Names are compared exactly; the operations refuse to create duplicates but nothing
// enforces uniqueness on data that was read, and each acts on the first category of a
// name. Each bool operation is true exactly when it changed the configuration.
struct SuperTagConfig {
  std::vector<SuperTagCategory> categories{};
  std::vector<std::string> color_palette{};

  // The built-in vocabulary and DEFAULT_COLOR_PALETTE.
  static SuperTagConfig default_config();
  // Never fails: unreadable text gives the default configuration.
  static SuperTagConfigRead from_json_migrating(std::string_view text);

  bool add_category(std::string_view name);
  bool rename_category(std::string_view old_name, std::string_view new_name);
  bool add_tag(std::string_view category, std::string_view name);
  bool rename_tag(std::string_view category, std::string_view old_name, std::string_view new_name);
  bool reorder_tag(std::string_view category, std::string_view tag, std::optional<std::string_view> target);
  bool set_tag_color(std::string_view category, std::string_view tag, std::string_view color);
  // The palette entry for `color` (the existing one when already there), or none when
  // the colour is invalid or the palette is full.
  std::optional<std::string> add_palette_color(std::string_view color);
  bool set_palette_color_at(std::size_t index, std::string_view color);

  // Compact JSON, members "categories" then "color_palette"; the empty text when the
  // writer fails.
  std::string to_json() const;
  // Bare tag names and "category/tag" paths to their colours (later tags win a shared
  // bare name); tags whose colour is not "#" and six hex digits have no entry.
  std::unordered_map<std::string, sidebar_tree::Rgba8> color_map() const;

  bool operator==(const SuperTagConfig&) const = default;
};

struct SuperTagConfigRead {
  SuperTagConfig config{};
  // The palette was repaired or replaced, or a tag colour was brought up to date: the
  // caller writes the configuration back.
  bool migrated = false;
  // The stored text when it could not be read: kept under "<key>.unreadable" before the
  // next write of the key replaces it.
  std::optional<std::string> unreadable_stored{};
};

// "#" and 3 or 6 hex digits (white space around allowed) as "#" and 6 upper-case digits.
std::optional<std::string> normalize_hex(std::string_view text);
// The sRGB hue in degrees, [0, 360); 0 for greys.
std::optional<double> hue_from_hex(std::string_view text);

}  // namespace quillmar::supertag_config
