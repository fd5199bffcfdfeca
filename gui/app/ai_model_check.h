#pragma once
// The check before an AI action: an action whose model is not installed is refused and
// the user is offered the settings page where it is downloaded. The check never blocks a
// feature because of itself: without a backend, or when the status cannot be read, the
// action goes on.
#include <cstdint>

namespace quillmar::app {

struct QuillmarApp;

enum class AiModelKind : std::uint8_t { Translation, Voice };

// Whether the action may go on; when not, the confirmation "需要下载模型" is up.
bool require_ai_model(QuillmarApp& app, AiModelKind kind);
// The confirmation's answer: the settings window on the page of that model.
void open_ai_model_settings(QuillmarApp& app, bool translation);

}  // namespace quillmar::app
