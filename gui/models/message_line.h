#pragma once
// The window's two message lines as the views draw them: the notice line under the toolbar
// (`search_notice`) and the player's message line in the transport bar. A text marked
// "✓" reads as a success and "✕" as a failure. The player's line has several writers (the
// player's and the audio settings' messages, the transport bar's own notices, load
// failures); it shows the text that changed last, so an older message never hides a newer one.
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/style/theme_color.h"

namespace quillmar::message_line {

enum class Tone { plain, success, failure };

// "✓…" success, "✕…" failure, anything else (a text of fewer than three bytes too) plain.
Tone tone_of(std::string_view text);

inline constexpr theme::Color32 kSuccessColour{0x2E, 0x9E, 0x5B, 0xFF};
inline constexpr theme::Color32 kFailureColour{0xC0, 0x43, 0x2E, 0xFF};
// The colour of a text of `tone`; `plain` for a plain one.
theme::Color32 tone_colour(Tone tone, theme::Color32 plain);

class LatestMessage {
 public:
  // Takes this frame's texts of the sources, in a fixed order; the line becomes the text of
  // the source that changed since the last call (the later one of several), none when that
  // change cleared it. A source that keeps its text changes nothing.
  const std::optional<std::string>& update(std::initializer_list<const std::optional<std::string>*> sources);
  const std::optional<std::string>& shown() const { return shown_; }
  // The texts seen and shown, each told anew (said in another language, say), so the
  // sources told the same way read as unchanged.
  void retell(const std::function<std::string(std::string_view)>& tell);

 private:
  std::vector<std::optional<std::string>> seen_{};
  std::optional<std::string> shown_{};
};

}  // namespace quillmar::message_line
