/*
 * Picks tone and colour from a text's first mark, and keeps the message that changed last by
 * comparing each source with its previous value.
 */
#include "gui/models/message_line.h"

namespace quillmar::message_line {

Tone tone_of(std::string_view text) {
  if (text.starts_with("✓")) return Tone::success;
  if (text.starts_with("✕")) return Tone::failure;
  return Tone::plain;
}

theme::Color32 tone_colour(Tone tone, theme::Color32 plain) {
  switch (tone) {
    case Tone::success: return kSuccessColour;
    case Tone::failure: return kFailureColour;
    case Tone::plain: break;
  }
  return plain;
}

const std::optional<std::string>& LatestMessage::update(std::initializer_list<const std::optional<std::string>*> sources) {
  seen_.resize(sources.size());
  std::size_t i = 0;
  for (const std::optional<std::string>* source : sources) {
    const std::optional<std::string>& now = *source;
    // Sources are told apart by position alone. If A and B both arrive new, B is shown; if A then
    // changes, A is shown; clearing B next empties the line though A still has text.
    if (now != seen_[i]) {
      seen_[i] = now;
      shown_ = now;
    }
    ++i;
  }
  return shown_;
}

void LatestMessage::retell(const std::function<std::string(std::string_view)>& tell) {
  for (std::optional<std::string>& seen : seen_) {
    if (seen) seen = tell(*seen);
  }
  if (shown_) shown_ = tell(*shown_);
}

}  // namespace quillmar::message_line
