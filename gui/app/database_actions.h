#pragma once
// What the window does to the library files themselves: starting one database action at a
// time (create, rename, delete, back up, restore, repair, export and import state, delete
// sounds, write metadata), taking its outcome into the state, the folder deletion's
// answer, the confirmations and prompts that open them, the recovery dialog, and the sync
// through the sync folder with its name clash. Only one library job runs at a time: a
// request made while one runs is refused with the busy notice and is gone (never queued).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/files.h"
#include "gui/app/app_state.h"

namespace quillmar::app {

inline constexpr std::string_view DATABASE_BUSY_TEXT = "数据库操作进行中，请稍候…";
inline constexpr std::string_view DATABASE_BACKEND_UNAVAILABLE = "数据库后端不可用。";

// The notice line's text while the action of this ordinal runs (untranslated).
std::string_view database_action_progress_text(std::size_t ordinal);

// Starts the action unless another library job runs; saves the session and writes every
// dirty UI key first where the open library may change.
void start_database_action(QuillmarApp& app, backend::DatabaseActionRequest request);

// The remembered backup folder from its stored text: a JSON string as written since the
// store takes JSON only, or a bare folder as an older store may hold it.
std::string stored_backup_directory(std::string_view stored);

// The answers the frame takes (phase 13).
void apply_database_action_result(QuillmarApp& app, backend::DatabaseActionResult result);
void apply_folder_deletion_result(QuillmarApp& app, Result<std::uint64_t> result);
void poll_database_sync(QuillmarApp& app);

// Confirmations and prompts that lead to an action.
void confirm_delete_database(QuillmarApp& app, std::string name);
void confirm_import_database_csv(QuillmarApp& app);
void prompt_create_database(QuillmarApp& app);
// With a blank current library name the notice line says there is none.
void prompt_rename_database(QuillmarApp& app);

// The recovery dialog: opened busy while its list is read; its restore buttons.
void open_database_recovery_dialog(QuillmarApp& app, bool deleted_mode);
void activate_database_recovery_selection(QuillmarApp& app, bool switch_after);
// The name offered for the library restored from the backup `entry_name`: "restored-backup"
// with the backup's stamp, made unique among `databases` (ASCII case ignored) by "-2" …
// "-999", else by the seconds since the epoch.
std::string suggest_backup_restore_name(std::string_view entry_name, const std::vector<db::DatabaseInfoDto>& databases,
                                        std::uint64_t now_seconds);

// Sync through the configured folder; the status text is the settings page's line.
void start_database_sync_with_conflict_check(QuillmarApp& app, backend::SyncDirection direction);
void resolve_database_sync_keep_both(QuillmarApp& app);
void start_database_sync(QuillmarApp& app, backend::SyncDirection direction, std::optional<std::string> target_name);

}  // namespace quillmar::app
