/*
 * Decides which item a dragged file is aimed at and which item receives a dropped reference. The
 * hover functions test drop zones against the pointer and, when no position is known, fall back on
 * the hover remembered in the state. reference_drop_item then turns a target into an item index
 * that is not being generated.
 */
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
  // The remembered item counts only while it still has a zone, so a removed item is not targeted.
  if (previous && std::any_of(zones.begin(), zones.end(), [&](const DropZone& z) { return z.item == *previous; })) {
    return previous;
  }
  if (zones.size() == 1) return zones.front().item;
  return std::nullopt;
}

DropHover drop_hover(const DropZones& zones, std::optional<std::pair<float, float>> pointer, const AiVoiceState& state) {
  // A known pointer gets direct hits only, so moving off the zones clears the highlight. Emotion
  // zones are tested first, and at most one side of the result is set.
  if (pointer) {
    const auto under = [&](const std::vector<DropZone>& list) -> std::optional<std::size_t> {
      for (const DropZone& zone : list) {
        if (zone.contains(pointer->first, pointer->second)) return zone.item;
      }
      return std::nullopt;
    };
    if (const auto emotion = under(zones.emotion)) return {std::nullopt, emotion};
    return {under(zones.reference), std::nullopt};
  }
  if (const auto emotion = zone_target(zones.emotion, std::nullopt, state.emotion_drop_hover)) return {std::nullopt, emotion};
  return {zone_target(zones.reference, std::nullopt, state.ref_drop_hover), std::nullopt};
}

std::size_t reference_drop_item(const AiVoiceState& state, std::optional<std::size_t> target) {
  const std::size_t count = state.items.size();
  // An explicit target is accepted even if it already has a reference, unless it is out of range
  // or being generated.
  if (target && *target < count && state.generating_item != target) return *target;
  for (std::size_t i = 0; i < count; ++i) {
    if (state.generating_item == i) continue;
    if (text::trim_unicode_white_space(state.items[i].reference_path).empty()) return i;
  }
  // The item count is one past the last index and means no existing item fits; check for it before
  // indexing.
  return count;
}

}  // namespace quillmar::ai_voice
