#pragma once
// Drag-out renders: a sound dragged out with a region chosen in the player or active fast
// effects needs a new WAV first, and a drag cannot wait for it. So the player's region and
// effects are rendered ahead, once they have stayed the same for 250 ms; one render runs at
// a time, the last four finished ones no drag took are kept (and listed for the next run,
// see drag_render_index.h), one a drag took is never deleted and stays listed, and a failed
// target is not rendered again on its own until the target changes. GUI thread only.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/base/result.h"
#include "core/fast_fx/fast_fx_state.h"
#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"

namespace quillmar::app {

inline constexpr std::chrono::milliseconds DRAG_RENDER_SETTLE{250};
inline constexpr std::chrono::milliseconds DRAG_RENDER_BUSY_RETRY{100};

// The target of a render of `path` (with the region and effects) into `output_dir`; fails
// only when the effects cannot be serialised.
Result<WaveformDragRenderTarget> waveform_drag_render_target(const std::string& path,
                                                             const std::optional<std::pair<double, double>>& region,
                                                             const std::optional<fast_fx_commands::FastFxStateDto>& fx,
                                                             const std::string& output_dir);
// The newest finished render of the target, if any.
std::optional<std::string> prepared_waveform_drag_path(const WaveformDragRenderTarget& target,
                                                       const DragRenderArea& renders);
// The same, compared with the files first (every time with `compare_again`, else once after
// the index was read): a render whose file or source changed or went leaves the list and
// none is answered.
std::optional<std::string> matching_waveform_drag_render(QuillmarApp& app, const WaveformDragRenderTarget& target,
                                                         bool compare_again);
// The render at `path` was handed to a drag: an editor may refer to it from now on.
void take_drag_render(QuillmarApp& app, const std::string& path);
// Takes the renders an earlier run listed in `index_file`, which then follows every change;
// none: the renders are known in memory only.
void restore_drag_renders(QuillmarApp& app, std::optional<std::filesystem::path> index_file);
// Where drag renders and transfers are written: the selected target's transfer path, else
// the drag folder setting, else the default "Transfer".
std::string current_daw_drag_output_directory(const QuillmarApp& app);
// Makes sure a render for the target exists or runs (a request while another render runs
// is dropped); the error text, or none.
std::optional<std::string> prepare_waveform_drag_audio(QuillmarApp& app, const std::string& path,
                                                       const std::optional<std::pair<double, double>>& region,
                                                       const std::optional<fast_fx_commands::FastFxStateDto>& fx);

// "无法拖出素材：{}" with the cause, in the transport notice.
void show_drag_out_failure(QuillmarApp& app, const std::string& cause);

// The frame's steps: the running render's answer, then the player's pre-render.
void poll_drag_render_result(QuillmarApp& app);
void pre_render_drag_audio(QuillmarApp& app, FrameContext& frame);

}  // namespace quillmar::app
