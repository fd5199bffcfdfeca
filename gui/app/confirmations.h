#pragma once
// Accepting the window's confirmation and its text prompt: each takes its record out of
// the state first (a second accept in the same frame finds nothing) and carries out what
// it asked for, mostly by starting a library job through database_actions.h.
#include "gui/app/app_state.h"

namespace quillmar::app {

void confirm_pending_action(QuillmarApp& app);
// The trimmed text, applied by the prompt's kind; an empty text does nothing. A library
// name the library would refuse keeps the prompt open with the reason under its field.
void confirm_text_prompt(QuillmarApp& app);

// Only web addresses are handed to the system's opener from a confirmation.
bool is_web_address(std::string_view url);

}  // namespace quillmar::app
