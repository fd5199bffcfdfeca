/*
 * Serves the window's plug-in requests by passing them on to the scan, catalogue and editor
 * functions, with the shared state taken from the core handles. Scans and channel probes run on
 * workers and answer through a channel; listing, descriptions and editor calls run on the caller's
 * thread and return directly. The catalogue may be absent, so the methods here that dereference it
 * check it first. Both editor calls turn the optional library sound into a pair of paths the same
 * way.
 */
#include "gui/backend/backend_plugins.h"

#include <utility>

#include "core/dsp_rack/plugin_host_runner.h"
#include "core/dsp_rack/vst_editor_bridge.h"
#include "core/dsp_rack_library/plugin_scan.h"
#include "core/vst_editor/editor_sessions.h"
#include "gui/backend/backend_messages.h"
#include "gui/backend/library_service.h"
#include "gui/backend/request.h"
#include "gui/i18n/i18n.h"

namespace quillmar::backend {

// The event slots and the library are kept as references and must outlive this service.
PluginService::PluginService(CoreHandles core, EventSlots& events, LibraryService& library)
    : core_(std::move(core)), events_(events), library_(library) {}

// The helper's locator is fetched on the caller's thread and moved into the job, so the job does
// not touch the service's members and may outlast it.
Rx<Result<std::uint64_t>> PluginService::spawn_plugin_scan(std::optional<std::vector<std::string>> folders) {
  auto [tx, rx] = answer_once<Result<std::uint64_t>>();
  // The progress events wake the window; the answer asks for no frame of its own.
  spawn_detached([app = core_.app, folders = std::move(folders), locate = core_.dsp_rack->helper_locator(),
                  tx = std::move(tx)]() mutable {
    auto job = dsp_rack_commands::plugin_scan_start(app, folders, locate);
    deliver(tx, job ? Result<std::uint64_t>(job->discovered) : Result<std::uint64_t>(err(job.error())));
  });
  return std::move(rx);
}

Rx<Result<VstPluginDto>> PluginService::spawn_plugin_bus_probe(std::string plugin_id) {
  return spawn_request<Result<VstPluginDto>>(
      core_.repaint, RepaintAfter::Now,
      [catalogue = core_.global_db, locate = core_.dsp_rack->helper_locator(), id = std::move(plugin_id)] {
        // Checked inside the job, so a missing catalogue comes back through the channel like a
        // failed probe.
        if (!catalogue) return Result<VstPluginDto>(err(i18n::translate(messages::PLUGIN_CATALOGUE_UNAVAILABLE)));
        return dsp_rack_commands::probe_plugin_buses(*catalogue, id, locate);
      });
}

std::optional<std::vector<std::string>> PluginService::missing_plugin_host_places() const {
  // Asks with the same locator the scans are given, so the answer agrees with what a scan would
  // find.
  if (dsp_rack_commands::locate_plugin_host(core_.dsp_rack->helper_locator())) return std::nullopt;
  std::vector<std::string> places;
  for (const auto& candidate : dsp_rack_commands::plugin_host_candidates()) places.push_back(candidate.string());
  return places;
}

Result<std::vector<VstPluginDto>> PluginService::vst_plugin_list(const std::optional<std::string>& search,
                                                                 const std::optional<std::string>& scan_status) {
  if (!core_.global_db) return err(i18n::translate(messages::PLUGIN_CATALOGUE_UNAVAILABLE));
  return core_.global_db->list_vst_plugins(search, scan_status);
}

std::optional<std::string> PluginService::plugin_description(const VstPluginDto& plugin) {
  if (!core_.global_db) return std::nullopt;
  // Two layers come back: the outer one says whether the read worked, the inner one whether a
  // description is stored. Both kinds of absence become an empty optional.
  auto stored = core_.global_db->plugin_description(plugin);
  return stored ? *stored : std::nullopt;
}

// Gives both paths or neither, never one alone. No asset path is a success with an empty pair,
// which callers pass on as "no target"; a path that cannot be resolved is an error.
Result<std::pair<std::optional<std::string>, std::optional<std::string>>> PluginService::editor_target(
    const std::optional<std::string>& asset_path) {
  using Target = std::pair<std::optional<std::string>, std::optional<std::string>>;
  if (!asset_path) return Target{};
  auto resolved = library_.resolve_asset_filesystem_path(*asset_path);
  if (!resolved) return err(resolved.error());
  return Target{*asset_path, std::move(*resolved)};
}

Result<void> PluginService::open_vst_plugin_editor_for_slot(std::string_view plugin_id,
                                                            const std::optional<std::string>& asset_path,
                                                            const std::optional<std::string>& slot_id) {
  // Tested before the path is resolved, as the catalogue is dereferenced in the call below.
  if (!core_.global_db) return err(i18n::translate(messages::PLUGIN_CATALOGUE_UNAVAILABLE));
  auto target = editor_target(asset_path);
  if (!target) return err(target.error());
  auto target_state = core_.app.state<VstEditorTargetState>();
  return dsp_rack_commands::plugin_open_editor_resolved(plugin_id, target->first, target->second, slot_id, core_.app,
                                                        *core_.global_db, *target_state);
}

// Works without a catalogue, unlike opening an editor. With no asset path, both halves of the
// target are empty, which clears it for the target state and the bridge together.
Result<void> PluginService::set_vst_target_path(const std::optional<std::string>& asset_path) {
  auto target = editor_target(asset_path);
  if (!target) return err(target.error());
  auto target_state = core_.app.state<VstEditorTargetState>();
  auto bridge = core_.app.state<VstEditorBridgeState>();
  return dsp_rack_commands::plugin_set_audio_suite_target_paths(target->first, target->second, *target_state, *bridge);
}

}  // namespace quillmar::backend
