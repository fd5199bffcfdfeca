#pragma once
// The AI voice and AI translation settings pages from the application's side: the engines'
// status blocks and their refresh, the first visit of each page, the page data the views
// draw, their commands, the four AI confirmations (delete a voice model, delete the
// translation model, clear local AI data, move a model folder) and the per-frame poll of
// the maintenance task they start.
#include <string_view>

#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"
#include "gui/models/ai_settings.h"

namespace quillmar::app {

void refresh_voice_status(QuillmarApp& app, std::string_view model_id);
void refresh_sensevoice_status(QuillmarApp& app);
void refresh_translate_status(QuillmarApp& app);

// A maintenance task, a download, a plan or a manual plan is pending.
bool ai_settings_blocked(const QuillmarApp& app);

// The first visit of the AI voice page: every status read, then the automatic
// SenseVoiceSmall download when VoxCPM sits in the managed folder without it.
void ai_voice_page_first_visit(QuillmarApp& app);
// The first visit of the translation page (and after "刷新" or a finished maintenance task).
void translation_page_first_visit(QuillmarApp& app);
// While the window is open: the shown page's first visit, the folder question of a move,
// the download bars.
void ai_settings_pages_step(QuillmarApp& app, FrameContext& frame);

ai_settings::AiVoicePageData ai_voice_page_data(const QuillmarApp& app);
ai_settings::AiTranslationPageData translation_page_data(const QuillmarApp& app);
void carry_out_ai_command(QuillmarApp& app, const ai_settings::AiCommand& command);

// The confirmations' effects (the shell's `confirm_pending_action`): each only when no
// maintenance task is pending and a backend exists.
void delete_ai_voice_model_now(QuillmarApp& app, std::string_view model_id);
void delete_translation_model_now(QuillmarApp& app);
void clear_ai_data_now(QuillmarApp& app);
// Asks for the folder; the move starts when it is chosen.
void move_ai_model_folder_now(QuillmarApp& app, std::string_view model_id);
// Starts the move into `target` as the maintenance task "migrate:{id}".
void start_ai_model_move(QuillmarApp& app, std::string_view model_id, std::string target);

// Takes the maintenance task's answer, once per frame.
void poll_ai_settings_maintenance(QuillmarApp& app);

}  // namespace quillmar::app
