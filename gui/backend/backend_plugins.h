#pragma once
// The plug-in service: the catalogue scan on a worker (its progress reaches the event
// slots through the event pump), the catalogue's list and stored descriptions, the opening
// of a plug-in's editor window and the audio file the open editors act on.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/db/global_db.h"
#include "gui/backend/channel.h"
#include "gui/backend/core_handles.h"
#include "gui/backend/event_slots.h"

namespace quillmar::backend {

class LibraryService;

class PluginService {
 public:
  PluginService(CoreHandles core, EventSlots& events, LibraryService& library);

  // Scans the folders (none: the default plug-in folders) on a worker; the one answer is
  // the number of plug-ins found or the scan's error text.
  Rx<Result<std::uint64_t>> spawn_plugin_scan(std::optional<std::vector<std::string>> folders);
  // Asks the helper for the plug-in's channel counts on a worker when its catalogue row has
  // none, and stores them; the one answer is the row.
  Rx<Result<VstPluginDto>> spawn_plugin_bus_probe(std::string plugin_id);
  std::optional<PluginScanProgress> plugin_scan_progress() const { return events_.plugin_scan_progress(); }
  void clear_plugin_scan_progress() { events_.clear_plugin_scan_progress(); }

  // Where the plug-in host helper was looked for when it is not found (the places beside
  // the program, in order); none when the scans and the rack have one.
  std::optional<std::vector<std::string>> missing_plugin_host_places() const;

  // The catalogue's rows ("VST 插件缓存库不可用" without a catalogue).
  Result<std::vector<VstPluginDto>> vst_plugin_list(const std::optional<std::string>& search,
                                                    const std::optional<std::string>& scan_status);
  // The catalogue's stored description of the plug-in; none without one or when it cannot
  // be read.
  std::optional<std::string> plugin_description(const VstPluginDto& plugin);

  // Opens the plug-in's editor window (a rack slot's when `slot_id` is given), previewing
  // against the library sound at `asset_path` when given.
  Result<void> open_vst_plugin_editor_for_slot(std::string_view plugin_id, const std::optional<std::string>& asset_path,
                                               const std::optional<std::string>& slot_id);
  // The sound the open editors act on; none clears it.
  Result<void> set_vst_target_path(const std::optional<std::string>& asset_path);

 private:
  // (stored path, file-system path) of a library sound, or neither.
  Result<std::pair<std::optional<std::string>, std::optional<std::string>>> editor_target(
      const std::optional<std::string>& asset_path);

  CoreHandles core_;
  EventSlots& events_;
  LibraryService& library_;
};

}  // namespace quillmar::backend
