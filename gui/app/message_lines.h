#pragma once
// The window's message lines across a language switch: the notice line under the toolbar
// and the player's line (with every text it may show) are said again in the language
// switched to, so no line keeps speaking the language left behind.
#include <string_view>

#include "gui/app/app_state.h"

namespace quillmar::app {

// After i18n::set_language: `from` is the code of the language the texts were made in.
void say_message_lines_again(QuillmarApp& app, std::string_view from);

}  // namespace quillmar::app
