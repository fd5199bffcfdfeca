#pragma once
// The rules of the player's send strip and its target popup, kept out of the drawing: the
// nine targets in list order, the send button's hover text and width, the video editors'
// track choices, the folder the popup shows as transfer path and the path box's text, the
// install button's label, and where the popup's chips go when a row is full.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/daw_staging/daw_export.h"
#include "gui/style/theme_color.h"

namespace quillmar::app {

// One row of the target popup: the id (compared byte for byte), the label and the one-word
// destination under it; neither is translated.
struct DawTargetRow {
  std::string_view id;
  std::string_view label;
  std::string_view destination;
};
inline constexpr std::size_t kDawTargetCount = 9;
// Pro Tools, Logic Pro, Nuendo, Cubase, Reaper, Studio One | Audition, Resolve, Premiere.
std::span<const DawTargetRow> daw_target_rows();
// The row before which the popup draws its separator (audio editors above, video below).
inline constexpr std::size_t kDawVideoSeparatorRow = 6;

// "premiere", "audition", "resolve", "reaper": an integration can be installed.
bool is_daw_integration_id(std::string_view id);
// "premiere", "resolve": the strip offers their audio tracks.
bool is_video_editor_id(std::string_view id);

// The latest answer about the selected target's application (its session probe).
struct DawDetection {
  std::string project_dir{};
  bool connected = false;
  bool has_project_dir = false;
  std::optional<std::uint64_t> audio_track_count{};
  std::string page{};
  bool operator==(const DawDetection&) const = default;
};

// The send part's hover text for the target (translated).
std::string daw_send_hint(std::string_view id, std::string_view label);

// The tracks the strip offers: for "resolve" on its "edit" page 1..count; for "premiere"
// 1..count, or 1..3 without a count or with 0; none otherwise.
std::vector<std::uint64_t> daw_track_choices(std::string_view id, const std::optional<DawDetection>& detection);

// The send button's width for a label `text_width` wide: max(text + 16, 66) + the 22 of
// the arrow part (88 for any label narrower than 50).
inline constexpr float kDawArrowWidth = 22.0f;
float daw_send_button_width(float text_width);

// The folder the popup shows as transfer path: the manual path when it is set, else the
// drag folder (or the default one) for the video editors, else the detected folder.
std::optional<std::string> displayed_daw_transfer_path(std::string_view id, const std::optional<std::string>& manual_path,
                                                       std::string_view drag_directory,
                                                       const std::optional<std::string>& detected_path);

// What the path box says (translated): the displayed path; without one "获取中…" before any
// answer, "{} 已连接" when connected without a folder, the drag folder for a connected
// Audition whose folder is empty text, else "{} 未连接".
std::string daw_path_box_text(std::string_view id, std::string_view label,
                              const std::optional<daw_export::DawExportSettingsDto>& settings,
                              std::string_view drag_directory, const std::optional<DawDetection>& detection);

// The latest progress of the Resolve runtime's download, as the install button shows it.
struct DawInstallProgress {
  std::string phase{};
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  std::uint64_t percent = 0;
};
// "安装集成" unless this target's install runs; then the phase of the Resolve download
// ("即将完成…", "校验中…", "解压中…", "获取清单…", "下载中 …") or "安装中…".
// `format_bytes` writes the byte counts.
std::string daw_install_label(std::string_view id, bool installing_this,
                              const std::optional<DawInstallProgress>& progress,
                              std::string (*format_bytes)(std::uint64_t));

// Where `count` chips of `width` go, `pitch` apart, in a row `content_width` wide from x 0:
// a chip that would pass the right edge starts a new row `row_step` lower. (x, y) pairs.
struct ChipSpot {
  float x = 0;
  float y = 0;
};
std::vector<ChipSpot> wrap_chips(std::size_t count, float width, float pitch, float content_width, float row_step);
// The same for chips each as wide as its label needs, `gap` between neighbours.
std::vector<ChipSpot> wrap_chips(const std::vector<float>& widths, float gap, float content_width, float row_step);

// The popup's left edge: at the button's left, moved left to stay 8 inside the screen's
// right edge, never further left than 8 inside its left edge.
float daw_popup_left(float button_left, float popup_width, float screen_left, float screen_right);

// What the send strip and its popup show, read from the application state each frame.
struct DawSendView {
  std::string selected_id = "reaper";
  std::string selected_label = "Reaper";
  bool menu_open = false;
  std::uint64_t track = 1;
  std::string hint{};                  // the send part's hover text
  std::vector<std::uint64_t> tracks{};  // the video editor's audio tracks offered
  // The popup: the selected target's stored export settings, the latest answer about its
  // application, the drag folder setting, the install, and the theme's popup colours.
  std::optional<daw_export::DawExportSettingsDto> settings{};
  std::optional<DawDetection> detection{};
  std::string drag_directory{};
  bool has_backend = false;
  bool install_running = false;
  std::optional<std::string> installing_id{};
  std::optional<DawInstallProgress> install_progress{};
  // Why each row (list order) cannot be chosen, sent to or installed; none: it can.
  std::array<std::optional<std::string>, kDawTargetCount> unavailable{};
  theme::Color32 popup_background{30, 32, 36, 255};
  theme::Color32 popup_text{230, 230, 230, 255};
  theme::Color32 popup_border{70, 74, 80, 255};
};

}  // namespace quillmar::app
