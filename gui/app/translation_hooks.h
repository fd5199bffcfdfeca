#pragma once
// The translation's diagnostic automation hooks: a translation of the first described row
// through the window's own start, and a one-item test batch whose answer is written to
// the diagnostic log; the translation engine's readiness, logged.
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "gui/app/frame_context.h"
#include "gui/backend/backend_translate.h"

namespace quillmar::app {

struct QuillmarApp;

// Selects the first row with a description (row 0 when none has one) and translates it.
void translate_first_described_row(QuillmarApp& app);
// Starts the one-item test batch; its receiver replaces any earlier one.
void start_translate_test(QuillmarApp& app);
// Logs the test batch's answer once it has come; asks for a frame within 200 ms meanwhile.
void poll_translate_test(FrameContext& frame);
void log_translation_readiness(QuillmarApp& app);
// The same line for one voice engine ("[ai-status] voxcpm ready=… missing=[…]").
void log_voice_readiness(QuillmarApp& app, std::string_view model_id);

// "[\"门\", \"ERR …\"]": the answer's texts, an error as one "ERR {}" text.
std::string translate_test_result_line(const Result<std::vector<backend::TranslateResultItem>>& result);

}  // namespace quillmar::app
