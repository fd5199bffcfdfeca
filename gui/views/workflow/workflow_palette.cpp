/*
 * Turns theme data and workflow state into the colours, texts and geometry of the preview table,
 * without drawing or keeping anything between calls. palette_from_theme supplies the colours
 * status_colour picks from, while the cell builders return a tone and leave the colour to the
 * caller. editor_keys decides which two record fields an editor row compares, and column_titles
 * asks it for the same pair, so headings match the cells when the caller hands those keys to
 * result_cells and waiting_cells.
 */
#include "gui/views/workflow/workflow_palette.h"

#include <algorithm>
#include <cmath>

#include "core/base/text.h"

namespace quillmar::views::workflow {

namespace {

namespace wpal_actions = workflow_actions;

std::uint8_t scaled(std::uint8_t channel, float factor) {
  // Rounding and clamping work on the long that lround returns, before the narrowing cast, so a
  // factor above 1 saturates at 255 instead of wrapping. A channel of 204 at 0.6 gives 122.4,
  // stored as 122.
  return static_cast<std::uint8_t>(std::clamp(std::lround(static_cast<float>(channel) * factor), 0L, 255L));
}

// A chrome entry overrides the theme's own field; the fallback serves an empty table as well as a
// single missing key, so a theme may define just some tokens.
Color32 token(const theme::Theme& t, const char* key, Color32 fallback) {
  if (t.chrome.empty()) return fallback;
  const auto found = t.chrome.find(key);
  return found == t.chrome.end() ? fallback : found->second;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string companion(std::string_view field) { return std::string(field) + "_tr"; }

std::string value_or_empty(const wpal_actions::FieldMap& map, std::string_view key) {
  const auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

}  // namespace

Color32 at_percent(Color32 c, float percent) {
  const float f = percent / 100.0f;
  return {scaled(c.r, f), scaled(c.g, f), scaled(c.b, f), scaled(c.a, f)};
}

WfPalette palette_from_theme(const theme::Theme& t) {
  WfPalette p;
  p.accent = t.accent;
  p.primary_text = token(t, "textPrimary", t.text_primary);
  p.secondary_text = token(t, "textSecondary", t.text_secondary);
  p.muted_text = token(t, "textMuted", t.text_muted);
  p.border = token(t, "borderDefault", t.border_default);
  // Must follow the line that sets border, since it fades whatever that lookup chose. Alpha fades
  // too: 255 becomes 153.
  p.faint_border = at_percent(p.border, 60);
  p.field_bg = token(t, "workflowFieldBg", t.text_box_bg);
  p.toolbar_tint = token(t, "workflowToolbarTint", t.list_header_bg);
  return p;
}

PanelHeaderLayout panel_header_layout(float width, float title_width, float status_width, float buttons_width,
                                      float options_width) {
  PanelHeaderLayout out;
  // A long status counts for at most 260 points: a title of 100 and a status of 300 give 54 + 100
  // + 12 + 260 = 426.
  out.left_part = 54 + title_width + 12 + std::min(status_width, 260.0f);
  const float right_part = buttons_width + (options_width > 0 ? options_width + 7 : 0);
  const float room = std::max(width - out.left_part - 28, 0.0f);
  // Tested before TwoRows because a right part too wide for a row of its own is also too wide for
  // the shared one. With left_part 426, buttons 300 and options 200, the right part is 507: a
  // width of 500 leaves 476 and stacks, a width of 600 leaves 576 and takes two rows. Without
  // options the header is never stacked.
  if (options_width > 0 && right_part > std::max(width - 24, 0.0f)) {
    out.arrangement = PanelHeaderArrangement::Stacked;
    out.height = 142;
  } else if (right_part > room) {
    out.arrangement = PanelHeaderArrangement::TwoRows;
    out.height = 104;
  }
  return out;
}

WorkflowStatusKind translation_status_kind(const std::optional<std::string>& text, bool busy) {
  if (busy) return WorkflowStatusKind::Busy;
  if (!text) return WorkflowStatusKind::Info;
  // Failure words are looked for first, so a text with both "完成" and "失败" is an Error. The match
  // is on the stored Chinese text; a translated one would fall through to Info.
  for (std::string_view word : {"失败", "错误", "异常"}) {
    if (contains(*text, word)) return WorkflowStatusKind::Error;
  }
  for (std::string_view word : {"完成", "已写入", "已载入"}) {
    if (contains(*text, word)) return WorkflowStatusKind::Success;
  }
  return WorkflowStatusKind::Info;
}

Color32 status_colour(const WfPalette& p, WorkflowStatusKind kind) {
  switch (kind) {
    case WorkflowStatusKind::Busy: return p.accent;
    case WorkflowStatusKind::Success: return kSuccessColour;
    case WorkflowStatusKind::Error: return kErrorColour;
    case WorkflowStatusKind::Info: break;
  }
  return p.muted_text;
}

float clamp_split(float split) {
  // NaN would pass through std::clamp unchanged, as its comparisons are all false, so non-finite
  // values become an even split.
  if (!std::isfinite(split)) return 0.5f;
  return std::clamp(split, quillmar::workflow::kSplitMin, quillmar::workflow::kSplitMax);
}

RowWindow visible_rows(float top, float bottom, float pitch, std::size_t count) {
  if (count == 0 || pitch <= 0) return {};
  const auto first = static_cast<std::size_t>(std::max(0.0f, std::floor(top / pitch)));
  // One row beyond the bottom edge is included. For top 100, bottom 300 and pitch 30 the window is
  // [3, 11).
  std::size_t last = static_cast<std::size_t>(std::max(0.0f, std::ceil(bottom / pitch))) + 1;
  if (last <= first) last = first + 1;
  const std::size_t length = last - first;
  if (last > count) {
    // Past the end, the window slides back and keeps its length, so a stale scroll offset still
    // shows rows: [3, 11) becomes [1, 9) for 9 rows and [0, 8) for 8.
    last = count;
    return {length >= count ? 0 : count - length, last};
  }
  return {first, last};
}

CellPair translation_cells(const quillmar::workflow::TranslateRow& row, std::string_view field, std::uint32_t mode,
                           const TranslationWriteFields& write_fields) {
  if (row.error) return {{row.source, CellTone::Row}, {"✗ " + *row.error, CellTone::Error}};
  if (text::trim_unicode_white_space(row.result).empty()) return {{row.source, CellTone::Row}, {"等待翻译", CellTone::Muted}};
  const bool renaming = field == "filename" && mode >= 1 && mode <= 3;
  const CellTone right_tone = renaming ? CellTone::Row : CellTone::Accent;
  if (field == "filename" && write_fields) {
    // The callback previews what a write would store. When it yields a filename, that goes on the
    // left, and the right shows filename_tr or, without one, the row's source.
    const auto fields = write_fields(row.path, row.source, row.result, field, mode);
    if (fields && fields->contains("filename")) {
      const auto tr = fields->find("filename_tr");
      return {{fields->at("filename"), CellTone::Row}, {tr == fields->end() ? row.source : tr->second, right_tone}};
    }
  }
  return {{row.source, CellTone::Row}, {row.result, right_tone}};
}

std::pair<std::string, std::string> editor_keys(const quillmar::workflow::WorkflowState& state) {
  // An empty action compares unequal to 1, so no selection takes the single-field path below.
  if (state.action == std::size_t{1}) {
    const auto source = state.params.find("sourceField");
    const auto target = state.params.find("targetField");
    return {source == state.params.end() ? "filename" : source->second,
            target == state.params.end() ? "description" : target->second};
  }
  return {state.field, state.field};
}

CellPair result_cells(const wpal_actions::ActionResult& r, std::string_view source_key, std::string_view target_key) {
  CellPair out{{value_or_empty(r.before, source_key), CellTone::Row}, {}};
  switch (r.status) {
    case wpal_actions::ActionStatus::Changed: {
      // A Changed result may have altered other fields only; the target then shows its earlier
      // value, still in the accent tone.
      const auto it = r.changes.find(target_key);
      out.right = {it != r.changes.end() ? it->second : value_or_empty(r.before, target_key), CellTone::Accent};
      break;
    }
    case wpal_actions::ActionStatus::Unchanged: out.right = {"未变化", CellTone::Muted}; break;
    case wpal_actions::ActionStatus::Skipped: out.right = {"已跳过", CellTone::Muted}; break;
    case wpal_actions::ActionStatus::Failed: out.right = {r.error.value_or("处理失败"), CellTone::Error}; break;
  }
  return out;
}

CellPair waiting_cells(const db::AssetRowDto& row, std::string_view source_key) {
  return {{wpal_actions::record_value(row, source_key), CellTone::Row}, {"等待预览", CellTone::Muted}};
}

std::pair<std::string, std::string> column_titles(const quillmar::workflow::WorkflowState& state) {
  if (state.translation_mode) {
    // A field left over from the editor that cannot be translated is titled as filename, paired
    // with filename_tr.
    const std::string f = quillmar::workflow::is_translation_field(state.field) ? state.field : "filename";
    return {wpal_actions::field_label(f), wpal_actions::field_label(companion(f))};
  }
  if (state.action == std::size_t{1}) {
    const auto [source, target] = editor_keys(state);
    return {wpal_actions::field_label(source), wpal_actions::field_label(target)};
  }
  return {"当前值", "新值"};
}

}  // namespace quillmar::views::workflow
