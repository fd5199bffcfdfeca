#pragma once
// A journey's plug-in catalogue made before the window starts: a test bundle scanned by the
// built helper as the window's scan would, into the catalogue file of the journey's home.
#include <optional>
#include <string>

#include "core/db/global_db.h"
#include "core/dsp_rack_library/plugin_scan.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {

inline void catalogue_test_bundle(const fs::path& home, const std::string& bundle) {
  const fs::path build = QUILLMAR_JOURNEY_BUILD_DIR;
  const fs::path cache = home / ".local/share/quillmar/VstCache";
  fs::create_directories(cache);
  auto db = GlobalDb::open_at(cache / "vst_plugins.db");
  if (!db) throw JourneyError(db.error());
  const auto host = [build]() -> std::optional<fs::path> { return build / "gui" / "quillmar-plugin-host"; };
  auto rows = dsp_rack_commands::scan_single_plugin_path_with_probe(build / "test-plugins" / bundle, false, host);
  if (!rows) throw JourneyError("scanning " + bundle + ": " + rows.error());
  for (const auto& row : *rows) {
    if (auto stored = (*db)->upsert_vst_plugin(row); !stored) throw JourneyError(stored.error());
  }
}

}  // namespace quillmar::testing::journey
