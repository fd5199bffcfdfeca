#pragma once
// The general-purpose dialogs: the notice (one button that closes it), the confirmation
// (confirm or cancel) and the one-line text prompt. Each draws nothing while its record
// is none and answers on the queue: `Dismiss` to close without acting, `Confirm` to act,
// `EditText` while the prompt's text is edited.
#include <optional>
#include <string>

#include "gui/models/dialog_state.h"
#include "gui/views/dialogs/modal_dialog.h"

namespace quillmar::views::dialogs {

using quillmar::dialogs::DialogAnswers;

struct NoticeView {
  DialogContext ctx{};
  const quillmar::dialogs::NoticeDialog* notice = nullptr;
};
// Escape, Enter or the button close it; a click outside does nothing.
void draw_notice(const NoticeView& view, DialogAnswers& answers);

struct ConfirmationView {
  DialogContext ctx{};
  const quillmar::dialogs::ConfirmationDialog* confirmation = nullptr;
};
// Escape, the cancel button or a click outside cancel; Enter or the confirm button confirm.
// Cancel wins when both happen in one frame.
void draw_confirmation(const ConfirmationView& view, DialogAnswers& answers);

struct TextPromptView {
  DialogContext ctx{};
  const std::string* title = nullptr;  // none: no prompt is open
  const std::string* text = nullptr;
  const std::optional<std::string>* error = nullptr;  // shown under the field when set
};
// Escape, "取消" or a click outside cancel; Enter or "确定" confirm. The field keeps the
// keyboard focus; why the last text could not be taken is shown under it.
void draw_text_prompt(const TextPromptView& view, DialogAnswers& answers);

}  // namespace quillmar::views::dialogs
