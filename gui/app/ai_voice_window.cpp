/*
 * Runs the AI voice window's frame and its life between opening and closing. A frame takes in the
 * answers of background work, draws from a view assembled from the app, carries out what the
 * controls queued, then handles dropped files and last a close. Items live in `app.ai_voice` and
 * their receivers in `app.ai_voice_jobs`, two lists matched by index and kept in step by
 * sync_item_jobs. The theme editor's preview shares the refresh and the view but discards the
 * requests.
 */
#include "gui/app/ai_voice_window.h"

#include <imgui.h>

#include <algorithm>
#include <utility>

#include "core/ai_voice/model_status.h"
#include "gui/app/ai_voice_jobs.h"
#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"
#include "gui/app/theme_editor_mode.h"
#include "gui/i18n/i18n.h"
#include "gui/views/ai_voice/ai_voice_view.h"
#include "platform/ai_host.h"

namespace quillmar::app {

namespace av = ai_voice;
namespace avv = views::ai_voice;

ai_voice::AiVoicePlatform ai_voice_platform() {
  const auto kind = platform::current_ai_host()->kind();
  av::AiVoicePlatform p;
  p.apple_silicon = kind == platform::AiHostKind::AppleSilicon;
  // Apple silicon sets both flags, an Intel Mac only `mac`, other kinds neither.
  p.mac = p.apple_silicon || kind == platform::AiHostKind::IntelMac;
  p.supports_indextts2 = ai_voice_commands::ai_voice_supports_indextts2(kind);
  return p;
}

bool ai_voice_supported() { return ai_voice_commands::ai_voice_features_supported(platform::current_ai_host()->kind()); }

void build_ai_voice_state(QuillmarApp& app) {
  app.ai_voice = av::AiVoiceState{};
  app.ai_voice.open = app.debug.ai_voice_open;
  app.ai_voice_jobs = AiVoiceArea{};
  // The fresh jobs area has to match the fresh items before a frame indexes one by the other.
  sync_item_jobs(app);
}

void open_ai_voice_window(QuillmarApp& app) {
  // An open window only comes forward.
  if (app.ai_voice.open) {
    // ImGui takes a window's identity only from "###" onward, so this finds the window whatever
    // title is shown in front of it.
    ImGui::SetWindowFocus("###quillmar-aivoice-window");
    return;
  }
  app.ai_voice.open = true;
}

// Ends playback, the worker and the pending receivers, but leaves the items with their texts and
// output paths for the next opening. The preview step calls this on every frame of an unsupported
// platform, so it has to stay harmless on a window that is already closed.
void close_ai_voice_window(QuillmarApp& app) {
  auto& state = app.ai_voice;
  auto& jobs = app.ai_voice_jobs;
  if (app.backend) {
    if (state.playing) app.backend->preview().stop();
    app.backend->ai_voice().stop_ai_voice_worker_now();
  }
  if (state.playing) clear_preview_player(app);
  state.open = false;
  state.ref_drop_hover.reset();
  state.emotion_drop_hover.reset();
  state.playing.reset();
  state.generating_item.reset();
  // With the receivers gone, an answer that arrives after the close cannot be applied once the
  // window is open again.
  jobs.reference_import.reset();
  jobs.emotion_import.reset();
  jobs.status_check.reset();
  jobs.model_action_rx.reset();
  jobs.engine_action.reset();
  state.engine_notice.clear();
  // Every worker was just stopped: the header offers the start again on reopening.
  for (auto& [id, status] : state.model_statuses) status.running = false;
  state.waveforms_stale = true;
  // The loop below indexes `jobs.items` by item, so both lists need the same length first.
  sync_item_jobs(app);
  for (std::size_t i = 0; i < state.items.size(); ++i) {
    auto& item = state.items[i];
    auto& j = jobs.items[i];
    // Read before the flags and receivers are cleared. Only an item with work under way goes back
    // to the idle line; the others keep their last message.
    const bool busy = item.generating || item.transcribing || item.cancel_requested || j.generate_rx ||
                      j.reference_waveform_rx || j.output_waveform_rx || j.emotion_waveform_rx || j.transcribe_rx;
    if (busy) item.status = i18n::translate(av::kIdleStatus);
    item.generating = false;
    item.cancel_requested = false;
    item.progress = 0.0f;
    item.transcribing = false;
    item.reference_waveform.reset();
    item.output_waveform.reset();
    item.emotion_waveform.reset();
    j.generate_rx.reset();
    j.reference_waveform_rx.reset();
    j.output_waveform_rx.reset();
    j.emotion_waveform_rx.reset();
    j.transcribe_rx.reset();
  }
}

// Starts at most one import per drop: emotion audio when an emotion zone is hit, otherwise
// reference audio. `paths` is moved into whichever import starts, which works because the emotion
// branch returns.
void drop_files_on_ai_voice_window(QuillmarApp& app, std::vector<std::string> paths, const av::DropZones& zones,
                                   std::optional<std::pair<float, float>> pointer) {
  auto& state = app.ai_voice;
  auto& jobs = app.ai_voice_jobs;
  if (paths.empty() || !app.backend) return;
  const bool over_reference =
      pointer && std::any_of(zones.reference.begin(), zones.reference.end(),
                             [&](const av::DropZone& z) { return z.contains(pointer->first, pointer->second); });
  // A pointer on a reference zone is a reference drop, whatever the emotion fallbacks say.
  const auto emotion = over_reference ? std::nullopt : av::zone_target(zones.emotion, pointer, state.emotion_drop_hover);
  state.emotion_drop_hover.reset();
  sync_item_jobs(app);
  // An index past the end counts as no emotion hit, and the files go on to the reference import.
  if (emotion && *emotion < state.items.size()) {
    // One import of each kind runs at a time: files dropped meanwhile are ignored, not queued. A
    // running reference import does not block an emotion one.
    if (jobs.emotion_import) return;
    state.ref_drop_hover.reset();
    jobs.emotion_import.emplace(*emotion, app.backend->ai_voice().spawn_ai_voice_import_reference(std::move(paths)));
    state.items[*emotion].status = i18n::translate("正在导入情感参考音频…");
    return;
  }
  if (jobs.reference_import) return;
  // Takes the remembered hover and clears it in one step: it still helps to choose this drop's
  // target but cannot steer the next one.
  const auto hover = std::exchange(state.ref_drop_hover, std::nullopt);
  const std::size_t target = av::reference_drop_item(state, av::zone_target(zones.reference, pointer, hover));
  jobs.reference_import.emplace(target, app.backend->ai_voice().spawn_ai_voice_import_reference(std::move(paths)));
  // The target may lie past the last item; the import starts all the same, but no item can carry
  // its status.
  if (target < state.items.size()) state.items[target].status = i18n::translate("正在导入参考音频…");
}

avv::AvStyle resolve_ai_voice_style(const QuillmarApp& app) {
  using style::ComponentClass;
  // Position is the key: entry i fills `styles[i]`, so moving or inserting a class here also
  // changes which style a reader of that index gets.
  static constexpr std::array<std::pair<style::Page, ComponentClass>, 16> kClasses{{
      {style::Page::AiVoice, ComponentClass::AiVoiceWindowBg},      {style::Page::AiVoice, ComponentClass::AiVoiceBrandTitle},
      {style::Page::AiVoice, ComponentClass::AiVoiceModelDropdown}, {style::Page::Main, ComponentClass::PlayerDbBtn},
      {style::Page::AiVoice, ComponentClass::AiVoiceSegment},       {style::Page::AiVoice, ComponentClass::AiVoiceItemCard},
      {style::Page::AiVoice, ComponentClass::AiVoiceStageBadge},    {style::Page::AiVoice, ComponentClass::AiVoicePaneTitle},
      {style::Page::AiVoice, ComponentClass::AiVoiceRefZone},       {style::Page::AiVoice, ComponentClass::AiVoiceTextInput},
      {style::Page::AiVoice, ComponentClass::AiVoiceOutputBox},     {style::Page::AiVoice, ComponentClass::AiVoiceGenerateBtn},
      {style::Page::AiVoice, ComponentClass::AiVoiceProgressBar},   {style::Page::AiVoice, ComponentClass::AiVoiceActionBtn},
      {style::Page::AiVoice, ComponentClass::AiVoiceBodyText},      {style::Page::Main, ComponentClass::PlayerWaveformBox},
  }};
  avv::AvStyle out;
  // Without a registry the styles stay as AvStyle sets them by default.
  if (!app.theme.style_registry) return out;
  const auto registry = app.theme.style_registry->lock();
  for (std::size_t i = 0; i < kClasses.size(); ++i) {
    // The state the theme editor previews for exactly this class, else the normal one.
    const auto [page, component] = kClasses[i];
    out.styles[i] = registry->resolve_for_state(page, component, registry->previewed_state(page, component));
  }
  return out;
}

namespace {

// Expects one jobs entry per item, which is why both callers refresh first. The view points at the
// app's state instead of copying it, so it is built anew for each draw.
avv::AiVoiceView view_of(const QuillmarApp& app) {
  avv::AiVoiceView view;
  view.state = &app.ai_voice;
  view.style = resolve_ai_voice_style(app);
  view.highlight = app.theme.theme.accent;
  view.platform = ai_voice_platform();
  const auto& jobs = app.ai_voice_jobs;
  for (std::size_t i = 0; i < app.ai_voice.items.size(); ++i) {
    const auto& j = jobs.items[i];
    // An import belongs to a single row: with `reference_import->first` at 2, only the third item
    // shows as importing.
    const bool import = (jobs.reference_import && jobs.reference_import->first == i) ||
                        (jobs.emotion_import && jobs.emotion_import->first == i);
    view.pending.push_back({j.reference_waveform_rx.has_value(), j.emotion_waveform_rx.has_value(),
                            j.output_waveform_rx.has_value(), import});
  }
  view.engine_busy = jobs.status_check || jobs.model_action_rx || jobs.engine_action;
  const auto status = app.ai_voice.model_statuses.find(app.ai_voice.model_id(view.platform.apple_silicon));
  // A model with no status entry yet counts as not running.
  view.engine_running = status != app.ai_voice.model_statuses.end() && status->second.running;
  const auto& t = app.player.transport;
  view.loaded_path = t.loaded_path;
  view.position = t.playhead_seconds;
  view.length = t.duration_seconds;
  view.player_playing = t.is_playing;
  view.transfer_running = app.polls.transfers.daw_import_rx.has_value();
  const auto& daw = app.settings.selected_daw;
  view.target_name = daw.label.empty() ? daw.id : daw.label;
  view.style_ctx = style::StyleCtx{app.theme.style_registry, app.theme.te_hits, style::Page::AiVoice,
                                   te_recording(app, style::Page::AiVoice)};
  view.inspecting = app.theme.editor.open && app.theme.editor.page == style::Page::AiVoice;
  view.open_engine_picker = app.ai_voice_jobs.open_engine_picker;
  return view;
}

// The drag's last position when the drag said it (the pointer belongs to the drag, so
// ImGui's may be stale), else ImGui's.
std::optional<std::pair<float, float>> drop_pointer(const FrameContext& frame) {
  if (frame.drag_pointer) return frame.drag_pointer;
  // GetIO needs a context, so its absence is tested first. With no position at all, the drop falls
  // back on the last hover.
  if (ImGui::GetCurrentContext() == nullptr || !ImGui::IsMousePosValid()) return std::nullopt;
  const ImVec2 p = ImGui::GetIO().MousePos;
  return std::pair{p.x, p.y};
}

}  // namespace

void draw_ai_voice_window_step(QuillmarApp& app, FrameContext& frame) {
  auto& state = app.ai_voice;
  if (!state.open) return;
  if (!ai_voice_supported()) {
    close_ai_voice_window(app);
    return;
  }
  if (refresh_ai_voice_state(app, frame.now)) frame.repaint.request_repaint_after(kAiVoiceJobRepaint);
  bool close = false;
  avv::AiVoiceView view = view_of(app);
  view.files_hovering = frame.files_hovering;
  view.drag_pointer = frame.drag_pointer;
  // The controls only queue requests while the items are being walked; carrying them out waits
  // until the draw is over, since a request may change the list.
  const auto zones = avv::draw_ai_voice_window(view, app.ai_voice_jobs.requests, close);
  // The view already copied this flag. Left set, it would ask for the picker again on every frame.
  app.ai_voice_jobs.open_engine_picker = false;
  // Updated only while files hover, so the last hover outlives the drag and can still place a drop
  // that comes without a pointer.
  if (frame.files_hovering) {
    const av::DropHover hover = av::drop_hover(zones, frame.drag_pointer, state);
    state.ref_drop_hover = hover.reference;
    state.emotion_drop_hover = hover.emotion;
  }
  carry_out_ai_voice_requests(app);
  if (!frame.dropped_files.empty()) {
    // The exchange empties the frame's list, so nothing later in the frame takes the same files
    // again.
    drop_files_on_ai_voice_window(app, std::exchange(frame.dropped_files, {}), zones, drop_pointer(frame));
    frame.repaint.request_repaint();
  }
  // Closing comes last, so requests queued in the same frame are still carried out before their
  // receivers are dropped.
  if (close) {
    close_ai_voice_window(app);
    frame.repaint.request_repaint();
    return;
  }
  // A moving playhead needs a frame about every 16 ms, roughly 60 a second; a paused one asks for
  // none here.
  if (state.playing && app.player.transport.is_playing) frame.repaint.request_repaint_after(kAiVoicePlayheadRepaint);
}

bool theme_editor_previews_ai_voice(const QuillmarApp& app) {
  return app.theme.editor.open && app.theme.editor.page == style::Page::AiVoice;
}

void draw_ai_voice_preview_step(QuillmarApp& app, FrameContext& frame) {
  if (!ai_voice_supported()) {
    close_ai_voice_window(app);
    return;
  }
  // The preview shows the window as it is now: its answers taken as the window would.
  if (refresh_ai_voice_state(app, frame.now)) frame.repaint.request_repaint_after(kAiVoiceJobRepaint);
  begin_theme_editor_preview_area(app, "theme-editor-aivoice-preview");
  // Inspected controls take no action: whatever they push is dropped here.
  std::vector<av::AiVoiceRequest> ignored;
  (void)avv::draw_surface(view_of(app), ignored, false);
  // Closes the area begun by begin_theme_editor_preview_area; ImGui needs each Begin matched by an
  // End.
  ImGui::End();
}

}  // namespace quillmar::app
