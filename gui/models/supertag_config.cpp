/*
 * Reads, edits and writes the super-tag vocabulary and its mark-colour palette. Stored text goes
 * through read_config into a SuperTagConfig; from_json_migrating then repairs the palette,
 * replaces colours of earlier builds and reports whether the result differs from what was stored.
 * The edit methods work in place: they trim or normalise new input, look up categories and tags by
 * exact name, and leave the configuration untouched when they refuse. Colours set by an edit are
 * stored as "#" and six upper-case digits. to_json and color_map are computed from the current
 * vectors on each call, so nothing needs refreshing after an edit.
 */
#include "gui/models/supertag_config.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/json_kind.h"
#include "core/base/text.h"
#include "gui/models/stored_json.h"

namespace quillmar::supertag_config {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Channels are multiples of 1/255, about 0.0039, so a difference below this means equal channels.
constexpr double kHueEpsilon = 0.000001;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The result is a view, so code that keeps a name copies it into a std::string.
std::string_view trimmed(std::string_view text) { return text::trim_unicode_white_space(text); }

// The pointer leads into the vector and can dangle once categories are added or removed, so
// callers finish with it before that. Null when no name matches.
SuperTagCategory* find_category(std::vector<SuperTagCategory>& categories, std::string_view name) {
  const auto it = std::find_if(categories.begin(), categories.end(), [&](const auto& c) { return c.name == name; });
  return it == categories.end() ? nullptr : &*it;
}

SuperTag* find_tag(SuperTagCategory& category, std::string_view name) {
  const auto it = std::find_if(category.tags.begin(), category.tags.end(), [&](const auto& t) { return t.name == name; });
  return it == category.tags.end() ? nullptr : &*it;
}

// Colours go by position: the size before each push is the index, taken modulo six, so the seventh
// tag starts again at "#00A497". add_tag continues the same cycle.
SuperTagCategory default_category(std::string_view name, std::initializer_list<std::string_view> tags) {
  SuperTagCategory category{std::string(name), {}};
  for (const auto tag : tags) {
    category.tags.push_back({std::string(tag), std::string(TAG_COLOR_CYCLE[category.tags.size() % TAG_COLOR_CYCLE.size()])});
  }
  return category;
}

// ---- reading ----

Result<void> read_tag(const json& value, SuperTag& tag) {
  return ui_state::read_record(value, "a super tag",
                               {{"name", true, [&](const json& v) { return ui_state::read_string(v, tag.name); }},
                                {"color", true, [&](const json& v) { return ui_state::read_string(v, tag.color); }}},
                               2);
}

// Stops at the first element that fails and passes its error up, with the earlier elements left in
// the output. That does no harm here, because read_config drops its half-built configuration on an
// error.
template <typename T, typename ReadOne>
Result<void> read_list(const json& value, std::vector<T>& out, ReadOne read_one) {
  if (!value.is_array()) return err(fmt::format("invalid type: {}, expected a sequence", text::json_kind(value)));
  // Clearing first makes a second read into the same vector replace its contents instead of adding
  // to them.
  out.clear();
  for (const auto& element : value) {
    T item{};
    if (auto read = read_one(element, item); !read) return read;
    out.push_back(std::move(item));
  }
  return ok();
}

Result<void> read_category(const json& value, SuperTagCategory& category) {
  return ui_state::read_record(
      value, "a super-tag category",
      {{"name", true, [&](const json& v) { return ui_state::read_string(v, category.name); }},
       {"tags", true, [&](const json& v) { return read_list(v, category.tags, read_tag); }}},
      2);
}

// No colour is validated and no name is tested for duplicates at this stage; palette repair is
// left to from_json_migrating.
Result<SuperTagConfig> read_config(std::string_view text) {
  auto parsed = ui_state::parse_marking_duplicates(text);
  if (!parsed) return std::unexpected(parsed.error());
  SuperTagConfig config;
  auto read = ui_state::read_record(
      *parsed, "the super-tag configuration",
      {{"categories", false, [&](const json& v) { return read_list(v, config.categories, read_category); }},
       {"color_palette", false,
        [&](const json& v) {
          return read_list(v, config.color_palette,
                           [](const json& e, std::string& out) { return ui_state::read_string(e, out); });
        }}},
      0);
  if (!read) return std::unexpected(read.error());
  return config;
}

// ---- palette repair ----

bool contains_ignoring_case(const std::vector<std::string>& list, std::string_view color) {
  return std::any_of(list.begin(), list.end(), [&](const auto& entry) { return text::eq_ignore_ascii_case(entry, color); });
}

// Hue alone decides, not brightness: hue_from_hex gives 0 for greys, so black, white and pure red
// all count as too close to one another. When either text is not a colour, equal text is the one
// thing that makes them clash.
bool too_close(std::string_view a, std::string_view b) {
  if (text::eq_ignore_ascii_case(a, b)) return true;
  const auto hue_a = hue_from_hex(a);
  const auto hue_b = hue_from_hex(b);
  if (!hue_a || !hue_b) return false;
  const double d = std::fabs(*hue_a - *hue_b);
  // Hue is a circle, so the shorter way round counts: 350 and 10 are 340 apart one way and 20 the
  // other, and 20 is below the minimum of 28.
  return std::min(d, 360.0 - d) < MIN_PALETTE_HUE_DISTANCE;
}

// The palette is a ring, so the last colour is also compared with the first. A single colour would
// be compared with itself and give true, which is why repaired_palette returns for that size
// before calling this.
bool neighbours_too_close(const std::vector<std::string>& palette) {
  for (std::size_t i = 0; i < palette.size(); ++i) {
    if (too_close(palette[i], palette[(i + 1) % palette.size()])) return true;
  }
  return false;
}

// Keeps colours greedily in stored order, so the earlier of two clashing ones stays. A duplicate
// is refused wherever its twin stands, a near hue just when it would follow its neighbour
// directly. Afterwards colours are dropped from the end until the last no longer clashes with the
// first: hues 0, 120, 240, 350 become 0, 120, 240, because 350 is 10 away from 0.
std::vector<std::string> rebuild_palette(const std::vector<std::string>& candidates, bool fill) {
  std::vector<std::string> kept;
  for (const auto& color : candidates) {
    if (kept.size() >= MAX_PALETTE_COLORS) break;
    if (contains_ignoring_case(kept, color) || (!kept.empty() && too_close(color, kept.back()))) continue;
    kept.push_back(color);
  }
  while (kept.size() > 1 && too_close(kept.back(), kept.front())) kept.pop_back();
  if (!fill) return kept;
  // One pass over the built-in colours fills the free places, and clashing ones are skipped, so
  // the result can stay below six. If one colour of hue 25 was kept, the first and last built-in
  // colours are both within 28 of it and the palette ends with five.
  for (const auto color : DEFAULT_COLOR_PALETTE) {
    if (kept.size() >= MAX_PALETTE_COLORS) break;
    // The sixth place also borders the first colour, so a candidate for it must differ from both
    // neighbours.
    if (contains_ignoring_case(kept, color) || (!kept.empty() && too_close(color, kept.back())) ||
        (kept.size() == MAX_PALETTE_COLORS - 1 && too_close(color, kept.front()))) {
      continue;
    }
    kept.emplace_back(color);
  }
  return kept;
}

// The number of readable entries decides: none gives the built-in palette, one stands alone, two
// to six stay unless neighbours clash, and more are cut down and filled up. Entries come back
// normalised, so a stored "#abc" returns as "#AABBCC" and the caller sees a change.
std::vector<std::string> repaired_palette(const std::vector<std::string>& stored) {
  std::vector<std::string> valid;
  for (const auto& entry : stored) {
    if (auto color = normalize_hex(entry)) valid.push_back(std::move(*color));
  }
  if (valid.empty()) return {DEFAULT_COLOR_PALETTE.begin(), DEFAULT_COLOR_PALETTE.end()};
  if (valid.size() == 1) return valid;
  // Without filling, a clashing palette of this size shrinks and gains no colour the user did not
  // choose.
  if (valid.size() <= MAX_PALETTE_COLORS) return neighbours_too_close(valid) ? rebuild_palette(valid, false) : valid;
  return rebuild_palette(valid, true);
}

// Both ranges are passed with their ends, so a list of another length compares unequal.
template <std::size_t N>
bool equals_ignoring_case(const std::vector<std::string>& list, const std::array<std::string_view, N>& table) {
  return std::equal(list.begin(), list.end(), table.begin(), table.end(),
                    [](const auto& a, const auto b) { return text::eq_ignore_ascii_case(a, b); });
}

// A tag is recoloured when it still has the old colour for its own position: at index 1 "#5A79BA"
// becomes "#CE5242". Index 0 has the same colour in both tables and is left alone. Running it
// again at once changes nothing, because no other new colour equals the old one at its index.
bool update_legacy_tag_colors(std::vector<SuperTagCategory>& categories) {
  bool changed = false;
  for (auto& category : categories) {
    for (std::size_t i = 0; i < category.tags.size(); ++i) {
      auto& color = category.tags[i].color;
      const auto legacy = LEGACY_TAG_COLOR_CYCLE[i % 6];
      const auto current = TAG_COLOR_CYCLE[i % 6];
      if (color.size() == 7 && text::eq_ignore_ascii_case(color, legacy) && !text::eq_ignore_ascii_case(color, current)) {
        color = std::string(current);
        changed = true;
      }
    }
  }
  return changed;
}

}  // namespace

// Three digits are doubled one by one, so " #1af " gives "#11AAFF". Any other length than three or
// six, such as eight digits with alpha, gives none.
std::optional<std::string> normalize_hex(std::string_view text) {
  const std::string_view t = trimmed(text);
  if (t.empty() || t.front() != '#') return std::nullopt;
  const std::string_view digits = t.substr(1);
  if ((digits.size() != 3 && digits.size() != 6) || !std::all_of(digits.begin(), digits.end(), is_hex_digit)) {
    return std::nullopt;
  }
  std::string out = "#";
  for (char c : digits) {
    out += text::ascii_upper(c);
    if (digits.size() == 3) out += text::ascii_upper(c);
  }
  return out;
}

// The largest channel picks the part of the colour circle and the other two give the offset within
// it. For "#00D2A9" green is largest, so the hue is 60 * ((169 - 0) / 210 + 2), about 168.
std::optional<double> hue_from_hex(std::string_view text) {
  const auto color = normalize_hex(text);
  if (!color) return std::nullopt;
  const auto rgb = sidebar_tree::parse_hex(*color);
  if (!rgb) return std::nullopt;
  const double r = rgb->r / 255.0;
  const double g = rgb->g / 255.0;
  const double b = rgb->b / 255.0;
  const double max = std::max({r, g, b});
  const double delta = max - std::min({r, g, b});
  // Has to come before the divisions, since equal channels make delta zero.
  if (delta < kHueEpsilon) return 0.0;
  double hue = 0.0;
  if (std::fabs(max - r) < kHueEpsilon) {
    hue = 60.0 * ((g - b) / delta);
  } else if (std::fabs(max - g) < kHueEpsilon) {
    hue = 60.0 * ((b - r) / delta + 2.0);
  } else {
    hue = 60.0 * ((r - g) / delta + 4.0);
  }
  // Red as the largest channel with more blue than green gives a negative angle: "#FF0080" comes
  // out near -30 and becomes about 330.
  if (hue < 0.0) hue += 360.0;
  return std::fmod(hue, 360.0);
}

// The tag 电子 stands in two categories here, so a bare tag name does not identify a tag; the
// category is needed too.
SuperTagConfig SuperTagConfig::default_config() {
  SuperTagConfig config;
  config.color_palette.assign(DEFAULT_COLOR_PALETTE.begin(), DEFAULT_COLOR_PALETTE.end());
  config.categories = {
      default_category("音乐", {"流行", "电子", "嘻哈", "爵士", "激昂", "古典", "摇滚", "乡村", "R&B", "民谣", "快乐",
                                "悲伤", "愤怒", "平静", "放松", "浪漫", "神秘"}),
      default_category("效果", {"whoosh", "电子", "可爱", "低频", "冲击", "打击", "猛", "高频", "质感", "慢动作"}),
      default_category("环境", {"roomtone", "室内", "室外", "树林", "虫", "街道", "人群"}),
      default_category("拟音", {"脚步", "木", "杂"}),
      default_category("人声", {"叫卖"}),
  };
  return config;
}

// Both early returns leave migrated false, so built-in values handed out for unreadable or empty
// data do not ask to be written back.
SuperTagConfigRead SuperTagConfig::from_json_migrating(std::string_view text) {
  SuperTagConfigRead out;
  auto read = read_config(text);
  if (!read) {
    out.config = default_config();
    // Blank text holds nothing worth keeping.
    if (!trimmed(text).empty()) out.unreadable_stored = std::string(text);
    ui_state::log_unreadable(SUPERTAG_CONFIG_KEY, {read.error()});
    return out;
  }
  if (read->categories.empty()) {
    // No categories gives the built-in ones, but colours the user chose stay theirs.
    out.config = default_config();
    if (read->color_palette.empty()) return out;
    out.config.color_palette = std::move(read->color_palette);
  } else {
    out.config = std::move(*read);
  }
  auto& palette = out.config.color_palette;
  // palette refers into out.config, so the stored list is copied before the repair overwrites it.
  // The comparison is exact, so even a change of letter case counts as a migration.
  const std::vector<std::string> stored = palette;
  palette = repaired_palette(stored);
  bool changed = palette != stored;
  // The earlier built-in palette has no clashing neighbours, so the repair passes it on whole and
  // it can still be recognised here.
  if (palette.size() == MAX_PALETTE_COLORS && equals_ignoring_case(palette, LEGACY_DEFAULT_PALETTE)) {
    palette.assign(DEFAULT_COLOR_PALETTE.begin(), DEFAULT_COLOR_PALETTE.end());
    changed = true;
  }
  // The call is the condition itself; written after "changed ||" it would be skipped whenever the
  // palette had changed.
  if (update_legacy_tag_colors(out.config.categories)) changed = true;
  out.migrated = changed;
  return out;
}

// The trimmed name is both compared and stored, so " SFX " is refused when "SFX" exists.
bool SuperTagConfig::add_category(std::string_view name) {
  const std::string_view t = trimmed(name);
  if (t.empty() || find_category(categories, t)) return false;
  categories.push_back({std::string(t), {}});
  return true;
}

// The new name is trimmed but the old one has to match exactly. The category keeps its place and
// its tags.
bool SuperTagConfig::rename_category(std::string_view old_name, std::string_view new_name) {
  const std::string_view t = trimmed(new_name);
  if (t.empty() || t == old_name || find_category(categories, t)) return false;
  auto* category = find_category(categories, old_name);
  if (!category) return false;
  category->name = std::string(t);
  return true;
}

// The number of tags present picks the colour: with seven, 7 % 6 = 1 gives "#CE5242". The name
// must be new within this category, while another category may already use it.
bool SuperTagConfig::add_tag(std::string_view category_name, std::string_view name) {
  const std::string_view t = trimmed(name);
  auto* category = find_category(categories, category_name);
  if (t.empty() || !category || find_tag(*category, t)) return false;
  category->tags.push_back({std::string(t), std::string(TAG_COLOR_CYCLE[category->tags.size() % TAG_COLOR_CYCLE.size()])});
  return true;
}

// Only the name changes; the tag keeps its colour and position. A name taken within the same
// category is refused.
bool SuperTagConfig::rename_tag(std::string_view category_name, std::string_view old_name, std::string_view new_name) {
  const std::string_view t = trimmed(new_name);
  if (t.empty() || t == old_name) return false;
  auto* category = find_category(categories, category_name);
  if (!category || find_tag(*category, t)) return false;
  auto* tag = find_tag(*category, old_name);
  if (!tag) return false;
  tag->name = std::string(t);
  return true;
}

// Without a target, or with one the category lacks, the tag goes to the end. From a, b, c, moving
// a before c gives b, a, c, while moving a before b gives the old order and returns false.
bool SuperTagConfig::reorder_tag(std::string_view category_name, std::string_view tag_name,
                                 std::optional<std::string_view> target) {
  if (target && *target == tag_name) return false;
  auto* category = find_category(categories, category_name);
  if (!category) return false;
  auto& tags = category->tags;
  const auto moved_it = std::find_if(tags.begin(), tags.end(), [&](const auto& t) { return t.name == tag_name; });
  if (moved_it == tags.end()) return false;
  // The move is made on a copy, so the real list stays as it was unless the order turns out to
  // differ.
  std::vector<SuperTag> reordered = tags;
  SuperTag moved = std::move(reordered[static_cast<std::size_t>(moved_it - tags.begin())]);
  reordered.erase(reordered.begin() + (moved_it - tags.begin()));
  auto at = reordered.end();
  // The search follows the erase because erasing shifts the later tags and invalidates iterators
  // to them.
  if (target) at = std::find_if(reordered.begin(), reordered.end(), [&](const auto& t) { return t.name == *target; });
  reordered.insert(at, std::move(moved));
  const bool changed = !std::equal(reordered.begin(), reordered.end(), tags.begin(), tags.end(),
                                   [](const auto& a, const auto& b) { return a.name == b.name; });
  if (changed) tags = std::move(reordered);
  return changed;
}

// Letter case is ignored in the comparison, so "#0f0" on a tag stored as "#00ff00" returns false
// and keeps the stored spelling.
bool SuperTagConfig::set_tag_color(std::string_view category_name, std::string_view tag_name, std::string_view color) {
  const auto normalized = normalize_hex(color);
  if (!normalized) return false;
  auto* category = find_category(categories, category_name);
  auto* tag = category ? find_tag(*category, tag_name) : nullptr;
  if (!tag || text::eq_ignore_ascii_case(tag->color, *normalized)) return false;
  tag->color = *normalized;
  return true;
}

// The search comes before the size test, so a full palette still returns a colour it holds, in its
// stored spelling. Hue distance is not checked here but when a configuration is read.
std::optional<std::string> SuperTagConfig::add_palette_color(std::string_view color) {
  const auto normalized = normalize_hex(color);
  if (!normalized) return std::nullopt;
  const auto it = std::find_if(color_palette.begin(), color_palette.end(),
                               [&](const auto& entry) { return text::eq_ignore_ascii_case(entry, *normalized); });
  if (it != color_palette.end()) return *it;
  if (color_palette.size() >= MAX_PALETTE_COLORS) return std::nullopt;
  color_palette.push_back(*normalized);
  return normalized;
}

bool SuperTagConfig::set_palette_color_at(std::size_t index, std::string_view color) {
  const auto normalized = normalize_hex(color);
  // The index is tested before the subscript, and evaluation stops there when it is past the end.
  if (!normalized || index >= color_palette.size() || text::eq_ignore_ascii_case(color_palette[index], *normalized)) {
    return false;
  }
  color_palette[index] = *normalized;
  return true;
}

// ordered_json keeps members in the order they are set; plain json would sort them by key.
std::string SuperTagConfig::to_json() const {
  ordered_json categories_json = ordered_json::array();
  for (const auto& category : categories) {
    ordered_json tags = ordered_json::array();
    for (const auto& tag : category.tags) {
      ordered_json entry = ordered_json::object();
      entry["name"] = tag.name;
      entry["color"] = tag.color;
      tags.push_back(std::move(entry));
    }
    ordered_json entry = ordered_json::object();
    entry["name"] = category.name;
    entry["tags"] = std::move(tags);
    categories_json.push_back(std::move(entry));
  }
  ordered_json out = ordered_json::object();
  out["categories"] = std::move(categories_json);
  out["color_palette"] = color_palette;
  try {
    // With replace, invalid UTF-8 in a name becomes U+FFFD. The default handler would throw, and
    // one bad byte would cost the whole text.
    return out.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  } catch (const ordered_json::exception&) {
    return {};
  }
}

std::unordered_map<std::string, sidebar_tree::Rgba8> SuperTagConfig::color_map() const {
  std::unordered_map<std::string, sidebar_tree::Rgba8> map;
  for (const auto& category : categories) {
    for (const auto& tag : category.tags) {
      const auto color = sidebar_tree::parse_hex(tag.color);
      if (!color) continue;
      // Assignment overwrites, so a later category takes over a shared bare name, while the path
      // key below keeps the colours of both categories apart.
      map[tag.name] = *color;
      map[fmt::format("{}/{}", category.name, tag.name)] = *color;
    }
  }
  return map;
}

}  // namespace quillmar::supertag_config
