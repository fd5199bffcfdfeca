/*
 * Checks an in-memory asset query stage by stage: preparing the request, matching single rows,
 * picking candidate rows through lookup lists, collecting a default-order page, and sorting by a
 * user's choice. The matching cases mostly fill a prepared query by hand, but build folder
 * conditions with the same prepare function that has its own tests further down. The candidate
 * tests share one fixed set of ten rows, and the lookup lists beside it hold positions in that
 * set, so the two must change together. The last tests compare the keyed default order with the
 * full comparison and try the text hash table, which has to be built from the rows before it can
 * find one.
 */
#include "core/query/asset_memory_match.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace quillmar::db {
namespace {

using ::testing::ElementsAre;

// Gives every condition of the matching cases something to hit, so a case has to state only its
// difference. The returned row is a new value on each call, which lets a case reset or overwrite
// fields without touching the next one. Tags and duration sit on the outer struct, the other
// fields on the inner row.
AssetMemoryRow base_row() {
  AssetMemoryRow row;
  row.row.id = "a";
  row.row.path = "/Lib/Drums/kick.wav";
  row.row.filename = "kick.wav";
  row.row.imported_at = "2024-03-01";
  row.row.audio_filetype = "WAV";
  row.row.library = "Drums";
  row.row.category = "DRUMS";
  row.row.subcategory = "KICK";
  row.row.description = "Punchy kick";
  row.row.sample_rate = 48000;
  row.row.channels = 2;
  row.row.mark_color = "Red";
  row.row.artwork_hash = "h1";
  row.row.rating = 3;
  row.row.is_favorite = true;
  row.duration_ms = 1500;
  row.tags = {"Boom", "Dry"};
  return row;
}

// One line of the matching table. Both functions edit their argument in place: the first changes
// the base row, the second a default query, which on its own sets no condition. The name is also
// what a failure report shows.
struct MatchCase {
  const char* name;
  std::function<void(AssetMemoryRow&)> row;
  std::function<void(PreparedAssetMemoryQuery&)> query;
  bool matches;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of MatchCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const MatchCase& c, std::ostream* out) { *out << c.name; }

class AssetMemoryRowMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(AssetMemoryRowMatchTest, TestsEveryCondition) {
  AssetMemoryRow row = base_row();
  PreparedAssetMemoryQuery query;
  // Calling an empty std::function throws std::bad_function_call, so a case may leave either edit
  // unset.
  if (GetParam().row) GetParam().row(row);
  if (GetParam().query) GetParam().query(query);
  EXPECT_EQ(asset_memory_row_matches(row, query), GetParam().matches);
}

// The auto parameter lets this one lambda fill both function fields of a case, although one takes
// a row and the other a query.
const auto kNoChange = [](auto&) {};

// Shows which comparisons fold case and which do not. Library, category, subcategory, file type,
// mark colour and excluded words ignore it; artwork hash and required tags do not, so "H1" misses
// "h1" and "boom" misses "Boom". A library has to be equal as a whole: "Drum" does not match
// "Drums". A field that is absent on the row fails a condition on it, even a minimum duration of
// 0. An empty mark colour counts as unmarked. Excluded words are also looked for in tags and in
// the translated name, not just in the description.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssetMemoryRowMatchTest,
    ::testing::Values(
        MatchCase{"empty query", kNoChange, kNoChange, true},
        MatchCase{"library in another case", kNoChange, [](auto& q) { q.library = "DRUMS"; }, true},
        MatchCase{"library lower case", kNoChange, [](auto& q) { q.library = "drums"; }, true},
        MatchCase{"library prefix only", kNoChange, [](auto& q) { q.library = "Drum"; }, false},
        MatchCase{"library absent on row", [](auto& r) { r.row.library.reset(); }, [](auto& q) { q.library = "x"; },
                  false},
        MatchCase{"category and subcategory", kNoChange,
                  [](auto& q) {
                    // The row holds "DRUMS" and "KICK"; both conditions have to hold, each without
                    // regard to case.
                    q.category = "drums";
                    q.subcategory = "kick";
                  },
                  true},
        MatchCase{"subcategory differs", kNoChange, [](auto& q) { q.subcategory = "snare"; }, false},
        MatchCase{"alias pair in any case", kNoChange,
                  [](auto& q) { q.taxonomy_pairs = {{"ambience", "forest"}, {"drums", "kick"}}; }, true},
        MatchCase{"alias pairs replace the single conditions", kNoChange,
                  [](auto& q) {
                    // The category "other" would reject this row by itself. The case still matches
                    // because a non-empty pair list takes the place of the single category and
                    // subcategory conditions.
                    q.taxonomy_pairs = {{"drums", "kick"}};
                    q.category = "other";
                  },
                  true},
        MatchCase{"no alias pair fits", kNoChange, [](auto& q) { q.taxonomy_pairs = {{"drums", "snare"}}; }, false},
        MatchCase{"alias pairs need a subcategory", [](auto& r) { r.row.subcategory.reset(); },
                  [](auto& q) { q.taxonomy_pairs = {{"drums", ""}}; }, false},
        MatchCase{"file type ignores case", kNoChange, [](auto& q) { q.filetype = "wav"; }, true},
        MatchCase{"file type differs", kNoChange, [](auto& q) { q.filetype = "aiff"; }, false},
        MatchCase{"sample rate bounds inclusive", kNoChange,
                  [](auto& q) {
                    // Minimum and maximum are both the row's own 48000, so the case holds only if
                    // both ends are inclusive. The next case moves the minimum to 48001 and must
                    // fail.
                    q.sample_rate_min = 48000;
                    q.sample_rate_max = 48000;
                  },
                  true},
        MatchCase{"sample rate below minimum", kNoChange, [](auto& q) { q.sample_rate_min = 48001; }, false},
        MatchCase{"no sample rate fails any bound", [](auto& r) { r.row.sample_rate.reset(); },
                  [](auto& q) { q.sample_rate_max = 1000000; }, false},
        MatchCase{"channels equal", kNoChange, [](auto& q) { q.channels = 2; }, true},
        MatchCase{"channels differ", kNoChange, [](auto& q) { q.channels = 1; }, false},
        MatchCase{"duration bounds inclusive", kNoChange,
                  [](auto& q) {
                    // The bounds are in milliseconds, like the row's 1500. A maximum of 1499 in
                    // the case below is already too small.
                    q.duration_min_ms = 1500;
                    q.duration_max_ms = 1500;
                  },
                  true},
        MatchCase{"duration above maximum", kNoChange, [](auto& q) { q.duration_max_ms = 1499; }, false},
        MatchCase{"no duration fails any bound", [](auto& r) { r.duration_ms.reset(); },
                  [](auto& q) { q.duration_min_ms = 0; }, false},
        MatchCase{"excluded word absent", kNoChange, [](auto& q) { q.exclude_keywords = {"snare"}; }, true},
        MatchCase{"excluded word in the description", kNoChange, [](auto& q) { q.exclude_keywords = {"PUNCH"}; },
                  false},
        MatchCase{"excluded word only in a tag", kNoChange, [](auto& q) { q.exclude_keywords = {"dry"}; }, false},
        MatchCase{"excluded word only in a translation", [](auto& r) { r.row.fx_name_tr = "\u8E22"; },
                  [](auto& q) { q.exclude_keywords = {"\u8E22"}; }, false},
        MatchCase{"mark colour in another case", kNoChange, [](auto& q) { q.mark_color = "red"; }, true},
        MatchCase{"mark colour differs", kNoChange, [](auto& q) { q.mark_color = "blue"; }, false},
        MatchCase{"no mark colour", [](auto& r) { r.row.mark_color.reset(); }, [](auto& q) { q.mark_color = "red"; }, false},
        MatchCase{"artwork hash is exact", kNoChange, [](auto& q) { q.artwork_hash = "H1"; }, false},
        MatchCase{"marked only", kNoChange, [](auto& q) { q.marked_only = true; }, true},
        MatchCase{"marked only, empty mark", [](auto& r) { r.row.mark_color = ""; },
                  [](auto& q) { q.marked_only = true; }, false},
        MatchCase{"rating bounds inclusive", kNoChange,
                  [](auto& q) {
                    // Equal bounds again, here on the row's rating of 3: a range of a single value
                    // has to accept that value.
                    q.rating_min = 3;
                    q.rating_max = 3;
                  },
                  true},
        MatchCase{"rating below minimum", kNoChange, [](auto& q) { q.rating_min = 4; }, false},
        MatchCase{"favourites only, not a favourite", [](auto& r) { r.row.is_favorite = false; },
                  [](auto& q) { q.favorite_only = true; }, false},
        MatchCase{"below a folder", kNoChange,
                  [](auto& q) { q.directories = prepare_asset_memory_directories(std::vector<std::string>{"/Lib/Drums/"}); }, true},
        MatchCase{"the folder itself", [](auto& r) { r.row.path = "/Lib/Drums"; },
                  [](auto& q) { q.directories = prepare_asset_memory_directories(std::vector<std::string>{"/Lib/Drums"}); }, false},
        MatchCase{"a sibling folder", [](auto& r) { r.row.path = "/Lib/Drumsets/a.wav"; },
                  [](auto& q) { q.directories = prepare_asset_memory_directories(std::vector<std::string>{"/Lib/Drums"}); }, false},
        MatchCase{"backslash after a folder without one", [](auto& r) { r.row.path = "/Lib/Drums\\a.wav"; },
                  [](auto& q) { q.directories = prepare_asset_memory_directories(std::vector<std::string>{"/Lib/Drums"}); }, true},
        MatchCase{"backslash after a folder with one", [](auto& r) { r.row.path = "C:\\Lib\\a.wav"; },
                  [](auto& q) { q.directories = prepare_asset_memory_directories(std::vector<std::string>{"C:\\Lib"}); }, true},
        MatchCase{"both folder lists must hold", kNoChange,
                  [](auto& q) {
                    // The two folder lists are joined by "and", the folders within one list by
                    // "or". The row lies below /Lib, and in the second list /Other misses but
                    // /Lib/Drums fits, so both lists hold.
                    q.directories = prepare_asset_memory_directories(std::vector<std::string>{"/Lib"});
                    q.group_directories = prepare_asset_memory_directories(std::vector<std::string>{"/Other", "/Lib/Drums"});
                  },
                  true},
        MatchCase{"group folder list fails", kNoChange,
                  [](auto& q) {
                    // The first list still holds for the row. The match fails on the group list
                    // alone, since no folder in it contains /Lib/Drums/kick.wav.
                    q.directories = prepare_asset_memory_directories(std::vector<std::string>{"/Lib"});
                    q.group_directories = prepare_asset_memory_directories(std::vector<std::string>{"/Other"});
                  },
                  false},
        MatchCase{"history holds the path", kNoChange,
                  [](auto& q) { q.history_paths = std::set<std::string>{"/Lib/Drums/kick.wav"}; }, true},
        MatchCase{"empty history matches nothing", kNoChange,
                  [](auto& q) { q.history_paths = std::set<std::string>{}; }, false},
        MatchCase{"every required tag", kNoChange, [](auto& q) { q.required_tags = {"Boom", "Dry"}; }, true},
        MatchCase{"required tags are exact", kNoChange, [](auto& q) { q.required_tags = {"boom"}; }, false},
        MatchCase{"a required tag is missing", kNoChange, [](auto& q) { q.required_tags = {"Boom", "Wet"}; },
                  false},
        MatchCase{"tagged only, the row carries tags", kNoChange, [](auto& q) { q.tagged_only = true; }, true},
        MatchCase{"tagged only, the row carries none", [](auto& r) { r.tags.clear(); },
                  [](auto& q) { q.tagged_only = true; }, false},
        MatchCase{"not tagged only, the row carries none", [](auto& r) { r.tags.clear(); }, kNoChange, true}));

// ---------------------------------------------------------------------------------------
// Preparing a request

TEST(AssetMemoryPrepare, TrimsDropsBlanksAndCapsValues) {
  AssetFilterDto filter{.library = "  Drums ", .category = "ambience", .subcategory = " "};
  AdvancedAssetFilterDto advanced{.filetype = " wav ",
                                  .sample_rate_min = -1,
                                  .sample_rate_max = 96000,
                                  .channels = 0,
                                  .duration_min = 1.0004,
                                  .duration_max = 1.0004,
                                  .exclude_keywords = "Rain; rain , wind\uFF0CRAIN"};
  AssetQueryScopeDto scope{.directory_paths = std::vector<std::string>{"/Lib/Drums/", "/", " "},
                           .history_paths = std::vector<std::string>{" ", "/a.wav ", "/a.wav"},
                           .super_tags = std::vector<std::string>{" Boom ", ""},
                           .mark_color = " ",
                           .marked_only = false,
                           .rating_min = 9,
                           .rating_max = -1,
                           .favorite_only = true,
                           .artwork_hash = " h1 "};
  AssetQueryPageDto page{.limit = std::nullopt, .offset = 40, .include_metadata_fields = true};
  std::vector<std::pair<std::string, std::optional<std::string>>> asked;
  // Stands in for the category vocabulary and records each question. The category arrives as a
  // string_view, so it is copied into a string before being kept past the call.
  const CategoryAliasLookup aliases = [&](std::string_view category, const std::optional<std::string>& subcategory) {
    asked.emplace_back(std::string(category), subcategory);
    return std::vector<std::pair<std::string, std::string>>{{"AMBIENCE", "FOREST"}};
  };

  const PreparedAssetMemoryQuery query = prepare_asset_memory_query(filter, advanced, scope, page, aliases);
  // A single recorded entry proves that the vocabulary was asked exactly once, and with the
  // trimmed category.
  EXPECT_THAT(asked, ElementsAre(std::pair<std::string, std::optional<std::string>>{"ambience", std::nullopt}));
  EXPECT_EQ(query.library, std::optional<std::string>("Drums"));
  EXPECT_THAT(query.taxonomy_pairs, ElementsAre(std::pair<std::string, std::string>{"AMBIENCE", "FOREST"}));
  // Once the lookup has returned pairs, the single texts are cleared; the pairs carry the whole
  // category condition from here on.
  EXPECT_FALSE(query.category);
  EXPECT_FALSE(query.subcategory);
  EXPECT_EQ(query.filetype, std::optional<std::string>("wav"));
  // A negative sample rate is dropped rather than kept as a bound, whereas the channel count of 0
  // stays as a real condition.
  EXPECT_FALSE(query.sample_rate_min);
  EXPECT_EQ(query.sample_rate_max, std::optional<int64_t>(96000));
  EXPECT_EQ(query.channels, std::optional<int64_t>(0));
  // 1.0004 seconds are 1000.4 ms. The minimum rounds up to 1001 and the maximum down to 1000, so a
  // row of 1000 ms is not let in by a minimum it does not reach. With both bounds at this value
  // the range is empty.
  EXPECT_EQ(query.duration_min_ms, std::optional<int64_t>(1001));
  EXPECT_EQ(query.duration_max_ms, std::optional<int64_t>(1000));
  // The text splits at the semicolon, the comma and the full-width comma into Rain, rain, wind and
  // RAIN. Words equal but for case are kept once, in the spelling that came first.
  EXPECT_THAT(query.exclude_keywords, ElementsAre("Rain", "wind"));
  // The assertion has to stop the test here, because the next line indexes the first element. Of
  // the three given folders, "/" and the blank one leave nothing after trimming and are dropped.
  ASSERT_EQ(query.directories.size(), 1u);
  EXPECT_EQ(query.directories[0].exact, "/Lib/Drums");
  EXPECT_TRUE(query.group_directories.empty());
  // The blank entry disappears and "/a.wav " becomes equal to "/a.wav" once trimmed, so the set
  // ends up with one path.
  EXPECT_EQ(query.history_paths, (std::optional<std::set<std::string>>(std::set<std::string>{"/a.wav"})));
  EXPECT_THAT(query.required_tags, ElementsAre("Boom"));
  EXPECT_FALSE(query.mark_color);
  EXPECT_EQ(query.artwork_hash, std::optional<std::string>("h1"));
  // Ratings treat the two ends differently: a minimum of 9 is lowered to 5, while a maximum of -1
  // is dropped and leaves that side open.
  EXPECT_EQ(query.rating_min, std::optional<int64_t>(5));
  EXPECT_FALSE(query.rating_max);
  EXPECT_FALSE(query.marked_only);
  EXPECT_TRUE(query.favorite_only);
  EXPECT_EQ(query.offset, 40u);
  // The page gave no limit, so the default of 500 applies.
  EXPECT_EQ(query.limit, 500);
  EXPECT_TRUE(query.include_metadata);
}

// An empty answer from the lookup must not widen the search: the trimmed category and subcategory
// stay in place as ordinary conditions and the pair list remains empty.
TEST(AssetMemoryPrepare, KeepsTheTextsWhenTheVocabularyHasNoAliases) {
  const CategoryAliasLookup none = [](std::string_view, const std::optional<std::string>&) {
    return std::vector<std::pair<std::string, std::string>>{};
  };
  const auto query = prepare_asset_memory_query(AssetFilterDto{.category = " Mine ", .subcategory = "Sub"}, {},
                                                AssetQueryScopeDto{.history_paths = std::vector<std::string>{" "}},
                                                AssetQueryPageDto{.limit = 20, .offset = -3}, none);
  EXPECT_EQ(query.category, std::optional<std::string>("Mine"));
  EXPECT_EQ(query.subcategory, std::optional<std::string>("Sub"));
  EXPECT_TRUE(query.taxonomy_pairs.empty());
  // All blank history paths: present and empty, so nothing matches.
  EXPECT_EQ(query.history_paths, (std::optional<std::set<std::string>>(std::set<std::string>{})));
  // The negative offset of -3 becomes 0. The limit of 20 is given and therefore kept as it is.
  EXPECT_EQ(query.offset, 0u);
  EXPECT_EQ(query.limit, 20);
  // No quick filter at all (plain lists): the vocabulary is not asked.
  const auto plain = prepare_asset_memory_query(std::nullopt, {}, {}, {}, none);
  EXPECT_FALSE(plain.library);
  // With no scope the history condition is absent, which means no restriction. That differs from
  // the present but empty set above, so the optional must not be collapsed into a plain set.
  EXPECT_FALSE(plain.history_paths);
}

TEST(AssetMemoryPrepare, DurationsRoundInwardsAndSkipUnusableValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // One duration in seconds with the bound expected from each rounding direction. An absent result
  // means that the value sets no bound.
  struct Case {
    std::optional<double> seconds;
    std::optional<int64_t> min_ms;
    std::optional<int64_t> max_ms;
  };
  // 0.0004 seconds are 0.4 ms, giving 1 as a minimum and 0 as a maximum, while 1.5 is exact and
  // gives 1500 for both. Negative zero counts as 0, but -1, NaN and infinity set no bound. The
  // finite 1e30 does not fit into 64 bits and is held at the largest value.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {0.0004, 1, 0},
      {1.5, 1500, 1500},
      {-0.0, 0, 0},
      {-1.0, std::nullopt, std::nullopt},
      {nan, std::nullopt, std::nullopt},
      {inf, std::nullopt, std::nullopt},
      {1e30, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()},
  };
  for (const auto& c : cases) {
    // The -99 only labels the absent case in a failure message; the function itself receives the
    // empty optional.
    EXPECT_EQ(duration_min_ms_from_seconds(c.seconds), c.min_ms) << c.seconds.value_or(-99);
    EXPECT_EQ(duration_max_ms_from_seconds(c.seconds), c.max_ms) << c.seconds.value_or(-99);
  }
}

// As the SQL folder filter: either separator may follow any folder.
TEST(AssetMemoryPrepare, FoldersTakeEitherSeparator) {
  // All trailing separators go, so the double slash leaves "/Lib/Drums". A lone "/", blanks and
  // the empty text leave no folder behind.
  const auto directories =
      prepare_asset_memory_directories(std::vector<std::string>{"/Lib/Drums//", "C:\\Sounds\\", "/", "  ", ""});
  ASSERT_EQ(directories.size(), 2u);
  // The extra parentheses keep the commas between the braces from being read as separate macro
  // arguments. Both prefixes end in a separator, and that keeps a sibling such as /Lib/Drumsets
  // from passing as a child of /Lib/Drums.
  EXPECT_EQ(directories[0], (PreparedAssetMemoryDirectory{
                                .exact = "/Lib/Drums", .prefix = "/Lib/Drums/", .alt_prefix = "/Lib/Drums\\"}));
  EXPECT_EQ(directories[1], (PreparedAssetMemoryDirectory{
                                .exact = "C:\\Sounds", .prefix = "C:\\Sounds/", .alt_prefix = "C:\\Sounds\\"}));
  EXPECT_TRUE(prepare_asset_memory_directories(std::nullopt).empty());
}

// ---------------------------------------------------------------------------------------
// Candidate rows

// Ten rows; the folder row /Lib/Drums sits at 9.
const AssetMemoryRows& sample_rows() {
  static const AssetMemoryRows rows = [] {
    std::vector<AssetMemoryRow> list(10);
    // Every row first gets a path outside /Lib; the lines below then replace those at 0, 1, 5 and
    // 9. Paths stay distinct, so each one leads back to one position.
    for (std::size_t k = 0; k < list.size(); ++k) list[k].row.path = "/Other/" + std::to_string(k) + ".wav";
    list[0].row.path = "/Lib/Drums/kick.wav";
    list[1].row.path = "/Lib/Drums/snare.wav";
    list[5].row.path = "/Lib/x.wav";
    list[9].row.path = "/Lib/Drums";
    return AssetMemoryRows(list);
  }();
  return rows;
}

// Apart from the path table, the lists are written by hand and need not agree with the rows: row 2
// is listed under the library "drums" though no library is set on it. Library, category,
// subcategory and file type keys are lower case here. The list for /Lib/Drums leaves out 9, the
// row of the folder itself, which can then only be reached through its path.
AssetMemoryLookupIndex sample_lookup() {
  AssetMemoryLookupIndex lookup;
  lookup.by_path.build(sample_rows(), 1);
  lookup.favorite_rows = {4};
  lookup.marked_rows = {0, 1, 4};
  lookup.by_directory = {{"/Lib", {0, 1, 5, 9}}, {"/Lib/Drums", {0, 1}}};
  lookup.by_tag = {{"Boom", {0, 3}}, {"Dry", {0}}};
  lookup.by_library = {{"drums", {0, 1, 2}}};
  lookup.by_category = {{"drums", {0, 1}}, {"ambience", {2, 3}}};
  lookup.by_subcategory = {{"kick", {0}}};
  lookup.by_filetype = {{"wav", {0, 1, 2, 3}}};
  lookup.by_mark_color = {{"Red", {0, 4}}};
  lookup.by_artwork_hash = {{"h1", {1}}};
  return lookup;
}

// Covers how one list is chosen from several conditions. With library and subcategory set, {0}
// beats {0, 1, 2}. Lists of equal length keep the one looked at first, and category comes before
// mark colour even though the query sets them the other way round. Alias pairs are looked up by
// category only: ("ambience", "x") brings in rows 2 and 3 although no list exists for "x". The
// result may therefore hold rows that do not match.
TEST(AssetMemoryCandidates, KeepTheShortestListOfTheNarrowingConditions) {
  const AssetMemoryLookupIndex lookup = sample_lookup();
  struct Case {
    const char* name;
    std::function<void(PreparedAssetMemoryQuery&)> query;
    // Absent and empty mean opposite things. Absent says that no condition offered a list, so
    // every row remains a candidate; an empty vector says that no row can match.
    std::optional<std::vector<std::size_t>> expected;
  };
  const Case cases[] = {
      {"nothing narrows", [](auto& q) { q.sample_rate_min = 1; q.exclude_keywords = {"x"}; }, std::nullopt},
      {"library lower-cased", [](auto& q) { q.library = "DRUMS"; }, std::vector<std::size_t>{0, 1, 2}},
      {"shorter later list wins", [](auto& q) { q.library = "Drums"; q.subcategory = "Kick"; },
       std::vector<std::size_t>{0}},
      {"equal length keeps the first", [](auto& q) { q.mark_color = "Red"; q.category = "ambience"; },
       std::vector<std::size_t>{2, 3}},
      {"missing key: empty at once", [](auto& q) { q.filetype = "mp3"; q.library = "drums"; },
       std::vector<std::size_t>{}},
      {"alias union", [](auto& q) { q.taxonomy_pairs = {{"DRUMS", "KICK"}, {"ambience", "x"}, {"drums", "y"}, {"zz", "z"}}; },
       std::vector<std::size_t>{0, 1, 2, 3}},
      {"alias union empty", [](auto& q) { q.taxonomy_pairs = {{"zz", "z"}}; }, std::vector<std::size_t>{}},
      {"favourites", [](auto& q) { q.favorite_only = true; q.marked_only = true; }, std::vector<std::size_t>{4}},
      {"history paths", [](auto& q) { q.history_paths = std::set<std::string>{"/Lib/x.wav", "/nope", "/Lib/Drums/kick.wav"}; },
       std::vector<std::size_t>{0, 5}},
      {"history all unknown", [](auto& q) { q.history_paths = std::set<std::string>{"/nope"}; },
       std::vector<std::size_t>{}},
      {"history empty", [](auto& q) { q.history_paths = std::set<std::string>{}; }, std::vector<std::size_t>{}},
      {"folder named twice", [](auto& q) {
         // Both spellings are the same folder once the trailing slash is gone. Rows 0 and 1 come
         // from the folder list and 9 from the folder's own path, each of them once.
         q.directories = prepare_asset_memory_directories(std::vector<std::string>{"/Lib/Drums", "/Lib/Drums/"});
       },
       std::vector<std::size_t>{0, 1, 9}},
      {"unknown folder", [](auto& q) { q.group_directories = prepare_asset_memory_directories(std::vector<std::string>{"/No"}); },
       std::vector<std::size_t>{}},
      {"tags", [](auto& q) { q.required_tags = {"Boom", "Dry"}; }, std::vector<std::size_t>{0}},
      {"tag nobody carries", [](auto& q) { q.required_tags = {"Wet"}; }, std::vector<std::size_t>{}},
      {"artwork hash", [](auto& q) { q.artwork_hash = "h1"; }, std::vector<std::size_t>{1}},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty query, so conditions cannot leak from one case to the next.
    PreparedAssetMemoryQuery query;
    c.query(query);
    EXPECT_EQ(asset_memory_candidate_indices(sample_rows(), lookup, query), c.expected) << c.name;
  }
}

// The rows below /Lib/Drums are also listed under /Lib, yet each position appears once and in
// ascending order. Row 9 is the folder itself, which the row matcher turns down for that same
// folder: candidates may be too many, but must not be too few.
TEST(AssetMemoryCandidates, DirectoryCandidatesIncludeTheFolderRowAndEverythingBeneath) {
  const AssetMemoryLookupIndex lookup = sample_lookup();
  EXPECT_THAT(asset_memory_directory_candidates(
                  sample_rows(), lookup, prepare_asset_memory_directories(std::vector<std::string>{"/Lib/Drums", "/Lib"})),
              ElementsAre(0, 1, 5, 9));
  EXPECT_TRUE(asset_memory_directory_candidates(sample_rows(), lookup, {}).empty());
}

// ---------------------------------------------------------------------------------------
// Default-order pages

AssetMemoryRow named(std::string imported_at, std::string filename, std::string path) {
  AssetMemoryRow row;
  // The id is copied from the path here, before the path is moved from further down. Moving this
  // line to the end would read an emptied string.
  row.row.id = path;
  row.row.imported_at = std::move(imported_at);
  row.row.filename = std::move(filename);
  row.row.path = std::move(path);
  return row;
}

// With an offset of 1 and a stop count of 2, /a is skipped, /b is collected, /c fails the excluded
// word and changes neither count, and /d fills the page. The call for /d returns true, so /e is
// never offered.
TEST(AssetMemoryCollect, SkipsTheOffsetAndStopsAtTheStopCount) {
  const std::vector<AssetMemoryRow> rows = {named("3", "a", "/a"), named("2", "b", "/b"), named("2", "c", "/c"),
                                            named("1", "d", "/d"), named("1", "e", "/e")};
  PreparedAssetMemoryQuery query;
  query.offset = 1;
  query.exclude_keywords = {"c"};  // the third row does not match and is not counted
  // The caller owns the skip count and the output, and both have to live across the calls for one
  // page, since each call sees a single row.
  uint64_t skipped = 0;
  std::vector<AssetRowDto> out;
  std::vector<bool> full;
  for (const auto& row : rows) {
    full.push_back(collect_asset_memory_row(row, query, skipped, out, 2));
    if (full.back()) break;
  }
  EXPECT_THAT(full, ElementsAre(false, false, false, true));
  EXPECT_EQ(skipped, 1u);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].path, "/b");
  EXPECT_EQ(out[1].path, "/d");
}

// The cursor compares as the SQL keyset condition: names and paths case-folded, then
// the id when the cursor carries one.
TEST(AssetMemoryCollect, ACursorTakesOnlyRowsAfterItInTheDefaultOrder) {
  // Overrides the id that named() took from the path, so that two rows can agree in everything but
  // the id.
  auto with_id = [](AssetMemoryRow row, std::string id) {
    row.row.id = std::move(id);
    return row;
  };
  struct Case {
    std::string cursor_id;
    AssetMemoryRow row;
    bool collected;
  };
  const Case cases[] = {
      {"", named("2023", "a.wav", "/z/a.wav"), true},                 // older import
      {"", named("2025", "z.wav", "/z/z.wav"), false},                // newer import
      {"", named("2024", "file10.wav", "/a/file10.wav"), false},      // "1" sorts before "9"
      {"", named("2024", "fileA.wav", "/a/fileA.wav"), true},
      {"", named("2024", "FILE9.wav", "/b/file9.wav"), true},         // equal name, later path
      {"", named("2024", "file9.wav", "/A/FILE9.wav"), false},        // equal but for case
      {"m", with_id(named("2024", "file9.wav", "/A/FILE9.wav"), "n"), true},   // the id decides
      {"m", with_id(named("2024", "file9.wav", "/a/file9.wav"), "m"), false},  // the cursor row itself
  };
  for (const auto& c : cases) {
    PreparedAssetMemoryQuery query;
    query.offset = 5;  // ignored with a cursor
    query.cursor = AssetQueryCursorDto{"2024", "file9.wav", "/a/file9.wav", c.cursor_id};
    uint64_t skipped = 0;
    std::vector<AssetRowDto> out;
    // A stop count of 10 is out of reach for one row, so the return value stays false whether the
    // row is taken or not; the size of the output tells the two apart.
    EXPECT_FALSE(collect_asset_memory_row(c.row, query, skipped, out, 10));
    EXPECT_EQ(out.size(), c.collected ? 1u : 0u) << c.row.row.path << " " << c.row.row.id;
    EXPECT_EQ(skipped, 0u);
  }
}

// The output is not cleared between the calls. The second call brings it to two rows with a stop
// count of 1 and still returns true, so the page counts as full at or beyond the stop count, not
// only exactly at it.
TEST(AssetMemoryCollect, CopiesMetadataOnlyWhenAsked) {
  AssetMemoryRow row = named("1", "a", "/a");
  row.metadata_fields = {{"Composer", "Ann"}};
  PreparedAssetMemoryQuery query;
  uint64_t skipped = 0;
  std::vector<AssetRowDto> out;
  EXPECT_TRUE(collect_asset_memory_row(row, query, skipped, out, 1));
  EXPECT_TRUE(out.back().metadata_fields.empty());
  query.include_metadata = true;
  EXPECT_TRUE(collect_asset_memory_row(row, query, skipped, out, 1));
  EXPECT_EQ(out.back().metadata_fields, row.metadata_fields);
}

// ---------------------------------------------------------------------------------------
// User sorts

std::vector<std::string> sorted_paths(std::vector<AssetMemoryRow> rows, const AssetQuerySortDto& sort,
                                      bool descending) {
  std::stable_sort(rows.begin(), rows.end(), [&](const AssetMemoryRow& a, const AssetMemoryRow& b) {
    return compare_assets_by_user_sort(a.row, a.metadata_fields, b.row, b.metadata_fields, sort, descending) < 0;
  });
  std::vector<std::string> paths;
  for (const auto& row : rows) paths.push_back(row.row.path);
  return paths;
}

TEST(AssetUserSort, AbsentSampleRatesComeFirstAscendingAndLastDescending) {
  std::vector<AssetMemoryRow> rows = {named("1", "b.wav", "/1"), named("1", "a.wav", "/2"), named("1", "c.wav", "/3"),
                                      named("1", "a.wav", "/4")};
  rows[0].row.sample_rate = 48000;
  rows[1].row.sample_rate = 48000;
  rows[3].row.sample_rate = 44100;
  const AssetQuerySortDto sort{.key = "SampleRate", .direction = "asc"};
  EXPECT_THAT(sorted_paths(rows, sort, false), ElementsAre("/3", "/4", "/2", "/1"));
  // Equal rates keep name-then-path order in both directions.
  EXPECT_THAT(sorted_paths(rows, sort, true), ElementsAre("/2", "/1", "/4", "/3"));
}

// Field names ignore case as well as values: "composer", "COMPOSER" and "Composer" all answer to
// the same sort. The field called Other, listed first on its row, must not be picked up instead.
TEST(AssetUserSort, MetadataValuesCompareWithoutAsciiCase) {
  std::vector<AssetMemoryRow> rows = {named("1", "a", "/abd"), named("1", "b", "/abc"), named("1", "c", "/none"),
                                      named("1", "d", "/empty")};
  rows[0].metadata_fields = {{"composer", "ABD"}};
  rows[1].metadata_fields = {{"Other", "zzz"}, {"COMPOSER", "abc"}};
  rows[3].metadata_fields = {{"Composer", ""}};
  // An absent field sorts like an empty value: the two tie and fall back to the name.
  EXPECT_THAT(sorted_paths(rows, {.key = "Composer", .direction = "asc"}, false),
              ElementsAre("/none", "/empty", "/abc", "/abd"));
  // When kv is given, it names the metadata field and the key is not used as one; the order is the
  // same as with the key "Composer".
  EXPECT_THAT(sorted_paths(rows, {.key = "Whatever", .direction = "asc", .kv = "composer"}, false),
              ElementsAre("/none", "/empty", "/abc", "/abd"));
}

// By file name, "File2" and "file2" tie and come before "file10", since 2 is less than 10. The tie
// falls back to the path, which stays ascending even when the sort descends: /0 comes before /a
// both times.
TEST(AssetUserSort, NamesCompareNaturallyAndOtherKeysByAsciiFoldedText) {
  std::vector<AssetMemoryRow> rows = {named("1", "file10.wav", "/b"), named("1", "File2.wav", "/a"),
                                      named("1", "file2.wav", "/0")};
  EXPECT_THAT(sorted_paths(rows, {.key = "Filename"}, false), ElementsAre("/0", "/a", "/b"));
  EXPECT_THAT(sorted_paths(rows, {.key = "Filename"}, true), ElementsAre("/b", "/0", "/a"));
  rows[0].row.category = "b";
  rows[1].row.category = "B";
  rows[2].row.category = "a";
  // Ties break by file name with plain ASCII folding: "file10" before "file2".
  EXPECT_THAT(sorted_paths(rows, {.key = "Category"}, false), ElementsAre("/0", "/b", "/a"));
  // Keys are exact: "category" is a metadata sort, and no row has such a field.
  EXPECT_THAT(sorted_paths(rows, {.key = "category"}, false), ElementsAre("/b", "/0", "/a"));
}

// Names compare as plain text here, so "file10" precedes "file2", unlike the user's sort by file
// name. For the two equal names the path decides in the same manner, with "/10" before "/2".
TEST(AssetMemoryDefaultOrder, NewestFirstThenNamesCaseFoldedAsSql) {
  std::vector<AssetMemoryRow> rows = {named("2024-01", "a", "/x"), named("2024-02", "file10", "/1"),
                                      named("2024-02", "file2", "/2"), named("2024-02", "file2", "/10")};
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return asset_memory_default_order(a.row, b.row) < 0; });
  std::vector<std::string> paths;
  for (const auto& row : rows) paths.push_back(row.row.path);
  EXPECT_THAT(paths, ElementsAre("/1", "/10", "/2", "/x"));
}

// The keys decide alone only where they agree with the full order: times past the keyed
// 24 bytes, zero bytes against the end of a text, characters between the cases.
TEST(AssetMemoryDefaultOrder, KeysOrderAsTheFullComparison) {
  // Three rows below share these 24 bytes as their import time and differ only in what follows, so
  // a decision from the keyed part alone would wrongly call them equal.
  const std::string keyed(24, '7');
  // Texts with a zero byte are built with an explicit length, as a plain literal would be cut off
  // at that byte. "_" lies between "Z" and "a" in ASCII, so "_x" against "ax" changes order if
  // folding goes to upper case instead of lower.
  std::vector<AssetMemoryRow> list = {
      named("2024-02-01 10:00:00", "b", "/1"),           named("2024-02-01 10:00:00", "B", "/2"),
      named("2024-02-01 10:00:00", "_x", "/3"),          named("2024-02-01 10:00:00", "ax", "/4"),
      named("2024-02-01 10:00:00", "Ax", "/4"),          named(keyed + "1", "a", "/5"),
      named(keyed + "2", "z", "/6"),                      named(keyed, "m", "/7"),
      named(std::string("2024\0", 5), "a", "/8"),       named("2024", "b", "/9"),
      named("2024-02-01 10:00:00", "longer name 1", "/a"), named("2024-02-01 10:00:00", "longer name 2", "/a"),
      named("2024-02-01 10:00:00", std::string("n\0", 2), "/b"), named("2024-02-01 10:00:00", "n", "/b")};
  // Rows 3 and 4 agree in time, folded name and path; this leaves the id as the only difference
  // between them.
  list[4].row.id = "second";
  const AssetMemoryRows rows(list);
  // Runs over all ordered pairs, each row with itself included, so equality and both directions
  // are covered.
  for (std::size_t a = 0; a < rows.size(); ++a) {
    for (std::size_t b = 0; b < rows.size(); ++b) {
      const auto expected = asset_memory_default_order(rows[a], rows[b]);
      const auto keyed_order = asset_memory_default_compare(rows, asset_memory_default_key(rows[a]), rows,
                                                            asset_memory_default_key(rows[b]));
      // Agreement on "less" and on "equal" also settles "greater", so the two results need not be
      // compared as values.
      EXPECT_EQ(expected < 0, keyed_order < 0) << a << " " << b;
      EXPECT_EQ(expected == 0, keyed_order == 0) << a << " " << b;
    }
  }
}

// Ids and paths are found through a hash table: the last of rows sharing a text wins,
// texts differing only past a long shared part or by a zero byte stay apart.
TEST(AssetMemoryTextLookupTable, FindsTheLastRowOfEachText) {
  const std::string root = "/media/sfx/" + std::string(40, 'x') + "/";
  std::vector<AssetMemoryRow> list(6);
  list[0].row.path = root + "a.wav";
  list[1].row.path = root + "b.wav";
  list[2].row.path = root + "a.wav";
  // The length of 6 keeps the zero byte after the five characters of "a.wav". This path has to
  // stay separate from the one in rows 0 and 2.
  list[3].row.path = root + std::string("a.wav\0", 6);
  list[4].row.path = "";
  list[5].row.path = root + "A.wav";
  const AssetMemoryRows rows(list);
  // The outcome must not depend on the number of threads, above all which of rows 0 and 2 wins: it
  // is 2, the later one, both times.
  for (std::size_t threads : {1u, 4u}) {
    AssetMemoryTextLookup by_path{&AssetMemoryRowView::path};
    by_path.build(rows, threads);
    // Six rows give five entries because rows 0 and 2 share a path. The empty path of row 4 counts
    // as an ordinary entry.
    EXPECT_EQ(by_path.size(), 5u);
    EXPECT_EQ(by_path.find(rows, root + "a.wav"), std::optional<std::size_t>(2));
    EXPECT_EQ(by_path.find(rows, root + "b.wav"), std::optional<std::size_t>(1));
    EXPECT_EQ(by_path.find(rows, root + std::string("a.wav\0", 6)), std::optional<std::size_t>(3));
    EXPECT_EQ(by_path.find(rows, ""), std::optional<std::size_t>(4));
    EXPECT_EQ(by_path.find(rows, root + "A.wav"), std::optional<std::size_t>(5));
    EXPECT_EQ(by_path.find(rows, root + "c.wav"), std::nullopt);
  }
  // A table that was never built answers every search with "not found".
  AssetMemoryTextLookup empty{&AssetMemoryRowView::path};
  EXPECT_EQ(empty.find(rows, "x"), std::nullopt);
}

}  // namespace
}  // namespace quillmar::db
