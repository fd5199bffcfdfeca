#pragma once
// The three voice worker scripts the program carries (resources/ai/), byte for byte, the
// module they share, and the names of their copies in an engine root; and the reference
// transcription and the subtitle batch, run as Python's -c argument.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::ai_voice_commands {

inline constexpr std::string_view VOXCPM_HIDDEN_WORKER = ".quillmar_voxcpm_worker.py";
inline constexpr std::string_view QWEN3TTS_HIDDEN_WORKER = ".quillmar_qwen3tts_worker.py";
inline constexpr std::string_view INDEXTTS2_HIDDEN_WORKER = ".quillmar_indextts2_worker.py";

inline constexpr std::string_view VOXCPM_SCRIPT_RESOURCE = "ai/quillmar_voxcpm_worker.py";
inline constexpr std::string_view QWEN3TTS_SCRIPT_RESOURCE = "ai/quillmar_qwen3tts_worker.py";
inline constexpr std::string_view INDEXTTS2_SCRIPT_RESOURCE = "ai/quillmar_indextts2_worker.py";

// What the three scripts share (the JSON-line loop, the log, the thread set-up, the
// model-folder checks), imported from the script's own folder: staged beside each copy
// under a plain name, since Python imports no module whose name begins with a full stop.
inline constexpr std::string_view VOICE_WORKER_MODULE = "quillmar_voice_worker_common.py";
inline constexpr std::string_view VOICE_WORKER_MODULE_RESOURCE = "ai/quillmar_voice_worker_common.py";

// The text staged for a script instead of the compiled-in one, until cleared (nothing):
// tests stage their stand-in worker through the same road as the real scripts. A view
// handed out before a change must not be used after it.
void set_worker_script_override(std::string_view resource, std::optional<std::string> text);

std::string_view voxcpm_worker_script();
std::string_view qwen3tts_worker_script();
std::string_view indextts2_worker_script();
std::string_view voice_worker_module();
std::string_view sensevoice_transcribe_script();
std::string_view subtitle_batch_script();

// Makes `file` hold the worker script `script` and its folder the shared module, each through
// ensure_embedded_worker; the module first, so a worker started meanwhile never finds a new
// script without what it imports.
Result<void> ensure_voice_worker(const std::filesystem::path& file, std::string_view script);

}  // namespace quillmar::ai_voice_commands
