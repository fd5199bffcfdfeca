#include "gui/models/ai_voice_requests.h"

#include <algorithm>

#include "core/base/text.h"

namespace quillmar::ai_voice {

std::optional<std::size_t> zone_target(const std::vector<DropZone>& zones, std::optional<std::pair<float, float>> pointer,
                                       std::optional<std::size_t> previous) {
  if (pointer) {
    for (const DropZone& zone : zones) {
      if (zone.contains(pointer->first, pointer->second)) return zone.item;
    }
  }
  if (previous && std::any_of(zones.begin(), zones.end(), [&](const DropZone& z) { return z.item == *previous; })) {
    return previous;
  }
  if (zones.size() == 1) return zones.front().item;
  return std::nullopt;
}

std::size_t reference_drop_item(const AiVoiceState& state, std::optional<std::size_t> target) {
  const std::size_t count = state.items.size();
  if (target && *target < count && state.generating_item != target) return *target;
  for (std::size_t i = 0; i < count; ++i) {
    if (state.generating_item == i) continue;
    if (text::trim_unicode_white_space(state.items[i].reference_path).empty()) return i;
  }
  return count;
}

}  // namespace quillmar::ai_voice
