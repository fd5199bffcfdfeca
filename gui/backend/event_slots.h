#pragma once
// What the event pump keeps for the window from core events that no service owns: the
// plug-in scan, model download, resolve runtime and AI voice progress, the plug-in
// editor's updates and the idle-shutdown notice of an AI voice worker. The change flags
// are taken (read and cleared) by the window. Each value has its own lock.
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model_packs/download_control.h"
#include "core/runtime/pending_subsystems.h"
#include "gui/backend/backend_events.h"
#include "gui/backend/slots.h"

namespace quillmar::backend {

class EventSlots {
 public:
  std::optional<PluginScanProgress> plugin_scan_progress() const { return plugin_scan_progress_.get(); }
  void clear_plugin_scan_progress() { plugin_scan_progress_.clear(); }
  bool take_plugin_scan_dirty() { return plugin_scan_dirty_.exchange(false); }

  std::optional<ModelDownloadProgress> model_download_progress() const { return model_download_progress_.get(); }
  bool take_model_download_dirty() { return model_download_dirty_.exchange(false); }
  // The download running now, whose progress the pump accepts; the drop cancels it.
  void set_model_download_control(std::string feature, ModelDownloadControl control) {
    model_download_control_.set({std::move(feature), std::move(control)});
  }
  void cancel_model_download() {
    model_download_control_.with([](auto& control) {
      if (control) control->second.cancel();
    });
  }
  // A copy of the kept control when it belongs to `feature` (exact).
  std::optional<ModelDownloadControl> model_download_control_for(std::string_view feature) const {
    const auto kept = model_download_control_.get();
    if (!kept || kept->first != feature) return std::nullopt;
    return kept->second;
  }
  void clear_model_download_control(std::string_view feature) {
    model_download_control_.with([feature](auto& kept) {
      if (kept && kept->first == feature) kept.reset();
    });
  }
  // Empties the progress slot, whichever feature it holds (a new download starts).
  void reset_model_download_progress() {
    model_download_progress_.clear();
    model_download_dirty_.store(false);
  }
  // Empties the slot when it holds `feature`'s progress; the changed flag always clears.
  void clear_model_download_progress(std::string_view feature) {
    model_download_progress_.with([feature](auto& held) {
      if (held && held->feature == feature) held.reset();
    });
    model_download_dirty_.store(false);
  }

  std::optional<ResolveRuntimeProgress> resolve_runtime_progress() const { return resolve_runtime_progress_.get(); }
  bool take_resolve_runtime_dirty() { return resolve_runtime_dirty_.exchange(false); }
  void clear_resolve_runtime_progress() { resolve_runtime_progress_.clear(); }

  std::optional<AiVoiceProgress> ai_voice_progress() const { return ai_voice_progress_.get(); }
  void clear_ai_voice_progress() { ai_voice_progress_.clear(); }
  std::vector<VstEditorUpdate> take_vst_editor_updates() { return vst_editor_updates_.take_all(); }
  std::optional<std::string> take_worker_idle_shutdown() { return pending_worker_idle_shutdown_.take(); }

  // The event pump's part.
  void offer_plugin_scan_progress(PluginScanProgress progress) {
    plugin_scan_progress_.set(std::move(progress));
    plugin_scan_dirty_.store(true);
  }
  // Accepted only while it belongs to the running download.
  void offer_model_download_progress(ModelDownloadProgress progress) {
    // The control's lock is released before the progress slot's is taken.
    const auto running = model_download_control_.get();
    if (!running || running->first != progress.feature) return;
    model_download_progress_.set(std::move(progress));
    model_download_dirty_.store(true);
  }
  void offer_resolve_runtime_progress(ResolveRuntimeProgress progress) {
    resolve_runtime_progress_.set(std::move(progress));
    resolve_runtime_dirty_.store(true);
  }
  void offer_ai_voice_progress(AiVoiceProgress progress) { ai_voice_progress_.set(std::move(progress)); }
  void push_vst_editor_update(VstEditorUpdate update) { vst_editor_updates_.push(std::move(update)); }
  void set_worker_idle_shutdown(std::string model_id) { pending_worker_idle_shutdown_.set(std::move(model_id)); }

 private:
  Slot<PluginScanProgress> plugin_scan_progress_;
  std::atomic<bool> plugin_scan_dirty_{false};
  Slot<ModelDownloadProgress> model_download_progress_;
  Slot<std::pair<std::string, ModelDownloadControl>> model_download_control_;
  std::atomic<bool> model_download_dirty_{false};
  Slot<ResolveRuntimeProgress> resolve_runtime_progress_;
  std::atomic<bool> resolve_runtime_dirty_{false};
  Slot<AiVoiceProgress> ai_voice_progress_;
  Queue<VstEditorUpdate> vst_editor_updates_;
  Slot<std::string> pending_worker_idle_shutdown_;
};

}  // namespace quillmar::backend
