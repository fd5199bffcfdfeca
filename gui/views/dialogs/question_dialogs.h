#pragma once
// Two questions on the modal frame. The folder-watch prompt: the watcher queued changes
// made outside the program; `SyncNow` processes them, `Dismiss` ("忽略", Escape, a click
// outside) leaves them queued. The sync name conflict: a sync would write a library whose
// name is taken at the other side; `KeepBoth`, `Replace`, or `Dismiss` ("停止", Escape, a
// click outside).
#include <cstdint>

#include "gui/models/dialog_state.h"
#include "gui/views/dialogs/modal_dialog.h"

namespace quillmar::views::dialogs {

struct FolderWatchPromptView {
  DialogContext ctx{};
  const std::uint64_t* pending_changes = nullptr;  // none: no prompt
};
// The prompt is still drawn on the frame whose Escape ignores it; ignore wins over sync.
void draw_folder_watch_prompt(const FolderWatchPromptView& view, quillmar::dialogs::DialogAnswers& answers);

struct SyncConflictView {
  DialogContext ctx{};
  const quillmar::dialogs::SyncNameConflict* conflict = nullptr;
};
// Escape stops at once and draws nothing.
void draw_sync_name_conflict(const SyncConflictView& view, quillmar::dialogs::DialogAnswers& answers);

}  // namespace quillmar::views::dialogs
