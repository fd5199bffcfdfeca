/*
 * Fills a library's similarity index directly: it lists the assets, embeds each one's audio and
 * stores the vector under the asset's id, and the first failure ends the run with a JourneyError.
 */
#pragma once
// The similarity index of a journey's library as the settings page's build leaves it, made
// before the window starts: one vector per imported sound.
#include <string>
#include <utility>
#include <vector>

#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "core/similarity/ai_search_embedding.h"
#include "core/similarity/ai_search_encoder.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {

inline void index_the_library(const fs::path& library) {
  auto db = db::AppDb::open_at(library);
  if (!db) throw JourneyError("the library could not be opened: " + db.error());
  std::vector<std::pair<std::string, std::string>> assets;
  // The ids and paths are copied out first, so the slow embedding and the writes through the same
  // database run after the listing has ended.
  auto listed = (*db)->with_connection([&](const db::Connection& conn) -> Result<void> {
    auto stmt = conn.prepare("SELECT id, path FROM assets WHERE parse_status != 'placeholder'");
    if (!stmt) return err(stmt.error());
    while (true) {
      auto row = stmt->step();
      if (!row) return err(row.error());
      // A step without a row is the normal end, also for a library without assets, where nothing
      // is then embedded.
      if (!*row) return {};
      assets.emplace_back(stmt->column_text(0), stmt->column_text(1));
    }
  });
  if (!listed) throw JourneyError("the assets could not be listed: " + listed.error());
  for (const auto& [id, path] : assets) {
    auto vector = ai_search_encoder::embed_audio_region(path, 0.0f, std::nullopt);
    if (!vector) throw JourneyError("embedding " + path + ": " + vector.error());
    auto stored = ai_search_embedding::upsert_embedding(**db, id, *vector, ai_search_embedding::ACOUSTIC_MODEL_VERSION);
    if (!stored) throw JourneyError("storing the vector of " + path + ": " + stored.error());
  }
}

}  // namespace quillmar::testing::journey
