// The AI voice window's per-frame refresh: stale waveforms, the engine label, the engine
// status cache, and every answer of the window's background requests.
#include <algorithm>
#include <utility>

#include "core/base/text.h"
#include "gui/app/ai_voice_jobs.h"
#include "gui/app/ai_voice_window.h"
#include "gui/app/app_state.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {

namespace av = ai_voice;

namespace {

constexpr std::string_view kTaskVanished = "后台任务意外结束";

// 1. after the window reopened, every item's waveforms are read again
void reload_stale_waveforms(QuillmarApp& app) {
  auto& state = app.ai_voice;
  if (!state.waveforms_stale || !app.backend) return;
  sync_item_jobs(app);
  for (std::size_t i = 0; i < state.items.size(); ++i) {
    auto& item = state.items[i];
    auto& jobs = app.ai_voice_jobs.items[i];
    if (!text::trim_unicode_white_space(item.reference_path).empty()) {
      jobs.reference_waveform_rx = spawn_item_waveform(app, item.reference_path);
    }
    if (!text::trim_unicode_white_space(item.emotion_path).empty()) {
      jobs.emotion_waveform_rx = spawn_item_waveform(app, item.emotion_path);
    }
    if (item.output_path && !text::trim_unicode_white_space(*item.output_path).empty()) {
      jobs.output_waveform_rx = spawn_item_waveform(app, *item.output_path);
    }
  }
  state.waveforms_stale = false;
}

// 3. an idle shutdown forgets that model's status; a missing status is read (a failed read
// is tried again after a pause, so a broken engine folder does not start a thread per frame)
void keep_engine_status(QuillmarApp& app, const std::string& model_id, std::chrono::steady_clock::time_point now) {
  auto& state = app.ai_voice;
  auto& jobs = app.ai_voice_jobs;
  if (!app.backend) return;
  if (auto changed = app.backend->ai_voice().take_ai_voice_worker_state_pending()) {
    state.model_statuses.erase(*changed);
    if (jobs.status_check && jobs.status_check->first == *changed) jobs.status_check.reset();
    jobs.status_retry_at.reset();
  }
  if (state.model_statuses.contains(model_id) || jobs.status_check) return;
  if (jobs.status_retry_at && now < *jobs.status_retry_at) return;
  jobs.status_retry_at.reset();
  jobs.status_check.emplace(model_id, app.backend->ai_voice().spawn_ai_voice_model_status(model_id));
}

// 4.
void take_status_check(QuillmarApp& app, std::chrono::steady_clock::time_point now) {
  auto& jobs = app.ai_voice_jobs;
  if (!jobs.status_check) return;
  std::optional<StatusRx> rx{std::move(jobs.status_check->second)};
  auto answer = poll_background_result(rx, kTaskVanished);
  if (!answer) {
    jobs.status_check->second = std::move(*rx);
    return;
  }
  const std::string model_id = std::move(jobs.status_check->first);
  jobs.status_check.reset();
  if (*answer) {
    app.ai_voice.model_statuses[model_id] = model_status_of(**answer);
  } else {
    jobs.status_retry_at = now + kAiVoiceStatusRetry;
  }
}

// 6. the cancel's answer
void take_model_action(QuillmarApp& app, const std::string& model_id) {
  auto& state = app.ai_voice;
  auto answer = poll_background_result(app.ai_voice_jobs.model_action_rx, kTaskVanished);
  if (!answer) return;
  if (*answer) {
    state.model_statuses[model_id] = model_status_of(**answer);
    return;
  }
  if (state.generating_item && *state.generating_item < state.items.size()) {
    auto& item = state.items[*state.generating_item];
    item.cancel_requested = false;
    item.status = i18n::tf("取消失败：{}", {i18n::translate_filled(answer->error())});
  }
}

// The header's start or stop: the status it answers, and its sentence under the buttons.
void take_engine_action(QuillmarApp& app) {
  auto& jobs = app.ai_voice_jobs;
  if (!jobs.engine_action) return;
  std::optional<StatusRx> rx{std::move(jobs.engine_action->rx)};
  auto answer = poll_background_result(rx, kTaskVanished);
  if (!answer) {
    jobs.engine_action->rx = std::move(*rx);
    return;
  }
  const AiVoiceArea::EngineAction action = std::move(*jobs.engine_action);
  jobs.engine_action.reset();
  auto& state = app.ai_voice;
  if (*answer) {
    state.model_statuses[action.model_id] = model_status_of(**answer);
    state.engine_notice = i18n::translate_filled((*answer)->message);
  } else {
    state.engine_notice =
        i18n::tf(action.start ? "启动引擎失败：{}" : "停止引擎失败：{}", {i18n::translate_filled(answer->error())});
  }
}

// 7.4–7.5 one imported reference recording into one item
void take_reference_path(QuillmarApp& app, std::size_t index, const std::string& path, const std::string& model_id) {
  auto& state = app.ai_voice;
  auto& item = state.items[index];
  auto& jobs = app.ai_voice_jobs.items[index];
  std::optional<backend::Rx<Result<waveform::WaveformPeaks>>> waveform_rx;
  std::optional<backend::Rx<Result<std::string>>> transcribe_rx;
  if (app.backend) {
    waveform_rx = spawn_item_waveform(app, path);
    if (av::engine_needs_transcript(model_id, state.voxcpm_mode)) {
      transcribe_rx = app.backend->ai_voice().spawn_ai_voice_transcribe(path, model_id);
    }
  }
  if (state.playing && state.playing->first == index) stop_window_playback(app);
  item.reference_path = path;
  item.reference_waveform.reset();
  jobs.reference_waveform_rx = std::move(waveform_rx);
  item.output_path.reset();
  item.output_waveform.reset();
  jobs.output_waveform_rx.reset();
  item.generating = false;
  item.cancel_requested = false;
  item.progress = 0.0f;
  jobs.generate_rx.reset();
  jobs.daw_import_rx.reset();
  item.daw_importing = false;
  item.transcribing = transcribe_rx.has_value();
  jobs.transcribe_rx = std::move(transcribe_rx);
  if (item.transcribing) {
    item.prompt_text.clear();
    item.status = i18n::translate("正在识别参考音频文本…");
  } else {
    item.status = i18n::translate("正在生成参考音频波形…");
  }
}

void append_item(QuillmarApp& app) {
  app.ai_voice.items.emplace_back();
  sync_item_jobs(app);
}

// 7.
void take_reference_import(QuillmarApp& app, const std::string& model_id) {
  auto& jobs = app.ai_voice_jobs;
  if (!jobs.reference_import) return;
  const std::size_t target = jobs.reference_import->first;
  std::optional<ImportRx> rx{std::move(jobs.reference_import->second)};
  auto answer = poll_background_result(rx, "参考音频导入任务意外结束");
  if (!answer) {
    jobs.reference_import->second = std::move(*rx);
    return;
  }
  jobs.reference_import.reset();
  auto& items = app.ai_voice.items;
  if (!*answer) {
    if (target < items.size()) items[target].status = i18n::tf("参考音频导入失败：{}", {i18n::translate_filled(answer->error())});
    return;
  }
  const std::vector<std::string>& paths = **answer;
  if (paths.empty()) {
    if (target < items.size()) items[target].status = i18n::translate("未发现支持的参考音频");
    return;
  }
  for (std::size_t n = 0; n < paths.size(); ++n) {
    std::size_t index = target;
    if (n > 0 || target >= items.size()) {
      append_item(app);
      index = items.size() - 1;
    }
    take_reference_path(app, index, paths[n], model_id);
  }
}

// 8.
void take_emotion_import(QuillmarApp& app) {
  auto& jobs = app.ai_voice_jobs;
  if (!jobs.emotion_import) return;
  const std::size_t target = jobs.emotion_import->first;
  std::optional<ImportRx> rx{std::move(jobs.emotion_import->second)};
  auto answer = poll_background_result(rx, "情感参考音频导入任务意外结束");
  if (!answer) {
    jobs.emotion_import->second = std::move(*rx);
    return;
  }
  jobs.emotion_import.reset();
  auto& state = app.ai_voice;
  if (target >= state.items.size()) return;
  auto& item = state.items[target];
  if (!*answer) {
    item.status = i18n::tf("情感参考音频导入失败：{}", {i18n::translate_filled(answer->error())});
    return;
  }
  const std::vector<std::string>& paths = **answer;
  if (paths.empty() || text::trim_unicode_white_space(paths.front()).empty()) {
    item.status = i18n::translate("未发现支持的情感参考音频");
    return;
  }
  std::optional<backend::Rx<Result<waveform::WaveformPeaks>>> waveform_rx;
  if (app.backend) waveform_rx = spawn_item_waveform(app, paths.front());
  if (state.playing == std::pair{target, av::AiVoicePane::emotion}) stop_window_playback(app);
  item.emotion_path = paths.front();
  item.emotion_waveform.reset();
  app.ai_voice_jobs.items[target].emotion_waveform_rx = std::move(waveform_rx);
  item.status = i18n::translate("正在生成情感参考波形…");
}

// 9.
void take_generation_progress(QuillmarApp& app) {
  auto& state = app.ai_voice;
  if (!state.generating_item || !app.backend) return;
  const auto progress = app.backend->ai_voice().ai_voice_progress();
  if (!progress || *state.generating_item >= state.items.size()) return;
  auto& item = state.items[*state.generating_item];
  if (!item.generating || item.cancel_requested) return;
  item.progress = std::max(item.progress, std::clamp(progress->value, 0.0f, 1.0f));
  item.status = progress->desc.empty() ? progress->phase : progress->desc;
}

void take_waveforms_and_transcript(av::AiVoiceItem& item, AiVoiceItemJobs& jobs) {
  if (auto answer = poll_background_result(jobs.reference_waveform_rx, kTaskVanished)) {
    if (!*answer) {
      item.status = i18n::tf("参考波形加载失败：{}", {i18n::translate_filled(answer->error())});
    } else {
      item.reference_waveform = std::move(**answer);
      if (!item.transcribing) item.status = i18n::translate("参考音频已载入");
    }
  }
  if (auto answer = poll_background_result(jobs.emotion_waveform_rx, kTaskVanished)) {
    if (!*answer) {
      item.status = i18n::tf("情感波形加载失败：{}", {i18n::translate_filled(answer->error())});
    } else {
      item.emotion_waveform = std::move(**answer);
      item.status = i18n::translate("情感参考音频已载入");
    }
  }
  if (auto answer = poll_background_result(jobs.transcribe_rx, kTaskVanished)) {
    item.transcribing = false;
    if (!*answer) {
      item.status = i18n::tf("识别失败：{}", {i18n::translate_filled(answer->error())});
    } else {
      item.prompt_text = std::move(**answer);
      item.status = i18n::translate("参考音频文本已识别");
    }
  }
}

// 10.4: whether the generation ended this frame
bool take_generation(QuillmarApp& app, av::AiVoiceItem& item, AiVoiceItemJobs& jobs) {
  auto answer = poll_background_result(jobs.generate_rx, kTaskVanished);
  if (!answer) return false;
  if (!*answer) {
    item.generating = false;
    item.progress = 0.0f;
    item.status = item.cancel_requested ? i18n::translate("已取消") : i18n::tf("失败：{}", {i18n::translate_filled(answer->error())});
    item.cancel_requested = false;
    return true;
  }
  item.generating = false;
  item.cancel_requested = false;
  item.progress = std::max(item.progress, 0.95f);
  item.status = i18n::translate("正在载入生成结果…");
  item.output_path = **answer;
  item.output_waveform.reset();
  if (app.backend) {
    jobs.output_waveform_rx = spawn_item_waveform(app, **answer);
  } else {
    item.progress = 1.0f;
    item.status = i18n::translate("完成");
  }
  return true;
}

void take_output_and_transfer(av::AiVoiceItem& item, AiVoiceItemJobs& jobs) {
  if (auto answer = poll_background_result(jobs.output_waveform_rx, kTaskVanished)) {
    item.generating = false;
    if (!*answer) {
      item.status = i18n::tf("输出波形加载失败：{}", {i18n::translate_filled(answer->error())});
    } else {
      item.output_waveform = std::move(**answer);
      item.progress = 1.0f;
      item.status = i18n::translate("完成");
    }
  }
  if (auto answer = poll_background_result(jobs.daw_import_rx, kTaskVanished)) {
    item.daw_importing = false;
    item.status = *answer ? (*answer)->message : i18n::tf("DAW 导入失败：{}", {i18n::translate_filled(answer->error())});
  }
}

// 10.–11.
void take_item_answers(QuillmarApp& app) {
  auto& state = app.ai_voice;
  std::optional<std::size_t> ended;
  for (std::size_t i = 0; i < state.items.size(); ++i) {
    auto& item = state.items[i];
    auto& jobs = app.ai_voice_jobs.items[i];
    take_waveforms_and_transcript(item, jobs);
    if (take_generation(app, item, jobs)) ended = i;
    take_output_and_transfer(item, jobs);
  }
  if (ended && state.generating_item == ended) {
    state.generating_item.reset();
    if (app.backend) app.backend->ai_voice().reset_ai_voice_progress();
  }
}

// 12. another file in the main player ends the window's playback
void keep_playing_honest(QuillmarApp& app) {
  auto& state = app.ai_voice;
  if (!state.playing) return;
  const std::optional<std::string> pane = pane_path(state, state.playing->first, state.playing->second);
  const std::optional<std::string>& loaded = app.player.transport.loaded_path;
  if (!pane && !loaded) return;
  if (!pane || !loaded || *pane != *loaded) state.playing.reset();
}

bool anything_pending(const QuillmarApp& app) {
  const auto& jobs = app.ai_voice_jobs;
  if (jobs.reference_import || jobs.emotion_import || jobs.status_check || jobs.model_action_rx || jobs.engine_action) {
    return true;
  }
  for (std::size_t i = 0; i < app.ai_voice.items.size(); ++i) {
    const auto& item = app.ai_voice.items[i];
    const auto& j = jobs.items[i];
    if (item.generating || item.transcribing || item.daw_importing) return true;
    if (j.reference_waveform_rx || j.emotion_waveform_rx || j.output_waveform_rx) return true;
  }
  return false;
}

}  // namespace

bool refresh_ai_voice_state(QuillmarApp& app, std::chrono::steady_clock::time_point now) {
  auto& state = app.ai_voice;
  sync_item_jobs(app);
  reload_stale_waveforms(app);
  const av::AiVoicePlatform platform = ai_voice_platform();
  av::normalise_engine_label(state, platform);
  const std::string model_id = state.model_id(platform.apple_silicon);
  keep_engine_status(app, model_id, now);
  take_status_check(app, now);
  take_engine_action(app);
  state.engine_status_text = av::engine_status_line(state, model_id);
  take_model_action(app, model_id);
  take_reference_import(app, model_id);
  take_emotion_import(app);
  take_generation_progress(app);
  take_item_answers(app);
  keep_playing_honest(app);
  return anything_pending(app);
}

void start_missing_reference_transcriptions(QuillmarApp& app) {
  auto& state = app.ai_voice;
  const std::string model_id = state.model_id(ai_voice_platform().apple_silicon);
  if (!av::engine_needs_transcript(model_id, state.voxcpm_mode) || !app.backend) return;
  sync_item_jobs(app);
  for (std::size_t i = 0; i < state.items.size(); ++i) {
    auto& item = state.items[i];
    if (text::trim_unicode_white_space(item.reference_path).empty()) continue;
    if (!text::trim_unicode_white_space(item.prompt_text).empty() || item.transcribing) continue;
    app.ai_voice_jobs.items[i].transcribe_rx =
        app.backend->ai_voice().spawn_ai_voice_transcribe(item.reference_path, model_id);
    item.transcribing = true;
    item.status = i18n::translate("正在识别参考音频文本…");
  }
}

}  // namespace quillmar::app
