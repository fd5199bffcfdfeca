// "Find Similar Sounds" on a small labelled library of generated sounds, indexed by the real
// job and asked as the window asks: every copy a user makes of a sound (quieter by 1 to
// 12 dB, resampled to 44.1 kHz, equalised, an MP3) is listed, above every sound of another
// kind. bench/similarity_quality_bench reports the same on the whole library, with scores.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/db/app_db.h"
#include "core/roots/portable_path_resolver.h"
#include "core/similarity/ai_search_commands.h"
#include "core/similarity/ai_search_embedding.h"
#include "tests/support/library_test.h"
#include "tests/support/sound_kinds.h"

namespace quillmar::ai_search_commands {
namespace {

namespace fs = std::filesystem;
namespace kinds = quillmar::testing::sound_kinds;

class SimilarityQualityTest : public quillmar::testing::LibraryTest {
 protected:
  SimilarityQualityTest() : LibraryTest({.empty_catalogue = true}) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    auto resolver = portable_paths::PortablePathResolver::open_at(home() / "PortableRoots" / "root-bindings.json");
    ASSERT_TRUE(resolver) << resolver.error();
    app_ = app_runtime::AppHandle::builder()
               .manage(shared_db())
               .manage(std::move(*resolver))
               .manage(std::make_shared<AiSearchEngineManager>())
               .build();
  }

  // Writes and indexes the plan's library, as the settings page's build does; by asset id.
  std::map<std::string, kinds::LabelledFile> index(const kinds::LibraryPlan& plan) {
    std::map<std::string, kinds::LabelledFile> by_id;
    auto files = kinds::write_library(home() / "sounds", plan);
    EXPECT_TRUE(files) << files.error();
    if (!files) return by_id;
    for (std::size_t i = 0; i < files->size(); ++i) {
      const std::string id = fmt::format("s{:02}", i);
      insert_asset_row(id, (*files)[i].path.string());
      by_id[id] = (*files)[i];
    }
    auto summary = ai_search_embed_assets({.limit = std::nullopt, .source = "settings"}, app_);
    EXPECT_TRUE(summary) << summary.error();
    if (summary) {
      EXPECT_EQ(summary->succeeded, files->size());
    }
    return by_id;
  }

  // "Find Similar Sounds" on an asset, as the window asks it; `listed` names the hits.
  std::vector<AiSearchResultDto> similar_to(const std::string& id,
                                            const std::map<std::string, kinds::LabelledFile>& by_id,
                                            std::string& listed) {
    auto hits = ai_search_audio_query({.limit = DEFAULT_QUERY_LIMIT, .asset_ref = id, .audio_path = std::nullopt,
                                       .start_sec = std::nullopt, .duration_sec = std::nullopt},
                                      app_);
    EXPECT_TRUE(hits) << hits.error();
    if (!hits) return {};
    listed.clear();
    for (const auto& hit : *hits) {
      const kinds::LabelledFile& file = by_id.at(hit.asset_id);
      listed += fmt::format(" {} {} {:.0f}%;", file.kind, kinds::variant_name(file.variant), 100.0 * hit.score);
    }
    return *hits;
  }

  app_runtime::AppHandle app_;
};

TEST_F(SimilarityQualityTest, EveryCopyIsListedAboveEverySoundOfAnotherKind) {
  // Copies of a noise, a tone, a voice, an impact and a pattern of beeps, among sounds
  // that come close to them: other noise colours, a tone an octave up, another vowel.
  kinds::LibraryPlan plan;
  plan.copied_kinds = {"pink noise", "sine 440 Hz", "vowel a", "door slam", "beeps"};
  plan.kinds = plan.copied_kinds;
  for (const char* other : {"white noise", "brown noise", "sine 880 Hz", "vowel i", "knock", "alarm", "applause"}) {
    plan.kinds.emplace_back(other);
  }
  const auto by_id = index(plan);
  ASSERT_FALSE(by_id.empty());

  for (const auto& [id, seed] : by_id) {
    if (seed.variant != kinds::Variant::Seed ||
        std::find(plan.copied_kinds.begin(), plan.copied_kinds.end(), seed.kind) == plan.copied_kinds.end()) {
      continue;
    }
    std::string listed;
    const auto hits = similar_to(id, by_id, listed);
    SCOPED_TRACE(seed.kind + ":" + listed);
    // The copies come first, all of them, and then only other kinds.
    ASSERT_GE(hits.size(), std::size(kinds::kCopies));
    for (std::size_t i = 0; i < hits.size(); ++i) {
      const kinds::LabelledFile& hit = by_id.at(hits[i].asset_id);
      EXPECT_EQ(hit.kind == seed.kind, i < std::size(kinds::kCopies)) << i;
      EXPECT_GE(hits[i].score, ai_search_embedding::LIBRARY_SIMILARITY_FLOOR);
    }
  }
}

TEST_F(SimilarityQualityTest, ATonesListStartsWithTonesAtOtherPitches) {
  // Sines three octaves apart, among noises, a voice, an impact, clicks and a texture: where
  // a tone lies in frequency tells its pitch, not its kind.
  kinds::LibraryPlan plan;
  plan.kinds = {"sine 440 Hz", "sine 880 Hz", "sine 3520 Hz", "white noise", "pink noise",
                "vowel a",     "door slam",   "click train",  "applause",    "engine"};
  const auto by_id = index(plan);
  ASSERT_FALSE(by_id.empty());
  for (const auto& [id, seed] : by_id) {
    if (seed.family != "tone") continue;
    std::string listed;
    const auto hits = similar_to(id, by_id, listed);
    SCOPED_TRACE(seed.kind + ":" + listed);
    ASSERT_GE(hits.size(), 2U);
    for (std::size_t i = 0; i < hits.size(); ++i) {
      EXPECT_EQ(by_id.at(hits[i].asset_id).family == "tone", i < 2) << i;
    }
  }
}

}  // namespace
}  // namespace quillmar::ai_search_commands
