#pragma once
// Channel previews: a sound heard as a mono or stereo downmix, a dual-mono file of chosen
// channels, a mid/side decode or several mono files merged into one multichannel file.
// Each is a temporary file written by a backend worker and loaded like any other file,
// while the state remembers where it came from so a toggle returns to the source. A
// temporary file nobody needs any more is deleted, but only inside the program's own
// temporary or render folders: a library source is never removed.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/app/app_state.h"

namespace quillmar::app {

// The message label of a mode: "单声道", "立体声", "双单声道", "音频".
std::string_view downmix_mode_label(DownmixMode mode);

// Whether `path` is a file inside `temp_root` (after resolving "..", and symbolic links
// of the folders that exist); the root itself and anything outside it are not.
bool is_inside_temp_folder(const std::filesystem::path& path, const std::filesystem::path& temp_root);
// The program's temporary folder ("Temp" of the documents root).
std::filesystem::path preview_temp_root();
// Deletes a derived preview file; ignores errors and keeps (and logs) anything outside the
// program's own folders or held by the library (worker_output_files.h).
void delete_preview_file(const QuillmarApp& app, const std::string& path);

void start_downmix(QuillmarApp& app, DownmixMode mode, const std::string& source, std::vector<std::uint64_t> channels);
void toggle_channel_downmix(QuillmarApp& app, DownmixMode mode);
void clear_active_downmix_state(QuillmarApp& app, bool delete_file);
bool active_downmix_render_is_current(const QuillmarApp& app);
void play_ms_decode(QuillmarApp& app, const std::string& path);
void start_multichannel_source(QuillmarApp& app, const std::string& anchor, std::vector<std::string> sources,
                               bool autoplay);
void merge_selected_as_multichannel(QuillmarApp& app, const std::string& anchor);
bool multichannel_selection_is_current(const QuillmarApp& app);

// What a load of `path` does to the previews (before the load is queued).
void forget_previews_for_load(QuillmarApp& app, const std::string& path);
// A failed load of the active downmix's file clears it with its file.
void forget_failed_downmix_load(QuillmarApp& app, const std::string& path);

// The frame's polls of the three preview jobs.
void poll_downmix_result(QuillmarApp& app);
void poll_ms_decode_result(QuillmarApp& app);
void poll_multichannel_result(QuillmarApp& app);

}  // namespace quillmar::app
