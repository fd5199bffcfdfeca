// Damaged stored values cost only the damaged part across a load and a save: everything
// readable is written back and the original text is kept beside the key.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/annotations/ui_tree_state.h"
#include "gui/models/advanced_filter.h"
#include "gui/models/app_settings.h"
#include "gui/models/stored_json.h"
#include "tests/support/library_test.h"

namespace quillmar::ui_state {
namespace {

Result<void> round_trip_settings(const db::AppDb& db) {
  auto loaded = sidebar_tree::load_app_settings(db);
  return sidebar_tree::store_app_settings(db, loaded.settings, loaded.unreadable_text);
}

Result<void> round_trip_filter(const db::AppDb& db) {
  auto state = advanced_filter::load_advanced_filter_state(db);
  return advanced_filter::store_advanced_filter_state(db, state);
}

class DamagedStoredValuesTest : public testing::LibraryTest {};

TEST_F(DamagedStoredValuesTest, LoadAndSaveLoseNothingElse) {
  const std::string good_preset = R"({"id":"preset:2","name":"Keep","filter":{"filetype":"wav"}})";
  const std::string good_written = R"({"id":"preset:2","name":"Keep","filter":{"filetype":"wav",)";
  struct Case {
    const char* what;
    std::string_view key;
    std::string stored;
    Result<void> (*round_trip)(const db::AppDb&);
    std::vector<std::string> kept;  // parts of the text written back
    bool copy_kept;
  } cases[] = {
      {"a settings field of the wrong type", sidebar_tree::APP_SETTINGS_KEY,
       R"({"font_size":"big","language":"English","list_layout":"grid","rec_directory":"/r"})", round_trip_settings,
       {R"("font_size":1,)", R"("language":"English")", R"("list_layout":"grid")", R"("rec_directory":"/r")"}, true},
      {"a settings field given under both names", sidebar_tree::APP_SETTINGS_KEY,
       R"({"themePreset":"晨雾","theme_preset":"x","autoplay":true})", round_trip_settings,
       {R"("theme_preset":"石灰蓝")", R"("autoplay":true)"}, true},
      {"a settings text cut short", sidebar_tree::APP_SETTINGS_KEY, R"({"language":"English")", round_trip_settings,
       {R"("language":"简体中文")"}, true},
      {"readable settings", sidebar_tree::APP_SETTINGS_KEY, R"({"language":"English"})", round_trip_settings,
       {R"("language":"English")"}, false},
      {"a preset without a name", advanced_filter::ADVANCED_FILTER_STATE_KEY,
       R"({"presets":[{"id":"preset:1","filter":{"channels":2}},)" + good_preset +
           R"(],"recent":[{"id":"recent:3","name":"r","filter":{"channels":1}}],"next_id":4})",
       round_trip_filter, {good_written, R"("recent":[{"id":"recent:3")", R"("next_id":4)"}, true},
      {"an unreadable id counter", advanced_filter::ADVANCED_FILTER_STATE_KEY,
       R"({"presets":[)" + good_preset + R"(],"next_id":-1})", round_trip_filter, {good_written, R"("next_id":3)"},
       true},
      {"readable presets", advanced_filter::ADVANCED_FILTER_STATE_KEY, R"({"presets":[)" + good_preset + "]}",
       round_trip_filter, {good_written}, false},
  };
  for (const auto& c : cases) {
    const std::string copy_key = unreadable_copy_key(c.key);
    exec("DELETE FROM ui_tree_state");
    // Written past the store, which takes JSON only: damage comes from outside.
    std::string quoted;
    for (char ch : c.stored) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    exec(fmt::format("INSERT INTO ui_tree_state (key, json, updated_at) VALUES ('{}', '{}', datetime('now'))", c.key,
                     quoted));
    ASSERT_TRUE(c.round_trip(db())) << c.what;
    const auto written = db::get_ui_tree_state(db(), c.key);
    ASSERT_TRUE(written && *written) << c.what;
    for (const auto& part : c.kept) EXPECT_NE((*written)->find(part), std::string::npos) << c.what << ": " << **written;
    const auto copy = db::get_ui_tree_state(db(), copy_key);
    ASSERT_TRUE(copy) << c.what;
    if (!c.copy_kept) {
      EXPECT_FALSE(*copy) << c.what;
      continue;
    }
    ASSERT_TRUE(*copy) << c.what;
    // A text that is still JSON is kept as it was; one that is not is kept as a string.
    const std::string expected = nlohmann::json::accept(c.stored) ? c.stored : nlohmann::json(c.stored).dump();
    EXPECT_EQ(**copy, expected) << c.what;
    // A second round finds a readable value and leaves the copy alone.
    ASSERT_TRUE(c.round_trip(db())) << c.what;
    EXPECT_EQ(*db::get_ui_tree_state(db(), copy_key), expected) << c.what;
  }
}

TEST(StoredJsonTest, MarksRepeatedMembers) {
  const auto parsed = parse_marking_duplicates(R"({"a":1,"b":{"c":1,"c":2,"c":3,"d":[{"e":1,"e":1}]},"a":2})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(duplicate_members(*parsed), (std::vector<std::string>{"a"}));
  EXPECT_EQ(duplicate_members((*parsed)["b"]), (std::vector<std::string>{"c"}));
  EXPECT_EQ(duplicate_members((*parsed)["b"]["d"][0]), (std::vector<std::string>{"e"}));
  EXPECT_TRUE(duplicate_members(*parse_marking_duplicates(R"({"a":{"x":1},"b":{"x":1}})")).empty());
  EXPECT_FALSE(parse_marking_duplicates("[1,"));
  EXPECT_FALSE(parse_marking_duplicates("{} {}"));
  EXPECT_EQ(unreadable_copy_value("{\"a\":"), R"("{\"a\":")");
}

}  // namespace
}  // namespace quillmar::ui_state
