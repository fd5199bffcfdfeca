#pragma once
// Named choices for the backend's calls and the window's requests, so that a call site
// reads what it asks for (`audio_play_full(path, start, StartMode::paused,
// PlayDirection::forward)`) instead of a row of bare booleans. They live below the
// backend so that a view can name them in a request without seeing a service; they keep
// the backend's namespace because they are its vocabulary.
namespace quillmar::backend {

// A setting that is either on or off (loop, bypass, a watched folder, a favourite mark).
enum class Switch : bool { off = false, on = true };
inline constexpr bool is_on(Switch value) { return value == Switch::on; }
inline constexpr Switch switch_from(bool on) { return on ? Switch::on : Switch::off; }

// Whether a play starts sounding or waits paused at its start position.
enum class StartMode { playing, paused };
// Whether a play runs the file forwards or reversed.
enum class PlayDirection { forward, reverse };

// A list's first page moves the query generation; a later page reads under it.
enum class PageKind { first, more };

// Whether listed rows carry their metadata fields.
enum class MetadataFields { omit, include };

// A sync pushes the open library into the sync folder or pulls one back from it.
enum class SyncDirection { push, pull };
// Whether the sync was asked to replace what the other side holds (the user confirmed).
enum class ReplaceExisting { no, yes };

}  // namespace quillmar::backend
