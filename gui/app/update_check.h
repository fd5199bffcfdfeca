#pragma once
// The update check of the window: one request at the first frame with a backend, one per
// click of the about page's update button, the button's state and notice, and the dialog
// that announces each newer version once across runs (its versions kept in
// app_update_prompts.json). Nothing is downloaded: accepting opens the download page.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"
#include "gui/backend/backend_update_info.h"
#include "gui/models/settings_window_state.h"

namespace quillmar::app {

inline constexpr std::size_t kPromptHistoryLimit = 20;

// Called by the frame once per frame, in this order.
void tick_startup_update_info(QuillmarApp& app);
void tick_update_check(QuillmarApp& app);

// The about page's button: the state it shows, and what a click does in that state.
settings_window::UpdateButtonState update_button_state(const QuillmarApp& app);
void click_update_button(QuillmarApp& app);

// The address a manual update opens: the answer's url when it is an https address without
// spaces, control or white-space characters, else the built-in download page.
std::string browser_update_url(const std::optional<backend::UpdateInfo>& info);
std::string download_page_url();

// $XDG_DATA_HOME/quillmar/app_update_prompts.json (none: no data folder is known).
std::optional<std::filesystem::path> app_update_prompt_history_path();
// Trimmed, ASCII letters lower-cased: how a version is recorded and compared.
std::string prompt_version_key(std::string_view version);
// Tolerant: anything but a JSON array of strings is an empty list; entries are keyed as
// above, blanks dropped, the first 20 kept.
std::vector<std::string> read_prompt_history(const std::optional<std::filesystem::path>& path);
// Pretty JSON through a temporary file beside it and one rename.
Result<void> write_prompt_history(const std::optional<std::filesystem::path>& path,
                                  const std::vector<std::string>& versions);
// The announcement's text: the release line, then the announcement and the notes blocks.
std::string update_prompt_message(const backend::UpdateInfo& info);

}  // namespace quillmar::app
