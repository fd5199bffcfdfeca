#pragma once
// Loading and playing in the player: the one way a file gets into the engine
// (`queue_audio_path_load_at`), the play commands of the list, the transport and the
// keyboard, the edit region, and the load outcome that ends a load. Everything runs on the
// GUI thread and never blocks: a load is a request whose outcome the frame polls, the rest
// are immediate engine calls. Without a backend the engine calls are skipped and only the
// state changes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gui/app/app_state.h"
#include "gui/app/session_flush.h"
#include "gui/backend/backend_preview_types.h"

namespace quillmar::app {

inline constexpr double MIN_PLAYBACK_SPEED = 0.1;
inline constexpr double MAX_PLAYBACK_SPEED = 4.0;

// The file a command acts on: the pending load, else the loaded file, else the selected
// row's path.
std::optional<std::string> player_target_path(const QuillmarApp& app);
// The index of the first list row holding `path`.
std::optional<std::size_t> row_of_path(const QuillmarApp& app, std::string_view path);

// The single entry that loads a file into the player. A start position counts only with
// `use_start` and when finite and not negative.
void queue_audio_path_load_at(QuillmarApp& app, const std::string& path, std::optional<std::size_t> select_row,
                              bool play_when_loaded, bool count_play, double start_seconds, bool use_start);

// The player holds no sound: it stops, and no load, picture or position report still under
// way for it lands in the player (another library opened; a new list without its file).
void empty_player(QuillmarApp& app);

// After a new list that focuses no row: a sound neither playing nor among the rows goes, with
// its waveform, ruler and region (a playing one plays on: it is what the user hears).
void let_go_of_unlisted_sound(QuillmarApp& app);

// Once the player's target is another sound (or none), the lines about the sound before end:
// the player line's refusals and outcomes (a render's file, a send's refusal) and the notice
// line's refusal of a send. What is still under way ("rendering…") stays. Each frame.
void end_lines_of_another_sound(QuillmarApp& app);

// A list row from its start: reuses the load in flight of the same file, else reloads.
void play(QuillmarApp& app, std::size_t row);
// A list row from `seconds`: seeks when the file is loaded, else loads there.
void play_at_seconds(QuillmarApp& app, std::size_t row, double seconds);
// Play/pause; pressing it while a file loads never pauses.
void toggle_play(QuillmarApp& app);
// Resumes the loaded file and counts the play when asked to, or on the file's first play.
void start_loaded_playback(QuillmarApp& app, const std::string& path, std::optional<std::size_t> row,
                           bool count_play);
void resume_loaded_playback(QuillmarApp& app);
void replay_from_start_or_region(QuillmarApp& app);
// Moves the playhead to a finite, non-negative point (held to the duration); loads the
// target paused there when it is not loaded.
void jump_to_edit_point(QuillmarApp& app, std::optional<double> point);
// The playback region from IN and OUT, pushed to the engine with the loop.
void sync_region_from_edit_points(QuillmarApp& app);
void pause_hover_playback(QuillmarApp& app);
// Tells the backend whether the pending load is still to play as soon as it is loaded: it
// then starts the play itself as it becomes audible, with no frame in between. Called after
// every change of `play_when_loaded` (or of the pending load), before the engine is paused.
void publish_play_when_loaded(QuillmarApp& app);

// The region (or the whole file) and the loop state into the engine.
void push_region_and_loop(QuillmarApp& app);

// A load outcome: applied only while it answers the newest request for the pending path.
// A file that is gone is marked missing; an output that failed (no device, a device that
// does not open) is named on the player's message line, never taken for a missing file.
void apply_load_outcome(QuillmarApp& app, const backend::AudioLoadOutcome& outcome);
// The player's message for a load that failed, in the interface language: the engine's
// output texts translated with the driver's own detail kept; any other as a failed load.
std::string load_failure_text(std::string_view error);
// Every load outcome that arrived (the frame's preview-load step).
void poll_load_outcomes(QuillmarApp& app);

}  // namespace quillmar::app
