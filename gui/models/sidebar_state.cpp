/*
 * Turns the stored texts of a library's view state into typed values and builds the texts that go
 * back. Reading runs in two steps: a parse that notices repeated members, then a typed read that
 * checks each value before the result is used. Most records are taken whole or not at all, while
 * trees, colour marks and column lists can keep their readable part. `load_tree_state_from_db`
 * gathers every text that did not read whole and keeps the copies only after all keys were read.
 * Nothing is remembered between calls, so a caller must save the state it holds itself.
 */
#include "gui/models/sidebar_state.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <tuple>

#include "core/annotations/ui_tree_state.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "gui/models/directory_tree.h"
#include "gui/models/stored_json.h"

namespace quillmar::sidebar_tree {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// A stored text; objects that name a member twice are left out (and `dropped` set).
std::optional<json> parse_value(std::string_view text, bool& dropped) {
  json value;
  if (!ui_state::parse_dropping_repeated(text, value, dropped)) return std::nullopt;
  return value;
}

// Stricter than `parse_value`: a repeated member at any depth rejects the whole object. For
// `{"a":{"b":1,"b":2}}` `parse_value` gives `{}` and sets `dropped`, while this gives nothing.
std::optional<json> parse_object(std::string_view text) {
  bool dropped = false;
  auto value = parse_value(text, dropped);
  if (!value || dropped || !value->is_object()) return std::nullopt;
  return value;
}

bool read_field(const json& value, bool& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}
bool read_field(const json& value, float& out) {
  if (!value.is_number()) return false;
  out = value.get<float>();
  return true;
}
// The parser types integers without a minus sign as unsigned, so 7 reads while -1 and 7.0 are
// refused rather than converted.
bool read_field(const json& value, std::uint64_t& out) {
  if (!value.is_number_unsigned()) return false;
  out = value.get<std::uint64_t>();
  return true;
}
bool read_field(const json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}
// Adds to what `out` already holds and can stop halfway at an item that is not a string.
// `read_record` hands in a copy, so a half-filled set never reaches the caller's field.
bool read_field(const json& value, StringSet& out) {
  if (!value.is_array()) return false;
  for (const auto& item : value) {
    if (!item.is_string()) return false;
    out.insert(item.get<std::string>());
  }
  return true;
}

// Reads the named members of an object into their fields; members not named are skipped.
// False (nothing changed) when the object does not read.
template <typename... Fields>
bool read_record(const std::optional<json>& object, std::pair<const char*, Fields*>... fields) {
  if (!object) return false;
  // Works on copies of the current fields, so a member missing from the object leaves the value
  // its field had before, which is how struct defaults survive.
  std::tuple<Fields...> read{*fields.second...};
  bool ok = true;
  // After the first value of a wrong type the remaining members are no longer looked at.
  const auto one = [&](const char* key, auto& field) {
    if (!ok) return;
    if (const auto it = object->find(key); it != object->end()) ok = read_field(*it, field);
  };
  std::apply([&](auto&... slot) { (one(fields.first, slot), ...); }, read);
  if (!ok) return false;
  // The fields are assigned only here, after every member has read; moving this earlier would
  // leave a record half old and half new.
  std::apply([&](auto&... slot) { ((*fields.second = std::move(slot)), ...); }, read);
  return true;
}

// A float as the shortest decimal that reads back as the same float (0.1f is 0.1, not
// 0.10000000149011612).
json float_json(float value) {
  // JSON has no NaN or infinity. Null goes out in their place, and `read_field` does not take null
  // as a number.
  if (!std::isfinite(value)) return nullptr;
  return std::stod(fmt::format("{}", value));
}

// An unordered set has no stable iteration order; sorting gives equal sets equal text. The views
// point into `set`, and `push_back` copies them into strings before they go away.
ojson sorted_array(const StringSet& set) {
  std::vector<std::string_view> items(set.begin(), set.end());
  std::sort(items.begin(), items.end());  // std::string_view compares as unsigned bytes
  auto out = ojson::array();
  for (const auto item : items) out.push_back(item);
  return out;
}

// `build` runs inside the try as well, so a JSON error while building or while dumping ends in the
// same empty text. Other exceptions pass through.
template <typename Build>
std::string dump_or_empty(Build&& build) {
  try {
    return build().dump();
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

// A failed read and a key without a row look the same to the loader: the defaults stay and nothing
// is noted as damaged.
std::optional<std::string> read_key(const db::AppDb& db, std::string_view key) {
  auto stored = db::get_ui_tree_state(db, key);
  if (!stored) return std::nullopt;
  return std::move(*stored);
}

// Takes columns out of a pool of defaults in saved order. With defaults A, B, C and a filler F,
// saved entries C, A, C give C, A, B, F: the second C no longer finds a column in the pool, B is
// left over, and F is put back last.
std::optional<std::vector<list_engine::AssetColumn>> apply_columns(const json& items, bool& damaged) {
  if (!items.is_array() || items.empty()) return std::nullopt;
  auto pool = list_engine::default_columns();
  std::optional<list_engine::AssetColumn> filler;
  // The filler leaves the pool before matching, so a saved entry with its key cannot move it from
  // the end or change its width.
  if (const auto it = std::find_if(pool.begin(), pool.end(), [](const auto& c) { return c.is_fill; }); it != pool.end()) {
    filler = std::move(*it);
    pool.erase(it);
  }
  std::vector<list_engine::AssetColumn> result;
  result.reserve(pool.size() + 1);
  bool any_read = false;
  for (const auto& item : items) {
    std::string key;
    float width = 0.0f;
    bool visible = false;
    const auto field = [&](const char* name, auto& out) {
      const auto it = item.find(name);
      return it != item.end() && read_field(*it, out);
    };
    // The object check comes first, and all three members are required. A bad entry costs only
    // itself: its column stays in the pool and returns with default settings.
    if (!item.is_object() || !field("key", key) || !field("width", width) || !field("visible", visible)) {
      damaged = true;
      continue;
    }
    // Set before the key is looked up: an array whose readable entries all have unknown keys still
    // yields the full default list, not nothing.
    any_read = true;
    const auto it = std::find_if(pool.begin(), pool.end(), [&](const auto& c) { return c.key == key; });
    if (it == pool.end()) continue;  // unknown, saved twice, or the filler's key
    it->width = width;
    it->visible = visible;
    result.push_back(std::move(*it));
    // Erasing also removes the moved-from column, which must not be appended with the leftovers
    // below.
    pool.erase(it);
  }
  if (!any_read) return std::nullopt;
  for (auto& column : pool) result.push_back(std::move(column));
  if (filler) result.push_back(std::move(*filler));
  return result;
}

}  // namespace

// The form of the copy is decided by `unreadable_copy_value`: valid JSON of the wrong shape is
// kept as it is, other text is wrapped as a JSON string. A failed write is logged and reported as
// false.
bool keep_unreadable_copy(const db::AppDb& db, std::string_view key, std::string_view text) {
  auto stored = db::set_ui_tree_state(db, ui_state::unreadable_copy_key(key), ui_state::unreadable_copy_value(text));
  if (!stored) {
    log::write_stderr(fmt::format("[Quillmar][ui-state] keeping a copy of the unreadable \"{}\" failed: {}", key,
                                  stored.error()));
    return false;
  }
  return true;
}

LoadedTreeState load_tree_state_from_db(const db::AppDb& db) {
  LoadedTreeState state;
  // The key views refer to the key constants in the header, which outlive this list; the texts are
  // copied because each `text` ends with its own block.
  std::vector<std::pair<std::string_view, std::string>> damaged;
  const auto note = [&](std::string_view key, const std::string& text) { damaged.emplace_back(key, text); };

  if (const auto text = read_key(db, kLibraryTreeKey)) {
    // Both fields load or neither does. If `initialized` is stored as 1, the collapsed paths are
    // dropped with it and the whole text is noted.
    if (!read_record(parse_object(*text), std::pair{"collapsedDirectoryPaths", &state.collapsed_directory_paths},
                     std::pair{"initialized", &state.library_tree_initialized})) {
      note(kLibraryTreeKey, *text);
    }
  }
  if (const auto text = read_key(db, kChromeKey)) {
    if (!read_record(parse_object(*text), std::pair{"collapsedGroupPaths", &state.collapsed_group_paths},
                     std::pair{"collapsedFavoriteFolderPaths", &state.collapsed_favorite_folder_paths},
                     std::pair{"collapsedProjectIds", &state.collapsed_project_ids},
                     std::pair{"collapsedUcs", &state.collapsed_ucs})) {
      note(kChromeKey, *text);
    }
  }
  if (const auto text = read_key(db, kTreeColorMarksKey)) {
    const auto object = parse_object(*text);
    // Two levels of damage: a value that is not a string discards all marks, while a string that
    // is no colour loses only its own mark. `{"a":"#ff0000","b":"red"}` keeps a;
    // `{"a":"#ff0000","b":5}` keeps none. Both texts are noted.
    const bool all_strings =
        object && std::all_of(object->begin(), object->end(), [](const json& v) { return v.is_string(); });
    bool dropped = !all_strings;
    if (all_strings) {
      for (const auto& [key, value] : object->items()) {
        if (const auto color = parse_hex(value.get_ref<const std::string&>())) {
          state.tree_color_marks[key] = *color;
        } else {
          dropped = true;
        }
      }
    }
    if (dropped) note(kTreeColorMarksKey, *text);
  }
  if (const auto text = read_key(db, kDirectoryDisplayNamesKey)) {
    const auto object = parse_object(*text);
    if (object && std::all_of(object->begin(), object->end(), [](const json& v) { return v.is_string(); })) {
      for (const auto& [key, value] : object->items()) state.directory_display_names[key] = value.get<std::string>();
    } else {
      note(kDirectoryDisplayNamesKey, *text);
    }
  }
  if (const auto text = read_key(db, kGroupTreeKey)) {
    bool dropped = false;
    auto tree = group_tree_from_json(*text, &dropped);
    // A tree can come back with `dropped` set; its readable part is then used and the full
    // original text is still noted.
    if (!tree || dropped) note(kGroupTreeKey, *text);
    if (tree) state.group_tree = std::move(*tree);
    // Must follow the assignment, since it works on the tree in `state`; without a readable tree
    // it gets an empty one.
    hoist_system_root_group_nodes(state.group_tree);
  }
  if (const auto text = read_key(db, kFavoriteTreeKey)) {
    bool dropped = false;
    auto tree = favorite_tree_from_json(*text, &dropped);
    if (!tree || dropped) note(kFavoriteTreeKey, *text);
    if (tree) state.favorite_tree = std::move(*tree);
  }
  // The shell reads these three on its own; their unreadable texts are kept here too.
  if (const auto text = read_key(db, kAssetColumnViewKey)) {
    bool dropped = false;
    if (!apply_asset_columns_json(*text, &dropped) || dropped) note(kAssetColumnViewKey, *text);
  }
  if (const auto text = read_key(db, kDefaultArtworkKey)) {
    bool dropped = false;
    // Called for the damage flag alone; the values it returns are discarded.
    read_default_artwork(*text, &dropped);
    if (dropped) note(kDefaultArtworkKey, *text);
  }
  if (const auto text = read_key(db, kArtworkMissingScanKey)) {
    bool dropped = false;
    read_artwork_missing_scan(*text, &dropped);
    if (dropped) note(kArtworkMissingScanKey, *text);
  }

  for (const auto& [key, text] : damaged) {
    keep_unreadable_copy(db, key, text);
    state.damaged_keys.emplace_back(key);
  }
  return state;
}

std::string library_tree_json(const StringSet& collapsed_directory_paths, bool initialized) {
  return dump_or_empty([&] {
    auto out = ojson::object();
    out["collapsedDirectoryPaths"] = sorted_array(collapsed_directory_paths);
    out["initialized"] = initialized;
    return out;
  });
}

std::string chrome_json(const StringSet& collapsed_group_paths, const StringSet& collapsed_favorite_folder_paths,
                        const StringSet& collapsed_project_ids, const StringSet& collapsed_ucs) {
  return dump_or_empty([&] {
    auto out = ojson::object();
    out["collapsedGroupPaths"] = sorted_array(collapsed_group_paths);
    out["collapsedFavoriteFolderPaths"] = sorted_array(collapsed_favorite_folder_paths);
    out["collapsedProjectIds"] = sorted_array(collapsed_project_ids);
    out["collapsedUcs"] = sorted_array(collapsed_ucs);
    return out;
  });
}

std::string color_marks_json(const ColorMarks& marks) {
  return dump_or_empty([&] {
    auto out = ojson::object();
    // Alpha is not written, and `parse_hex` sets it to 255 on reading. Red 255, green 128, blue 0
    // becomes `#ff8000`. Members follow the map's iteration order, which is not sorted.
    for (const auto& [key, color] : marks) out[key] = fmt::format("#{:02x}{:02x}{:02x}", color.r, color.g, color.b);
    return out;
  });
}

std::string asset_columns_json(std::span<const list_engine::AssetColumn> columns) {
  return dump_or_empty([&] {
    auto out = ojson::array();
    for (const auto& column : columns) {
      // The filler is not saved because `apply_columns` takes it from the defaults.
      if (column.is_fill) continue;
      auto& item = out.emplace_back(ojson::object());
      item["key"] = column.key;
      item["width"] = float_json(column.width);
      item["visible"] = column.visible;
    }
    return out;
  });
}

std::string default_artwork_json(std::string_view image_path, float crop_x, float crop_y, float crop_scale) {
  return dump_or_empty([&] {
    auto out = ojson::object();
    out["defaultArtworkImagePath"] = image_path;
    out["defaultArtworkCropX"] = float_json(crop_x);
    out["defaultArtworkCropY"] = float_json(crop_y);
    out["defaultArtworkCropScale"] = float_json(crop_scale);
    return out;
  });
}

std::string artwork_missing_scan_json(bool exhausted, std::uint64_t last_stored) {
  return dump_or_empty([&] {
    auto out = ojson::object();
    out["exhausted"] = exhausted;
    out["last_stored"] = last_stored;
    return out;
  });
}

// `damaged` is only ever set to true, so the caller must start it at false.
std::optional<std::vector<list_engine::AssetColumn>> apply_asset_columns_json(std::string_view text, bool* damaged) {
  bool dropped = false;
  // `parse_value` rather than `parse_object`: an entry with a repeated member is cut out of the
  // array and its neighbours still load.
  const auto items = parse_value(text, dropped);
  if (!items) {
    if (damaged) *damaged = true;
    return std::nullopt;
  }
  auto columns = apply_columns(*items, dropped);
  // A stored `[]` gives no columns but is not damage. An array whose only entry named a member
  // twice is also empty by now, yet counts as damaged through `dropped`.
  if (damaged && (dropped || (!columns && !(items->is_array() && items->empty())))) *damaged = true;
  return columns;
}

// `{"defaultArtworkCropX":20}` gives X 20 with Y 50 and scale 100 from the struct. One value of a
// wrong type returns all four to their defaults. Numbers are not checked against a range.
DefaultArtworkKv read_default_artwork(std::optional<std::string_view> text, bool* damaged) {
  DefaultArtworkKv kv;
  if (!text) return kv;
  if (!read_record(parse_object(*text), std::pair{"defaultArtworkImagePath", &kv.default_artwork_image_path},
                   std::pair{"defaultArtworkCropX", &kv.default_artwork_crop_x},
                   std::pair{"defaultArtworkCropY", &kv.default_artwork_crop_y},
                   std::pair{"defaultArtworkCropScale", &kv.default_artwork_crop_scale})) {
    if (damaged) *damaged = true;
  }
  return kv;
}

ArtworkMissingScanKv read_artwork_missing_scan(std::optional<std::string_view> text, bool* damaged) {
  ArtworkMissingScanKv kv;
  if (!text) return kv;
  if (!read_record(parse_object(*text), std::pair{"exhausted", &kv.exhausted},
                   std::pair{"last_stored", &kv.last_stored})) {
    if (damaged) *damaged = true;
  }
  return kv;
}

std::optional<Rgba8> parse_hex(std::string_view text) {
  const auto trimmed = text::trim_unicode_white_space(text);
  // The exact length keeps the reads below within the text and rules out short forms such as
  // `#fff`.
  if (trimmed.size() != 7 || trimmed[0] != '#') return std::nullopt;
  std::uint8_t channel[3];
  for (int i = 0; i < 3; ++i) {
    const char* first = trimmed.data() + 1 + 2 * i;
    // Both characters are checked first because `from_chars` stops at the first non-digit and
    // still reports success: `1g` would read as 1. Two hex digits always fit a byte, so its result
    // needs no check.
    const auto digit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    if (!digit(first[0]) || !digit(first[1])) return std::nullopt;
    std::from_chars(first, first + 2, channel[i], 16);
  }
  return Rgba8{channel[0], channel[1], channel[2], 255};
}

}  // namespace quillmar::sidebar_tree
