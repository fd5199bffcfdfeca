/*
 * Turns the backend's plug-in editor updates into the notices and rack state the window shows.
 * Open and close updates are matched against the one pending open by plug-in and slot, and against
 * the rack's current editor by slot alone; an update that matches neither changes nothing. Other
 * actions are previews and renders, which only report progress, except that a successful render
 * with a path goes on to load_rendered_result. That function points the player at the new file and
 * clears what belonged to the previous one.
 */
#include "gui/app/plugin_editor_events.h"

#include "core/base/text.h"
#include "gui/app/player_markers.h"
#include "gui/app/player_transport.h"
#include "gui/app/player_waveform.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {
namespace {

// The slot ids are optionals, so two empty ones count as equal: an open made without a slot is
// answered by an update without a slot, never by one for slot "a" of the same plug-in.
bool matches_pending(const PluginEditorArea& p, const backend::VstEditorUpdate& u) {
  if (!p.vst_editor_opening || p.vst_editor_opening->plugin_id != u.plugin_id) return false;
  return p.vst_editor_opening->slot_id == u.slot_id;
}

// Unlike matches_pending, an empty slot id on either side is no match, and the plug-in id is not
// compared.
bool matches_rack(const PluginEditorArea& p, const backend::VstEditorUpdate& u) {
  return u.slot_id && p.rack_editor_slot_id && *u.slot_id == *p.rack_editor_slot_id;
}

void clear_rack_editor(PluginEditorArea& p) {
  p.plugin_activity = false;
  p.rack_editor_plugin_id.reset();
  p.rack_editor_slot_id.reset();
}

void on_open_error(PluginEditorArea& p, const backend::VstEditorUpdate& u) {
  const std::string error = u.error ? i18n::translate_filled(*u.error) : i18n::translate("插件编辑器打开失败");
  if (matches_pending(p, u)) {
    // Taken out before the reset, because the branches below still need to know whether the open
    // was for a rack slot.
    const VstEditorOpeningState pending = std::move(*p.vst_editor_opening);
    p.vst_editor_opening.reset();
    if (pending.slot_id) {
      clear_rack_editor(p);
      p.rack_status_text = error;
    } else {
      // A rack editor that is still recorded keeps the activity flag on; this failure belonged to
      // an open without a slot.
      if (!p.rack_editor_slot_id) p.plugin_activity = false;
      p.plugin_notice = i18n::tf("打开 VST 插件失败：{}", {error});
    }
  } else if (matches_rack(p, u)) {
    clear_rack_editor(p);
    p.rack_status_text = error;
  }
}

// An answer that does not match the pending open is dropped, so a late one cannot settle an open
// that has since replaced it.
void on_opened(PluginEditorArea& p, const backend::VstEditorUpdate& u) {
  if (!matches_pending(p, u)) return;
  const VstEditorOpeningState pending = std::move(*p.vst_editor_opening);
  p.vst_editor_opening.reset();
  if (pending.slot_id) {
    p.rack_status_text = pending.vendor_preset_hint ? i18n::translate("在插件原生窗口中选择厂商预设")
                                                    : i18n::translate("插件编辑器已打开");
  } else {
    p.plugin_notice = i18n::tf("已打开：{}", {pending.plugin_name});
  }
}

void on_closed(PluginEditorArea& p, const backend::VstEditorUpdate& u) {
  if (matches_pending(p, u)) {
    // Read before the reset, which destroys the state it comes from.
    const bool had_slot = p.vst_editor_opening->slot_id.has_value();
    p.vst_editor_opening.reset();
    if (had_slot) {
      clear_rack_editor(p);
    } else if (!p.rack_editor_slot_id) {
      p.plugin_activity = false;
    }
  }
  // Serves a close with no open pending. After the branch above it cannot match: either the rack's
  // slot id was just cleared or the update carries no slot.
  if (matches_rack(p, u)) clear_rack_editor(p);
}

// Takes each action other than "open" and "close". A status that is neither "running" nor
// "success" counts as a failure.
void on_operation(QuillmarApp& app, const backend::VstEditorUpdate& u) {
  PluginEditorArea& p = app.plugin_editor;
  p.plugin_activity = true;
  const bool preview = u.action == "preview";
  if (u.status == "running" && preview) {
    // The sound starts once the plug-in has answered its first block, which may take a while.
    p.plugin_notice = i18n::tf("{}：正在启动插件…", {u.plugin_name});
  } else if (u.status == "running") {
    p.plugin_notice = i18n::tf("正在{}：{}", {i18n::translate("渲染"), u.plugin_name});
  } else if (u.status == "success") {
    if (preview) {
      p.plugin_notice = i18n::tf("正在预览：{}", {u.plugin_name});
    } else if (u.output_path) {
      p.plugin_notice = i18n::tf("VST 渲染完成：{}", {*u.output_path});
    } else {
      p.plugin_notice = i18n::tf("VST 操作完成：{}", {u.plugin_name});
    }
  } else {
    p.plugin_notice = i18n::tf("VST 操作失败：{}", {u.error ? i18n::translate_filled(*u.error) : u.plugin_name});
  }
  // The picker that shows the notice has closed by now: a preview's start and its failure
  // are said on the player's message line too, the start and the play until the preview's
  // sound stops (`end_preview_notice`).
  if (preview) {
    app.status_message = p.plugin_notice;
    p.preview_heard = false;
    if (u.status == "running" || u.status == "success") {
      p.preview_notice = p.plugin_notice;
    } else {
      p.preview_notice.reset();
    }
  }
  // Comes after the notice is set, so that a failed load replaces "render finished" with its own
  // message. A path of nothing but white space is not loaded.
  if (u.action == "render" && u.status == "success" && u.output_path &&
      !text::trim_unicode_white_space(*u.output_path).empty() && app.backend) {
    load_rendered_result(app, *u.output_path);
  }
}

}  // namespace

void apply_vst_editor_update(QuillmarApp& app, const backend::VstEditorUpdate& update) {
  PluginEditorArea& p = app.plugin_editor;
  if (update.action == "open") {
    if (update.status == "error") {
      on_open_error(p, update);
    } else {
      on_opened(p, update);
    }
  } else if (update.action == "close") {
    on_closed(p, update);
  } else {
    on_operation(app, update);
  }
}

// Needs app.backend to be set; on_operation tests it before calling.
void load_rendered_result(QuillmarApp& app, const std::string& output_path) {
  auto& preview = app.backend->preview();
  const bool reverse = preview.handles().reverse->load();
  auto played = preview.audio_play_full(output_path, std::nullopt, backend::StartMode::paused,
                                        reverse ? backend::PlayDirection::reverse : backend::PlayDirection::forward);
  // Leaves before any player state is touched, so after a failed load the transport fields still
  // describe the previous file.
  if (!played) {
    app.plugin_editor.plugin_notice = i18n::tf("载入 VST 渲染结果失败：{}", {i18n::translate_filled(played.error())});
    return;
  }
  PlayerTransportState& t = app.player.transport;
  t.selected_channels.clear();
  t.loaded_path = output_path;
  t.pending_load_path.reset();
  t.is_playing = false;
  t.last_output_peak = 0.0f;
  t.playhead_seconds = 0.0;
  t.duration_seconds = 0.0;
  ++t.load_request_id;  // a preview load still on its way is stale now
  app.player.player_waveform.reset();
  clear_xray_runtime(app);
  t.playback_region.reset();
  t.in_point.reset();
  t.out_point.reset();
  // Must follow the resets above, so that it works with the region and the in and out points
  // already empty.
  push_region_and_loop(app);
  activate_markers_for_path(app, output_path);
  ensure_waveform(app, output_path);
}

}  // namespace quillmar::app
