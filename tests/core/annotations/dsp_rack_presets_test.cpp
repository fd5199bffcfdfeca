/*
 * Checks the storage of named DSP rack presets and of asset mods, the records of rendered files.
 * The preset tests save through the functions under test or insert rows by SQL, then read back by
 * id, as a list or by row count. The mod tests create small files with known sizes and times,
 * upsert a record and compare the stored row, which holds size and time of both source and output.
 * The upsert has two rules to keep at once: one row for an id, and one row for an output path.
 */
#include "core/annotations/dsp_rack_presets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "core/catalogue/asset_batch.h"
#include "core/catalogue/file_signatures.h"
#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class DspRackPresetsTest : public testing::LibraryTest {
 protected:
  // Returns the names in the order the list call gave them, so tests can check the sorting.
  std::vector<std::string> listed_names() {
    auto listed = list_dsp_rack_presets(db());
    EXPECT_TRUE(listed) << listed.error();
    std::vector<std::string> names;
    // EXPECT_TRUE does not stop the helper, and a failed result has no list to loop over.
    if (listed) {
      for (const auto& preset : *listed) names.push_back(preset.name);
    }
    return names;
  }
};

// --- Presets ------------------------------------------------------------------------------

TEST_F(DspRackPresetsTest, SaveTrimsTheNameKeepsThePayloadAndReadsBackTheRow) {
  // The uneven spaces would be lost if the payload were parsed and written out again, so an equal
  // payload shows that the text was kept as it came.
  const std::string payload = R"({"slots": [ {"plugin":"eq"} ], "bypass":false})";
  auto saved = save_dsp_rack_preset(db(), "  Warm Bus  ", payload);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->name, "Warm Bus");
  EXPECT_EQ(saved->payload_json, payload);
  // The pattern is a lower-case version 4 UUID: the third group starts with 4 and the fourth with
  // 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(saved->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << saved->id;
  EXPECT_TRUE(std::regex_match(saved->created_at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << saved->created_at;
  // Both times must come from one reading of the clock, since two readings could fall on either
  // side of a second.
  EXPECT_EQ(saved->updated_at, saved->created_at);

  // The id is trimmed before the lookup, just as the name is on saving.
  auto found = get_dsp_rack_preset(db(), " \t" + saved->id + "\n");
  ASSERT_TRUE(found) << found.error();
  // There are two levels: the outer result tells whether the read worked, the inner optional
  // whether a row has that id. Hence the double dereference below.
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(**found, *saved);
}

TEST_F(DspRackPresetsTest, PayloadIsStoredAsOpaqueText) {
  // Saving does not parse the payload, so whoever loads a preset has to cope with text that is not
  // JSON.
  auto saved = save_dsp_rack_preset(db(), "raw", "not json at all {");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->payload_json, "not json at all {");
}

TEST_F(DspRackPresetsTest, BlankNameFailsAndStoresNothing) {
  // All three names are empty once trimmed, and the check comes before anything is stored.
  for (const std::string name : {"", "   ", "\t\n"}) {
    auto saved = save_dsp_rack_preset(db(), name, "{}");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "DSP Rack preset name is empty");
  }
  EXPECT_THAT(rows("SELECT count(*) FROM dsp_rack_presets"), ElementsAre("0"));
}

TEST_F(DspRackPresetsTest, SameNameTwiceGivesTwoPresets) {
  auto first = save_dsp_rack_preset(db(), "Bus", "{\"a\":1}");
  auto second = save_dsp_rack_preset(db(), "Bus", "{\"a\":2}");
  ASSERT_TRUE(first && second);
  // The id alone identifies a preset. Saving under a used name adds a row and does not overwrite
  // the old one.
  EXPECT_NE(first->id, second->id);
  auto listed = list_dsp_rack_presets(db());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_THAT(listed_names(), ElementsAre("Bus", "Bus"));
}

TEST_F(DspRackPresetsTest, UnknownOrBlankIdGivesNothing) {
  ASSERT_TRUE(save_dsp_rack_preset(db(), "x", "{}"));
  // A blank id counts as "no such preset", not as an error, unlike a blank name on saving.
  for (const std::string id : {"", "   ", "00000000-0000-4000-8000-000000000000"}) {
    auto found = get_dsp_rack_preset(db(), id);
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->has_value()) << id;
  }
}

TEST_F(DspRackPresetsTest, ListIsNewestFirstThenByNameIgnoringCase) {
  // Rows go in by SQL because saves made within one second would share a time. Zed is newest and
  // Old is oldest; alpha and Beta tie on time, so the name decides. Comparing bytes would put Beta
  // first, as 'B' is below 'a'.
  exec("INSERT INTO dsp_rack_presets (id, name, payload_json, created_at, updated_at) VALUES "
       "('1', 'Beta', '{}', '2024-01-01 10:00:00', '2024-01-01 10:00:00'),"
       "('2', 'alpha', '{}', '2024-01-01 10:00:00', '2024-01-01 10:00:00'),"
       "('3', 'Old', '{}', '2023-01-01 10:00:00', '2023-01-01 10:00:00'),"
       "('4', 'Zed', '{}', '2024-06-01 10:00:00', '2024-06-01 10:00:00')");
  EXPECT_THAT(listed_names(), ElementsAre("Zed", "alpha", "Beta", "Old"));
}

TEST_F(DspRackPresetsTest, DatabaseFailuresAreReportedWithTheirContext) {
  exec("CREATE TRIGGER test_refuse_preset BEFORE INSERT ON dsp_rack_presets "
       "BEGIN SELECT RAISE(ABORT, 'presets locked'); END");
  auto saved = save_dsp_rack_preset(db(), "x", "{}");
  ASSERT_FALSE(saved);
  // The trigger's own message follows the fixed context, so both the failed step and its cause can
  // be read.
  EXPECT_EQ(saved.error(), "failed to save DSP Rack preset: presets locked");
  EXPECT_THAT(rows("SELECT count(*) FROM dsp_rack_presets"), ElementsAre("0"));

  // Dropping the table has to come last, as the row count above still needs it. The two read calls
  // then fail with different contexts.
  exec("DROP TABLE dsp_rack_presets");
  auto listed = list_dsp_rack_presets(db());
  ASSERT_FALSE(listed);
  EXPECT_THAT(listed.error(), StartsWith("failed to prepare DSP Rack preset query: no such table"));
  auto found = get_dsp_rack_preset(db(), "x");
  ASSERT_FALSE(found);
  EXPECT_THAT(found.error(), StartsWith("failed to read DSP Rack preset: no such table"));
}

TEST_F(DspRackPresetsTest, EmptyLibraryListsNothing) {
  auto listed = list_dsp_rack_presets(db());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_THAT(*listed, IsEmpty());
}

// --- Asset mods ---------------------------------------------------------------------------

class DspRackAssetModsTest : public DspRackPresetsTest {
 protected:
  // Writes a file whose size is the length of `content` and whose modification time is `mtime`, in
  // whole Unix seconds.
  std::filesystem::path file(const std::string& name, const std::string& content, int64_t mtime) {
    const auto path = home() / name;
    testing::write_file(path, content);
    // The time is set after the write, which would otherwise replace it with the current time.
    // from_sys converts the value, because the file clock may count from another epoch.
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(mtime))));
    return path;
  }

  // original_path and operation are fixed, so the parameters alone decide the id. source_path and
  // mod_path name the files whose size and time are recorded.
  AssetModInput input(const std::string& source, const std::string& mod, const std::string& params) {
    return AssetModInput{.original_path = "/lib/boom.wav",
                         .source_path = source,
                         .mod_path = mod,
                         .operation = "dsp_rack_render",
                         .params_json = params};
  }
};

TEST_F(DspRackAssetModsTest, IdIsStableHashOfSourceOperationAndParameters) {
  const std::string id = asset_mod_id("/lib/boom.wav", "dsp_rack_render", "{}");
  EXPECT_EQ(id, "mod-" + stable_parts_hash({"/lib/boom.wav", "dsp_rack_render", "{}"}));
  // 4 characters of "mod-" and 64 of hash.
  EXPECT_EQ(id.size(), 68u);
  EXPECT_NE(id, asset_mod_id("/lib/boom.wav", "vst_audiosuite_render", "{}"));
  // The parameters are hashed as text: "{}" and "{ }" mean the same JSON but give different ids.
  EXPECT_NE(id, asset_mod_id("/lib/boom.wav", "dsp_rack_render", "{ }"));
  // Parts are length-prefixed, so moving a character across the boundary changes the id.
  EXPECT_NE(asset_mod_id("ab", "c", "{}"), asset_mod_id("a", "bc", "{}"));
}

TEST_F(DspRackAssetModsTest, RenderingAgainUpdatesTheOneRecordAndKeepsItsCreationTime) {
  const auto source = file("source.wav", "12345", 1700000000);
  const auto first_out = file("out1.wav", "123", 1700000100);
  auto first = upsert_asset_mod(db(), input(source.string(), first_out.string(), "{\"gain\":1}"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, (AssetModDto{.id = asset_mod_id("/lib/boom.wav", "dsp_rack_render", "{\"gain\":1}"),
                                 .original_path = "/lib/boom.wav",
                                 .mod_path = first_out.string(),
                                 .operation = "dsp_rack_render",
                                 .params_json = "{\"gain\":1}"}));
  // Both times are moved back because the two upserts may run within one second. Afterwards a kept
  // created_at still reads 2020, while a renewed updated_at differs from it.
  exec("UPDATE asset_mods SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'");

  const auto second_out = file("out2.wav", "1234567", 1700000200);
  // The output path is not part of the id, so this call finds the first row and points it to
  // out2.wav.
  auto second = upsert_asset_mod(db(), input(source.string(), second_out.string(), "{\"gain\":1}"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->id, first->id);
  // The row must hold the new output's 7 bytes and its time, not the 3 bytes of out1.wav. The last
  // column is an SQL comparison, where 1 means the times differ.
  EXPECT_THAT(rows("SELECT id, original_path, mod_path, operation, params_json, source_file_size, "
                   "source_file_mtime, mod_file_size, mod_file_mtime, created_at, updated_at != created_at "
                   "FROM asset_mods"),
              ElementsAre(first->id + "|/lib/boom.wav|" + second_out.string() +
                          "|dsp_rack_render|{\"gain\":1}|5|1700000000|7|1700000200|2020-01-01 00:00:00|1"));
}

TEST_F(DspRackAssetModsTest, MissingFilesStoreZeroSignatures) {
  const auto out = file("out.wav", "12", 1700000300);
  // A source that is not on disk does not fail the upsert; its size and time are stored as 0 while
  // the output gets its real values.
  auto stored = upsert_asset_mod(db(), input((home() / "gone.wav").string(), out.string(), "{}"));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_THAT(rows("SELECT source_file_size, source_file_mtime, mod_file_size, mod_file_mtime FROM asset_mods"),
              ElementsAre("0|0|2|1700000300"));
}

TEST_F(DspRackAssetModsTest, NewParametersMakeANewRecordAndAnOutputPathKeepsOnlyItsLatest) {
  const auto source = file("source.wav", "1", 1700000000);
  const auto out = file("out.wav", "1", 1700000000);
  ASSERT_TRUE(upsert_asset_mod(db(), input(source.string(), out.string(), "{\"gain\":1}")));
  const auto other_out = file("other.wav", "1", 1700000000);
  // Other parameters give another id and the output differs as well, so neither rule replaces the
  // first row.
  ASSERT_TRUE(upsert_asset_mod(db(), input(source.string(), other_out.string(), "{\"gain\":2}")));
  EXPECT_THAT(rows("SELECT count(*) FROM asset_mods"), ElementsAre("2"));

  // A render under new parameters onto an existing output replaced that file: its row
  // takes the place of the row that described the old file.
  auto replaced = upsert_asset_mod(db(), input(source.string(), out.string(), "{\"gain\":3}"));
  ASSERT_TRUE(replaced) << replaced.error();
  // The "gain":1 row is gone even though its id differs from the new one, because both named
  // out.wav. "gain":2 stays, as its output is other.wav.
  EXPECT_THAT(rows("SELECT params_json FROM asset_mods ORDER BY params_json"),
              ElementsAre("{\"gain\":2}", "{\"gain\":3}"));
  EXPECT_EQ(text("SELECT id FROM asset_mods WHERE mod_path = '" + out.string() + "'"), replaced->id);
}

}  // namespace
}  // namespace quillmar::db
