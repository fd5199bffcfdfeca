/*
 * Decides what the send strip and its target popup say and offer, and where their parts go,
 * without drawing anything or keeping state between calls. The target's id, compared as exact
 * text, selects table entries and the special cases. The path box first asks for the displayed
 * transfer path and falls back to a connection message only when none comes out. Button width,
 * chip rows and popup position are plain arithmetic on the sizes passed in.
 */
#include "gui/models/daw_send.h"

#include <algorithm>
#include <array>

#include "core/base/text.h"
#include "gui/i18n/i18n.h"
#include "gui/models/app_settings.h"

namespace quillmar::app {
namespace {

// The order matters: the popup's separator goes before row 6, here Audition, and
// DawSendView::unavailable follows the same order.
constexpr std::array<DawTargetRow, kDawTargetCount> kRows{{
    {"protools", "Pro Tools", "Timeline"},
    {"logic", "Logic Pro", "Timeline"},
    {"nuendo", "Nuendo", "Timeline"},
    {"cubase", "Cubase", "Timeline"},
    {"reaper", "Reaper", "Timeline"},
    {"studioone", "Studio One", "Timeline"},
    {"audition", "Audition", "Timeline"},
    {"resolve", "Resolve", "Timeline"},
    {"premiere", "Premiere", "Bin"},
}};

struct Hint {
  std::string_view id;
  std::string_view text;
};
// Searched by id, so the order need not match kRows; an id without an entry gets the generic text
// built from its label.
constexpr std::array<Hint, 9> kHints{{
    {"protools", "导入当前选中素材到 Pro Tools"},
    {"logic", "导入当前选中素材到 Logic Pro（落选中轨 + 播放头）"},
    {"reaper", "导入当前选中素材到 Reaper"},
    {"premiere", "导入当前选中素材到 Premiere Pro"},
    {"audition", "导入当前选中素材到 Adobe Audition"},
    {"resolve", "导入当前选中素材到 DaVinci Resolve"},
    {"studioone", "导入当前选中素材到 Studio One / Studio Pro（落选中轨 + 播放头）"},
    {"cubase", "粘贴当前选中素材到 Cubase（落选中轨 + 播放头）"},
    {"nuendo", "粘贴当前选中素材到 Nuendo（落选中轨 + 播放头）"},
}};

// Text of nothing but white space counts as unset, so callers can go on to their next fallback.
std::optional<std::string> trimmed_or_none(std::string_view text) {
  std::string_view trimmed = text::trim_unicode_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Gives 1..n, and an empty list for 0; the cap of 4096 bounds both the reservation and the loop
// however large the reported count is.
std::vector<std::uint64_t> one_to(std::uint64_t n) {
  std::vector<std::uint64_t> out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, 4096)));
  // A timeline never has more tracks than a drop-down can list sensibly.
  for (std::uint64_t i = 1; i <= n && i <= 4096; ++i) out.push_back(i);
  return out;
}

}  // namespace

std::span<const DawTargetRow> daw_target_rows() { return kRows; }

bool is_daw_integration_id(std::string_view id) {
  return id == "premiere" || id == "audition" || id == "resolve" || id == "reaper";
}

bool is_video_editor_id(std::string_view id) { return id == "premiere" || id == "resolve"; }

std::string daw_send_hint(std::string_view id, std::string_view label) {
  for (const Hint& hint : kHints) {
    if (hint.id == id) return i18n::translate(hint.text);
  }
  return i18n::tf("导入到 {}", {label});
}

std::vector<std::uint64_t> daw_track_choices(std::string_view id, const std::optional<DawDetection>& detection) {
  const std::optional<std::uint64_t> count = detection ? detection->audio_track_count : std::nullopt;
  if (id == "resolve") {
    // Without an answer, off the edit page or without a count, no tracks are offered.
    if (!detection || detection->page != "edit" || !count) return {};
    return one_to(*count);
  }
  // Needs no answer at all: a missing or zero count gives 1, 2, 3, while a count of 5 gives 1 to
  // 5.
  if (id == "premiere") return one_to(count && *count > 0 ? *count : 3);
  return {};
}

// The minimum applies before the arrow is added: a label 60 wide gives 76 + 22 = 98.
float daw_send_button_width(float text_width) { return std::max(text_width + 16.0f, 66.0f) + kDawArrowWidth; }

std::optional<std::string> displayed_daw_transfer_path(std::string_view id, const std::optional<std::string>& manual_path,
                                                       std::string_view drag_directory,
                                                       const std::optional<std::string>& detected_path) {
  const std::optional<std::string_view> manual =
      manual_path ? std::optional<std::string_view>(*manual_path) : std::nullopt;
  // The manual path comes first for every target; the folders below matter only when it yields
  // nothing.
  if (auto path = daw_export::resolved_transfer_path(manual)) return path;
  // Both returns lie inside this branch, so a video editor's detected folder is never consulted.
  if (is_video_editor_id(id)) {
    if (auto drag = trimmed_or_none(drag_directory)) return drag;
    return trimmed_or_none(sidebar_tree::default_daw_drag_directory());
  }
  const std::optional<std::string_view> detected =
      detected_path ? std::optional<std::string_view>(*detected_path) : std::nullopt;
  return daw_export::resolved_transfer_path(detected);
}

std::string daw_path_box_text(std::string_view id, std::string_view label,
                              const std::optional<daw_export::DawExportSettingsDto>& settings,
                              std::string_view drag_directory, const std::optional<DawDetection>& detection) {
  const std::optional<std::string> manual = settings ? settings->resolved_transfer_path() : std::nullopt;
  std::optional<std::string> detected;
  if (detection && detection->has_project_dir && !detection->project_dir.empty()) detected = detection->project_dir;
  // Asked before the detection is checked, so a manual path or a video editor's drag folder shows
  // even while no answer has arrived.
  if (auto shown = displayed_daw_transfer_path(id, manual, drag_directory, detected)) return *shown;
  if (!detection) return i18n::translate("获取中…");
  if (detection->connected && !detection->has_project_dir) return i18n::tf("{} 已连接", {label});
  if (id == "audition" && detection->connected && detection->project_dir.empty()) {
    if (auto drag = trimmed_or_none(drag_directory)) return *drag;
    return sidebar_tree::default_daw_drag_directory();
  }
  return i18n::tf("{} 未连接", {label});
}

std::string daw_install_label(std::string_view id, bool installing_this,
                              const std::optional<DawInstallProgress>& progress,
                              std::string (*format_bytes)(std::uint64_t)) {
  if (!installing_this) return i18n::translate("安装集成");
  // Only this target reports phases; an unlisted phase falls through to the general installing
  // text.
  if (id == "resolve" && progress) {
    const std::string& phase = progress->phase;
    if (phase == "done") return i18n::translate("即将完成…");
    if (phase == "verify") return i18n::translate("校验中…");
    if (phase == "extract") return i18n::translate("解压中…");
    if (phase == "manifest") return i18n::translate("获取清单…");
    if (phase == "download") {
      const std::string downloading = i18n::translate("下载中");
      // A total of 0 leaves no size to compare with, so the percentage and total are dropped and
      // only the bytes so far are shown.
      if (progress->total > 0) {
        return i18n::tf("{} {}% · {} / {}", {downloading, std::to_string(progress->percent),
                                             format_bytes(progress->downloaded), format_bytes(progress->total)});
      }
      return i18n::tf("{} · {}", {downloading, format_bytes(progress->downloaded)});
    }
  }
  return i18n::translate("安装中…");
}

std::vector<ChipSpot> wrap_chips(std::size_t count, float width, float pitch, float content_width, float row_step) {
  // The pitch runs from left edge to left edge, so width 40 and pitch 46 mean a gap of 6.
  return wrap_chips(std::vector<float>(count, width), pitch - width, content_width, row_step);
}

std::vector<ChipSpot> wrap_chips(const std::vector<float>& widths, float gap, float content_width, float row_step) {
  std::vector<ChipSpot> out;
  ChipSpot at{};
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) {
      at.x += widths[i - 1] + gap;
      // With widths of 40, gap 6 and a row of 100, chips start at 0 and 46; the third would end at
      // 132 and opens a new row. A chip wider than the row still gets placed, at x 0.
      if (at.x + widths[i] > content_width) at = {0.0f, at.y + row_step};
    }
    out.push_back(at);
  }
  return out;
}

float daw_popup_left(float button_left, float popup_width, float screen_left, float screen_right) {
  float left = button_left;
  if (left + popup_width > screen_right - 8.0f) left = screen_right - 8.0f - popup_width;
  // The left limit is applied last, so it wins when the popup is too wide for both margins.
  return std::max(left, screen_left + 8.0f);
}

}  // namespace quillmar::app
