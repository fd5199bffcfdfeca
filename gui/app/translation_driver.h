#pragma once
// The AI metadata translation from the application's side: a batch over the window's
// scope (the language pair settled and saved, the engine's readiness checked first), its
// progress into the translation table, the result, pause and resume, the histories and
// their replay, the write of the translations (`write_translation_preview`) and the
// context menu's file-name translation. Everything runs on the GUI thread; the backend
// answers on the receivers of `TranslationArea`, drained by `poll_ai_tasks` (ai_ticks.h).
#include <string>
#include <string_view>
#include <vector>

#include "core/query/asset_rows.h"

namespace quillmar::app {

struct QuillmarApp;

// The field's text of a row as a batch sends it: the file name without its extension,
// the FX name, the keywords, or (any other field) the description.
std::string translate_source_text(const db::AssetRowDto& row, std::string_view field);

// Starts a translation of the window's scope; nothing while a job runs.
void translate_selected(QuillmarApp& app, bool auto_write);
void continue_translate_with_rows(QuillmarApp& app, const std::vector<db::AssetRowDto>& rows, bool auto_write);
void toggle_translate_pause(QuillmarApp& app);
void load_translate_history(QuillmarApp& app, std::string_view id);
// Reads the history list once until a batch marks it stale.
void ensure_translate_histories(QuillmarApp& app);
// The context menu's entry on file names: the window on the selection's file names.
void open_selected_filename_translation(QuillmarApp& app);
// Sends the table's successful translations to the library in one transaction.
void write_translation_preview(QuillmarApp& app);

// The window's language pair: read once when it is prepared, saved when a side is chosen
// (the side's title and the chosen code make the status line).
void load_translation_language_pair(QuillmarApp& app);
void save_translation_language_pair(QuillmarApp& app, const std::string& source, const std::string& target,
                                    const std::string& side_title, const std::string& chosen);
// Hands the translation window's controls their functions (once, when the state is built).
void install_translation_hooks(QuillmarApp& app);

// Whether a translation job (scope read, batch or write) is in flight.
bool translation_job_running(const QuillmarApp& app);

// The per-frame handling, in the poll's order.
void poll_translation_scope_rows(QuillmarApp& app);
void poll_translation_progress(QuillmarApp& app);
void poll_translation_result(QuillmarApp& app);
void poll_translation_write(QuillmarApp& app);

}  // namespace quillmar::app
