#pragma once
// What the transport bar's gestures do to the player: volume, speed, reverse, loop,
// shuffle and render, and the values the bar shows. The output recorder is in
// output_recording.h. Without a backend only the state changes.
#include <cstdint>

#include "gui/app/app_state.h"
#include "gui/models/transport_rules.h"

namespace quillmar::app {

// Rounds and holds the percent to 0…100; the engine's gain is (percent / 100)².
void apply_playback_volume_percent(QuillmarApp& app, float percent);
void set_playback_speed(QuillmarApp& app, float speed);
// The play button: play/pause, then "[PERF] play_btn -> …" on standard error under QUILLMAR_PERF.
void press_play_button(QuillmarApp& app);
void toggle_reverse(QuillmarApp& app);
void toggle_loop(QuillmarApp& app);
// `random` stands in for the hash of the clock (tests pass their own).
void shuffle_play(QuillmarApp& app, std::uint64_t random);
void shuffle_play(QuillmarApp& app);
// Renders the loaded (or selected) sound with its edits and effects into a new file.
void render_playback(QuillmarApp& app);
// The frame's poll of the running render: the finished file is announced and imported.
void poll_render_result(QuillmarApp& app);

// The player's message line this frame: whichever of `status_message`, the transport
// notice, the player's load failure and the folder watcher's message changed last (none
// once that one was cleared).
const std::optional<std::string>& note_player_message_line(QuillmarApp& app);

// What the transport bar draws; its message line as the last `note_player_message_line`
// left it.
TransportBarView transport_bar_view(const QuillmarApp& app);

}  // namespace quillmar::app
