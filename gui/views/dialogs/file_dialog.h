#pragma once
// The in-app file and folder dialog: the question as its title, the places on the left,
// the folder shown with its subfolders and (for a file question) its files through the
// filter, a line naming why a folder cannot be read, and the path field, in which a name or
// a whole path may be typed, which holds the keyboard when the dialog opens. Keys: Escape cancels, Enter takes the path field (or the
// selection), Backspace outside the field goes to the parent folder, the arrows move the
// selection; in a question for several folders Ctrl+click adds a folder to the chosen ones
// or takes it out. It answers on the queue; the shell lists folders and answers the question.
#include "gui/models/file_dialog_state.h"
#include "gui/views/dialogs/modal_dialog.h"

namespace quillmar::views::dialogs {

struct FileDialogView {
  DialogContext ctx{};
  const quillmar::dialogs::FileDialogState* dialog = nullptr;  // none: no question is open
};
void draw_file_dialog(const FileDialogView& view, quillmar::dialogs::FileDialogAnswers& answers);

// The card for a content rectangle: 80 narrower and lower, within 520..900 × 380..640.
ImVec2 file_dialog_card_size(ImVec2 content);

}  // namespace quillmar::views::dialogs
