#pragma once
// What the AI voice window's views ask for in one frame; gui/app carries the requests out
// after the window drew, in the order they were pushed.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gui/models/ai_voice_state.h"

namespace quillmar::ai_voice::request {

struct AddItem {};
struct ChooseEngine {
  std::string option;  // the picker's entry ("VoxCPM CPU", "VoxCPM GPU", "IndexTTS2")
};
struct SetVoxcpmMode {
  std::uint32_t mode = 0;
};
struct SetEmotionMode {
  std::uint32_t mode = 0;
};
struct EditTarget {
  std::size_t item = 0;
  std::string text;
};
// The second pane's text (the description or the transcript, by engine and mode).
struct EditSecondText {
  std::size_t item = 0;
  std::string text;
};
struct EditEmotion {
  std::size_t item = 0;
  std::array<float, 8> vector{};
  float weight = 1.0f;
};
struct Generate {
  std::size_t item = 0;
};
struct Cancel {
  std::size_t item = 0;
};
struct Delete {
  std::size_t item = 0;
};
struct Transfer {
  std::size_t item = 0;
};
// A click on a pane's mini player: a seek, a play toggle, or both.
struct MiniAudio {
  std::size_t item = 0;
  AiVoicePane pane = AiVoicePane::reference;
  std::optional<float> seek{};
  bool toggle = false;
};
struct DragOut {
  std::size_t item = 0;
  AiVoicePane pane = AiVoicePane::reference;
};
// The header's engine button: starts the chosen engine's worker ahead of the first
// generation, or stops it again.
struct EngineAction {
  bool start = true;
};
// The header's folder buttons: "reference" (the imported reference recordings) or
// "output" (the generated files), opened in the file manager.
struct OpenFolder {
  std::string kind;
};

}  // namespace quillmar::ai_voice::request

namespace quillmar::ai_voice {

using AiVoiceRequest =
    std::variant<request::AddItem, request::ChooseEngine, request::SetVoxcpmMode, request::SetEmotionMode,
                 request::EditTarget, request::EditSecondText, request::EditEmotion, request::Generate, request::Cancel,
                 request::Delete, request::Transfer, request::MiniAudio, request::DragOut, request::EngineAction,
                 request::OpenFolder>;

// A drop zone a row drew this frame, in screen points.
struct DropZone {
  std::size_t item = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool contains(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

struct DropZones {
  std::vector<DropZone> reference{};
  std::vector<DropZone> emotion{};
};

// Where a drop (or a hover) lands: the zone under the pointer, else the previous target
// when it is still listed, else the only zone when exactly one is listed.
std::optional<std::size_t> zone_target(const std::vector<DropZone>& zones, std::optional<std::pair<float, float>> pointer,
                                       std::optional<std::size_t> previous);
// The zone a drag over the window highlights: the emotion zone under the pointer first,
// else the reference zone under it; over neither, none (a drop there fills the first
// free item). Without a pointer, the previous target while still listed, else the only
// zone listed.
struct DropHover {
  std::optional<std::size_t> reference{};
  std::optional<std::size_t> emotion{};
};
DropHover drop_hover(const DropZones& zones, std::optional<std::pair<float, float>> pointer, const AiVoiceState& state);

// The item a reference drop fills: the target unless it is absent, out of range or the
// generating item; then the first item without a reference (skipping the generating one);
// else one past the last item (the import appends).
std::size_t reference_drop_item(const AiVoiceState& state, std::optional<std::size_t> target);

}  // namespace quillmar::ai_voice
