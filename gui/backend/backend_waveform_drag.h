#pragma once
// The player's drag render: the file a drag of the waveform hands over. The region alone
// goes through the transfer render (region with its short fades, named after the source);
// the active fast effects are then rendered over its result. With neither, the source
// itself is handed over and nothing is written.
#include <optional>
#include <string>
#include <utility>

#include "core/base/result.h"
#include "core/fast_fx/fast_fx_state.h"
#include "gui/backend/backend_preview.h"
#include "gui/backend/channel.h"

namespace quillmar::backend {

// The file of a render's answer (its "path"), or "DAW 播放修改没有生成有效文件。".
Result<std::string> daw_drag_audio_path(const std::string& rendered_path);

// `path` through the fast effects into `output_folder`: the rendered file, or `path`
// itself when there is no state or the state changes nothing.
Result<std::string> render_drag_fast_fx_audio(std::string path, const std::optional<std::string>& output_folder,
                                              const std::optional<fast_fx_commands::FastFxStateDto>& fx);

// Resolves the stored path, then renders on a worker; answers once (the file to drag or
// the failure's text) and asks for a repaint. A region with a bound that is not finite
// answers "构造波形选区失败: {}" at once, with no worker.
Rx<Result<std::string>> spawn_waveform_drag_audio(const PreviewHandles& handles, const SpawnWorker& spawn,
                                                  const std::string& stored_path,
                                                  std::optional<std::pair<double, double>> region,
                                                  std::optional<fast_fx_commands::FastFxStateDto> fx,
                                                  std::optional<std::string> output_folder);

}  // namespace quillmar::backend
