#pragma once
// Whether local translation can run, as the status record the voice engines share, and
// the two commands that change the installed pack: deleting it (the user's settings and
// histories are kept) and moving its model to a folder of the user's choice. Both stop
// the translate worker before they touch a folder.
#include <string_view>

#include "core/ai_voice/engine_inspection.h"
#include "core/base/result.h"
#include "core/runtime/app_runtime.h"

namespace quillmar {
class TranslationWorkerManager;
}  // namespace quillmar

namespace quillmar::translate_commands {

using ai_voice_commands::AiVoiceEngineStatus;

Result<AiVoiceEngineStatus> inspect_translation_engine();
Result<AiVoiceEngineStatus> get_ai_translation_engine_status(const app_runtime::AppHandle& app);
Result<void> migrate_ai_translation_model_directory(const app_runtime::AppHandle& app, std::string_view target,
                                                    TranslationWorkerManager& manager);
// Removes the translation engine folder except "settings.json" and "history".
Result<void> delete_ai_translation_model(const app_runtime::AppHandle& app, TranslationWorkerManager& manager);

}  // namespace quillmar::translate_commands
