#pragma once
// The appearance settings record (`theme_settings.json`) and its JSON reading rules.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/base/result.h"

namespace quillmar::theme {

struct GlobalThemeSettings {
  std::string theme_preset = "石灰蓝";
  bool auto_theme_enabled = false;
  std::string auto_theme_light_preset = "morning-mist";
  std::string auto_theme_dark_preset = "nuendo-mono";
  std::uint64_t font_size = 1;
  std::string theme_font = "MiSans（内置）";
  std::string list_layout = "list";
  std::string grid_waveform_color_mode = "random";
  bool grid_hover_autoplay = true;
  bool operator==(const GlobalThemeSettings&) const = default;
};

// Reads the record from JSON text: an object (absent keys keep their defaults, unknown keys
// are skipped, a repeated key is "duplicate field `…`", a wrong type fails the whole read),
// or an array of at most nine values in field order. Nothing but white space may follow.
Result<GlobalThemeSettings> global_theme_settings_from_text(std::string_view text);
// The file's form: every field, in declaration order, pretty-printed, one line feed after.
std::string global_theme_settings_to_text(const GlobalThemeSettings& settings);

}  // namespace quillmar::theme
