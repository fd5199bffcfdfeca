/*
 * Turns GlobalThemeSettings into JSON text and back. One field list, for_each_field, drives both
 * directions, so the key names and their order are fixed in a single place. Reading first looks
 * for repeated keys in the raw text, then parses it, then hands each JSON value to the read_field
 * overload that matches the C++ type of the field. The first failure ends the read and comes back
 * as an error, so a caller never receives partly read settings.
 */
#include "gui/style/theme_settings.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/json_kind.h"
#include "core/base/json_duplicates.h"

namespace quillmar::theme {
namespace {

using nlohmann::json;

// The type of the field picks the overload. Nothing is converted, so the number 12 is refused for
// a text field, and `out` is left untouched on failure.
Result<void> read_field(const json& v, std::string& out) {
  if (!v.is_string()) return err(fmt::format("invalid type: {}, expected a string", text::json_kind(v)));
  out = v.get<std::string>();
  return ok();
}
Result<void> read_field(const json& v, bool& out) {
  if (!v.is_boolean()) return err(fmt::format("invalid type: {}, expected a boolean", text::json_kind(v)));
  out = v.get<bool>();
  return ok();
}
Result<void> read_field(const json& v, std::uint64_t& out) {
  // The parser stores 3 as unsigned, but -3 as signed and 3.0 as floating point, so both of those
  // are refused here.
  if (!v.is_number_unsigned()) return err(fmt::format("invalid type: {}, expected u64", text::json_kind(v)));
  out = v.get<std::uint64_t>();
  return ok();
}

// The fields in declaration order with their keys.
template <typename F>
Result<void> for_each_field(GlobalThemeSettings& s, F&& f) {
// The member's name doubles as its JSON key, so renaming a member changes the file format. The
// return leaves for_each_field at the first field that fails.
#define QUILLMAR_FIELD(name) \
  if (auto r = f(#name, s.name); !r) return r;
  // Array input is matched by position, so moving a line here gives existing arrays another
  // meaning.
  QUILLMAR_FIELD(theme_preset)
  QUILLMAR_FIELD(auto_theme_enabled)
  QUILLMAR_FIELD(auto_theme_light_preset)
  QUILLMAR_FIELD(auto_theme_dark_preset)
  QUILLMAR_FIELD(font_size)
  QUILLMAR_FIELD(theme_font)
  QUILLMAR_FIELD(list_layout)
  QUILLMAR_FIELD(grid_waveform_color_mode)
  QUILLMAR_FIELD(grid_hover_autoplay)
#undef QUILLMAR_FIELD
  return ok();
}

}  // namespace

Result<GlobalThemeSettings> global_theme_settings_from_text(std::string_view text) {
  // This has to look at the text itself: once parsed, an object holds one value per key and a
  // repeat can no longer be seen.
  if (auto duplicate = quillmar::text::duplicate_record_member(
          text, [](const std::vector<std::string>& trail) { return trail.empty(); })) {
    return err(fmt::format("duplicate field `{}`", *duplicate));
  }
  json value;
  try {
    value = json::parse(text);
  } catch (const json::exception& e) {
    return err(e.what());
  }
  GlobalThemeSettings settings;
  if (value.is_object()) {
    auto read = for_each_field(settings, [&value](const char* key, auto& field) -> Result<void> {
      const auto it = value.find(key);
      // With {"font_size": 3} the other eight fields come through here and keep their defaults.
      if (it == value.end()) return ok();
      if (auto r = read_field(*it, field); !r) return err(fmt::format("{}: {}", key, r.error()));
      return ok();
    });
    if (!read) return std::unexpected(read.error());
    return settings;
  }
  if (value.is_array()) {
    // The 9 is the number of QUILLMAR_FIELD lines above and has to grow with them.
    if (value.size() > 9) return err(fmt::format("invalid length {}, expected at most 9 elements in sequence", value.size()));
    std::size_t index = 0;
    auto read = for_each_field(settings, [&value, &index](const char* key, auto& field) -> Result<void> {
      // A short array leaves the later fields at their defaults: ["a", true] sets theme_preset and
      // auto_theme_enabled only.
      if (index >= value.size()) return ok();
      if (auto r = read_field(value[index++], field); !r) return err(fmt::format("{}: {}", key, r.error()));
      return ok();
    });
    if (!read) return std::unexpected(read.error());
    return settings;
  }
  return err(fmt::format("invalid type: {}, expected struct GlobalThemeSettings", text::json_kind(value)));
}

std::string global_theme_settings_to_text(const GlobalThemeSettings& settings) {
  // The ordered variant keeps keys as inserted; plain json would sort them by name.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // for_each_field takes a mutable reference, so the const argument is copied first.
  GlobalThemeSettings copy = settings;
  (void)for_each_field(copy, [&out](const char* key, const auto& field) -> Result<void> {
    out[key] = field;
    return ok();
  });
  return out.dump(2) + "\n";
}

}  // namespace quillmar::theme
