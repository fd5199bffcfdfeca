#pragma once
// The modal card that shows a running library upgrade over the whole window: what is
// happening, the estimate and the time spent, a progress bar, the progress message and,
// after a failure, the error. A smaller card says the library is being checked.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/upgrade.h"

namespace quillmar::app {

inline constexpr std::string_view UPGRADE_CLOSING_NOTE = "数据库升级完成后程序将自动关闭。";

// The card's width for a screen `screen_width` points wide: 48 points narrower, kept
// within 300..500.
float upgrade_card_width(float screen_width);
// Half the card's height: taller when an error is shown.
float upgrade_card_half_height(bool has_error);
// "59 秒", "1 分 01 秒" (translated).
std::string upgrade_elapsed_text(std::uint64_t elapsed_seconds);

struct UpgradeOverlayInput {
  const db::DatabaseUpgradePlanDto* plan = nullptr;
  const db::DatabaseUpgradeProgressDto* progress = nullptr;
  std::chrono::steady_clock::time_point started_at;
  std::chrono::steady_clock::time_point now;
  int percent = 0;
  // Shown under the message while a close of the window waits for the upgrade to end.
  std::optional<std::string> closing_note;
};

// Draws the overlay for one frame over the whole display; nothing beneath it can be clicked.
void show_database_upgrade_overlay(const UpgradeOverlayInput& input);

inline constexpr std::string_view LIBRARY_CHECK_TITLE = "正在检查数据库";
inline constexpr std::string_view LIBRARY_CHECK_MESSAGE =
    "数据库旁的日志文件不是本程序留下的，正在检查数据库是否完好，检查完成后自动打开。";

// The same card while the library is read whole before anything else reads it.
void show_library_check_overlay();

}  // namespace quillmar::app
