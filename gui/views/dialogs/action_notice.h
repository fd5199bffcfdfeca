#pragma once
// The action notice on the modal frame: what happened (the title and its lines, paths in
// full), an optional list of choices with a button each, the buttons (the first
// rightmost) and, under the lines, what went wrong with the last step. It answers
// `PressNoticeButton` for a button (Escape presses the notice's Escape button; a fresh
// Enter, never on the frame it appears, the first primary one) and `PickNoticeChoice`
// for a choice's button. A click outside does nothing: what it says must be read.
#include "gui/models/dialog_state.h"
#include "gui/views/dialogs/modal_dialog.h"

namespace quillmar::views::dialogs {

struct ActionNoticeView {
  DialogContext ctx{};
  const quillmar::dialogs::ActionNotice* notice = nullptr;
  // A question the notice asked is open (a folder chooser): its buttons wait for it.
  bool waiting = false;
};
void draw_action_notice(const ActionNoticeView& view, quillmar::dialogs::DialogAnswers& answers);

// The card's width for a content width: content − 48 within 360..620.
float action_notice_card_width(float content_width);

}  // namespace quillmar::views::dialogs
