#pragma once
// The play commands of the library's preview: a request names a file as the catalogue
// stores it, which is resolved through the open library and its portable paths, then
// played by the preview playback (core/playback/playback_manager). A file on a drive the
// folder watcher knows to be away is refused (folder_watch::DRIVE_OFFLINE_PLAY_REFUSAL).
#include "core/base/result.h"
#include "core/playback/playback_manager.h"

namespace quillmar::playback_engine {

// The request itself, for the generation it carries: the file's duration in seconds.
Result<double> audio_play_with_realtime_plugins_for_generation(PlayRequest request);
// The ordinary preview: the preferred (or requested) device, a fresh generation.
Result<double> audio_play_with_fast_fx(PlayRequest request);
// The same with the generation the caller reserved when it queued the load.
Result<double> audio_play_reserved_with_fast_fx(PlayRequest request);
// With the playback's own plug-in chain (the plug-in editor's preview).
Result<double> audio_play_with_realtime_plugins_and_fast_fx(PlayRequest request);

}  // namespace quillmar::playback_engine
