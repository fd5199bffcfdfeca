/*
 * Works out what the toolbar shows, without keeping any state: the buttons and their widths, chip
 * and hover colours, badge sizes, panel placement and character ranges in the search text. Widths
 * build on each other, with search_box_width taking what nav_bar_width leaves. A scope chip's
 * colour comes from an explicit colour, then from its label, then from a hash into the palette.
 * The text helpers count code points and convert to byte offsets only when cutting the string.
 */
#include "gui/models/toolbar_state.h"

#include <algorithm>
#include <cmath>

#include "core/base/text.h"
#include "core/base/utf8.h"

namespace quillmar::toolbar {

namespace {

constexpr Color32 kFallbackChipColour{0x00, 0xA4, 0x97, 0xFF};
// The trailing space belongs to the prefix: left in the label's remainder, it would make eight
// bytes and parse_hex_color would refuse them.
constexpr std::string_view kMarkColourPrefix = "标记色: ";

}  // namespace

std::vector<NavKind> nav_buttons(bool ai_voice_supported) {
  std::vector<NavKind> kinds{NavKind::Plugins, NavKind::Editor, NavKind::TranslateMetadata};
  // Added between the two fixed groups, so the voice button sits just before Database: eight
  // buttons with it, seven without.
  if (ai_voice_supported) kinds.push_back(NavKind::AiVoice);
  kinds.insert(kinds.end(), {NavKind::Database, NavKind::History, NavKind::Settings, NavKind::Mine});
  return kinds;
}

std::string_view nav_label(NavKind kind) {
  switch (kind) {
    case NavKind::Plugins: return "插件";
    case NavKind::Editor: return "编辑器";
    case NavKind::TranslateMetadata: return "翻译元数据";
    case NavKind::AiVoice: return "AI 语音";
    case NavKind::Database: return "数据库";
    case NavKind::Settings: return "设置";
    case NavKind::History: return "历史";
    case NavKind::Mine: return "我的";
  }
  return {};
}

float nav_bar_width(std::size_t buttons) {
  // Without this case, buttons - 1 would wrap around to a huge unsigned number.
  if (buttons == 0) return 24;
  // 26 per button, 22 between neighbours and 24 on top: seven buttons give 182 + 132 + 24 = 338,
  // eight give 386.
  return static_cast<float>(buttons) * 26 + static_cast<float>(buttons - 1) * 22 + 24;
}

float search_box_width(float row_width, std::size_t buttons) {
  const float left = row_width - kLogoWidth - 2 * kRowGap - nav_bar_width(buttons);
  // In a narrow row the remainder can be small or negative; the box then keeps its minimum width
  // and the row's content may exceed row_width.
  return std::clamp(left, kSearchBoxMinWidth, kSearchBoxWidth);
}

// An empty result means the button can be used. Kinds that reach the default have no readiness
// flag in this check.
std::string_view nav_unavailable_reason(NavKind kind, const NavState& nav) {
  switch (kind) {
    case NavKind::Plugins: return nav.plugins_ready ? std::string_view{} : kPluginsNotReady;
    case NavKind::Editor: return nav.editor_ready ? std::string_view{} : kEditorNotReady;
    case NavKind::TranslateMetadata:
      return nav.metadata_translation_ready ? std::string_view{} : kMetadataTranslationNotReady;
    case NavKind::AiVoice: return nav.ai_voice_ready ? std::string_view{} : kAiVoiceNotReady;
    default: return {};
  }
}

// FNV-1a taken over whole UTF-16 units instead of bytes, so non-ASCII text hashes differently from
// a bytewise version. Changing this would give existing chips other colours.
std::uint32_t fnv1a_utf16(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  auto mix = [&hash](std::uint16_t unit) {
    hash ^= unit;
    hash *= 16777619u;
  };
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode_at(text, i);
    // Advances at least one byte even if the decoder reports a length of 0, so the loop ends.
    i += std::max<std::size_t>(d.length, 1);
    const char32_t cp = d.code_point;
    // Code points above the 16-bit range are mixed as a surrogate pair: U+1F600 gives v = 0xF600,
    // then 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      mix(static_cast<std::uint16_t>(0xD800 + (v >> 10)));
      mix(static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      mix(static_cast<std::uint16_t>(cp));
    }
  }
  return hash;
}

std::optional<Color32> parse_hex_color(std::string_view text) {
  // Only the seven-byte #RRGGBB form passes; short forms and forms with alpha give none.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::array<std::uint8_t, 3> bytes{};
  for (std::size_t i = 0; i < 3; ++i) {
    const int hi = text::hex_digit_value(text[1 + 2 * i]);
    const int lo = text::hex_digit_value(text[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Color32{bytes[0], bytes[1], bytes[2], 0xFF};
}

Color32 chip_colour_for_text(std::string_view text, std::span<const std::string> palette) {
  // Also keeps the modulo below from dividing by zero.
  if (palette.empty()) return kFallbackChipColour;
  const std::string& entry = palette[fnv1a_utf16(text) % palette.size()];
  return parse_hex_color(entry).value_or(kFallbackChipColour);
}

Color32 scope_chip_colour(const std::optional<std::string>& scope_mark_color, std::string_view raw_label,
                          std::span<const std::string> palette) {
  // A colour that does not parse is not an error here; it falls through to the label and then to
  // the hash.
  if (scope_mark_color) {
    if (auto parsed = parse_hex_color(*scope_mark_color)) return *parsed;
  }
  if (raw_label.starts_with(kMarkColourPrefix)) {
    if (auto parsed = parse_hex_color(raw_label.substr(kMarkColourPrefix.size()))) return *parsed;
  }
  return chip_colour_for_text(raw_label, palette);
}

std::string badge_text(std::uint64_t count) { return count < 100 ? std::to_string(count) : std::string("99+"); }

// The steps follow badge_text's lengths: one digit, two digits, then "99+" from 100 on. Change
// both together.
float badge_half_width(std::uint64_t count) {
  if (count >= 100) return 11;
  return count >= 10 ? 8 : 7;
}

Color32 popup_hover_colour(Color32 card, bool light) {
  auto channel = [light](std::uint8_t c) {
    // Light cards darken by 5%, so 200 becomes 190. Dark ones move 8% towards white, 20.4 being 8%
    // of 255: 40 becomes 57 and 255 stays 255.
    const double v = light ? c * 0.95 : c * 0.92 + 20.4;
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
  };
  return Color32{channel(card.r), channel(card.g), channel(card.b), 0xFF};
}

float advanced_panel_x(float box_left, float content_left, float content_right) {
  // The left margin is applied last and wins when the panel does not fit between both edges.
  return std::max(content_left + 8, std::min(box_left, content_right - kAdvancedPanelWidth - 8));
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) i += std::max<std::size_t>(utf8::decode_at(text, i).length, 1);
  return count;
}

std::size_t byte_offset_of_char(std::string_view text, std::size_t index) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < index && i < text.size(); ++n) {
    i += std::max<std::size_t>(utf8::decode_at(text, i).length, 1);
  }
  // An index past the end gives the text's size, so the result can go straight to substr.
  return std::min(i, text.size());
}

std::optional<CharRange> edit_range(std::string_view input, std::optional<CharRange> selection) {
  const std::size_t length = char_count(input);
  CharRange range{0, length};
  // A bare caret counts as no selection and means the whole input. A backwards selection is put in
  // order and cut to the text: 5 to 2 in a three-character input becomes 2 to 3. One wholly past
  // the end collapses and gives none, as empty input does.
  if (selection && selection->start != selection->end) {
    const std::size_t a = std::min(selection->start, selection->end);
    const std::size_t b = std::max(selection->start, selection->end);
    range = {std::min(a, length), std::min(b, length)};
  }
  if (range.start >= range.end) return std::nullopt;
  return range;
}

// Expects start <= end, as edit_range delivers; otherwise to - from would wrap. In "héllo", 1 to 3
// covers bytes 1 to 4 and gives "él".
std::string chars_of(std::string_view input, CharRange range) {
  const std::size_t from = byte_offset_of_char(input, range.start);
  const std::size_t to = byte_offset_of_char(input, range.end);
  return std::string(input.substr(from, to - from));
}

std::string without_chars(std::string_view input, CharRange range) {
  const std::size_t from = byte_offset_of_char(input, range.start);
  const std::size_t to = byte_offset_of_char(input, range.end);
  return std::string(input.substr(0, from)) + std::string(input.substr(to));
}

}  // namespace quillmar::toolbar
