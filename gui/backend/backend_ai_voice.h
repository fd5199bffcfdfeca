#pragma once
// The AI voice service: the window's, the subtitle command's and the AI settings pages'
// one way to the voice engine client. Quick queries and slot operations run on the
// calling (GUI) thread and return at once; every slow job (a generation, a subtitle batch,
// a transcription, a reference import, a model's status read, start or stop, a model's
// deletion, clearing the local AI data, writing a batch's lyrics) runs on a detached
// worker of its own and answers exactly once on the channel it returns. A channel that
// closes without an answer means the job failed.
//
// No request asks for a repaint: the window and the frame loop poll their receivers and
// the progress slot every frame while a job runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai_voice/generate_request.h"
#include "core/ai_voice/subtitle_batch.h"
#include "core/base/result.h"
#include "gui/backend/backend_events.h"
#include "gui/backend/channel.h"
#include "gui/backend/core_handles.h"

namespace quillmar::backend {

class EventSlots;

// One model's status as the background status, start and stop requests answer it.
struct AiVoiceModelStatus {
  std::string engine_path;           // display path of the engine folder
  std::vector<std::string> missing;  // what the model lacks to run
  std::string message;               // as the core wrote it (not translated)
  std::optional<std::string> model_path;
  bool installed = false;
  bool ready = false;
  bool running = false;
  bool operator==(const AiVoiceModelStatus&) const = default;
};

// The shorter status the blocking query answers for a settings page.
struct AiVoiceModelStatusSummary {
  // The model folder; for "qwen3-asr" the engine folder stands in when the model folder
  // is absent and the engine folder is known.
  std::optional<std::string> path;
  bool installed = false;
  bool ready = false;
  bool running = false;
  std::string message;  // translated
  bool operator==(const AiVoiceModelStatusSummary&) const = default;
};

struct AiVoiceReadiness {
  bool ready = false;
  std::vector<std::string> missing;
  bool operator==(const AiVoiceReadiness&) const = default;
};

struct AiVoicePresence {
  bool installed = false;
  bool ready = false;
  bool operator==(const AiVoicePresence&) const = default;
};

// One file of a finished subtitle batch: `lyrics` is present exactly when `error` is not.
struct AiSubtitleBatchFileResult {
  std::string path;
  std::optional<std::string> lyrics;
  std::optional<std::string> error;
  bool operator==(const AiSubtitleBatchFileResult&) const = default;
};

struct AiSubtitleBatchOutcome {
  std::vector<AiSubtitleBatchFileResult> files;  // in the core's order
  std::optional<std::string> error;              // the batch as a whole failed
  std::uint64_t total = 0;                       // files handed to the batch
  bool cancelled = false;
  bool operator==(const AiSubtitleBatchOutcome&) const = default;
};

using AiSubtitleBatchProgress = ai_voice_commands::AiSubtitleBatchProgress;

struct AiSubtitleBatchReceivers {
  Rx<Result<AiSubtitleBatchOutcome>> result;  // exactly one answer
  Rx<AiSubtitleBatchProgress> progress;       // every message arrives before the result
};

// A generation as the window asks for it, in the order the engine's request takes them.
struct VoiceGenerateParams {
  std::string model_id{};                      // "voxcpm", "voxcpm_mps", "qwen3tts", "indextts2"
  std::string reference_audio{};               // empty when the mode needs none
  std::string text{};                          // the line to speak
  std::optional<double> emotion_weight{};      // IndexTTS2
  std::optional<std::string> mode{};           // "design", "clone", "ultimate"
  std::string prompt_text{};                   // the reference's transcript
  std::string cpu_performance{};               // the CPU profile
  std::optional<std::string> emotion_audio{};  // IndexTTS2 emotion reference
  std::optional<std::vector<double>> emotion_vector{};  // IndexTTS2: 喜 怒 哀 惧 厌恶 低落 惊喜 平静
  std::optional<std::string> emotion_text{};            // IndexTTS2
};

// One file's lyrics for the library's "lyrics" field.
struct SubtitleLyricsRow {
  std::string path;
  std::string lyrics;
  bool operator==(const SubtitleLyricsRow&) const = default;
};

struct SubtitleLyricsWriteFailure {
  std::string path;
  std::string error;
  bool operator==(const SubtitleLyricsWriteFailure&) const = default;
};

struct SubtitleLyricsWriteOutcome {
  std::uint64_t written = 0;
  std::vector<SubtitleLyricsWriteFailure> failures;  // in the rows' order
  bool operator==(const SubtitleLyricsWriteOutcome&) const = default;
};

// The lyric text of timed segments: one "[mm:ss.mmm-mm:ss.mmm] text\n" line per segment,
// minutes not reduced modulo 60 ("[62:05.000-…"), the text trimmed; empty for no segments.
std::string format_subtitle_lyrics(const std::vector<ai_voice_commands::SubtitleSegment>& segments);
std::string format_lyric_time(std::uint64_t milliseconds);

// The core's outcome with each successful file's segments turned into lyrics; a failed
// file has no lyrics even when segments came with it.
AiSubtitleBatchOutcome ai_subtitle_batch_outcome_from_core(ai_voice_commands::AiSubtitleBatchOutcome outcome);

// The engine's request: the prompt text trimmed, sent as VoxCPM's only in "ultimate" mode
// and as Qwen3-TTS's whenever it is not empty; the CPU profile always present; the
// engine's own defaults for everything else.
ai_voice_commands::AiVoiceGenerateRequest build_voice_generate_request(VoiceGenerateParams params);

class AiVoiceService {
 public:
  // `events` holds the progress and worker-state slots the event pump fills; it outlives
  // the service (both belong to the Backend).
  AiVoiceService(CoreHandles core, EventSlots& events, SharedFlag subtitle_cancel);
  AiVoiceService(const AiVoiceService&) = delete;
  AiVoiceService& operator=(const AiVoiceService&) = delete;

  // --- Quick operations on the calling thread ---

  // Not ready with the one missing part "状态查询失败" when the status cannot be read.
  AiVoiceReadiness ai_voice_ready(std::string_view model_id) const;
  // Never fails: an unreadable status says "状态查询失败：{}" with every flag false.
  AiVoiceModelStatusSummary ai_voice_model_status(std::string_view model_id) const;
  // Nothing when the status cannot be read.
  std::optional<AiVoicePresence> ai_voice_model_presence(std::string_view model_id) const;
  // "reference", "engine" or "output" in the file manager; "未知 AI 语音目录：{}" otherwise.
  Result<void> ai_voice_open_directory(std::string_view kind) const;
  // The latest generation progress (the slot keeps it).
  std::optional<AiVoiceProgress> ai_voice_progress() const;
  void reset_ai_voice_progress();
  // Stops every worker of every model at once and clears the progress.
  void stop_ai_voice_worker_now();
  // The model id of the last idle shutdown not yet taken.
  std::optional<std::string> take_ai_voice_worker_state_pending();
  // The plug-in editors' queued updates, in arrival order.
  std::vector<VstEditorUpdate> take_vst_editor_updates();
  // Asks the running subtitle batch to stop; the next batch's start clears the request.
  void stop_ai_subtitle_batch();

  // --- Background requests: one answer each ---

  // Clears the progress slot at once; the generated file's path.
  Rx<Result<std::string>> spawn_voice_generate(VoiceGenerateParams params);
  AiSubtitleBatchReceivers spawn_ai_subtitle_batch(std::vector<std::string> paths, std::string model_id);
  // The transcript of one reference recording.
  Rx<Result<std::string>> spawn_ai_voice_transcribe(std::string audio_path, std::string model_id);
  // The imported files' paths, in order.
  Rx<Result<std::vector<std::string>>> spawn_ai_voice_import_reference(std::vector<std::string> paths);
  Rx<Result<AiVoiceModelStatus>> spawn_ai_voice_model_status(std::string model_id);
  // Starts the model's worker when `start`, stops it otherwise.
  Rx<Result<AiVoiceModelStatus>> spawn_ai_voice_model_action(std::string model_id, bool start);
  Rx<Result<void>> spawn_ai_voice_delete_model(std::string model_id);
  // Stops the translation worker and every voice worker, then empties the AI engine folder.
  Rx<Result<void>> spawn_ai_voice_clear_local_data();
  // A finished batch's lyrics into each file's "lyrics" field, all on one worker; a file
  // the library refuses is listed with its reason, the others are still written.
  Rx<Result<SubtitleLyricsWriteOutcome>> spawn_write_subtitle_lyrics(std::vector<SubtitleLyricsRow> rows);

 private:
  CoreHandles core_;
  EventSlots& events_;
  SharedFlag subtitle_cancel_;
};

}  // namespace quillmar::backend
