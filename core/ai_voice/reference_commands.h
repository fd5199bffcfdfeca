#pragma once
// The reference-recording commands of the AI voice window: bringing the user's voice
// recordings into "AI REF" (WAV copied, other formats converted to 24-bit WAV in-process,
// at most 30 s) with the listings of "AI REF" and "AIVoiceOutput"; turning one recording
// into its transcript with the local SenseVoiceSmall model, in one run of the engine's
// Python; and handing a list of files to the subtitle batch runner. Each blocks the
// calling (backend request) thread. Preparations into "AI REF" run one at a time, so two
// imports, or an import and a transcription, never choose the same file.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/ai_voice/reference_audio.h"
#include "core/ai_voice/subtitle_batch.h"
#include "core/base/channel.h"
#include "core/base/result.h"
#include "core/runtime/app_runtime.h"

namespace quillmar::ai_voice_commands {

struct AiVoiceAudioLibrary {
  std::vector<AiVoiceAudioFileDto> references;  // "AI REF", newest first
  std::vector<AiVoiceAudioFileDto> generated;   // "AIVoiceOutput", newest first
};

struct AiVoiceReferenceImportResult {
  std::vector<AiVoiceAudioFileDto> imported;  // the prepared files, in the order given
  std::vector<AiVoiceAudioFileDto> references;
  std::vector<AiVoiceAudioFileDto> generated;
};
// Keys "imported", "references", "generated".
void to_json(nlohmann::json& out, const AiVoiceReferenceImportResult& result);

struct AiVoiceTranscribeResult {
  std::string text;  // trimmed, never empty
};
void to_json(nlohmann::json& out, const AiVoiceTranscribeResult& result);

// Both folders of the documents root (created when missing), one level, supported audio
// files only; the error of creating either.
Result<AiVoiceAudioLibrary> list_audio_library();

// Each path trimmed and "~" expanded; one that is not a file is skipped. The first failed
// preparation ends the import with its message (files prepared before it stay).
Result<AiVoiceReferenceImportResult> ai_voice_import_reference_audio(const std::vector<std::string>& paths);

// The recording is prepared as a reference, then recognised by SenseVoiceSmall in the
// Python of the engine the model id names (trimmed: "qwen3tts" and "voxcpm_mps" their
// own, anything else VoxCPM's; the device is "mps" only for "voxcpm_mps"). Only a local
// SenseVoiceSmall folder is used: without one the answer is "尚未找到 SenseVoiceSmall。"
// and no process starts. The recogniser's standard error goes to
// "logs/quillmar_{id}_asr.stderr.log" of the engine.
Result<AiVoiceTranscribeResult> ai_voice_transcribe_reference_audio(std::string_view audio_path,
                                                                    std::optional<std::string_view> model_id);

// The subtitle batch runner's outcome or error, unchanged; its progress goes out on
// `progress`, which is dropped (closing the channel) when the batch ends. A cancel flag
// already set ends the batch at once.
Result<AiSubtitleBatchOutcome> ai_voice_transcribe_audio_batch_with_timestamps(
    const app_runtime::AppHandle& app, Sender<AiSubtitleBatchProgress> progress, const std::vector<std::string>& paths,
    std::optional<std::string_view> model_id, const std::atomic<bool>& cancel,
    const SubtitleBatchLimits& limits = {});

}  // namespace quillmar::ai_voice_commands
