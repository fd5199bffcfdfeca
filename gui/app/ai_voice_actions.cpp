// What the AI voice window's rows and header ask for: edits, the generation and its
// cancel, deleting an item, the transfer, the mini players and drags out.
#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/base/text.h"
#include "gui/app/ai_voice_jobs.h"
#include "gui/app/ai_voice_window.h"
#include "gui/app/app_state.h"
#include "gui/app/drag_out.h"
#include "gui/app/drag_renders.h"
#include "gui/backend/backend_waveform_requests.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {

namespace av = ai_voice;
namespace avr = ai_voice::request;

void sync_item_jobs(QuillmarApp& app) { app.ai_voice_jobs.items.resize(app.ai_voice.items.size()); }

backend::Rx<Result<waveform::WaveformPeaks>> spawn_item_waveform(QuillmarApp& app, const std::string& path) {
  return backend::spawn_ai_voice_waveform(app.backend->core(), path, av::kWaveformColumns);
}

av::AiVoiceModelStatus model_status_of(const backend::AiVoiceModelStatus& status) {
  return {status.engine_path, status.missing, status.message, status.model_path,
          status.installed,   status.ready,   status.running};
}

std::optional<std::string> pane_path(const av::AiVoiceState& state, std::size_t item, av::AiVoicePane pane) {
  if (item >= state.items.size()) return std::nullopt;
  const auto& it = state.items[item];
  switch (pane) {
    case av::AiVoicePane::reference: return it.reference_path;
    case av::AiVoicePane::emotion:
      if (text::trim_unicode_white_space(it.emotion_path).empty()) return std::nullopt;
      return it.emotion_path;
    case av::AiVoicePane::output: return it.output_path;
  }
  return std::nullopt;
}

void clear_preview_player(QuillmarApp& app) {
  auto& t = app.player.transport;
  t.loaded_path.reset();
  t.is_playing = false;
  t.playhead_seconds = 0.0;
  t.duration_seconds = 0.0;
}

void stop_window_playback(QuillmarApp& app) {
  if (app.backend) app.backend->preview().stop();
  app.ai_voice.playing.reset();
  clear_preview_player(app);
}

void remove_ai_voice_item(QuillmarApp& app, std::size_t index) {
  auto& state = app.ai_voice;
  if (index >= state.items.size()) return;
  sync_item_jobs(app);
  if (state.playing && state.playing->first == index) {
    if (app.backend) app.backend->preview().stop();
    clear_preview_player(app);
  }
  auto& jobs = app.ai_voice_jobs;
  jobs.items.erase(jobs.items.begin() + static_cast<std::ptrdiff_t>(index));
  av::remove_item(state, index);
  for (auto* slot : {&jobs.reference_import, &jobs.emotion_import}) {
    if (!*slot) continue;
    if (const auto moved = av::index_after_removal((*slot)->first, index)) {
      (*slot)->first = *moved;
    } else {
      slot->reset();
    }
  }
}

namespace {

bool any_transfer_running(const QuillmarApp& app) {
  if (app.polls.transfers.daw_import_rx) return true;
  return std::any_of(app.ai_voice.items.begin(), app.ai_voice.items.end(),
                     [](const av::AiVoiceItem& item) { return item.daw_importing; });
}

void choose_engine(QuillmarApp& app, const std::string& option) {
  auto& state = app.ai_voice;
  const std::string label = av::label_for_picker_option(option);
  if (label == state.model_label) return;
  const bool apple_silicon = ai_voice_platform().apple_silicon;
  const std::string previous = state.model_id(apple_silicon);
  const auto cached = state.model_statuses.find(previous);
  const bool previous_runs = cached != state.model_statuses.end() && cached->second.running;
  state.model_label = label;
  if (label == av::kLabelIndexTts2 && state.emotion_mode > 3) state.emotion_mode = 0;
  start_missing_reference_transcriptions(app);
  auto& jobs = app.ai_voice_jobs;
  if (previous_runs && !jobs.status_check && app.backend) {
    jobs.status_check.emplace(previous, app.backend->ai_voice().spawn_ai_voice_model_action(previous, false));
  }
}

void edit_target(QuillmarApp& app, const avr::EditTarget& r) {
  auto& item = app.ai_voice.items[r.item];
  item.target_text = r.text;
  if (item.generating) return;
  const std::string limit = av::target_text_limit_message();
  if (av::target_text_exceeds_limit(item.target_text)) {
    item.status = limit;
  } else if (item.status == limit) {
    item.status = i18n::translate(av::kIdleStatus);
  }
}

void edit_second_text(QuillmarApp& app, const avr::EditSecondText& r) {
  const auto& state = app.ai_voice;
  auto& item = app.ai_voice.items[r.item];
  const bool voxcpm = state.model_label == av::kLabelVoxcpm || state.model_label == av::kLabelVoxcpmMps;
  const bool indextts2 = state.model_label == av::kLabelIndexTts2;
  const bool description = (voxcpm && (state.voxcpm_mode == 1 || state.voxcpm_mode == 2)) ||
                           (indextts2 && state.emotion_mode == 3);
  (description ? item.control_text : item.prompt_text) = r.text;
}

void edit_emotion(QuillmarApp& app, const avr::EditEmotion& r) {
  auto& item = app.ai_voice.items[r.item];
  for (std::size_t i = 0; i < item.emotion_vector.size(); ++i) item.emotion_vector[i] = std::clamp(r.vector[i], 0.0f, 1.0f);
  item.emotion_weight = std::clamp(r.weight, 0.0f, 1.0f);
}

void generate(QuillmarApp& app, std::size_t index) {
  auto& state = app.ai_voice;
  if (!app.backend || state.generating_item) return;
  sync_item_jobs(app);
  auto& item = state.items[index];
  auto built = av::build_generate_request(state, item, ai_voice_platform().apple_silicon,
                                          app.settings.settings.ai_voice_cpu_performance);
  if (auto* refusal = std::get_if<std::string>(&built)) {
    item.status = std::move(*refusal);
    return;
  }
  auto& a = std::get<av::GenerateArgs>(built);
  backend::VoiceGenerateParams params{a.model_id,    a.reference_audio,          a.text,
                                      a.emotion_weight, a.mode,                  a.prompt_text,
                                      a.cpu_performance, std::move(a.emotion_audio), std::move(a.emotion_vector),
                                      std::move(a.emotion_text)};
  auto rx = app.backend->ai_voice().spawn_voice_generate(std::move(params));
  auto& jobs = app.ai_voice_jobs.items[index];
  state.generating_item = index;
  item.generating = true;
  item.cancel_requested = false;
  item.progress = 0.0f;
  item.status = i18n::translate("正在提交生成任务…");
  item.output_path.reset();
  item.output_waveform.reset();
  jobs.output_waveform_rx.reset();
  jobs.generate_rx = std::move(rx);
}

void cancel(QuillmarApp& app, std::size_t index) {
  auto& state = app.ai_voice;
  auto& item = state.items[index];
  if (!item.generating || item.cancel_requested || state.generating_item != index) return;
  auto& jobs = app.ai_voice_jobs;
  if (jobs.model_action_rx || !app.backend) return;
  jobs.model_action_rx = app.backend->ai_voice().spawn_ai_voice_model_action(
      state.model_id(ai_voice_platform().apple_silicon), false);
  item.cancel_requested = true;
  item.status = i18n::translate("正在取消生成…");
}

// The header's start or stop of the chosen engine. Not while a generation runs (its
// cancel owns the stop then) nor while another engine request is pending.
void engine_action(QuillmarApp& app, bool start) {
  auto& state = app.ai_voice;
  auto& jobs = app.ai_voice_jobs;
  if (jobs.engine_action || jobs.model_action_rx || jobs.status_check || state.generating_item) return;
  if (!app.backend) {
    state.engine_notice = i18n::translate("无后端");
    return;
  }
  std::string model_id = state.model_id(ai_voice_platform().apple_silicon);
  auto rx = app.backend->ai_voice().spawn_ai_voice_model_action(model_id, start);
  jobs.engine_action.emplace(AiVoiceArea::EngineAction{std::move(model_id), start, std::move(rx)});
  state.engine_notice = i18n::translate(start ? "正在启动引擎…" : "正在停止引擎…");
}

void open_folder(QuillmarApp& app, const std::string& kind) {
  auto& state = app.ai_voice;
  if (!app.backend) {
    state.engine_notice = i18n::translate("无后端");
    return;
  }
  if (auto opened = app.backend->ai_voice().ai_voice_open_directory(kind); !opened) {
    state.engine_notice = i18n::tf("打开目录失败：{}", {i18n::translate_filled(opened.error())});
    return;
  }
  state.engine_notice = i18n::translate(kind == "reference" ? "已打开参考音频目录。" : "已打开生成音频目录。");
}

void delete_item(QuillmarApp& app, std::size_t index) {
  const auto& state = app.ai_voice;
  if (state.generating_item == index || state.items[index].generating || any_transfer_running(app)) return;
  remove_ai_voice_item(app, index);
}

std::string target_display_name(const QuillmarApp& app) {
  const auto& daw = app.settings.selected_daw;
  return daw.label.empty() ? daw.id : daw.label;
}

void transfer(QuillmarApp& app, std::size_t index) {
  auto& item = app.ai_voice.items[index];
  if (item.daw_importing) return;
  if (any_transfer_running(app)) {
    item.status = i18n::translate("已有 DAW 导入任务正在执行");
    return;
  }
  if (!app.backend) {
    item.status = i18n::translate("DAW 导入后端不可用");
    return;
  }
  if (!item.output_path) return;
  backend::DawImportRequest request;
  const std::string& daw = app.settings.selected_daw.id;
  request.daw = daw;
  request.paths = {*item.output_path};
  const auto& settings = app.polls.transfers.export_settings;
  if (const auto entry = settings.find(daw); entry != settings.end() && !entry->second.is_noop()) {
    request.export_settings = entry->second;
  }
  request.output_directory = current_daw_drag_output_directory(app);
  request.playback_rate = 1.0;
  request.reverse = false;
  request.stretch_algorithm = "pitch-preserving";
  request.fade_in_ms = 3.0;
  request.fade_out_ms = 3.0;
  request.fade_curve = "linear";
  if (daw == "resolve") request.resolve_track_index = app.polls.transfers.track_number;
  sync_item_jobs(app);
  app.ai_voice_jobs.items[index].daw_import_rx = app.backend->spawn_daw_import(std::move(request));
  item.daw_importing = true;
  item.status = i18n::tf("正在导入到 {}…", {target_display_name(app)});
}

const std::optional<waveform::WaveformPeaks>& pane_waveform(const av::AiVoiceItem& item, av::AiVoicePane pane) {
  switch (pane) {
    case av::AiVoicePane::emotion: return item.emotion_waveform;
    case av::AiVoicePane::output: return item.output_waveform;
    default: return item.reference_waveform;
  }
}

backend::PlayDirection play_direction(const QuillmarApp& app) {
  return app.player.transport.reverse_playback ? backend::PlayDirection::reverse : backend::PlayDirection::forward;
}

// A load of the pane's file into the preview player; false (with the status set) on failure.
bool load_pane(QuillmarApp& app, const avr::MiniAudio& r, const std::string& path, bool paused) {
  auto& item = app.ai_voice.items[r.item];
  const auto& waveform = pane_waveform(item, r.pane);
  auto played = app.backend->preview().audio_play_full(
      path, 0.0, paused ? backend::StartMode::paused : backend::StartMode::playing, play_direction(app));
  if (!played) {
    item.status = i18n::tf(paused ? "载入失败：{}" : "播放失败：{}", {i18n::translate_filled(played.error())});
    return false;
  }
  auto& t = app.player.transport;
  app.ai_voice.playing = std::pair{r.item, r.pane};
  t.loaded_path = path;
  t.is_playing = !paused;
  t.playhead_seconds = 0.0;
  t.duration_seconds = waveform ? waveform->duration : 0.0;
  return true;
}

double pane_length(const QuillmarApp& app, const av::AiVoiceItem& item, av::AiVoicePane pane) {
  const double player = app.player.transport.duration_seconds;
  if (player > 0.0) return player;
  const auto& waveform = pane_waveform(item, pane);
  return waveform ? waveform->duration : 0.0;
}

void mini_audio(QuillmarApp& app, const avr::MiniAudio& r) {
  const auto path = pane_path(app.ai_voice, r.item, r.pane);
  if (!path || path->empty() || (!r.seek && !r.toggle) || !app.backend) return;
  auto& t = app.player.transport;
  auto loaded = [&] { return app.ai_voice.playing == std::pair{r.item, r.pane} && t.loaded_path == *path; };
  if (r.seek) {
    if (!loaded() && !load_pane(app, r, *path, true)) return;
    const double length = pane_length(app, app.ai_voice.items[r.item], r.pane);
    if (length > 0.0) {
      const double position = std::clamp(static_cast<double>(*r.seek), 0.0, 1.0) * length;
      app.backend->preview().seek(position);
      t.playhead_seconds = position;
    }
  }
  if (!r.toggle) return;
  if (!loaded()) {
    (void)load_pane(app, r, *path, false);
    return;
  }
  if (t.is_playing) {
    app.backend->preview().pause();
    t.is_playing = false;
    return;
  }
  const double length = pane_length(app, app.ai_voice.items[r.item], r.pane);
  if (length > 0.0 && t.playhead_seconds >= length - 0.02) {
    app.backend->preview().seek(0.0);
    t.playhead_seconds = 0.0;
  }
  app.backend->preview().resume();
  t.is_playing = true;
}

void drag_out(QuillmarApp& app, const avr::DragOut& r) {
  const auto path = pane_path(app.ai_voice, r.item, r.pane);
  if (!path || text::trim_unicode_white_space(*path).empty()) return;
  start_file_drag(app, {*path});
}

}  // namespace

void carry_out_ai_voice_request(QuillmarApp& app, const av::AiVoiceRequest& request) {
  auto& state = app.ai_voice;
  const auto item_of = [&](const auto& r) { return r.item < state.items.size(); };
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, avr::AddItem>) {
          state.items.emplace_back();
          sync_item_jobs(app);
        } else if constexpr (std::is_same_v<T, avr::ChooseEngine>) {
          choose_engine(app, r.option);
        } else if constexpr (std::is_same_v<T, avr::SetVoxcpmMode>) {
          state.voxcpm_mode = std::min<std::uint32_t>(r.mode, 2);
          start_missing_reference_transcriptions(app);
        } else if constexpr (std::is_same_v<T, avr::SetEmotionMode>) {
          state.emotion_mode = std::min<std::uint32_t>(r.mode, 3);
        } else if constexpr (std::is_same_v<T, avr::EngineAction>) {
          engine_action(app, r.start);
        } else if constexpr (std::is_same_v<T, avr::OpenFolder>) {
          open_folder(app, r.kind);
        } else if (!item_of(r)) {
          return;
        } else if constexpr (std::is_same_v<T, avr::EditTarget>) {
          edit_target(app, r);
        } else if constexpr (std::is_same_v<T, avr::EditSecondText>) {
          edit_second_text(app, r);
        } else if constexpr (std::is_same_v<T, avr::EditEmotion>) {
          edit_emotion(app, r);
        } else if constexpr (std::is_same_v<T, avr::Generate>) {
          generate(app, r.item);
        } else if constexpr (std::is_same_v<T, avr::Cancel>) {
          cancel(app, r.item);
        } else if constexpr (std::is_same_v<T, avr::Delete>) {
          delete_item(app, r.item);
        } else if constexpr (std::is_same_v<T, avr::Transfer>) {
          transfer(app, r.item);
        } else if constexpr (std::is_same_v<T, avr::MiniAudio>) {
          mini_audio(app, r);
        } else if constexpr (std::is_same_v<T, avr::DragOut>) {
          drag_out(app, r);
        }
      },
      request);
}

void carry_out_ai_voice_requests(QuillmarApp& app) {
  auto requests = std::exchange(app.ai_voice_jobs.requests, {});
  // A delete moves the later items: requests after it in the same frame are dropped.
  for (const auto& request : requests) {
    const bool deletes = std::holds_alternative<avr::Delete>(request);
    const std::size_t before = app.ai_voice.items.size();
    carry_out_ai_voice_request(app, request);
    if (deletes && app.ai_voice.items.size() != before) break;
  }
}

}  // namespace quillmar::app
