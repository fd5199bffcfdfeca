#pragma once
// The model downloads of the AI settings pages: one automatic download, browser plan or
// manual install at a time in the whole program, started from a card; its answer taken
// once per frame whether the settings window is open or not; pause, resume and cancel;
// the pack dropped on a manual-install card; the confirmation before a model folder moves;
// and the download bars' easing. Messages go to the page the job came from.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"
#include "gui/models/ai_settings.h"

namespace quillmar::app {

// A download, plan or manual install is under way.
bool model_download_busy(const QuillmarApp& app);
// Writes a message on the line the target names.
void show_ai_message(QuillmarApp& app, ai_settings::MessageTarget target, std::string text);

// Starts an automatic download (`manual` false) or prepares a manual install (with
// `browser` the plan's link opens in the browser). Refused while another one runs.
void start_model_download_with_origin(QuillmarApp& app, std::string_view target, ai_settings::Origin origin,
                                      bool manual, bool browser);
// Takes the plan's and the download's answers, once per frame.
void poll_model_download(QuillmarApp& app);
void toggle_model_download_pause(QuillmarApp& app, std::string_view feature);
void cancel_model_download(QuillmarApp& app, std::string_view feature);
// Replaces any open confirmation with the question before the model folder moves.
void request_custom_model_location(QuillmarApp& app, std::string_view model_id);
// The GPU add-on needs Apple silicon: on this platform it is never started.
void maybe_start_voxcpm_mps_addon_download(QuillmarApp& app);

// The manual-install card of a feature, when one applies.
std::optional<ai_settings::ManualCardView> manual_card_for(const QuillmarApp& app, std::string_view feature);
// Drops onto the window while a manual-install card accepting them is shown: the first
// regular file is installed; none gives "请拖入有效的安装包文件。". Empties the drop list
// when it took it.
bool take_dropped_model_pack(QuillmarApp& app, FrameContext& frame);
// Installs `paths`' first regular file for the card's feature (the drop itself).
void install_dropped_model_pack(QuillmarApp& app, std::string_view feature, ai_settings::Origin origin,
                                const std::vector<std::string>& paths);
// "重新打开下载链接" (only an "https://" address is opened) and "取消手动安装".
void reopen_manual_download_link(QuillmarApp& app);
void cancel_manual_install(QuillmarApp& app);

// The feature's progress for its card, none without a backend or progress.
std::optional<ai_settings::DownloadProgressView> model_download_progress_view(const QuillmarApp& app,
                                                                              std::string_view feature);
// One frame of the bars: each shown fraction eased towards its progress; while one is
// still behind, a frame is asked for after 16 ms.
void ease_model_download_bars(QuillmarApp& app, FrameContext& frame);

}  // namespace quillmar::app
