#pragma once
// The list from which the user restores a library: a backup of the backup folder, or a
// library deleted into "Deleted Databases". It answers `SelectEntry` for a click on an
// entry, `RestoreSelection` for a restore button (with or without switching to the
// restored library) and `Dismiss` for Escape, a click outside and "关闭" (none of them
// while busy or while a dialog opened from it is up).
#include <cstdint>
#include <optional>
#include <string>

#include "gui/models/context_menu.h"
#include "gui/models/dialog_state.h"
#include "gui/views/dialogs/modal_dialog.h"

namespace quillmar::views::dialogs {

struct RecoveryDialogView {
  DialogContext ctx{};
  const quillmar::dialogs::DatabaseRecoveryDialog* dialog = nullptr;
  bool other_modal_open = false;  // a text prompt or a confirmation is up
  bool busy = false;              // a library job or a folder deletion runs
};
void draw_recovery_dialog(const RecoveryDialogView& view, quillmar::dialogs::DialogAnswers& answers);

// "%Y-%m-%d %H:%M" in the system's time zone, or "未知时间" (translated) when absent or
// beyond what a date can hold.
std::string format_database_modified_at(std::optional<std::uint64_t> modified_at_ms);
// "512 B", "1.0 KB", "3.5 MB", "15 MB": one decimal below 10 (chosen before rounding), up to TB;
// the same text the library menu shows.
using context_menu::format_database_size;

}  // namespace quillmar::views::dialogs
