#pragma once
// The files the service's workers need from it, carried in the program (resources/ai/),
// and the two ways they are written into an engine folder: by content (rewritten when
// the bytes differ) and, for the 20 MB word dictionary, by size alone.
#include <filesystem>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::ai_voice_service {

inline constexpr std::string_view STAGED_VOXCPM_WORKER = ".quillmar_voxcpm_worker.py";
inline constexpr std::string_view STAGED_QWEN3TTS_WORKER = ".quillmar_qwen3tts_worker.py";
inline constexpr std::string_view STAGED_INDEXTTS2_WORKER = ".quillmar_indextts2_worker.py";
// The module the three voice workers import from their own folder, staged beside each under
// its own (plain) name.
inline constexpr std::string_view VOICE_WORKER_MODULE = "quillmar_voice_worker_common.py";
inline constexpr std::string_view STAGED_TRANSLATE_WORKER = ".quillmar_translate_worker.py";
inline constexpr std::string_view AUDIO_DICT_FILE = "audio_dict.json";

// The embedded bytes of one file of resources/ai/ (by its file name); empty when the build
// carries no such file (the generated dictionaries need the UCS tables at build time).
std::string_view embedded_ai_file(std::string_view name);
// The embedded word dictionary, the content and size the size staging compares with; the
// one place that knows how the program carries it.
std::string_view embedded_audio_dict_json();

// The files a translation stages beside its worker, in staging order; `by_size` marks the
// one tested by size.
struct TranslateStagedFile {
  std::string_view staged_name;
  std::string_view resource_name;
  bool by_size;
};
inline constexpr TranslateStagedFile TRANSLATE_STAGED_FILES[] = {
    {STAGED_TRANSLATE_WORKER, "quillmar_translate_worker.py", false},
    {"terminology.py", "terminology.py", false},
    {"ucs_translation_dictionary.json", "ucs_translation_dictionary.json", false},
    {"sound_effect_supplemental_dictionary.json", "sound_effect_supplemental_dictionary.json", false},
    {AUDIO_DICT_FILE, AUDIO_DICT_FILE, true},
    {"ucs_vendor_abbreviations.json", "ucs_vendor_abbreviations.json", false},
};

// Writes `content` to `target` unless the file already holds exactly these bytes. The
// bytes go to a temporary file beside the target, renamed over it, so a worker starting
// at the same moment never reads half a script.
Result<void> ensure_embedded_worker(const std::filesystem::path& target, std::string_view content);
// Writes the voice worker script of resources/ai/ named `resource_name` to `target`, and the
// module the voice workers share beside it first, each through ensure_embedded_worker.
Result<void> ensure_voice_worker(const std::filesystem::path& target, std::string_view resource_name);
// Writes the embedded word dictionary to `target` unless a file of its size is there.
Result<void> ensure_embedded_large_file(const std::filesystem::path& target);

}  // namespace quillmar::ai_voice_service
