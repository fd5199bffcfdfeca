// Damaged stored values cost only the damaged part across a load and a save: everything
// readable is written back and the original text is kept beside the key.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/annotations/ui_tree_state.h"
#include "gui/models/advanced_filter.h"
#include "gui/models/app_settings.h"
#include "gui/models/marker_document.h"
#include "gui/models/saved_library_tabs.h"
#include "gui/models/session_state.h"
#include "gui/models/stored_json.h"
#include "gui/models/supertag_config.h"
#include "tests/support/library_test.h"

namespace quillmar::ui_state {
namespace {

// The unreadable text found by the load has to be handed on to the store, since that is how the
// original reaches the copy kept beside the key.
Result<void> round_trip_settings(const db::AppDb& db) {
  auto loaded = sidebar_tree::load_app_settings(db);
  return sidebar_tree::store_app_settings(db, loaded.settings, loaded.unreadable_text);
}

// Unlike the other round trips, no unreadable text is passed separately here; the loaded state is
// the one thing handed to the store.
Result<void> round_trip_filter(const db::AppDb& db) {
  auto state = advanced_filter::load_advanced_filter_state(db);
  return advanced_filter::store_advanced_filter_state(db, state);
}

Result<void> round_trip_session(const db::AppDb& db) {
  const std::optional<std::string> text = read_stored_text(db, session_state::SESSION_KEY);
  // The label "All" names the tab that is written when no stored tab can be used, which the
  // newer-schema case below looks for.
  auto loaded = session_state::load(text, std::nullopt, std::nullopt, "All", "#00A497");
  return write_keeping_copy(db, session_state::SESSION_KEY, session_state::to_json(loaded.state),
                            loaded.unreadable_stored);
}

// An edit of the configuration writes the whole of it.
Result<void> round_trip_supertags(const db::AppDb& db) {
  const auto text = read_stored_text(db, supertag_config::SUPERTAG_CONFIG_KEY);
  auto read = supertag_config::SuperTagConfig::from_json_migrating(text.value_or(""));
  // The added category proves that the write holds the edited configuration. In the damaged case
  // it stands beside 音乐, a category the stored text does not contain; in the readable case Mine
  // survives as stored.
  read.config.add_category("edited");
  return write_keeping_copy(db, supertag_config::SUPERTAG_CONFIG_KEY, read.config.to_json(), read.unreadable_stored);
}

Result<void> round_trip_saved_tabs(const db::AppDb& db) {
  // The optional is passed on as it is, so the reader can tell a missing key from a stored text.
  // The marker round trip below instead turns a missing key into an empty object.
  const std::optional<std::string> text = read_stored_text(db, app::SAVED_LIBRARY_TABS_KEY);
  auto read = app::read_saved_library_tabs(text);
  return write_keeping_copy(db, app::SAVED_LIBRARY_TABS_KEY, app::saved_library_tabs_to_json(read.tabs),
                            read.unreadable_stored);
}

Result<void> round_trip_markers(const db::AppDb& db) {
  const auto text = read_stored_text(db, app::WAVEFORM_MARKERS_KEY);
  auto read = app::read_waveform_markers(text.value_or("{}"));
  return write_keeping_copy(db, app::WAVEFORM_MARKERS_KEY, app::waveform_markers_to_json(read.markers),
                            read.unreadable_stored);
}

// The id doubles as the tab's name. Doubled braces are how fmt writes a literal brace, so the
// empty view state needs four of them.
std::string session_tab(std::string_view id) {
  return fmt::format(R"({{"id":"{}","name":"{}","color":"#000000","view_state":{{}}}})", id, id);
}

// The base class supplies the database through db(). That call can stand beside db::AppDb because
// a name before :: is looked up among namespaces and types, not functions.
class DamagedStoredValuesTest : public testing::LibraryTest {};

// Damage costs the smallest readable unit: a field falls back to another value, while a preset,
// saved tab or marker is dropped and its neighbours stay. A setting given under both of its names
// counts as unreadable, so neither stored theme is written. An unreadable next_id of -1 becomes 3,
// one past the id in preset:2.
TEST_F(DamagedStoredValuesTest, LoadAndSaveLoseNothingElse) {
  const std::string good_preset = R"({"id":"preset:2","name":"Keep","filter":{"filetype":"wav"}})";
  // This ends in a comma inside the filter because the writer puts further filter fields after
  // filetype. The test compares just the start of the preset and does not depend on those fields.
  const std::string good_written = R"({"id":"preset:2","name":"Keep","filter":{"filetype":"wav",)";
  struct Case {
    const char* what;
    std::string_view key;
    std::string stored;
    // Each row names one of the round trips above, so a single loop can drive every store through
    // the same signature.
    Result<void> (*round_trip)(const db::AppDb&);
    std::vector<std::string> kept;  // parts of the text written back
    // True when the original text must be found under the copy key. The readable rows set it to
    // false and check that no copy appears.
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
      {"a session with a sidebar page of a newer build", session_state::SESSION_KEY,
       R"({"schema_version":2,"tabs":[)" + session_tab("a") + "," + session_tab("b") +
           R"(],"active_tab_id":"b","sidebar_tab":"settings"})",
       round_trip_session, {R"("id":"a")", R"("id":"b")", R"("active_tab_id":"b","sidebar_tab":"library")"}, true},
      {"a session of a newer schema", session_state::SESSION_KEY,
       R"({"schema_version":3,"tabs":[)" + session_tab("a") + "]}", round_trip_session, {R"("name":"All")"}, true},
      {"a readable session", session_state::SESSION_KEY, R"({"schema_version":2,"tabs":[)" + session_tab("a") + "]}",
       round_trip_session, {R"("id":"a")"}, false},
      {"a super-tag configuration with a tag lacking its colour", supertag_config::SUPERTAG_CONFIG_KEY,
       R"({"categories":[{"name":"Mine","tags":[{"name":"t"}]}]})", round_trip_supertags,
       {R"({"name":"音乐")", R"({"name":"edited","tags":[]})"}, true},
      {"a readable super-tag configuration", supertag_config::SUPERTAG_CONFIG_KEY,
       R"({"categories":[{"name":"Mine","tags":[]}],"color_palette":["#FF0000"]})", round_trip_supertags,
       {R"({"name":"Mine","tags":[]})"}, false},
      {"a saved tab with a bad colour", app::SAVED_LIBRARY_TABS_KEY,
       R"({"tags":[{"id":"x","name":"X","color":"red","saved_state":{}},{"id":"k","name":"K","color":"#000","saved_state":{}}]})",
       round_trip_saved_tabs, {R"({"tags":[{"id":"k","name":"K","color":"#000000")"}, true},
      {"a marker without a label", app::WAVEFORM_MARKERS_KEY,
       R"({"/a.wav":[{"id":1,"position":2},{"id":3,"position":4.5,"label":"keep"}]})", round_trip_markers,
       {R"({"/a.wav":[{"id":3,"position":4.5,"label":"keep"}]})"}, true},
  };
  for (const auto& c : cases) {
    const std::string copy_key = unreadable_copy_key(c.key);
    // Several cases share a key. Without this, a copy left by an earlier row could satisfy or
    // break the check of a later one.
    exec("DELETE FROM ui_tree_state");
    // Written past the store, which takes JSON only: damage comes from outside.
    std::string quoted;
    // The statement is put together as text, so a single quote inside the value must be doubled or
    // it would end the SQL literal early.
    for (char ch : c.stored) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    exec(fmt::format("INSERT INTO ui_tree_state (key, json, updated_at) VALUES ('{}', '{}', datetime('now'))", c.key,
                     quoted));
    ASSERT_TRUE(c.round_trip(db())) << c.what;
    const auto written = db::get_ui_tree_state(db(), c.key);
    // There are two layers to test: the outer result says whether the read worked, the inner
    // optional whether the key has a row. Both must hold before the text is dereferenced in the
    // loop below.
    ASSERT_TRUE(written && *written) << c.what;
    for (const auto& part : c.kept) EXPECT_NE((*written)->find(part), std::string::npos) << c.what << ": " << **written;
    const auto copy = db::get_ui_tree_state(db(), copy_key);
    ASSERT_TRUE(copy) << c.what;
    // A copy written for a readable value would be a false report of damage, so the row must be
    // missing and not just empty. The remaining checks need a copy and are skipped.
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
    // If the second save wrote a copy again, it would replace the user's original with the already
    // repaired text, and the damaged part would be lost for good.
    EXPECT_EQ(*db::get_ui_tree_state(db(), copy_key), expected) << c.what;
  }
}

// Documents written by hand read exactly as the JSON writer's own.
TEST(StoredJsonTest, HandWrittenStringsMatchTheWriter) {
  // The samples cover the short escapes, control characters without a short form, DEL, a slash
  // that needs no escape, and characters of two, three and four UTF-8 bytes.
  for (const std::string text : {"", "plain", "q\"b\\s/", "\b\f\n\r\t\x01\x1f\x7f", "雨 ω \xF0\x9F\x8E\xB5"}) {
    // Starting from "x" shows that the function appends to what is already there instead of
    // replacing it.
    std::string out = "x";
    append_json_string(out, text);
    EXPECT_EQ(out, "x" + nlohmann::json(text).dump()) << text;
  }
  std::string invalid;
  // The literal is split because a hex escape takes every hex digit that follows, and b would be
  // read as part of it. The expected bytes are spelled out, as the JSON library's dump() throws on
  // invalid UTF-8 by default. The bad byte becomes U+FFFD, which is EF BF BD.
  append_json_string(invalid, "a\xFF" "b");
  EXPECT_EQ(invalid, "\"a\xEF\xBF\xBD" "b\"");
}

TEST(StoredJsonTest, MarksRepeatedMembers) {
  // Repeats are recorded per object: the outer one reports a but not the c inside b. A name is
  // listed once however often it recurs, so three c members give a single entry.
  const auto parsed = parse_marking_duplicates(R"({"a":1,"b":{"c":1,"c":2,"c":3,"d":[{"e":1,"e":1}]},"a":2})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(duplicate_members(*parsed), (std::vector<std::string>{"a"}));
  EXPECT_EQ(duplicate_members((*parsed)["b"]), (std::vector<std::string>{"c"}));
  EXPECT_EQ(duplicate_members((*parsed)["b"]["d"][0]), (std::vector<std::string>{"e"}));
  // The same member name in two sibling objects is no repeat.
  EXPECT_TRUE(duplicate_members(*parse_marking_duplicates(R"({"a":{"x":1},"b":{"x":1}})")).empty());
  // A text cut short and two documents in a row both fail to parse, so the result must be tested
  // before it is dereferenced.
  EXPECT_FALSE(parse_marking_duplicates("[1,"));
  EXPECT_FALSE(parse_marking_duplicates("{} {}"));
  // Text that is not JSON is wrapped as a JSON string, which is the form the round-trip test above
  // expects of a copy.
  EXPECT_EQ(unreadable_copy_value("{\"a\":"), R"("{\"a\":")");
}

}  // namespace
}  // namespace quillmar::ui_state
