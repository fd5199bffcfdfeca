#include "gui/app/message_lines.h"

#include <string>

#include "gui/i18n/i18n.h"

namespace quillmar::app {

void say_message_lines_again(QuillmarApp& app, std::string_view from) {
  const std::string language(from);
  if (language == i18n::current_language()) return;
  const auto again = [&](std::string_view text) { return i18n::say_again(text, language); };
  for (std::optional<std::string>* line :
       {&app.search_notice, &app.status_message, &app.transport_notice, &app.player.transport.player_status_text,
        &app.plugin_editor.preview_notice}) {
    if (*line) *line = again(**line);
  }
  app.player.message_line.retell(again);
}

}  // namespace quillmar::app
