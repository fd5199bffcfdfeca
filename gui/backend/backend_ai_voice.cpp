#include "gui/backend/backend_ai_voice.h"

#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/ai_voice/ai_voice_paths.h"
#include "core/ai_voice/engine_folders.h"
#include "core/ai_voice/engine_manager.h"
#include "core/ai_voice/generation_command.h"
#include "core/ai_voice/model_commands.h"
#include "core/ai_voice/reference_commands.h"
#include "core/annotations/asset_fields.h"
#include "core/base/fatal_error.h"
#include "core/base/text.h"
#include "core/translate/translation_worker.h"
#include "gui/backend/event_slots.h"
#include "gui/backend/request.h"
#include "gui/i18n/i18n.h"

namespace quillmar::backend {

namespace av = ai_voice_commands;
using nlohmann::json;

// Named, not anonymous: the backend is built in unity batches beside the translation
// requests, which have texts of the same names.
namespace voice_requests {

constexpr std::string_view STATUS_FAILED = "状态查询失败";
constexpr std::string_view STATUS_FAILED_WITH = "状态查询失败：{}";
constexpr std::string_view UNKNOWN_FOLDER = "未知 AI 语音目录：{}";
constexpr std::string_view TRANSCRIPT_MISSING_TEXT = "转写结果缺少 text 字段";
constexpr std::string_view IMPORT_UNREADABLE = "AI 语音导入结果解析失败：{}";
constexpr std::string_view IMPORT_MISSING_LIST = "AI 语音导入结果缺少 imported 字段";
constexpr std::string_view IMPORT_MISSING_PATH = "AI 语音导入记录缺少 path 字段";
constexpr std::string_view LYRICS_FIELD = "lyrics";
constexpr std::string_view NOT_MANAGED = "requested state type not managed";

AiVoiceModelStatus model_status_from_core(av::AiVoiceEngineStatus status) {
  return AiVoiceModelStatus{std::move(status.engine_dir), std::move(status.missing), std::move(status.message),
                            std::move(status.model_dir),  status.installed,          status.ready,
                            status.running};
}

// The handle always holds the manager; its absence is a programming error.
std::shared_ptr<av::AiVoiceEngineManager> voice_manager(const app_runtime::AppHandle& app) {
  auto manager = app.try_state<av::AiVoiceEngineManager>();
  if (!manager) fatal_error(NOT_MANAGED);
  return manager;
}

Result<std::filesystem::path> folder_of_kind(std::string_view kind) {
  if (kind == "reference") return av::quillmar_ai_voice_ref_dir();
  if (kind == "engine") return av::quillmar_ai_engine_dir();
  if (kind == "output") return av::quillmar_ai_voice_outputs_dir();
  return err(fmt::format(fmt::runtime(UNKNOWN_FOLDER), kind));
}

Result<std::string> transcript_text(const av::AiVoiceTranscribeResult& result) {
  json object;
  try {
    object = result;
  } catch (const json::exception& error) {
    return err(std::string(error.what()));
  }
  const auto text = object.find("text");
  if (text == object.end() || !text->is_string()) return err(std::string(TRANSCRIPT_MISSING_TEXT));
  return text->get<std::string>();
}

Result<std::vector<std::string>> imported_paths(const av::AiVoiceReferenceImportResult& result) {
  json object;
  try {
    object = result;
  } catch (const json::exception& error) {
    return err(fmt::format(fmt::runtime(IMPORT_UNREADABLE), error.what()));
  }
  const auto imported = object.find("imported");
  if (imported == object.end() || !imported->is_array()) return err(std::string(IMPORT_MISSING_LIST));
  std::vector<std::string> paths;
  paths.reserve(imported->size());
  for (const json& entry : *imported) {
    const auto path = entry.is_object() ? entry.find("path") : entry.end();
    if (!entry.is_object() || path == entry.end() || !path->is_string()) return err(std::string(IMPORT_MISSING_PATH));
    paths.push_back(path->get<std::string>());
  }
  return paths;
}

bool is_voxcpm(std::string_view model_id) { return model_id == "voxcpm" || model_id == "voxcpm_mps"; }

}  // namespace voice_requests

namespace vr = voice_requests;

std::string format_lyric_time(std::uint64_t milliseconds) {
  return fmt::format("{:02}:{:02}.{:03}", milliseconds / 60000, (milliseconds / 1000) % 60, milliseconds % 1000);
}

std::string format_subtitle_lyrics(const std::vector<av::SubtitleSegment>& segments) {
  std::string lyrics;
  for (const auto& segment : segments) {
    lyrics += fmt::format("[{}-{}] {}\n", format_lyric_time(segment.start_ms), format_lyric_time(segment.end_ms),
                          text::trim_unicode_white_space(segment.text));
  }
  return lyrics;
}

AiSubtitleBatchOutcome ai_subtitle_batch_outcome_from_core(av::AiSubtitleBatchOutcome outcome) {
  AiSubtitleBatchOutcome converted;
  converted.files.reserve(outcome.results.size());
  for (auto& result : outcome.results) {
    AiSubtitleBatchFileResult file{std::move(result.path), std::nullopt, std::move(result.error)};
    if (!file.error) file.lyrics = format_subtitle_lyrics(result.segments);
    converted.files.push_back(std::move(file));
  }
  converted.error = std::move(outcome.error);
  converted.total = outcome.total;
  converted.cancelled = outcome.cancelled;
  return converted;
}

av::AiVoiceGenerateRequest build_voice_generate_request(VoiceGenerateParams params) {
  const std::string prompt = text::trimmed(params.prompt_text);
  av::AiVoiceGenerateRequest request;
  request.voxcpm_prompt_text =
      vr::is_voxcpm(params.model_id) && params.mode == "ultimate" && !prompt.empty() ? std::optional(prompt) : std::nullopt;
  request.qwen3tts_prompt_text =
      params.model_id == "qwen3tts" && !prompt.empty() ? std::optional(prompt) : std::nullopt;
  request.model_id = std::move(params.model_id);
  request.prompt_path = std::move(params.reference_audio);
  request.text = std::move(params.text);
  request.mode = std::move(params.mode);
  request.indextts2_emo_weight = params.emotion_weight;
  request.indextts2_emo_audio_path = std::move(params.emotion_audio);
  request.indextts2_emo_vector = std::move(params.emotion_vector);
  request.indextts2_emo_text = std::move(params.emotion_text);
  request.cpu_performance = std::move(params.cpu_performance);
  return request;
}

AiVoiceService::AiVoiceService(CoreHandles core, EventSlots& events, SharedFlag subtitle_cancel)
    : core_(std::move(core)), events_(events), subtitle_cancel_(std::move(subtitle_cancel)) {}

AiVoiceReadiness AiVoiceService::ai_voice_ready(std::string_view model_id) const {
  auto status = av::ai_voice_model_status(core_.app, model_id);
  if (!status) return {false, {i18n::translate(voice_requests::STATUS_FAILED)}};
  return {status->ready, std::move(status->missing)};
}

AiVoiceModelStatusSummary AiVoiceService::ai_voice_model_status(std::string_view model_id) const {
  auto status = av::ai_voice_model_status(core_.app, model_id);
  if (!status) return {std::nullopt, false, false, false, i18n::tf(voice_requests::STATUS_FAILED_WITH, {i18n::translate_filled(status.error())})};
  std::optional<std::string> path = status->model_dir;
  if (!path && model_id == "qwen3-asr" && !status->engine_dir.empty()) path = status->engine_dir;
  return {std::move(path), status->installed, status->ready, status->running, i18n::translate(status->message)};
}

std::optional<AiVoicePresence> AiVoiceService::ai_voice_model_presence(std::string_view model_id) const {
  auto status = av::ai_voice_model_status(core_.app, model_id);
  if (!status) return std::nullopt;
  return AiVoicePresence{status->installed, status->ready};
}

Result<void> AiVoiceService::ai_voice_open_directory(std::string_view kind) const {
  auto folder = vr::folder_of_kind(kind);
  if (!folder) return err(folder.error());
  return av::open_path(*folder);
}

std::optional<AiVoiceProgress> AiVoiceService::ai_voice_progress() const { return events_.ai_voice_progress(); }

void AiVoiceService::reset_ai_voice_progress() { events_.clear_ai_voice_progress(); }

void AiVoiceService::stop_ai_voice_worker_now() {
  if (auto manager = core_.app.try_state<av::AiVoiceEngineManager>()) manager->terminate();
  events_.clear_ai_voice_progress();
}

std::optional<std::string> AiVoiceService::take_ai_voice_worker_state_pending() {
  return events_.take_worker_idle_shutdown();
}

std::vector<VstEditorUpdate> AiVoiceService::take_vst_editor_updates() { return events_.take_vst_editor_updates(); }

void AiVoiceService::stop_ai_subtitle_batch() { subtitle_cancel_->store(true); }

Rx<Result<std::string>> AiVoiceService::spawn_voice_generate(VoiceGenerateParams params) {
  events_.clear_ai_voice_progress();
  auto request = build_voice_generate_request(std::move(params));
  return spawn_request<Result<std::string>>(
      Repaint{}, RepaintAfter::None, [app = core_.app, request = std::move(request)]() mutable -> Result<std::string> {
        auto generated = av::ai_voice_generate(app, std::move(request));
        if (!generated) return err(generated.error());
        return std::move(generated->output_path);
      });
}

AiSubtitleBatchReceivers AiVoiceService::spawn_ai_subtitle_batch(std::vector<std::string> paths, std::string model_id) {
  auto [result_tx, result_rx] = answer_once<Result<AiSubtitleBatchOutcome>>();
  auto [progress_tx, progress_rx] = unbounded<AiSubtitleBatchProgress>();
  subtitle_cancel_->store(false);
  spawn_detached([app = core_.app, cancel = subtitle_cancel_, paths = std::move(paths), model_id = std::move(model_id),
                  result_tx = std::move(result_tx), progress_tx = std::move(progress_tx)]() mutable {
    auto outcome = av::ai_voice_transcribe_audio_batch_with_timestamps(app, std::move(progress_tx), paths,
                                                                       std::string_view(model_id), *cancel);
    if (!outcome) {
      deliver(result_tx, Result<AiSubtitleBatchOutcome>(err(outcome.error())));
      return;
    }
    deliver(result_tx, Result<AiSubtitleBatchOutcome>(ai_subtitle_batch_outcome_from_core(std::move(*outcome))));
  });
  return {std::move(result_rx), std::move(progress_rx)};
}

Rx<Result<std::string>> AiVoiceService::spawn_ai_voice_transcribe(std::string audio_path, std::string model_id) {
  return spawn_request<Result<std::string>>(
      Repaint{}, RepaintAfter::None,
      [path = std::move(audio_path), model_id = std::move(model_id)]() -> Result<std::string> {
        auto result = av::ai_voice_transcribe_reference_audio(path, std::string_view(model_id));
        if (!result) return err(result.error());
        return vr::transcript_text(*result);
      });
}

Rx<Result<std::vector<std::string>>> AiVoiceService::spawn_ai_voice_import_reference(std::vector<std::string> paths) {
  return spawn_request<Result<std::vector<std::string>>>(
      Repaint{}, RepaintAfter::None, [paths = std::move(paths)]() -> Result<std::vector<std::string>> {
        auto result = av::ai_voice_import_reference_audio(paths);
        if (!result) return err(result.error());
        return vr::imported_paths(*result);
      });
}

Rx<Result<AiVoiceModelStatus>> AiVoiceService::spawn_ai_voice_model_status(std::string model_id) {
  return spawn_request<Result<AiVoiceModelStatus>>(
      Repaint{}, RepaintAfter::None, [app = core_.app, model_id = std::move(model_id)]() -> Result<AiVoiceModelStatus> {
        auto status = av::ai_voice_model_status(app, model_id);
        if (!status) return err(status.error());
        return vr::model_status_from_core(std::move(*status));
      });
}

Rx<Result<AiVoiceModelStatus>> AiVoiceService::spawn_ai_voice_model_action(std::string model_id, bool start) {
  return spawn_request<Result<AiVoiceModelStatus>>(
      Repaint{}, RepaintAfter::None,
      [app = core_.app, model_id = std::move(model_id), start]() -> Result<AiVoiceModelStatus> {
        auto manager = vr::voice_manager(app);
        auto status = start ? av::ai_voice_model_start(model_id, app, *manager)
                            : av::ai_voice_model_stop(model_id, app, *manager);
        if (!status) return err(status.error());
        return vr::model_status_from_core(std::move(*status));
      });
}

Rx<Result<void>> AiVoiceService::spawn_ai_voice_delete_model(std::string model_id) {
  return spawn_request<Result<void>>(Repaint{}, RepaintAfter::None,
                                     [app = core_.app, model_id = std::move(model_id)]() -> Result<void> {
                                       return av::ai_voice_delete_model(app, *vr::voice_manager(app), model_id);
                                     });
}

Rx<Result<void>> AiVoiceService::spawn_ai_voice_clear_local_data() {
  return spawn_request<Result<void>>(Repaint{}, RepaintAfter::None, [app = core_.app]() -> Result<void> {
    if (auto translation = app.try_state<TranslationWorkerManager>()) translation->terminate();
    return av::ai_voice_clear_local_data(app, *vr::voice_manager(app));
  });
}

Rx<Result<SubtitleLyricsWriteOutcome>> AiVoiceService::spawn_write_subtitle_lyrics(std::vector<SubtitleLyricsRow> rows) {
  return spawn_request<Result<SubtitleLyricsWriteOutcome>>(
      Repaint{}, RepaintAfter::None, [db = core_.db, rows = std::move(rows)]() -> Result<SubtitleLyricsWriteOutcome> {
        std::vector<db::AssetFieldWrite> writes;
        writes.reserve(rows.size());
        for (auto& row : rows) writes.push_back({std::move(row.path), std::move(row.lyrics)});
        auto answers = db::set_asset_metadata_field_batch(*db, vr::LYRICS_FIELD, writes);
        if (!answers) return err(answers.error());
        SubtitleLyricsWriteOutcome outcome;
        for (std::size_t i = 0; i < writes.size(); ++i) {
          if (!(*answers)[i]) {
            ++outcome.written;
          } else {
            outcome.failures.push_back({std::move(writes[i].path), std::move(*(*answers)[i])});
          }
        }
        return outcome;
      });
}

}  // namespace quillmar::backend
