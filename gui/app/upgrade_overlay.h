#pragma once
// The modal card that shows a running library upgrade over the whole window: what is
// happening, the estimate and the time spent, a progress bar, the progress message and,
// after a failure, the error.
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

}  // namespace quillmar::app
