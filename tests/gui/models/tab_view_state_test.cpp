// A tab's view state: the stored records written byte for byte, read strictly, and
// cleaned on the way back; the older camel-case record; the saved-tabs document.
#include "gui/models/tab_view_state.h"

#include <gtest/gtest.h>

#include "gui/models/legacy_tab_state.h"
#include "gui/models/saved_library_tabs.h"
#include "gui/models/stored_json.h"

namespace quillmar::app {
namespace {

using Strings = std::vector<std::string>;

// The filter as written when nothing is set: the two text members are empty strings, the numbers
// null. It is kept apart because the default record ends with it.
constexpr std::string_view kEmptyFilter =
    R"({"filetype":"","sample_rate_min":null,"sample_rate_max":null,"channels":null,"duration_min":null,)"
    R"("duration_max":null,"exclude_keywords":""})";

// Reading has two stages, and this helper folds both failures into nullopt: read_text refuses text
// of the wrong shape, into_state refuses values that contradict each other. A test that must know
// which stage failed calls read_text itself.
std::optional<LibraryTabViewState> state_of(std::string_view text) {
  auto read = LibraryTabViewStatePersistence::read_text(text);
  if (!read) return std::nullopt;
  return read->into_state();
}

TEST(TabViewStateTest, DefaultIsWrittenWithEveryKeyInOrder) {
  // Compared byte for byte, so a renamed, moved or omitted key shows up. Unset members are written
  // as null rather than left out.
  EXPECT_EQ(LibraryTabViewStatePersistence::from(LibraryTabViewState{}).to_json(),
            std::string(R"({"database_name":"","history_filter_active":false,"search":"","asset_filter":null,)"
                        R"("scope":null,"scope_label":null,"scope_locked":null,"sort":null,"advanced_filter":)") +
                std::string(kEmptyFilter) + "}");
}

TEST(TabViewStateTest, FullStateIsWrittenInOrderAndReadsBack) {
  // The values are already in the form that cleaning produces, such as the upper-case six-digit
  // colour and the trimmed names. Otherwise the state read back at the end would differ from this
  // one.
  LibraryTabViewState state;
  state.database_name = "Lib";
  state.search = "rain";
  // The missing category sits between two set members, which shows that it is written as null and
  // keeps its place.
  state.asset_filter = db::AssetFilterDto{"L", std::nullopt, "SUB"};
  db::AssetQueryScopeDto scope;
  scope.directory_paths = Strings{"/a"};
  scope.mark_color = "#AABBCC";
  scope.rating_max = 4;
  scope.favorite_only = true;
  state.scope = scope;
  state.scope_label = "目录: a";
  // Must equal scope_label. A lock that names another label is dropped on reading, and the round
  // trip would fail.
  state.scope_locked = "目录: a";
  state.sort = LibraryTabSort{"Rating", true};
  state.advanced_filter.channels = 2;
  const std::string text = LibraryTabViewStatePersistence::from(state).to_json();
  EXPECT_EQ(text,
            R"({"database_name":"Lib","history_filter_active":false,"search":"rain",)"
            R"("asset_filter":{"library":"L","category":null,"subcategory":"SUB"},)"
            R"("scope":{"directory_paths":["/a"],"group_directory_paths":null,"project_ids":null,"history_paths":null,)"
            R"("super_tags":null,"mark_color":"#AABBCC","marked_only":null,"rating_min":null,"rating_max":4,)"
            R"("favorite_only":true,"artwork_hash":null,"tagged_only":null},"scope_label":"目录: a","scope_locked":"目录: a",)"
            R"("sort":{"key":"Rating","ascending":true},"advanced_filter":{"filetype":"","sample_rate_min":null,)"
            R"("sample_rate_max":null,"channels":2,"duration_min":null,"duration_max":null,"exclude_keywords":""}})");
  EXPECT_EQ(state_of(text), state);
}

// The player's tag filter narrows the list to tagged sounds; a restored tab keeps it.
TEST(TabViewStateTest, TaggedOnlyConditionIsWrittenLastAndReadsBack) {
  LibraryTabViewState state;
  state.search = "check tag";
  state.scope.emplace().tagged_only = true;
  const std::string text = LibraryTabViewStatePersistence::from(state).to_json();
  // The closing brace is part of the searched text: it proves that tagged_only is the last member
  // of the scope. The positional form depends on this order, so a new member has to go after it.
  EXPECT_NE(text.find(R"("artwork_hash":null,"tagged_only":true})"), std::string::npos) << text;
  EXPECT_EQ(state_of(text), state);
  // The positional form takes it as the scope's twelfth member, and no thirteenth.
  const auto positional = state_of(R"({"scope":[null,null,null,null,null,null,null,null,null,null,null,true]})");
  ASSERT_TRUE(positional);
  ASSERT_TRUE(positional->scope);
  EXPECT_EQ(positional->scope->tagged_only, true);
  // Calls read_text directly, because a surplus element must already fail at the first stage.
  EXPECT_FALSE(LibraryTabViewStatePersistence::read_text(
      R"({"scope":[null,null,null,null,null,null,null,null,null,null,null,true,null]})"));
}

TEST(TabViewStateTest, HistoryFilterLeavesTheHistoryPathsOut) {
  LibraryTabViewState state;
  // With the flag set, the flag stands for the history and the list of paths is not written. The
  // paths set here must therefore be missing from the text.
  state.history_filter_active = true;
  db::AssetQueryScopeDto scope;
  scope.history_paths = Strings{"/played.wav"};
  state.scope = scope;
  const std::string text = LibraryTabViewStatePersistence::from(state).to_json();
  EXPECT_NE(text.find(R"("history_filter_active":true)"), std::string::npos);
  EXPECT_NE(text.find(R"("history_paths":null)"), std::string::npos);
  const auto back = state_of(text);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->history_filter_active);
  // The scope held nothing but the history paths, so the record has only nulls there, and a scope
  // without any condition reads as none.
  EXPECT_FALSE(back->scope);  // nothing else was set
  // Stored history paths alone turn the flag on.
  const auto flagged = state_of(R"({"scope":{"history_paths":["/p"]}})");
  ASSERT_TRUE(flagged);
  // The other direction: a record that carries history paths but no flag is read as having the
  // history filter on.
  EXPECT_TRUE(flagged->history_filter_active);
}

TEST(TabViewStateTest, StrictReading) {
  // Any member may be absent, but null is accepted only where "not set" is a value of its own.
  // Unknown keys are ignored even when repeated, and "Search" is one, since case counts; a known
  // key given twice is refused. Ratings must be written as integers, so 3.0 and 3e0 fail, as does
  // 9223372036854775808, one above the 64-bit maximum. Positional forms may be short but not too
  // long: a tenth element has no member to go to.
  const std::pair<const char*, bool> cases[] = {
      {"{}", true},
      {"[]", true},
      {R"(["db",true,"s"])", true},
      {R"(["db",true,"s",null,null,null,null,null,{},1])", false},
      {R"({"search":null})", false},
      {R"({"database_name":null})", false},
      {R"({"history_filter_active":null})", false},
      {R"({"advanced_filter":null})", false},
      {R"({"scope_label":null,"scope_locked":null,"asset_filter":null,"scope":null,"sort":null})", true},
      {R"({"search":"a","search":"b"})", false},
      {R"({"unknown":1,"unknown":2})", true},
      {R"({"unknown":{"deep":[1,2]}})", true},
      {R"({"Search":5})", true},
      {R"({"search":5})", false},
      {R"({"sort":{"key":"Rating","ascending":true,"extra":1}})", true},
      {R"({"sort":["Rating",true]})", true},
      {R"({"sort":["Rating",true,1]})", false},
      {R"({"sort":{"key":"Rating","key":"Name","ascending":true}})", false},
      {R"({"scope":{"rating_min":3.0}})", false},
      {R"({"scope":{"rating_min":3e0}})", false},
      {R"({"scope":{"rating_min":9223372036854775808}})", false},
      {R"({"scope":{"rating_min":-2}})", true},
      {R"({"scope":{"directory_paths":["/a",1]}})", false},
      {R"({"scope":{"marked_only":"yes"}})", false},
      {R"({"scope":{"tagged_only":1}})", false},
      {R"({"scope":{"tagged_only":null}})", true},
      {R"({"asset_filter":{"library":5}})", false},
      {R"({"advanced_filter":{"channels":"2"}})", false},
      {"5", false},
      {"null", false},
  };
  for (const auto& [text, readable] : cases) {
    // Only the shape is judged here. A rating of −2 is readable and is removed later, by
    // into_state.
    EXPECT_EQ(LibraryTabViewStatePersistence::read_text(text).has_value(), readable) << text;
  }
  // The positional form leaves missing trailing values at their defaults.
  const auto positional = state_of(R"(["db",false,"  s  "])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->database_name, "db");
  // The blanks around the search text pass read_text and are trimmed by into_state.
  EXPECT_EQ(positional->search, "s");
}

// A stored sort that lost a member keeps the other with its default.
TEST(TabViewStateTest, SortMembersTakeTheirDefaults) {
  const auto key_only = state_of(R"({"sort":{"key":"Rating"}})");
  ASSERT_TRUE(key_only);
  // The missing direction counts as descending, that is ascending false.
  EXPECT_EQ(key_only->sort, (LibraryTabSort{"Rating", false}));
  const auto direction_only = state_of(R"({"sort":{"ascending":true}})");
  ASSERT_TRUE(direction_only);
  EXPECT_FALSE(direction_only->sort);  // an empty key is no sort
}

TEST(TabViewStateTest, CleaningOnTheWayBack) {
  // Exactly the longest sort key that is accepted. One case below adds a single character to it
  // and loses the sort.
  const std::string key128(128, 'k');
  // An expected nullopt means that the whole state is rejected. An expected LibraryTabViewState{}
  // means that it is accepted and cleaning left nothing of it. Contradictory advanced filters are
  // rejected, while a bad scope, sort or quick filter member is merely dropped.
  struct Case {
    const char* what;
    std::string text;
    std::optional<LibraryTabViewState> expected;
  } cases[] = {
      {"an advanced filter minimum above its maximum rejects the state",
       R"({"advanced_filter":{"duration_min":5,"duration_max":2}})", std::nullopt},
      {"a channel count below 1 rejects the state", R"({"advanced_filter":{"channels":0}})", std::nullopt},
      {"an empty scope reads as none",
       R"({"scope":{"directory_paths":[],"group_directory_paths":[],"project_ids":[],"history_paths":[],)"
       R"("super_tags":[],"mark_color":null,"marked_only":false,"favorite_only":false,"artwork_hash":" "}})",
       LibraryTabViewState{}},
      {"a false tagged-only condition is no scope", R"({"scope":{"tagged_only":false}})", LibraryTabViewState{}},
      {"the tagged-only condition alone is a scope", R"({"scope":{"tagged_only":true}})",
       [] {
         LibraryTabViewState s;
         s.scope.emplace().tagged_only = true;
         return s;
       }()},
      {"an artwork hash alone is a scope", R"({"scope":{"artwork_hash":" h "}})",
       [] {
         LibraryTabViewState s;
         // The hash is trimmed, and a blank one counts as unset, as the empty scope case above
         // shows.
         s.scope.emplace().artwork_hash = "h";
         return s;
       }()},
      {"short colours are doubled; bad ones and out-of-range ratings go",
       R"({"scope":{"mark_color":"#abc","rating_min":6,"rating_max":5,"super_tags":[" t ","t",""]}})",
       [] {
         // Each member is cleaned by itself: the minimum of 6 is above the scale and goes, the
         // maximum of 5 stays. " t ", "t" and "" come down to one tag.
         LibraryTabViewState s;
         auto& scope = s.scope.emplace();
         scope.mark_color = "#AABBCC";
         scope.rating_max = 5;
         scope.super_tags = Strings{"t"};
         return s;
       }()},
      {"colours without a number sign, of four digits or not hex are dropped",
       R"({"scope":{"mark_color":"abc","rating_min":-1,"rating_max":0}})",
       [] {
         LibraryTabViewState s;
         // 0 is a valid rating and not the same as unset, so it alone keeps the scope alive after
         // the colour and the −1 are dropped.
         s.scope.emplace().rating_max = 0;
         return s;
       }()},
      {"paths are trimmed, emptied and de-duplicated", R"({"scope":{"directory_paths":[" /a ","/a","","/b"]}})",
       [] {
         LibraryTabViewState s;
         // The first occurrence decides the position, and duplicates are looked for after
         // trimming.
         s.scope.emplace().directory_paths = Strings{"/a", "/b"};
         return s;
       }()},
      {"a 128-byte sort key survives", R"({"sort":{"key":")" + key128 + R"(","ascending":false}})",
       [&] {
         // The lambda captures by reference because it uses key128, which must outlive the table.
         LibraryTabViewState s;
         s.sort = LibraryTabSort{key128, false};
         return s;
       }()},
      {"a 129-byte sort key removes the sort", R"({"sort":{"key":")" + key128 + R"(k","ascending":false}})",
       LibraryTabViewState{}},
      {"a blank sort key removes the sort", R"({"sort":{"key":"   ","ascending":true}})", LibraryTabViewState{}},
      {"a lock equal to the label after trimming stays", R"({"scope_label":"Rain ","scope_locked":" Rain"})",
       [] {
         LibraryTabViewState s;
         // Label and lock are trimmed before they are compared; as stored, "Rain " and " Rain"
         // would differ.
         s.scope_label = "Rain";
         s.scope_locked = "Rain";
         return s;
       }()},
      {"a lock of another label goes", R"({"scope_label":"Snow","scope_locked":"Rain"})",
       [] {
         LibraryTabViewState s;
         // Only the lock goes. The label describes the scope and stays valid without it.
         s.scope_label = "Snow";
         return s;
       }()},
      {"blank quick-filter members go", R"({"asset_filter":{"library":" ","category":"C "}})",
       [] {
         LibraryTabViewState s;
         // Blank members turn into nullopt one by one, and the filter survives as long as one
         // member is left.
         s.asset_filter = db::AssetFilterDto{std::nullopt, "C", std::nullopt};
         return s;
       }()},
      {"an all-blank quick filter is none", R"({"asset_filter":{"library":" "}})", LibraryTabViewState{}},
  };
  for (const auto& c : cases) EXPECT_EQ(state_of(c.text), c.expected) << c.what;
}

TEST(TabViewStateTest, NormalizeSavedTexts) {
  // The argument types are spelled out because the same name takes a list of paths and a single
  // path, each optional.
  EXPECT_EQ(normalize_saved_paths(std::optional<Strings>(Strings{" /a ", "/a", "", "/b"})), (Strings{"/a", "/b"}));
  // A list with nothing but blanks gives nullopt, not an empty list, so callers have one form of
  // "no paths" to test for.
  EXPECT_EQ(normalize_saved_paths(std::optional<Strings>(Strings{" ", ""})), std::nullopt);
  // A single path comes back as a list of one, the form in which the scope stores it.
  EXPECT_EQ(normalize_saved_paths(std::optional<std::string>(" /x ")), Strings{"/x"});
  EXPECT_EQ(normalize_saved_paths(std::optional<std::string>()), std::nullopt);
  EXPECT_EQ(normalize_saved_optional_text(std::string("\u3000a\n")), "a");
  EXPECT_EQ(normalize_saved_optional_text(std::string(" ")), std::nullopt);
}

TEST(TabViewStateTest, ViewStatesForKeptTabs) {
  LibraryTabViewState a;
  a.search = "a";
  LibraryTabViewState b;
  b.search = "b";
  const std::vector<LibraryTabViewState> current = {a, b};
  const std::vector<std::size_t> kept = {1, 5, 0};
  // The result follows kept, in its order and length: index 1 gives b, index 0 gives a. Index 5 is
  // past the end and gives a default state instead of being skipped, so that the states still line
  // up with the kept tabs.
  EXPECT_EQ(view_states_for_kept_tabs(kept, current), (std::vector<LibraryTabViewState>{b, LibraryTabViewState{}, a}));
}

// ---- the older camel-case record ----

std::optional<LibraryTabViewState> legacy_state_of(std::string_view text) {
  auto parsed = ui_state::parse_marking_duplicates(text);
  if (!parsed) return std::nullopt;
  auto read = LegacyLibraryTabStatePersistence::read(*parsed);
  if (!read) return std::nullopt;
  return read->into_state();
}

TEST(LegacyTabStateTest, LabelsLocksAndScope) {
  const auto single = legacy_state_of(
      R"({"activeDirectoryPath":"/Volumes/SFX/Rain","lockedFilterChips":[{"action":"directory","value":"x"}],)"
      R"("databaseName":" Lib ","searchQuery":" door ","historyFilterActive":true})");
  ASSERT_TRUE(single);
  ASSERT_TRUE(single->scope);
  EXPECT_EQ(single->scope->directory_paths, Strings{"/Volumes/SFX/Rain"});
  // The older record has no label, so one is built from the condition: its kind and the last part
  // of the path.
  EXPECT_EQ(single->scope_label, "目录: Rain");
  // The lock takes the whole built label. The chip's value "x" appears nowhere in it; it only has
  // to be something other than blank.
  EXPECT_EQ(single->scope_locked, "目录: Rain");
  EXPECT_EQ(single->database_name, "Lib");
  EXPECT_EQ(single->search, "door");
  EXPECT_TRUE(single->history_filter_active);
  EXPECT_FALSE(single->sort);

  const auto two_kinds = legacy_state_of(
      R"({"activeDirectoryPath":"/Volumes/SFX/Rain","activeProjectIds":["7"],)"
      R"("lockedFilterChips":[{"action":"directory","value":"x"}]})");
  ASSERT_TRUE(two_kinds);
  EXPECT_EQ(two_kinds->scope_label, "目录: Rain · 项目: 7");
  // The label names two conditions and the chip locks just the directory. Locking the whole label
  // would lock the project as well, so no lock is set.
  EXPECT_FALSE(two_kinds->scope_locked);

  const auto groups = legacy_state_of(
      R"({"activeGroupDirectoryPaths":[" ","C:\\sfx\\Group\\"],"activeGroupDirectoryPath":"/ignored",)"
      R"("lockedFilterChips":[{"action":"group","value":"  "}],)"
      R"("activeFilter":{"library":"Foley","category":"AMB","subcategory":"FOREST"}})");
  ASSERT_TRUE(groups);
  // The blank entry is dropped, and the list has precedence over the single
  // activeGroupDirectoryPath, whose "/ignored" is not used.
  EXPECT_EQ(groups->scope->group_directory_paths, Strings{"C:\\sfx\\Group\\"});
  EXPECT_EQ(groups->scope_label, "群组:  · Library: Foley · UCS: AMB/FOREST");
  EXPECT_FALSE(groups->scope_locked);  // the locked chip's value is blank
  // The quick filter does two jobs: it becomes asset_filter and also adds its library and UCS
  // parts to the label.
  EXPECT_EQ(groups->asset_filter, (db::AssetFilterDto{"Foley", "AMB", "FOREST"}));

  const auto nothing = legacy_state_of("{}");
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, LibraryTabViewState{});
}

TEST(LegacyTabStateTest, ReadingAndRejection) {
  // The same strictness as for the current record, with one exception: paths, path lists and id
  // lists may be null, which counts as absent. A null filter, search text or chip list still
  // rejects the record, and so does a sample rate with a fraction.
  const std::pair<const char*, bool> cases[] = {
      {R"({"advancedSearchFilter":{"durationMin":5,"durationMax":2}})", false},
      {R"({"advancedSearchFilter":{"sampleRateMin":48000.5}})", false},
      {R"({"advancedSearchFilter":{"durationMin":2}})", true},
      {R"({"advancedSearchFilter":{"filetype":null}})", false},
      {R"({"advancedSearchFilter":null})", false},
      {R"({"activeFilter":null})", false},
      {R"({"searchQuery":null})", false},
      {R"({"lockedFilterChips":null})", false},
      {R"({"lockedFilterChips":[{"action":1}]})", false},
      // Earlier builds wrote null for an absent path, path list or id list.
      {R"({"activeDirectoryPath":null,"activeDirectoryPaths":null,"activeGroupDirectoryPath":null,)"
       R"("activeGroupDirectoryPaths":null,"activeProjectIds":null})",
       true},
      {R"({"searchQuery":"a","searchQuery":"b"})", false},
  };
  for (const auto& [text, accepted] : cases) EXPECT_EQ(legacy_state_of(text).has_value(), accepted) << text;
  const auto filter = legacy_state_of(R"({"advancedSearchFilter":{"durationMin":2,"filetype":" WAV "}})");
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->advanced_filter.duration_min, 2.0);
  // The file type is trimmed and lower-cased on the way in.
  EXPECT_EQ(filter->advanced_filter.filetype, "wav");
}

// ---- saved tabs ----

SavedLibraryTab saved(std::string id, std::string name, std::string color, std::string search) {
  // The other members of the view state keep their defaults. Texts passed in should already be
  // trimmed and the colour in its long upper-case form if the tab is to equal one that was read.
  SavedLibraryTab tab;
  tab.id = std::move(id);
  tab.name = std::move(name);
  tab.color = std::move(color);
  tab.view_state.search = std::move(search);
  return tab;
}

Strings ids_of(const std::vector<SavedLibraryTab>& tabs) {
  Strings out;
  for (const auto& tab : tabs) out.push_back(tab.id);
  return out;
}

TEST(SavedLibraryTabsTest, WrittenCompactlyAndReadBack) {
  std::vector<SavedLibraryTab> tabs = {saved("t-1", "One", "#AABBCC", "rain"), saved("t-2", "Two", "#000000", "")};
  tabs[1].view_state.sort = LibraryTabSort{"Duration", false};
  const std::string text = saved_library_tabs_to_json(tabs);
  EXPECT_TRUE(text.starts_with(R"({"tags":[{"id":"t-1","name":"One","color":"#AABBCC","saved_state":{"database_name":"")"))
      << text;
  // Works as a test for compact output only because no value in the two tabs contains a blank.
  EXPECT_EQ(text.find(' '), std::string::npos);
  // The older key savedState is accepted on reading but never written.
  EXPECT_EQ(text.find("savedState"), std::string::npos);
  const auto read = read_saved_library_tabs(text);
  EXPECT_EQ(read.tabs, tabs);
  EXPECT_TRUE(read.problems.empty());
  EXPECT_FALSE(read.unreadable_stored);
  EXPECT_EQ(saved_library_tabs_to_json({}), R"({"tags":[]})");
}

TEST(SavedLibraryTabsTest, ReadingTolerance) {
  const std::string good = R"({"id":"a","name":"A","color":"#abc","saved_state":{}})";
  const std::string good_b = R"({"id":"b","name":"B","color":"#000000","saved_state":{}})";
  struct Case {
    const char* what;
    // nullopt stands for "nothing stored", which is no damage, unlike text that can't be read.
    std::optional<std::string> text;
    Strings ids;
    // Damaged does not mean that nothing was loaded. With a number between two good elements both
    // tabs are kept and the text is still reported. An id counts as taken even if its element
    // fails later on, so the second "x" is refused too. The older record is used only when the
    // current one is absent; a rejected one does not fall back to it.
    bool damaged;
  } cases[] = {
      {"no text", std::nullopt, {}, false},
      {"an empty object", "{}", {}, false},
      {"an empty list", R"({"tags":[]})", {}, false},
      {"not JSON", "nope", {}, true},
      {"a top-level array whose first element is no array", "[1]", {}, true},
      {"the positional form", "[[" + good + "]]", {"a"}, false},
      {"a trailing newline", R"({"tags":[)" + good + "]}\n", {"a"}, false},
      {"a trailing character", R"({"tags":[)" + good + "]}x", {}, true},
      {"tags given twice", R"({"tags":[],"tags":[]})", {}, true},
      {"tags null", R"({"tags":null})", {}, true},
      {"a number between two good ones", R"({"tags":[)" + good + ",5," + good_b + "]}", {"a", "b"}, true},
      {"a null name", R"({"tags":[{"id":"x","name":null,"color":"#000","saved_state":{}}]})", {}, true},
      {"a null saved state without the older one", R"({"tags":[{"id":"x","name":"X","color":"#000","saved_state":null}]})",
       {}, true},
      {"only the older record", R"({"tags":[{"id":"x","name":"X","color":"#000","savedState":{"searchQuery":"q"}}]})",
       {"x"}, false},
      {"an older record with null directory paths",
       R"({"tags":[{"id":"x","name":"X","color":"#000","savedState":{"activeDirectoryPaths":null}}]})", {"x"}, false},
      {"an invalid colour", R"({"tags":[{"id":"x","name":"X","color":"red","saved_state":{}}]})", {}, true},
      {"a blank id", R"({"tags":[{"id":" ","name":"X","color":"#000","saved_state":{}}]})", {}, true},
      {"a repeated id after trimming", R"({"tags":[)" + good + R"(,{"id":" a ","name":"Z","color":"#000","saved_state":{}}]})",
       {"a"}, true},
      {"an id taken by an element whose view state failed",
       R"({"tags":[{"id":"x","name":"X","color":"#000","saved_state":{"advanced_filter":{"channels":0}}},)"
       R"({"id":"x","name":"Y","color":"#000","saved_state":{}}]})",
       {}, true},
      {"a rejected current record does not fall back to the older one",
       R"({"tags":[{"id":"x","name":"X","color":"#000","saved_state":{"advanced_filter":{"channels":0}},"savedState":{}}]})",
       {}, true},
  };
  for (const auto& c : cases) {
    const auto read = read_saved_library_tabs(c.text);
    // Compares the order along with the set of ids, since tabs must come back as they were stored.
    EXPECT_EQ(ids_of(read.tabs), c.ids) << c.what;
    EXPECT_EQ(read.unreadable_stored.has_value(), c.damaged) << c.what;
    if (c.damaged) {
      // The stored text comes back whole, good elements included, so that what was dropped can
      // still be recovered from it.
      EXPECT_EQ(read.unreadable_stored, c.text) << c.what;
    }
  }
  const auto trimmed = saved_library_tabs_from_json(R"({"tags":[{"id":" a ","name":" A ","color":" #abc ","saved_state":{}}]})");
  ASSERT_EQ(trimmed.size(), 1u);
  // Shows every text member trimmed and the colour expanded from "#abc" to "#AABBCC". It is the
  // trimmed id that the check for repeated ids compares.
  EXPECT_EQ(trimmed[0], saved("a", "A", "#AABBCC", ""));
}

}  // namespace
}  // namespace quillmar::app
