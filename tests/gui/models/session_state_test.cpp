// The library session document: the default session, reading with its limits and checks
// (a damaged part costing only itself), the byte-exact writer, the migration of the
// older keys, and the mapping between session tabs and the open-tab lists.
#include "gui/models/session_state.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>

namespace quillmar::session_state {
namespace {

using Strings = std::vector<std::string>;

// The exact text expected for a default view state, with its keys in alphabetical order and unset
// values written as null. It is compared byte for byte, so a key added to the view state has to be
// added here at its sorted place.
constexpr std::string_view kDefaultViewState =
    R"({"advanced_filter":{"channels":null,"duration_max":null,"duration_min":null,"exclude_keywords":"",)"
    R"("filetype":"","sample_rate_max":null,"sample_rate_min":null},"asset_filter":null,"database_name":"",)"
    R"("history_filter_active":false,"scope":null,"scope_label":null,"scope_locked":null,"search":"","sort":null})";

// Doubled braces are literal braces in fmt. The extra members must bring their own leading comma,
// since they follow the view state directly. The name always has "Tab " in front, so a blank id
// gives a tab whose id alone is bad.
std::string tab(std::string_view id, std::string_view extra = "") {
  return fmt::format(R"({{"id":"{}","name":"Tab {}","color":"#abc","view_state":{{}}{}}})", id, id, extra);
}

// The extra members follow the tab array and need their own leading comma, too. The default adds
// an empty active id, which names no tab.
std::string document(const Strings& tabs, std::string_view extra = R"(,"active_tab_id":"")") {
  std::string list;
  for (const auto& t : tabs) list += (list.empty() ? "" : ",") + t;
  return fmt::format(R"({{"schema_version":2,"tabs":[{}]{}}})", list, extra);
}

// Passes just the current document. The two older keys are absent, so nothing can be migrated, and
// the last two arguments are the name and colour that is_default looks for.
LoadedSession load_text(std::string_view text) { return load(text, std::nullopt, std::nullopt, "全部素材", "#00A497"); }

Strings ids_of(const LibrarySessionState& state) {
  Strings out;
  for (const auto& t : state.tabs) out.push_back(t.id);
  return out;
}

// The default tab's id is generated and cannot be compared with a fixed text, so the check is that
// the active id points at that one tab.
bool is_default(const LibrarySessionState& state) {
  return state.tabs.size() == 1 && state.tabs[0].name == "全部素材" && state.tabs[0].color == "#00A497" &&
         state.active_tab_id == state.tabs[0].id && state.playback_history.empty();
}

TEST(SessionStateTest, DefaultState) {
  // The name is trimmed, and the short colour is widened by doubling each digit and put in
  // capitals: #abc becomes #AABBCC.
  const auto state = default_state(" All ", "#abc");
  ASSERT_EQ(state.tabs.size(), 1u);
  EXPECT_EQ(state.tabs[0].name, "All");
  EXPECT_EQ(state.tabs[0].color, "#AABBCC");
  EXPECT_EQ(state.active_tab_id, state.tabs[0].id);
  EXPECT_EQ(state.sidebar_tab, SidebarTabKey::library);
  EXPECT_TRUE(state.sidebar_visible);
  EXPECT_TRUE(state.details_visible);
  // A name that is blank after trimming and a colour that is not in hex form are each replaced on
  // their own.
  const auto fallback = default_state(" ", "grey");
  EXPECT_EQ(fallback.tabs[0].name, "Library 1");
  EXPECT_EQ(fallback.tabs[0].color, "#888888");
  // A name that is too long is replaced as a whole, not cut to fit.
  EXPECT_EQ(default_state(std::string(513, 'n'), "#000").tabs[0].name, "Library 1");
}

TEST(SessionStateTest, TabIds) {
  const std::regex shape("session-[0-9a-f]{32}-[0-9a-f]{16}");
  const std::string a = next_session_tab_id();
  const std::string b = next_session_tab_id();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_NE(a, b);
  // The last 16 hex digits are a counter, so two calls in a row differ by exactly one there: an id
  // ending in 2a is followed by one ending in 2b. No other id may be taken between the two calls.
  EXPECT_EQ(std::stoull(b.substr(b.size() - 16), nullptr, 16), std::stoull(a.substr(a.size() - 16), nullptr, 16) + 1);
}

TEST(SessionStateTest, WholeDocumentFallsBack) {
  // copy_kept tells whether the stored text must be handed back in unreadable_stored. A document
  // with an empty tab list is readable, so no copy is kept, although the default session still has
  // to be written back. A list whose tabs were all rejected does keep the copy.
  struct Case {
    const char* what;
    std::string text;
    bool copy_kept;
  } cases[] = {
      {"schema version 3", R"({"schema_version":3,"tabs":[)" + tab("a") + "]}", true},
      {"no schema version", R"({"tabs":[)" + tab("a") + "]}", true},
      {"a schema version of the wrong type", R"({"schema_version":"2","tabs":[)" + tab("a") + "]}", true},
      {"not JSON", "{", true},
      {"text after the object", document({tab("a")}) + "x", true},
      {"an array", "[]", true},
      {"no tabs", document({}), false},
      {"only rejected tabs", document({tab(" ")}), true},
  };
  for (const auto& c : cases) {
    const auto loaded = load_text(c.text);
    EXPECT_TRUE(is_default(loaded.state)) << c.what;
    EXPECT_TRUE(loaded.write_back) << c.what;
    EXPECT_EQ(loaded.unreadable_stored.has_value(), c.copy_kept) << c.what;
  }
  // With nothing stored at all the default session is used, and it still asks to be written.
  const auto none = load(std::nullopt, std::nullopt, std::nullopt, "全部素材", "#00A497");
  EXPECT_TRUE(is_default(none.state));
  EXPECT_TRUE(none.write_back);
}

TEST(SessionStateTest, TabChecks) {
  // The view state is an object as required, but a channel count of 0 is not accepted, and that
  // costs the whole tab.
  const std::string bad_filter = R"({"id":"f","name":"F","color":"#000","view_state":{"advanced_filter":{"channels":0}}})";
  // Each row has one damaged or repeated tab beside a good one, so the document itself never falls
  // back to the default. Ids are trimmed first: " a " is stored as "a", and the second "a" is then
  // a repeat. The last row pins the limit from both sides, with 257 bytes rejected and 256 kept.
  struct Case {
    const char* what;
    Strings tabs;
    Strings ids;
  } cases[] = {
      {"a repeated id drops the later tab", {tab("a"), tab("b"), tab("a")}, {"a", "b"}},
      {"ids are trimmed before comparing", {tab(" a "), tab("a")}, {"a"}},
      {"a blank name", {tab("a"), R"({"id":"n","name":"  ","color":"#000","view_state":{}})"}, {"a"}},
      {"a bad colour", {R"({"id":"c","name":"C","color":"#12","view_state":{}})", tab("a")}, {"a"}},
      {"a null view state", {R"({"id":"v","name":"V","color":"#000","view_state":null})", tab("a")}, {"a"}},
      {"no view state", {R"({"id":"v","name":"V","color":"#000"})", tab("a")}, {"a"}},
      {"an invalid advanced filter", {bad_filter, tab("a")}, {"a"}},
      {"a tab that is not a record", {"5", tab("a")}, {"a"}},
      {"a tab with a repeated key", {R"({"id":"x","id":"y","name":"N","color":"#000","view_state":{}})", tab("a")}, {"a"}},
      {"a null selection", {tab("s", R"(,"selected_paths":null)"), tab("a")}, {"a"}},
      {"an over-long id", {tab(std::string(257, 'i')), tab(std::string(256, 'i'))}, {std::string(256, 'i')}},
  };
  for (const auto& c : cases) {
    const auto loaded = load_text(document(c.tabs));
    EXPECT_EQ(ids_of(loaded.state), c.ids) << c.what;
    // Losing even one tab has to both ask for a rewrite and keep the stored text, because the
    // rewritten document will no longer contain that tab.
    EXPECT_TRUE(loaded.write_back) << c.what;
    EXPECT_TRUE(loaded.unreadable_stored) << c.what;
  }
}

TEST(SessionStateTest, AWholeDocumentLoadsWithoutWriteBack) {
  const auto loaded = load_text(document({tab("a"), tab("b")}, R"(,"active_tab_id":" b ","sidebar_tab":"ucs",)"
                                                               R"("sidebar_visible":false,"details_visible":false)"));
  // Trimming " b " and widening #abc are plain normalisation. Neither counts as damage, so neither
  // asks for a rewrite or keeps a copy.
  EXPECT_FALSE(loaded.write_back);
  EXPECT_FALSE(loaded.unreadable_stored);
  EXPECT_EQ(ids_of(loaded.state), (Strings{"a", "b"}));
  EXPECT_EQ(loaded.state.active_tab_id, "b");
  EXPECT_EQ(loaded.state.sidebar_tab, SidebarTabKey::ucs);
  EXPECT_FALSE(loaded.state.sidebar_visible);
  EXPECT_FALSE(loaded.state.details_visible);
  EXPECT_EQ(loaded.state.tabs[0].color, "#AABBCC");
  // An active id that matches no tab falls back to the first one.
  EXPECT_EQ(load_text(document({tab("a"), tab("b")}, R"(,"active_tab_id":"zz")")).state.active_tab_id, "a");
}

TEST(SessionStateTest, OneBadFieldKeepsEveryTab) {
  // Each entry spoils one field outside the tab list. That field takes its default, and the tabs
  // and other fields are left alone. The repeated key gives false and then true.
  const std::pair<const char*, std::string> fields[] = {
      {"a sidebar page of a newer build", R"(,"sidebar_tab":"settings")"},
      {"a flag of the wrong type", R"(,"sidebar_visible":"yes")"},
      {"a repeated key", R"(,"details_visible":false,"details_visible":true)"},
      {"a null history", R"(,"playback_history":null)"},
      {"an active id of the wrong type", R"(,"active_tab_id":7)"},
  };
  for (const auto& [what, extra] : fields) {
    const auto loaded = load_text(document({tab("a"), tab("b"), tab("c")}, extra));
    EXPECT_EQ(ids_of(loaded.state), (Strings{"a", "b", "c"})) << what;
    EXPECT_EQ(loaded.state.sidebar_tab, SidebarTabKey::library) << what;
    EXPECT_TRUE(loaded.state.sidebar_visible) << what;
    EXPECT_TRUE(loaded.state.details_visible) << what;
    EXPECT_TRUE(loaded.write_back) << what;
    ASSERT_TRUE(loaded.unreadable_stored) << what;
    // The copy is the whole document as it was stored, not just the bad field, so a sidebar page
    // this build does not know is still in it.
    EXPECT_EQ(*loaded.unreadable_stored, document({tab("a"), tab("b"), tab("c")}, extra)) << what;
  }
}

TEST(SessionStateTest, Limits) {
  // Ids run from t0 to t69. The first 64 are kept, which makes t63 the last.
  Strings seventy;
  for (int i = 0; i < 70; ++i) seventy.push_back(tab(fmt::format("t{}", i)));
  const auto loaded = load_text(document(seventy));
  ASSERT_EQ(loaded.state.tabs.size(), MAX_TABS);
  EXPECT_EQ(loaded.state.tabs.back().id, "t63");
  EXPECT_FALSE(loaded.unreadable_stored);  // the limit is not damage

  // Here the history is stored oldest first, so the limit cuts from the front: of 250 entries the
  // first 50 go, leaving /p50 to /p249.
  std::string history;
  for (int i = 0; i < 250; ++i) history += fmt::format(R"({}"/p{}")", i ? "," : "", i);
  const auto with_history = load_text(document({tab("a")}, R"(,"playback_history":[)" + history + "]"));
  ASSERT_EQ(with_history.state.playback_history.size(), MAX_HISTORY);
  EXPECT_EQ(with_history.state.playback_history.front(), "/p50");
  EXPECT_EQ(with_history.state.playback_history.back(), "/p249");
  // Entries are trimmed, then blanks and later repeats are dropped, so the second "/x" does not
  // move the first one.
  const auto repeats = load_text(document({tab("a")}, R"(,"playback_history":["/x"," /y","/x",""])"));
  EXPECT_EQ(repeats.state.playback_history, (Strings{"/x", "/y"}));
}

TEST(SessionStateTest, SelectionAndScroll) {
  // In tab a the primary path is not among the selected ones and is added at the end, while the
  // anchor is not selected either and is dropped. A negative offset becomes 0, and the collapsed
  // directories come out sorted without repeats. In tab b the blank primary path counts as none,
  // the anchor stays because it is selected, and 1e39 is beyond the range of a float, so the
  // offset becomes 0.
  const auto loaded = load_text(document({tab(
      "a", R"(,"selected_paths":[" /one ","/one","","/two"],"primary_path":"/three","anchor_path":"/four",)"
           R"("scroll_offset":-5,"collapsed_directory_paths":["/z","/b"," /z"])"),
                                          tab("b", R"(,"primary_path":" ","anchor_path":"/x","selected_paths":["/x"],)"
                                                   R"("scroll_offset":1e39)"),
                                          tab("c", R"(,"scroll_offset":250.5)")}));
  const auto& a = loaded.state.tabs[0];
  EXPECT_EQ(a.selected_paths, (Strings{"/one", "/two", "/three"}));
  EXPECT_EQ(a.primary_path, "/three");
  EXPECT_EQ(a.anchor_path, std::nullopt);
  EXPECT_EQ(a.scroll_offset, 0.0f);
  EXPECT_EQ(a.collapsed_directory_paths, (Strings{"/b", "/z"}));
  const auto& b = loaded.state.tabs[1];
  EXPECT_EQ(b.primary_path, std::nullopt);
  EXPECT_EQ(b.anchor_path, "/x");
  EXPECT_EQ(b.scroll_offset, 0.0f);
  EXPECT_EQ(loaded.state.tabs[2].scroll_offset, 250.5f);
  // These are all repairs inside a readable tab, so no copy of the stored text is kept.
  EXPECT_FALSE(loaded.unreadable_stored);
}

TEST(SessionStateTest, PathNormalisation) {
  // U+3000, the ideographic space, is trimmed like the ASCII ones.
  EXPECT_EQ(normalize_optional_path(std::string(" \u3000/a\t")), "/a");
  EXPECT_EQ(normalize_optional_path(std::string(MAX_PATH_BYTES, 'p')), std::string(MAX_PATH_BYTES, 'p'));
  // One byte over the limit gives no path at all. A shortened path would name a different file.
  EXPECT_EQ(normalize_optional_path(std::string(MAX_PATH_BYTES + 1, 'p')), std::nullopt);
  // The order of first appearance is kept and the result stops at two distinct paths, so "/c" is
  // left out.
  EXPECT_EQ(normalize_paths({"/b", " /a", "/b", "/c"}, 2), (Strings{"/b", "/a"}));
  EXPECT_EQ(normalize_paths({"/b"}, 0), Strings{});
  // The order is by byte, so the capital B comes before the small letters. Paths that differ in
  // case stay separate entries.
  EXPECT_EQ(normalize_collapsed_directory_paths({"/b", "/B", "/a"}), (Strings{"/B", "/a", "/b"}));
}

TEST(SessionStateTest, WrittenByteForByte) {
  LibrarySessionState state;
  LibrarySessionTab t;
  t.id = "a";
  t.name = "A";
  t.color = "#AABBCC";
  // Neither sorted, trimmed nor free of repeats, and the primary path set below is missing from
  // it. The writer has to settle all of that: the expected output is /x, /y, /z.
  t.selected_paths = {"/z", " /y", "/z"};
  t.primary_path = "/x";
  // The writer trims the anchor but does not check it against the selection. The reader is the one
  // that drops an anchor that is not selected.
  t.anchor_path = " /q ";
  // As a double this float is about 0.200000003, so the expected 0.2 holds only if the number is
  // written with float precision.
  t.scroll_offset = 0.2f;
  t.collapsed_directory_paths = {"/d2", "/d1"};
  state.tabs = {t};
  state.active_tab_id = "a";
  state.sidebar_tab = SidebarTabKey::favorites;
  state.details_visible = false;
  state.playback_history = {"/h1", "/h2"};
  EXPECT_EQ(to_json(state),
            std::string(R"({"schema_version":2,"tabs":[{"anchor_path":"/q","collapsed_directory_paths":["/d1","/d2"],)"
                        R"("color":"#AABBCC","id":"a","name":"A","primary_path":"/x","scroll_offset":0.2,)"
                        R"("selected_paths":["/x","/y","/z"],"view_state":)") +
                std::string(kDefaultViewState) +
                R"(}],"active_tab_id":"a","sidebar_tab":"favorites","sidebar_visible":true,"details_visible":false,)"
                R"("playback_history":["/h1","/h2"]})");
  // A negative offset is written as 0, and the unset paths are written as null instead of being
  // left out.
  state.tabs[0].scroll_offset = -1.0f;
  state.tabs[0].primary_path.reset();
  state.tabs[0].anchor_path.reset();
  const std::string text = to_json(state);
  EXPECT_NE(text.find(R"("primary_path":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("anchor_path":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("scroll_offset":0)"), std::string::npos);
  // The writer adds no default tab to an empty state. That is done on reading.
  EXPECT_EQ(to_json(LibrarySessionState{}),
            R"({"schema_version":2,"tabs":[],"active_tab_id":"","sidebar_tab":"library","sidebar_visible":true,)"
            R"("details_visible":true,"playback_history":[]})");
}

TEST(SessionStateTest, WriterLimitsAndRoundTrip) {
  LibrarySessionState state;
  // One tab more than the limit, and the active id names that last tab. It does not get through,
  // so the first tab is the active one after loading.
  for (int i = 0; i < 65; ++i) state.tabs.push_back(default_state(fmt::format("T{}", i), "#123456").tabs[0]);
  state.active_tab_id = state.tabs.back().id;
  // Oldest first, so the limit of 200 leaves /h50 to /h249.
  for (int i = 0; i < 250; ++i) state.playback_history.push_back(fmt::format("/h{}", i));
  state.tabs[1].selected_paths = {"/b", "/a"};
  state.tabs[1].primary_path = "/a";
  // 1.1 has no exact binary form. The whole-tab comparison below passes only if the written digits
  // read back as the very same float.
  state.tabs[1].scroll_offset = 1.1f;
  state.tabs[1].view_state.search = "rain";
  state.tabs[1].view_state.sort = app::LibraryTabSort{"Rating", true};
  // The player's tag filter, restored with its tab.
  state.tabs[1].view_state.scope.emplace().tagged_only = true;
  const auto loaded = load_text(to_json(state));
  ASSERT_EQ(loaded.state.tabs.size(), MAX_TABS);
  EXPECT_EQ(loaded.state.active_tab_id, state.tabs.front().id);
  EXPECT_EQ(loaded.state.playback_history.front(), "/h50");
  // The writer's output must already be in the form the reader accepts without asking for a
  // rewrite.
  EXPECT_FALSE(loaded.write_back);
  auto expected = state.tabs[1];
  expected.selected_paths = {"/a", "/b"};  // written sorted
  EXPECT_EQ(loaded.state.tabs[1], expected);
  // What was read is written again unchanged.
  EXPECT_EQ(to_json(loaded.state), to_json(load_text(to_json(loaded.state)).state));
}

// ---- the older keys ----

TEST(SessionMigrationTest, HistoryOnly) {
  // The older key lists the newest entry first, the reverse of the session document. The first 200
  // of the 300 are kept and then turned around, so /n199 comes first and /n0 last.
  std::string history;
  for (int i = 0; i < 300; ++i) history += fmt::format(R"({}"/n{}")", i ? "," : "", i);  // newest first
  const auto loaded = load(std::nullopt, std::nullopt, "[" + history + "]", "全部素材", "#00A497");
  EXPECT_TRUE(loaded.write_back);
  ASSERT_EQ(loaded.state.tabs.size(), 1u);
  ASSERT_EQ(loaded.state.playback_history.size(), MAX_HISTORY);
  EXPECT_EQ(loaded.state.playback_history.front(), "/n199");
  EXPECT_EQ(loaded.state.playback_history.back(), "/n0");
  // The repeat is dropped while the newest entry is still in front, so "/new" keeps its newest
  // place and ends up last after the turn.
  const auto repeated = load(std::nullopt, std::nullopt, R"(["/new","/old","/new"])", "d", "#000");
  EXPECT_EQ(repeated.state.playback_history, (Strings{"/old", "/new"}));
  // A single element that is not a string empties the whole history.
  EXPECT_TRUE(load(std::nullopt, std::nullopt, R"(["/a",1])", "d", "#000").state.playback_history.empty());
}

// The outer pairs are literal braces and the inner pair is the placeholder, so the members come
// out wrapped in one object.
std::string legacy_tab(std::string_view members) { return fmt::format("{{{}}}", members); }

// Fills just the older tab key, with neither a session document nor an older history. Extra
// members go after the tab array and bring their own comma. The default colour can be set, so that
// a bad one can be tried too.
LoadedSession migrate(const Strings& tabs, std::string_view extra = "", std::string_view default_color = "#00A497") {
  std::string list;
  for (const auto& t : tabs) list += (list.empty() ? "" : ",") + t;
  return load(std::nullopt, fmt::format(R"({{"tabs":[{}]{}}})", list, extra), std::nullopt, "全部素材", default_color);
}

TEST(SessionMigrationTest, Tabs) {
  // The first tab has usable values and a key that is not known, which must not cost the tab. The
  // second has a blank name, a bad colour and a negative offset, and the third has no id.
  const auto loaded = migrate(
      {legacy_tab(R"("id":"a","name":"Rain","color":"#abc","selectedPath":" /r.wav ","scrollTop":250.5,)"
                  R"("activeDirectoryPath":"/SFX/Rain","unknownKey":[1])"),
       legacy_tab(R"("id":"b","name":" ","color":"nope","scrollTop":-3)"), legacy_tab(R"("name":"no id")")},
      R"(,"activeTabId":" b ")");
  EXPECT_TRUE(loaded.write_back);
  ASSERT_EQ(loaded.state.tabs.size(), 3u);
  const auto& a = loaded.state.tabs[0];
  EXPECT_EQ(a.name, "Rain");
  EXPECT_EQ(a.color, "#AABBCC");
  // The older format has one selected path. It becomes both the selection and the primary path,
  // and no anchor is set.
  EXPECT_EQ(a.selected_paths, Strings{"/r.wav"});
  EXPECT_EQ(a.primary_path, "/r.wav");
  EXPECT_EQ(a.anchor_path, std::nullopt);
  EXPECT_EQ(a.scroll_offset, 250.5f);
  // The label is made from the last part of the active directory path: /SFX/Rain gives Rain.
  EXPECT_EQ(a.view_state.scope_label, "目录: Rain");
  const auto& b = loaded.state.tabs[1];
  // A blank name or a bad colour is replaced by the default here, whereas in the session document
  // either one costs the tab.
  EXPECT_EQ(b.name, "全部素材");
  EXPECT_EQ(b.color, "#00A497");
  EXPECT_EQ(b.scroll_offset, 0.0f);
  EXPECT_TRUE(b.selected_paths.empty());
  // A tab without an id is kept under a newly generated one.
  EXPECT_TRUE(loaded.state.tabs[2].id.starts_with("session-"));
  EXPECT_EQ(loaded.state.active_tab_id, "b");
  EXPECT_EQ(loaded.state.sidebar_tab, SidebarTabKey::library);
  EXPECT_TRUE(loaded.state.sidebar_visible && loaded.state.details_visible);
  // If the default colour is unusable as well, the fixed grey is the last resort.
  EXPECT_EQ(migrate({legacy_tab(R"("id":"c","color":"bad")")}, "", "also bad").state.tabs[0].color, "#888888");
}

TEST(SessionMigrationTest, SkippedTabs) {
  // The smallest duration, 5, is above the largest, 2, which makes the filter invalid and rejects
  // the tab.
  const std::string bad_state = legacy_tab(R"("id":"x","advancedSearchFilter":{"durationMin":5,"durationMax":2})");
  // An id counts as taken as soon as it is seen, even if its tab is then rejected. In the first
  // row the good second "x" is therefore dropped, and just "y" is left. A null selected path
  // rejects the tab, but an empty one merely means that nothing is selected.
  struct Case {
    const char* what;
    Strings tabs;
    Strings ids;
  } cases[] = {
      {"a repeated id is dropped even after a rejected first",
       {bad_state, legacy_tab(R"("id":"x")"), legacy_tab(R"("id":"y")")}, {"y"}},
      {"a null selected path", {legacy_tab(R"("id":"n","selectedPath":null)"), legacy_tab(R"("id":"y")")}, {"y"}},
      {"an empty selected path", {legacy_tab(R"("id":"e","selectedPath":"")")}, {"e"}},
      {"a repeated own key", {legacy_tab(R"("id":"r","name":"a","name":"b")"), legacy_tab(R"("id":"y")")}, {"y"}},
      {"a state key of the wrong type", {legacy_tab(R"("id":"w","searchQuery":1)"), legacy_tab(R"("id":"y")")}, {"y"}},
      {"an element that is no object", {R"(["id","z"])", legacy_tab(R"("id":"y")")}, {"y"}},
  };
  for (const auto& c : cases) {
    const auto loaded = migrate(c.tabs);
    EXPECT_EQ(ids_of(loaded.state), c.ids) << c.what;
  }
  // The limit counts elements of the array, not accepted tabs. The 64 numbers use it up, so the
  // six good tabs after them are not reached and the default session results.
  Strings seventy(64, "5");
  for (int i = 0; i < 6; ++i) seventy.push_back(legacy_tab(fmt::format(R"("id":"late{}")", i)));
  const auto late = migrate(seventy);
  EXPECT_TRUE(is_default(late.state));
  EXPECT_TRUE(is_default(load(std::nullopt, R"({"tabs":5})", std::nullopt, "全部素材", "#00A497").state));
  EXPECT_TRUE(is_default(load(std::nullopt, R"({"tabs":[],"tabs":[]})", std::nullopt, "全部素材", "#00A497").state));
}

// ---- the open-tab lists ----

TEST(SessionTabsTest, SpreadAndGather) {
  // Tab a has state of its own to carry through the lists, and tab b is bare, so anything found in
  // b later must have come from the live values.
  const auto loaded = load_text(document(
      {tab("a", R"(,"selected_paths":["/1"],"scroll_offset":3,"collapsed_directory_paths":["/c"])"), tab("b")}));
  const auto lists = spread_session(loaded.state);
  ASSERT_EQ(lists.runtime_states.size(), 2u);
  EXPECT_EQ(lists.runtime_states[0], (LibraryTabRuntimeState{{"/1"}, std::nullopt, std::nullopt, 3.0f}));

  // Tab 1 is the active one. For it the live values take the place of those in the lists.
  ActiveTabLive live;
  live.index = 1;
  live.view_state.search = "live";
  live.runtime_state = LibraryTabRuntimeState{{"/live"}, std::nullopt, std::nullopt, 0.0f};
  // An unordered set has no fixed order, so the gathered tab has to sort the paths for its output
  // to be stable.
  live.collapsed_directories = std::unordered_set<std::string>{"/l2", "/l1"};
  // Supplies a colour for a tab that has none in the lists, as with the missing index 5 below.
  const auto fresh = [] { return std::string("#FF7E79"); };
  // An untouched inactive tab comes back as it was loaded.
  EXPECT_EQ(gather_session_tab(0, "Tab a", lists, live, fresh), loaded.state.tabs[0]);
  const auto active = gather_session_tab(1, "Renamed", lists, live, fresh);
  EXPECT_EQ(active.name, "Renamed");
  EXPECT_EQ(active.view_state.search, "live");
  EXPECT_EQ(active.selected_paths, Strings{"/live"});
  EXPECT_EQ(active.collapsed_directory_paths, (Strings{"/l1", "/l2"}));
  // While a selection is still waiting to be restored, the live one is not yet the tab's own.
  // Saving it would lose the stored selection, so just the view state is taken live.
  live.selection_restore_pending = true;
  const auto pending = gather_session_tab(1, "Tab b", lists, live, fresh);
  EXPECT_TRUE(pending.selected_paths.empty());  // the stored selection, not the live one
  EXPECT_EQ(pending.view_state.search, "live");
  // Index 5 lies past the end of the lists, which hold two tabs. The tab gets a generated id, the
  // fresh colour, a default view state and no selection.
  const auto missing = gather_session_tab(5, "New", lists, live, fresh);
  EXPECT_TRUE(missing.id.starts_with("session-"));
  EXPECT_EQ(missing.color, "#FF7E79");
  EXPECT_EQ(missing.view_state, app::LibraryTabViewState{});
  EXPECT_TRUE(missing.selected_paths.empty());
  EXPECT_EQ(missing.collapsed_directory_paths, (Strings{"/l1", "/l2"}));  // the live set stands in
}

}  // namespace
}  // namespace quillmar::session_state
