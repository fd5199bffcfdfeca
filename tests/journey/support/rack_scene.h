#pragma once
// The plug-in rack's scenes that several journeys set: the test bundles catalogued as the
// window's scan would, a rack preset of them stored in the home's library, and that preset
// loaded through the rack panel's presets popup (the panel shows with the window's
// QUILLMAR_DEBUG_DSP_RACK switch).
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/annotations/dsp_rack_presets.h"
#include "core/db/app_db.h"
#include "core/db/global_db.h"
#include "core/dsp_rack/rack_state.h"
#include "core/dsp_rack_library/plugin_scan.h"
#include "core/dsp_rack_library/rack_library_commands.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {

inline std::optional<fs::path> built_plugin_host() {
  return fs::path(QUILLMAR_JOURNEY_BUILD_DIR) / "gui" / "quillmar-plugin-host";
}

// Catalogues the bundle as the window's scan would (probing each class, with channel counts,
// as a scan with QUILLMAR_PLUGIN_SCAN_PROBE on does), into the catalogue file of the home.
inline std::vector<VstPluginDto> catalogue_bundle(GlobalDb& db, const fs::path& bundle, bool probe = false) {
  auto rows = dsp_rack_commands::scan_single_plugin_path_with_probe(bundle, probe, built_plugin_host);
  if (!rows) throw JourneyError("scanning " + bundle.string() + ": " + rows.error());
  std::vector<VstPluginDto> out;
  for (const auto& row : *rows) {
    auto stored = db.upsert_vst_plugin(row);
    if (!stored) throw JourneyError(stored.error());
    out.push_back(*stored);
  }
  return out;
}

// A preset of the given test bundles (each slot's state, when given, in its place) stored
// in the home's library, the rack switched on, over a catalogue scanned from the bundles.
struct PresetSlot {
  const char* bundle;
  std::string state_base64{};
};

inline void store_rack_preset(const fs::path& home, const char* name, const std::vector<PresetSlot>& slots,
                              bool probe = false) {
  const fs::path cache = home / ".local/share/quillmar/VstCache";
  fs::create_directories(cache);
  auto db = GlobalDb::open_at(cache / "vst_plugins.db");
  if (!db) throw JourneyError(db.error());
  dsp_rack_commands::DspRackStateDto state;
  state.enabled = true;
  const fs::path bundles = fs::path(QUILLMAR_JOURNEY_BUILD_DIR) / "test-plugins";
  std::map<std::string, VstPluginDto> scanned;  // a bundle given twice is scanned once
  for (const PresetSlot& slot : slots) {
    auto found = scanned.find(slot.bundle);
    if (found == scanned.end()) found = scanned.emplace(slot.bundle, catalogue_bundle(**db, bundles / slot.bundle, probe).front()).first;
    state.slots.push_back(dsp_rack_commands::slot_from_catalogue(found->second));
    if (!slot.state_base64.empty()) state.slots.back().state_base64 = slot.state_base64;
  }
  auto library = db::AppDb::open_at(home / "library.db");
  if (!library) throw JourneyError(library.error());
  auto saved = db::save_dsp_rack_preset(**library, name, dsp_rack_commands::write_rack_state_json(state));
  if (!saved) throw JourneyError(saved.error());
}

// The stored preset `name` loaded from the rack panel's preset list, in a window of the
// interface language `language` ("English", "日本語"): `slots` is what its count then reads
// ("1/1").
inline void load_rack_preset(Journey& journey, std::string_view name, std::string_view slots,
                             std::string_view language = "English") {
  journey.wait_for_text(in_language(language, "效果器机架"));
  journey.click(Target(in_language(language, "机架预设")).in_window("details"));
  journey.wait_for_text(name);
  journey.click(Target(in_language(language, "载入")));
  journey.wait_for_text(slots);
}

}  // namespace quillmar::testing::journey
