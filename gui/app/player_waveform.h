#pragma once
// The shown file's waveform and spectral strip: when they are asked for, the generations
// that make every earlier answer stale, the 64 MiB memory cache of finished waveforms
// (least recently shown first out), the file found missing, and applying the workers'
// answers once per frame. GUI thread only; the workers never touch the state.
#include <cstdint>
#include <string>

#include "gui/app/app_state.h"

namespace quillmar::app {

inline constexpr std::uint64_t WAVEFORM_MEMORY_BUDGET = 64ull * 1024 * 1024;
// Progress snapshots with fewer filled columns are not shown.
inline constexpr std::uint64_t MIN_PROGRESS_COLUMNS = 64;

// Asks for the file's pictures unless they are shown, running, failed or the file is missing.
void ensure_waveform(QuillmarApp& app, const std::string& path);
// Serves the waveform from memory, or starts a worker (`bust`: its stored peaks are
// computed again).
void dispatch_waveform(QuillmarApp& app, const std::string& path, bool bust);
void dispatch_xray(QuillmarApp& app, const std::string& path);
// Forgets every kept picture of the file and asks for both again.
void rebuild_waveform(QuillmarApp& app, const std::string& path);
// No picture is asked for the file any more; `drive`: it lies on that drive, which is away.
void mark_missing_file(QuillmarApp& app, const std::string& path, std::optional<std::string> drive = std::nullopt);
// A failure to read or play `path`: marks the file missing (and on which drive that is
// away) and answers true, or answers false for any other failure. A file that is not
// there but lay on a drive the folder watcher knows to be away counts as on that drive.
bool mark_unplayable_file(QuillmarApp& app, const std::string& path, std::string_view error);
void clear_xray_runtime(QuillmarApp& app);
// The path becomes the most recently used key of the memory cache.
void touch_waveform_mem(PlayerArea& player, const std::string& path);
// Removes the path from the memory cache and its order.
void forget_waveform_mem(PlayerArea& player, const std::string& path);

// The frame's draining of the workers' answers: the waveform's first, then the strip's.
void apply_waveform_results(QuillmarApp& app);
void apply_xray_results(QuillmarApp& app);

}  // namespace quillmar::app
