#pragma once
// Small steps the AI voice window's drivers share (ai_voice_refresh.cpp,
// ai_voice_actions.cpp, ai_voice_window.cpp).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "gui/app/ai_voice_area.h"
#include "gui/models/ai_voice_state.h"

namespace quillmar::app {

struct QuillmarApp;

// One non-blocking look at a receiver: nothing while it is empty (the receiver stays);
// the answer, or `vanished` as the error when the sender went without one (the slot is
// emptied either way).
template <typename T>
std::optional<Result<T>> poll_background_result(std::optional<backend::Rx<Result<T>>>& slot, std::string_view vanished) {
  if (!slot) return std::nullopt;
  auto got = slot->try_recv();
  if (got) {
    slot.reset();
    return std::move(*got);
  }
  if (got.error() == RecvError::Empty) return std::nullopt;
  slot.reset();
  return Result<T>{err(std::string(vanished))};
}

// The item receivers, as many as there are items.
void sync_item_jobs(QuillmarApp& app);
backend::Rx<Result<waveform::WaveformPeaks>> spawn_item_waveform(QuillmarApp& app, const std::string& path);
ai_voice::AiVoiceModelStatus model_status_of(const backend::AiVoiceModelStatus& status);
// The pane's file: the reference path always (even empty), the emotion path when not
// blank, the output path when set; none for an item out of range.
std::optional<std::string> pane_path(const ai_voice::AiVoiceState& state, std::size_t item, ai_voice::AiVoicePane pane);
// Stops the preview (with a backend), clears `playing` and the player's loaded file.
void stop_window_playback(QuillmarApp& app);
void clear_preview_player(QuillmarApp& app);

}  // namespace quillmar::app
