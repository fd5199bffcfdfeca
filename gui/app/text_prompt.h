#pragma once
// The window's one modal text prompt: what confirming it does (its kind and the record it
// names), its title and the text being edited.
#include <cstdint>
#include <string>

namespace quillmar::app {

enum class TextPromptKind { RenameMarker, RenameFilterPreset };

struct TextPrompt {
  TextPromptKind kind = TextPromptKind::RenameMarker;
  std::uint64_t marker_id = 0;
  std::string title{};
  std::string text{};
  // The advanced filter preset a rename names.
  std::string preset_id{};
  bool operator==(const TextPrompt&) const = default;
};

}  // namespace quillmar::app
