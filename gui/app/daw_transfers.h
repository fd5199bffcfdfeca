#pragma once
// The window's side of a transfer to an editing application: the commands that start,
// cancel and retry a transfer and copy its failure report; the send strip's state (its
// popup, the chosen target and track, each target's export settings, the session probe);
// and the integration install with its prompt. The job's answer is taken by
// transfer_outcomes.h, the check's and the install's by background_job_polls.h.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"
#include "gui/models/daw_send.h"
#include "gui/models/dialog_state.h"

namespace quillmar::app {

inline constexpr std::chrono::milliseconds DAW_PROBE_SPACING{2000};
inline constexpr std::chrono::milliseconds DAW_PROBE_WAITING_REPAINT{100};
inline constexpr std::chrono::milliseconds DAW_PROBE_ANSWERED_REPAINT{600};

// The files a transfer sends: several selected rows in list order, then the selected paths
// the list no longer shows (sorted); else the current downmix render, the player's file,
// the conversion preview of the focused (or single selected) asset, the focused row; or
// nothing.
std::vector<std::string> daw_transfer_paths(const QuillmarApp& app);
// The request for `paths` to the selected target, or the user's message when the stretch
// setting has no algorithm.
Result<DawImportRequest> build_daw_import_request(const QuillmarApp& app, std::vector<std::string> paths);

void start_daw_import(QuillmarApp& app);
void cancel_daw_import(QuillmarApp& app);
void retry_failed_daw_import(QuillmarApp& app);
void copy_daw_import_failure_report(QuillmarApp& app);
// The line's text as the refusal of a send, and its end: the player's line loses it once
// what it refused is no longer what the window shows (another sound, target, search,
// library or a metadata write).
void note_transfer_refusal(QuillmarApp& app);
void end_transfer_refusal(QuillmarApp& app);

// The send strip's gestures.
void toggle_daw_menu(QuillmarApp& app);
void close_daw_menu(QuillmarApp& app);
void choose_daw_track(QuillmarApp& app, std::uint64_t track);
// A target chosen in the popup: remembered ("selected-daw"), the probe starts over, and an
// integration's check runs. A target whose route is not there yet is not taken: its reason
// is shown.
void choose_daw_target(QuillmarApp& app, const std::string& id, const std::string& label);
// The popup's edit of the selected target's settings; one that changes nothing removes the
// target's entry.
void store_daw_export_settings(QuillmarApp& app, const daw_export::DawExportSettingsDto& settings);
void ask_daw_transfer_folder(QuillmarApp& app);
void poll_daw_transfer_folder(QuillmarApp& app);

// "daw-export-settings": the stored map read tolerantly (an entry that does not read, or
// changes nothing, is left out) and written back. `damaged` is set when something did not
// read (the text is then kept aside before the key is written again).
std::map<std::string, daw_export::DawExportSettingsDto> daw_export_settings_from_text(std::optional<std::string_view> text,
                                                                                      bool* damaged = nullptr);
// Reads the stored text into the state, keeping a damaged text aside.
void install_daw_export_settings(QuillmarApp& app, std::optional<std::string_view> text);
std::string daw_export_settings_json(const std::map<std::string, daw_export::DawExportSettingsDto>& settings);

// The session probe of the selected target, run before the strip draws.
void run_daw_session_probe(QuillmarApp& app, FrameContext& frame);

// The integration install: one at a time, for the four installable targets only.
void start_daw_integration_install(QuillmarApp& app, const std::string& id);
std::optional<dialogs::ConfirmationDialog> daw_integration_install_prompt(std::string_view id);
// Premiere and Audition: their install turns off Adobe's signature check for every unsigned
// panel, so it starts only from the install prompt's yes.
bool daw_integration_switches_cep_debug_mode(std::string_view id);

// What the send strip and its popup show.
DawSendView daw_send_view(const QuillmarApp& app);

}  // namespace quillmar::app
