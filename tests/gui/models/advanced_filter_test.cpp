// The advanced filter: validation, chips, decimals, the query form, recents, presets and
// the stored value.
#include "gui/models/advanced_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/query/filter_clauses.h"

namespace quillmar::advanced_filter {
namespace {

// Feeds the table row where an upper duration limit of infinity must be refused as not finite.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The type goes in exactly as typed, with no trimming or lower-casing, so a test can tell the raw
// text from the cleaned one.
AdvancedFilter of_type(std::string type) {
  AdvancedFilter f;
  f.filetype = std::move(type);
  return f;
}

// Several rows break two rules at once, and the message shows which check ran first. The order is
// rate signs (minimum, then maximum), channels, duration signs and finiteness, then crossed rates,
// then crossed durations. With rates 48001 and 48000 and a maximum duration of -1.0, the duration
// message wins because range checks come last. Zero is a valid rate or duration but not a valid
// channel count, and equal limits are allowed.
TEST(AdvancedFilterTest, ValidationOrder) {
  struct Case {
    const char* what;
    AdvancedFilter filter;
    const char* message;  // none: valid
  } cases[] = {
      {"rate minimum 0", {.sample_rate_min = 0}, nullptr},
      {"both rates negative: the minimum first", {.sample_rate_min = -1, .sample_rate_max = -5}, "采样率下限不能为负数。"},
      {"negative maximum", {.sample_rate_max = -5}, "采样率上限不能为负数。"},
      {"zero channels", {.channels = 0}, "声道必须为正整数。"},
      {"channels before durations", {.channels = -2, .duration_min = -1.0}, "声道必须为正整数。"},
      {"negative zero duration", {.duration_min = -0.0, .duration_max = 0.0}, nullptr},
      {"NaN duration", {.duration_min = std::nan("")}, "时长下限必须是非负有限数值。"},
      {"infinite maximum", {.duration_max = kInf}, "时长上限必须是非负有限数值。"},
      {"sign checks before the range", {.sample_rate_min = 48001, .sample_rate_max = 48000, .duration_max = -1.0},
       "时长上限必须是非负有限数值。"},
      {"equal rates", {.sample_rate_min = 48000, .sample_rate_max = 48000}, nullptr},
      {"crossed rates", {.sample_rate_min = 48001, .sample_rate_max = 48000}, "采样率下限不能大于上限。"},
      {"rates before durations", {.sample_rate_min = 2, .sample_rate_max = 1, .duration_min = 3.0, .duration_max = 2.0},
       "采样率下限不能大于上限。"},
      {"crossed durations", {.duration_min = 3.0, .duration_max = 2.0}, "时长下限不能大于上限。"},
      {"equal durations", {.duration_min = 2.0, .duration_max = 2.0}, nullptr},
  };
  for (const auto& c : cases) {
    // Normalising yields either the cleaned filter or one message, so a filter with two faults
    // reports just the first.
    const auto result = c.filter.normalized();
    if (c.message == nullptr) {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(result) << c.what << ": " << result.error();
    } else {
      // An assertion is needed here because the next line reads the error, which exists only after
      // a refusal. It also ends the whole test, so later rows are not run.
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), c.message) << c.what;
    }
  }
}

TEST(AdvancedFilterTest, CleaningChipsAndSummary) {
  AdvancedFilter typed;
  typed.filetype = " WAV ";
  // The list mixes an ASCII comma with a full-width semicolon, and both separate words. "A"
  // repeats "a" apart from case and is dropped, and the survivors are joined again with a comma
  // and a space.
  typed.exclude_keywords = "a, A；b";
  typed.duration_min = 1.5;
  typed.duration_max = 10.0;
  typed.sample_rate_min = 44100;
  const auto cleaned = typed.normalized();
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(cleaned->filetype, "wav");
  EXPECT_EQ(cleaned->exclude_keywords, "a, b");
  EXPECT_EQ(cleaned->duration_min, 1.5);
  // Chips come in a fixed field order, and a field that is not set gives none. Here the maximum
  // rate and the channels are unset, so five of the seven fields appear.
  const std::vector<std::pair<AdvancedFilterField, std::string>> chips = {
      // The stored type is named as the format box names it.
      {AdvancedFilterField::Filetype, "格式 WAV"},
      {AdvancedFilterField::SampleRateMin, "采样率 ≥ 44100"},
      {AdvancedFilterField::DurationMin, "时长 ≥ 1.5s"},
      {AdvancedFilterField::DurationMax, "时长 ≤ 10s"},
      {AdvancedFilterField::ExcludeKeywords, "排除 a, b"},
  };
  EXPECT_EQ(cleaned->chips(), chips);
  // The summary is the chip texts joined with a full-width comma. The keywords inside their chip
  // keep the ASCII comma, so the two levels stay distinguishable.
  EXPECT_EQ(cleaned->summary(), "格式 WAV，采样率 ≥ 44100，时长 ≥ 1.5s，时长 ≤ 10s，排除 a, b");
  EXPECT_EQ(AdvancedFilter{}.summary(), "");

  AdvancedFilter separators;
  // Separators and blanks alone contain no keyword, so cleaning must leave an empty text and not a
  // list of empty words.
  separators.exclude_keywords = " ,；;\n ，";
  const auto only_separators = separators.normalized();
  ASSERT_TRUE(only_separators);
  EXPECT_EQ(only_separators->exclude_keywords, "");
  EXPECT_TRUE(only_separators->is_empty());
  // The emptiness test ignores blanks by itself; this filter was not normalised first.
  EXPECT_TRUE(of_type("  ").is_empty());
  EXPECT_FALSE(AdvancedFilter{.channels = 2}.is_empty());

  // Values are rounded to three decimals and then lose trailing zeros: 12.3456 becomes 12.346,
  // while 2.0004 becomes 2.000 and then 2. Zeros before the decimal point must survive, which the
  // 100.0004 row checks.
  for (const auto& [value, text] : std::vector<std::pair<double, std::string>>{
           {3.0, "3"}, {0.5, "0.5"}, {1.25, "1.25"}, {2.0004, "2"}, {0.0, "0"}, {12.3456, "12.346"}, {100.0004, "100"}}) {
    EXPECT_EQ(format_decimal(value), text) << value;
  }
}

// The filter is converted straight from typed text, so the conversion has to clean it: the type is
// trimmed and lower-cased, and "RAIN" is dropped as a repeat of "rain".
TEST(AdvancedFilterTest, QueryForm) {
  AdvancedFilter f;
  f.filetype = " FLAC ";
  f.sample_rate_max = 96000;
  f.channels = 2;
  f.duration_max = 4.5;
  f.exclude_keywords = "rain;RAIN;wind";
  const db::AdvancedAssetFilterDto dto = f.to_dto();
  EXPECT_EQ(dto.filetype, "flac");
  // An unset limit must stay absent in the query form. A 0 would be a real limit, since 0 passes
  // validation.
  EXPECT_EQ(dto.sample_rate_min, std::nullopt);
  EXPECT_EQ(dto.sample_rate_max, 96000);
  EXPECT_EQ(dto.channels, 2);
  EXPECT_EQ(dto.duration_max, 4.5);
  EXPECT_EQ(dto.exclude_keywords, "rain, wind");
  // Keywords made of separators must give the same query as no filter at all.
  EXPECT_EQ(AdvancedFilter{.exclude_keywords = " ; "}.to_dto(), db::AdvancedAssetFilterDto{});
}

// The steps build on each other: the ids, the order of the recents and the final saved lookup
// depend on all earlier applies in this test.
TEST(AdvancedFilterTest, ApplyingAndRecents) {
  AdvancedFilterState state;
  state.draft = of_type("WAV");
  // The result has two levels. The outer one fails when the draft is refused and then carries the
  // message; the inner flag says whether the applied filter changed.
  auto applied = state.apply_draft();
  ASSERT_TRUE(applied);
  EXPECT_TRUE(*applied);
  EXPECT_EQ(state.draft.filetype, "WAV") << "the draft keeps what was typed";
  EXPECT_EQ(state.applied.filetype, "wav");
  // The draft still reads "WAV", but its cleaned form equals the applied filter, so the flag is
  // false. The recent entry is still renewed, which is why its id moves from recent:1 to recent:2.
  applied = state.apply_draft();
  ASSERT_TRUE(applied);
  EXPECT_FALSE(*applied);
  ASSERT_EQ(state.recent.size(), 1u) << "the same filter twice is one recent";
  EXPECT_EQ(state.recent[0].id, "recent:2") << "re-remembered with a new id";
  EXPECT_EQ(state.recent[0].name, "格式 WAV");

  // Together with wav these make seven different filters for a list that holds six. Newest entries
  // go to the front, so the oldest falls off the back.
  for (const char* type : {"aiff", "mp3", "flac", "ogg", "m4a", "caf"}) {
    state.draft = of_type(type);
    ASSERT_TRUE(state.apply_draft());
  }
  ASSERT_EQ(state.recent.size(), 6u);
  EXPECT_EQ(state.recent.front().filter.filetype, "caf");
  EXPECT_EQ(state.recent.back().filter.filetype, "aiff") << "the seventh pushed wav out";

  // mp3 is already in the full list. It must be moved and not added, or aiff would be pushed out
  // and mp3 listed twice.
  state.draft = of_type("mp3");
  ASSERT_TRUE(state.apply_draft());
  EXPECT_EQ(state.recent.front().filter.filetype, "mp3") << "a repeated filter moves to the front";
  EXPECT_EQ(state.recent.size(), 6u);

  state.notice = "old";
  // The draft still has type mp3, and the zero channel count alone makes it invalid. Validation
  // has to finish before any member is written, so the applied filter and the notice stay as they
  // were.
  state.draft.channels = 0;
  const auto refused = state.apply_draft();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "声道必须为正整数。");
  EXPECT_EQ(state.applied.filetype, "mp3");
  EXPECT_EQ(state.notice, "old") << "a refused draft changes nothing";

  // The list now runs mp3, caf, m4a, ogg, flac, aiff, so slot 2 is m4a. The comparison after this
  // also shows that applying a saved entry does not reorder the recents: moving m4a to the front
  // would leave caf in slot 2.
  EXPECT_TRUE(state.apply_saved(state.recent[2].id));
  EXPECT_EQ(state.applied, state.recent[2].filter);
  EXPECT_EQ(state.draft, state.applied);
  EXPECT_FALSE(state.notice);
  // An id found in neither list gives false.
  EXPECT_FALSE(state.apply_saved("recent:999"));
}

TEST(AdvancedFilterTest, PresetsAndIds) {
  // Starting from a stored counter of 5 makes the ids below predictable and different from those
  // of a fresh state.
  AdvancedFilterState state = AdvancedFilterState::from_persistence_json(R"({"next_id":5})");
  EXPECT_FALSE(state.save_preset("Rain")) << "nothing applied";
  state.applied = of_type("wav");
  EXPECT_FALSE(state.save_preset("   "));
  // Both refusals, for an empty applied filter and for a blank name, must come before an id is
  // drawn from the counter.
  EXPECT_EQ(state.next_id, 5u) << "refused saves take no id";
  // The draft is made to differ from the applied filter so that the saved preset reveals which of
  // the two was copied.
  state.draft = of_type("flac");
  EXPECT_TRUE(state.save_preset("  Rain "));
  ASSERT_EQ(state.presets.size(), 1u);
  EXPECT_EQ(state.presets[0].id, "preset:5");
  EXPECT_EQ(state.presets[0].name, "Rain");
  EXPECT_EQ(state.presets[0].filter.filetype, "wav") << "the applied filter, not the draft";
  // Presets and recents draw from one counter, so after preset:5 the next entry is recent:6,
  // whichever list it goes to.
  state.remember_recent();
  EXPECT_EQ(state.recent.at(0).id, "recent:6");
  EXPECT_TRUE(state.save_preset("Rain")) << "names need not be unique";

  // A preset is found by its id, not its name, and the new name is trimmed. A name that is blank
  // after trimming is refused and the old one stays.
  EXPECT_TRUE(state.rename_preset("preset:5", " Storm "));
  EXPECT_EQ(state.presets[0].name, "Storm");
  EXPECT_FALSE(state.rename_preset("preset:5", " "));
  EXPECT_FALSE(state.rename_preset("recent:6", "x")) << "recents are not renamed";

  // Ids start at 1, so a stored counter of 0 is raised to 1.
  EXPECT_EQ(AdvancedFilterState::from_persistence_json(R"({"next_id":0})").next_id, 1u);
  AdvancedFilterState top;
  // Adding one to the largest 64-bit value would wrap to 0, so the save succeeds but the counter
  // stays where it is.
  top.next_id = std::numeric_limits<std::uint64_t>::max();
  top.applied = of_type("wav");
  ASSERT_TRUE(top.save_preset("x"));
  EXPECT_EQ(top.next_id, std::numeric_limits<std::uint64_t>::max()) << "the counter stays at its largest value";
}

// One state passes through opening, closing, field removal, clearing and tab snapshots, so the
// counts of recents at the end depend on the steps before.
TEST(AdvancedFilterTest, PanelClearAndFieldRemoval) {
  AdvancedFilterState state;
  state.applied = of_type("wav");
  state.draft = of_type("typing");
  state.notice = "n";
  bool other_popup = true;
  // Opening does four things together: it shows the panel, closes the other popup through the
  // reference, reloads the draft from the applied filter and drops the notice.
  state.toggle_panel(other_popup);
  EXPECT_TRUE(state.panel_open);
  EXPECT_FALSE(other_popup);
  EXPECT_EQ(state.draft.filetype, "wav");
  EXPECT_FALSE(state.notice);
  state.draft = of_type("typing");
  other_popup = true;
  // The draft and the other popup's flag are set again first, so the checks can show that closing
  // leaves both alone.
  state.toggle_panel(other_popup);
  EXPECT_FALSE(state.panel_open);
  EXPECT_TRUE(other_popup);
  EXPECT_EQ(state.draft.filetype, "typing") << "closing touches nothing else";

  // The return value tells whether a field was actually removed. Wav was the only field set, so
  // the filter is empty afterwards and no recent is added.
  EXPECT_TRUE(state.remove_applied_field(AdvancedFilterField::Filetype));
  EXPECT_TRUE(state.recent.empty()) << "an empty filter is not remembered";
  EXPECT_TRUE(state.applied.is_empty());
  // Channels was not set, so there is nothing to remove and the answer is false.
  EXPECT_FALSE(state.remove_applied_field(AdvancedFilterField::Channels));

  state.applied = AdvancedFilter{.channels = 2, .duration_max = 3.0};
  // What remains is copied to the draft and remembered as a recent, named by its summary: channels
  // 2 gives "声道 2".
  EXPECT_TRUE(state.remove_applied_field(AdvancedFilterField::DurationMax));
  EXPECT_EQ(state.draft, (AdvancedFilter{.channels = 2}));
  ASSERT_EQ(state.recent.size(), 1u);
  EXPECT_EQ(state.recent[0].name, "声道 2");

  // The first call changes the filter and the second finds it already empty, so the answers
  // differ. The draft is emptied as well.
  EXPECT_TRUE(state.clear_applied());
  EXPECT_FALSE(state.clear_applied());
  EXPECT_EQ(state.draft, AdvancedFilter{});

  // A snapshot is normalised on the way in but not added to the recents, so the list still has one
  // entry after both calls.
  state.set_applied_snapshot(AdvancedFilter{.filetype = " MP3 "});
  EXPECT_EQ(state.applied.filetype, "mp3");
  state.set_applied_snapshot(AdvancedFilter{.channels = -1});
  EXPECT_EQ(state.applied, AdvancedFilter{}) << "an invalid tab filter becomes the default";
  EXPECT_EQ(state.recent.size(), 1u);
}

TEST(AdvancedFilterTest, StoredFilterForms) {
  const AdvancedFilter f{.filetype = "wav", .sample_rate_min = 44100, .duration_max = 2.0};
  // The exact text fixes the stored form: all seven fields in this order, null for an unset number
  // and an empty string for unset text. A plain nlohmann::json object sorts its keys, so the order
  // needs a type that keeps insertion order.
  EXPECT_EQ(to_json(f).dump(),
            R"({"filetype":"wav","sample_rate_min":44100,"sample_rate_max":null,"channels":null,)"
            R"("duration_min":null,"duration_max":2.0,"exclude_keywords":""})");
  // Two forms are read. In an object, unknown keys are ignored and missing ones take defaults. In
  // an array, values go by position in the written field order, and it may be short but not longer
  // than seven. An explicit null type is refused although a missing one is fine. The refused
  // channel count 9223372036854775808 is one above the largest signed 64-bit value. A repeated key
  // is refused too, which a plain nlohmann parse would accept.
  struct Case {
    const char* text;
    std::optional<AdvancedFilter> expected;
  } cases[] = {
      {R"({"filetype":"wav","extra":1})", AdvancedFilter{.filetype = "wav"}},
      {R"(["wav", 44100, null, 2])", AdvancedFilter{.filetype = "wav", .sample_rate_min = 44100, .channels = 2}},
      {R"([])", AdvancedFilter{}},
      {R"({"duration_min":3})", AdvancedFilter{.duration_min = 3.0}},
      {R"(["", null, null, null, null, null, "", 1])", std::nullopt},
      {R"({"channels":2.5})", std::nullopt},
      {R"({"channels":9223372036854775808})", std::nullopt},
      {R"({"filetype":null})", std::nullopt},
      {R"({"channels":1,"channels":2})", std::nullopt},
      {R"("wav")", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = advanced_filter_from_text(c.text);
    if (c.expected) {
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, *c.expected) << c.text;
    } else {
      // The table gives no message for refusals; that the text is refused is all that is checked.
      EXPECT_FALSE(read) << c.text;
    }
  }
}

// The preset takes id 1 and the recent id 2, so the written counter must be 3.
TEST(AdvancedFilterTest, Persistence) {
  AdvancedFilterState state;
  state.applied = of_type("wav");
  ASSERT_TRUE(state.save_preset("Rain"));
  state.remember_recent();
  const std::string text = state.persistence_json();
  // The whole string is compared, so a change in key order or in how null is written fails here,
  // even if the value could still be read back.
  EXPECT_EQ(text,
            R"({"presets":[{"id":"preset:1","name":"Rain","filter":{"filetype":"wav","sample_rate_min":null,)"
            R"("sample_rate_max":null,"channels":null,"duration_min":null,"duration_max":null,"exclude_keywords":""}}],)"
            R"("recent":[{"id":"recent:2","name":"格式 WAV","filter":{"filetype":"wav","sample_rate_min":null,)"
            R"("sample_rate_max":null,"channels":null,"duration_min":null,"duration_max":null,"exclude_keywords":""}}],)"
            R"("next_id":3})");
  const auto loaded = AdvancedFilterState::from_persistence_json(text);
  EXPECT_EQ(loaded.presets, state.presets);
  EXPECT_EQ(loaded.recent, state.recent);
  EXPECT_EQ(loaded.next_id, 3u);
  // This member holds a value only when some of the stored text could not be read.
  EXPECT_FALSE(loaded.unreadable_stored);

  // Eight valid recents load as the first six; a blank-named entry is dropped.
  nlohmann::json recent = nlohmann::json::array();
  // The blank-named entry stands first on purpose. If the limit of six were applied before
  // cleaning, the result would end at recent:5 and not at recent:6.
  recent.push_back({{"id", "recent:0"}, {"name", "   "}, {"filter", {{"filetype", "wav"}}}});
  for (int i = 1; i <= 8; ++i) {
    recent.push_back({{"id", "recent:" + std::to_string(i)}, {"name", "n"}, {"filter", {{"channels", i}}}});
  }
  // The value has neither presets nor a counter, and missing keys do not count as unreadable.
  const auto many = AdvancedFilterState::from_persistence_json(nlohmann::json{{"recent", recent}}.dump());
  ASSERT_EQ(many.recent.size(), 6u);
  EXPECT_EQ(many.recent.front().id, "recent:1");
  EXPECT_EQ(many.recent.back().id, "recent:6");
  EXPECT_FALSE(many.unreadable_stored) << "cleaning is not damage";

  // The state also has a positional form: presets, recents, counter.
  const auto from_array = AdvancedFilterState::from_persistence_json(
      R"([[{"id":"preset:1","name":"A","filter":{"channels":1}}], [], 4])");
  EXPECT_EQ(from_array.presets.size(), 1u);
  EXPECT_EQ(from_array.next_id, 4u);
  // With nothing stored at all, loading gives a state whose counter is 1.
  EXPECT_EQ(AdvancedFilterState::from_persistence_json(std::nullopt).next_id, 1u);

  // Reloading takes only the stored lists and counter.
  AdvancedFilterState open;
  // These members are set before the reload because a reload that replaced the whole state would
  // wipe them.
  open.applied = of_type("aiff");
  open.panel_open = true;
  open.preset_name = "typing";
  open.replace_persistence_json(text);
  EXPECT_EQ(open.applied.filetype, "aiff");
  EXPECT_TRUE(open.panel_open);
  EXPECT_EQ(open.preset_name, "typing");
  EXPECT_EQ(open.presets, state.presets);
  EXPECT_EQ(open.next_id, 3u);
}

// Reading saves what it can, entry by entry, and keeps the complete original text whenever
// something was unreadable. A key repeated inside one preset loses that preset; a repeated
// top-level list loses that list.
TEST(AdvancedFilterTest, DamagedStoredValue) {
  // A valid neighbour for the damaged entries; its id, preset:3, is also what an unreadable
  // counter continues from, giving 4.
  const std::string good_preset = R"({"id":"preset:3","name":"Good","filter":{"filetype":"wav"}})";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> preset_ids;
    std::size_t recents;
    std::uint64_t next_id;
  } cases[] = {
      {"a preset without a name spoils only itself",
       R"({"presets":[{"id":"preset:1","filter":{}},)" + good_preset +
           R"(],"recent":[{"id":"recent:4","name":"r","filter":{"channels":2}}],"next_id":5})",
       {"preset:3"}, 1, 5},
      {"a preset whose filter repeats a key",
       R"({"presets":[{"id":"preset:1","name":"x","filter":{"channels":1,"channels":2}},)" + good_preset +
           R"(],"next_id":5})",
       {"preset:3"}, 0, 5},
      {"a list that is not a list", R"({"presets":7,"recent":[{"id":"recent:4","name":"r","filter":["mp3"]}]})", {}, 1,
       1},
      {"an unreadable counter continues after the largest id",
       R"({"presets":[)" + good_preset + R"(],"next_id":"five"})", {"preset:3"}, 0, 4},
      {"a repeated list", R"({"presets":[],"presets":[)" + good_preset + "]}", {}, 0, 1},
      {"not JSON", R"({"presets":[)", {}, 0, 1},
  };
  for (const auto& c : cases) {
    const auto state = AdvancedFilterState::from_persistence_json(c.text);
    // Collecting the ids lets one comparison check the number of presets, their identity and their
    // order.
    std::vector<std::string> ids;
    for (const auto& p : state.presets) ids.push_back(p.id);
    EXPECT_EQ(ids, c.preset_ids) << c.what;
    EXPECT_EQ(state.recent.size(), c.recents) << c.what;
    EXPECT_EQ(state.next_id, c.next_id) << c.what;
    // The kept text must equal the input byte for byte, not a re-written form of the parts that
    // were understood.
    EXPECT_EQ(state.unreadable_stored, c.text) << c.what;
  }
}

}  // namespace
}  // namespace quillmar::advanced_filter
