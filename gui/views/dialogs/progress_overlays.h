#pragma once
// Overlays that only report progress: nothing closes them and their backdrop takes every
// click; they read no keys. The plug-in editor being opened and the folder deletion.
#include <string>

#include "gui/views/dialogs/modal_dialog.h"

namespace quillmar::views::dialogs {

struct PluginEditorOpeningView {
  DialogContext ctx{};
  const std::string* plugin_name = nullptr;  // none: no editor is being opened
};
// Asks for the next frame at once while shown (its bar moves); true when drawn.
bool draw_plugin_editor_opening(const PluginEditorOpeningView& view);

struct FolderDeletionView {
  DialogContext ctx{};
  bool running = false;
  std::string folder{};  // empty when none is known
};
// True when drawn: the caller asks for the next frame so the bar moves.
bool draw_folder_deletion_progress(const FolderDeletionView& view);

}  // namespace quillmar::views::dialogs
