#include "gui/app/message_lines.h"

#include <string>

#include "gui/i18n/i18n.h"

namespace quillmar::app {

void say_message_lines_again(QuillmarApp& app, std::string_view from) {
  const std::string language(from);
  if (language == i18n::current_language()) return;
  const auto again = [&](std::string_view text) {
    // An outcome's mark ("✓ ", "✕ ", "■ ") leads the words it marks: they are said again.
    for (std::string_view mark : {"✓ ", "✕ ", "■ "}) {
      if (text.starts_with(mark)) return std::string(mark) + i18n::say_again(text.substr(mark.size()), language);
    }
    return i18n::say_again(text, language);
  };
  const bool refusal_shown = app.polls.transfers.refusal_line && app.status_message == app.polls.transfers.refusal_line;
  for (std::optional<std::string>* line :
       {&app.search_notice, &app.status_message, &app.transport_notice, &app.player.transport.player_status_text,
        &app.plugin_editor.preview_notice}) {
    if (*line) *line = again(**line);
  }
  // The send's refusal is still the one the line shows, now in the new language.
  if (refusal_shown) app.polls.transfers.refusal_line = app.status_message;
  app.player.message_line.retell(again);
  for (auto& [tab, notice] : app.tabs.tab_notices) notice = again(notice);
}

}  // namespace quillmar::app
