#pragma once
// The workflow windows' colours and the pure rules of their preview table: the palette
// taken from the theme before each frame, a colour at N %, the status colour classes, the
// column titles, the cells of each row kind and the visible window of rows.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "gui/models/workflow_state.h"
#include "gui/style/theme.h"
#include "gui/style/theme_color.h"

namespace quillmar::views::workflow {

using quillmar::workflow::WorkflowStatusKind;
using theme::Color32;

struct WfPalette {
  Color32 accent{20, 125, 116, 255};
  Color32 primary_text{31, 44, 50, 255};
  Color32 secondary_text{64, 81, 89, 255};
  Color32 muted_text{96, 113, 122, 255};
  Color32 faint_border{};
  Color32 border{204, 214, 219, 255};
  Color32 field_bg{251, 252, 252, 255};
  Color32 toolbar_tint{226, 231, 233, 255};
};

inline constexpr Color32 kSuccessColour{42, 143, 104, 255};
inline constexpr Color32 kErrorColour{192, 57, 43, 255};

// Palette colours are toolkit colours (premultiplied, as the theme holds them), so a colour
// at N % is the same colour faded; ImGui draws with straight alpha.
inline unsigned to_u32(Color32 premultiplied) {
  const Color32 c = theme::unmultiply(premultiplied);
  return (static_cast<unsigned>(c.a) << 24) | (static_cast<unsigned>(c.b) << 16) | (static_cast<unsigned>(c.g) << 8) | c.r;
}

// Every channel, alpha included, times percent/100, rounded and held to 0..255.
Color32 at_percent(Color32 colour, float percent);
WfPalette palette_from_theme(const theme::Theme& theme);

// The translation window's status kind: busy wins; no text is Info; else by the stored text.
WorkflowStatusKind translation_status_kind(const std::optional<std::string>& text, bool busy);
Color32 status_colour(const WfPalette& palette, WorkflowStatusKind kind);

// The divider's fraction as drawn.
float clamp_split(float split);

// How the preview panel's header is arranged for its width and its measured parts.
enum class PanelHeaderArrangement { OneRow, TwoRows, Stacked };
struct PanelHeaderLayout {
  PanelHeaderArrangement arrangement = PanelHeaderArrangement::OneRow;
  float height = 62;
  float left_part = 0;  // from the panel's left edge to the status text's end
};
PanelHeaderLayout panel_header_layout(float width, float title_width, float status_width, float buttons_width,
                                      float options_width);

// The visible rows [first, last) of a table of `count` rows at `pitch` points.
struct RowWindow {
  std::size_t first = 0;
  std::size_t last = 0;
};
RowWindow visible_rows(float viewport_top, float viewport_bottom, float pitch, std::size_t count);

// What a translation write would set for one row (the write rules of the translation side).
using TranslationWriteFields = std::function<std::optional<workflow_actions::FieldMap>(
    std::string_view path, std::string_view source, std::string_view result, std::string_view field,
    std::uint32_t mode)>;

// A cell's text and colour class.
enum class CellTone { Row, Accent, Muted, Error };
struct Cell {
  std::string text{};
  CellTone tone = CellTone::Row;
};
struct CellPair {
  Cell left{};
  Cell right{};
};

// The two texts of a translation row (untranslated Chinese texts: the caller localises
// "等待翻译"), with their tones.
CellPair translation_cells(const quillmar::workflow::TranslateRow& row, std::string_view field, std::uint32_t mode,
                           const TranslationWriteFields& write_fields);
// The editor's source and target keys: the migrate action's two fields, else `field`.
std::pair<std::string, std::string> editor_keys(const quillmar::workflow::WorkflowState& state);
CellPair result_cells(const workflow_actions::ActionResult& result, std::string_view source_key,
                      std::string_view target_key);
CellPair waiting_cells(const db::AssetRowDto& row, std::string_view source_key);
// The two column titles (field labels or "当前值" / "新值"), untranslated.
std::pair<std::string, std::string> column_titles(const quillmar::workflow::WorkflowState& state);

}  // namespace quillmar::views::workflow
