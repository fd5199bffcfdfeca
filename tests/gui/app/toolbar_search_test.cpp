// The toolbar's search and scopes on a generated library with the real backend: typing
// debounces, Enter commits into the history, the history's rules, the field's edit actions
// on characters, the playback-history scope, every scope setter with its label (in three
// languages), and the advanced filter's actions.
#include "gui/app/search_commit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/app/database_snapshot.h"
#include "gui/app/frame_steps.h"
#include "gui/app/library_tabs.h"
#include "gui/app/list_reload.h"
#include "gui/app/list_pictures.h"
#include "gui/app/list_scopes.h"
#include "gui/app/results_list.h"
#include "gui/app/toolbar_requests.h"
#include "core/base/utf8.h"
#include "core/translate/search_translation.h"
#include "gui/i18n/i18n.h"
#include "tests/gui/app/library_app_support.h"
#include "tests/gui/app/message_lines_support.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;
using testing::LibraryAppTest;
using ::testing::ElementsAre;

// A text as the harness's font draws it: what Latin-1 lacks is "?".
std::string as_harness_draws(const std::string& text) {
  // Walks the text one code point at a time, so a three-byte character becomes a single "?" and
  // not three: "雨a" comes out as "?a". A byte that does not decode also becomes "?".
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode_at(text, i);
    // Latin-1 ends at 0xFF. Up to there the original bytes are copied as they stand, so the result
    // stays UTF-8 and can be compared with the drawn text.
    if (d.valid && d.code_point <= 0xFF) out.append(text, i, d.length);
    else out += '?';
    // A decode that reports no length still moves on by one byte; without this the loop would
    // never end on such input.
    i += d.length == 0 ? 1 : d.length;
  }
  return out;
}

// Runs the toolbar on the test clock: carry() hands over one request without running a frame,
// advance() moves the time, and toolbar_frame() gives a due search its chance to run. A test can
// therefore place keystrokes and frames to the millisecond and count the queries they cause
// through serial().
class ToolbarSearchTest : public LibraryAppTest {
 protected:
  // The interface language outlives a single test, and the Chinese labels and notices expected
  // here rely on "zh". Restoring it at tear-down also covers a test that an ASSERT ended while
  // another language was set.
  void TearDown() override {
    i18n::set_language("zh");
    LibraryAppTest::TearDown();
  }
  // One frame of the search's duties at the test clock's time: the library polls that run
  // a due search, then the list pages.
  void toolbar_frame() {
    // The context keeps the time of its making, so every duty of this frame sees the same moment
    // even if the clock is moved later.
    FrameContext context{*repaint_, clock_->now()};
    run_toolbar_frame_duties(app(), context);
    poll_database_actions(app(), context);
    frame();
  }
  // Each request gets a context of its own at the clock's present time, so two calls with an
  // advance() between them count as keystrokes at different moments.
  void carry(requests::ToolbarRequest request) {
    FrameContext context{*repaint_, clock_->now()};
    carry_out_toolbar_request(app(), context, std::move(request));
  }
  // Tests compare this with a value taken just before the step they check, never with a fixed
  // number, because loading the app may already have moved it.
  std::uint64_t serial() const { return app_->list.query_serial; }
  // ImGui works on one current context at a time, so the tests that draw app content make this
  // harness's context current first.
  quillmar::testing::FrameHarness harness_;
};

// Works on a plain vector without an app, the newest entry being at the front.
TEST(SearchHistoryTest, RememberingTrimsDeduplicatesAndKeepsTheNewestTwenty) {
  std::vector<std::string> history;
  remember_search_history(history, "a");
  remember_search_history(history, "b");
  // Trimmed to "a", which is already in the list: the entry moves to the front instead of
  // appearing twice, turning b, a into a, b.
  remember_search_history(history, "  a ");
  EXPECT_THAT(history, ElementsAre("a", "b"));
  // The comparison is case-sensitive, so "A" is a new entry beside "a".
  remember_search_history(history, "A");
  EXPECT_THAT(history, ElementsAre("A", "a", "b"));
  remember_search_history(history, "   ");
  EXPECT_EQ(history.size(), 3u);
  // Three entries and 21 new ones make 24, four over the limit of 20. The oldest four go: the
  // three letters and q0, which leaves q20 down to q1.
  for (int i = 0; i < 21; ++i) remember_search_history(history, "q" + std::to_string(i));
  ASSERT_EQ(history.size(), 20u);
  EXPECT_EQ(history.front(), "q20");
  EXPECT_EQ(history.back(), "q1");
}

TEST_F(ToolbarSearchTest, TypingRunsTheSearchOnce120MsAfterTheLastKeystroke) {
  make_app();
  ASSERT_TRUE(frames_until_loaded());
  const auto before = serial();
  // Counting from this keystroke, the deadline is 120 ms. The next key at 80 ms moves it to 200
  // ms, so the frame at 160 ms is past the first deadline and must still run nothing.
  carry(requests::EditSearchInput{"d"});
  advance(80ms);
  carry(requests::EditSearchInput{"do"});
  advance(80ms);
  toolbar_frame();
  EXPECT_EQ(serial(), before) << "the second keystroke moved the deadline";
  // Typed at 160 ms, which puts the deadline at 280 ms. The frames at 279 ms and 281 ms stand on
  // either side of it.
  carry(requests::EditSearchInput{"dog"});
  advance(119ms);
  toolbar_frame();
  EXPECT_EQ(serial(), before);
  advance(2ms);
  toolbar_frame();
  EXPECT_EQ(serial(), before + 1);
  EXPECT_EQ(app().list.search_text, "dog");
  EXPECT_FALSE(app().road.deferred_search_at);
  EXPECT_TRUE(app().list.search_history.empty()) << "typing alone never enters the history";
  // The deadline was cleared when the search ran, so a much later frame must not run it a second
  // time.
  advance(500ms);
  toolbar_frame();
  EXPECT_EQ(serial(), before + 1);
}

// The frame that runs the search is asked for at the debounce's deadline itself (120 ms
// after the frame that took the key), not 120 ms after the request, which comes later in
// that frame; a frame before it asks for the same moment again.
TEST_F(ToolbarSearchTest, TheDebounceAsksForItsFrameAtItsDeadline) {
  make_app();
  ASSERT_TRUE(frames_until_loaded());
  // Made before the clock moves, so context.now is 3 ms behind the clock when the request is
  // carried out. The deadline has to be counted from the frame's time: a result of now + 123 ms
  // would show that the clock had been read again.
  FrameContext context{*repaint_, clock_->now()};
  advance(3ms);  // the frame's work before the field's request is carried out
  carry_out_toolbar_request(app(), context, requests::EditSearchInput{"dog"});
  ASSERT_TRUE(app().road.deferred_search_at);
  EXPECT_EQ(*app().road.deferred_search_at, context.now + 120ms);
  EXPECT_EQ(repaint_->last_at.load(), *app().road.deferred_search_at);
  // Wipes the recorded time, so that the check after the next frame can only pass if that frame
  // asks for the repaint itself.
  repaint_->last_at.store({});
  advance(60ms);
  toolbar_frame();
  EXPECT_EQ(repaint_->last_at.load(), context.now + 120ms);
}

// A due search starts with the frame's library polls, before that frame's list page is
// taken, and the frame waits for the search's first page: the page of the list it replaces
// is never shown, and the frame that asked draws the search's rows, not the rows before.
TEST_F(ToolbarSearchTest, TheFrameThatRunsADueSearchDrawsItsRows) {
  make_app();
  give_window_look_and_one_tab();
  ASSERT_TRUE(frames_until_loaded());
  // Starts a query for the whole list, whose answer is the page that the due search has to
  // displace.
  reload_current(app());
  carry(requests::EditSearchInput{"rain"});
  // The whole list's answer is waiting once its worker has ended.
  ASSERT_TRUE(quillmar::testing::wait_until([] { return backend::live_worker_count() <= backend::kStandingBackendWorkers; }));
  // One millisecond past the debounce, so the search is due in the frame that follows.
  advance(121ms);
  FrameContext context{*repaint_, clock_->now()};
  // The frame's steps are called one by one instead of through toolbar_frame(), so that the wait
  // for the page can be given its own time limit. The search has to come before poll_list_pages,
  // or the waiting page of the whole list would be taken first.
  poll_database_switch(app(), context);
  // The frame's due search (poll_database_actions), its page waited for as long as a loaded
  // test machine may need: a time-out only.
  run_due_search(app(), context.now, context.repaint, 30s);
  poll_list_pages(app(), context);
  EXPECT_FALSE(app().road.deferred_search_at);
  // The query is a variant, and get_if gives null when it holds another kind of list, which would
  // mean that the search never replaced the whole list.
  const auto* search = std::get_if<backend::ListQuerySearch>(&app().list.query);
  ASSERT_NE(search, nullptr) << "the search ran with the library polls";
  EXPECT_EQ(search->text, "rain");
  ASSERT_FALSE(app().list.page_loading) << "the frame that ran the search has not taken its page";
  ASSERT_FALSE(app().list.rows.empty());
  // Has to come before the draw, as the list's drawing goes to whichever ImGui context is current.
  ImGui::SetCurrentContext(harness_.context());
  const auto drawn = harness_.draw<requests::RequestQueue>(
      [this](const int&, requests::RequestQueue& queue) { draw_results_list(app(), queue); }, 0);
  // The file name goes through the same "?" replacement as the harness's font, or a name outside
  // Latin-1 would never be found in the drawn text.
  EXPECT_NE(drawn.text(as_harness_draws(app().list.rows.front().filename)), nullptr) << drawn.all_text();
}

// Enter's search leaves as soon as the toolbar has drawn, and the list of that same frame
// waits for its first page: the frame that reads Enter draws the search's rows.
TEST_F(ToolbarSearchTest, TheFrameThatReadsEnterDrawsTheSearchsRows) {
  make_app();
  give_window_look_and_one_tab();
  ASSERT_TRUE(frames_until_loaded());
  // As long as a loaded test machine may need: a time-out only.
  app().road.search_page_wait = 30s;
  ImGui::SetCurrentContext(harness_.context());
  // Draws the whole layout as one frame with scripted input. The lambda inside builds its context
  // anew each time, but the clock stands still in this test, so all the frames share one moment.
  auto window_frame = [this](const quillmar::testing::Script& script) {
    return harness_.draw<requests::RequestQueue>(
        [this](const int&, requests::RequestQueue&) {
          FrameContext context{*repaint_, clock_->now()};
          draw_layout_and_windows(app(), context);
        },
        0, script);
  };
  // Three frames in a fixed order: the first gives the field the focus, the second types into it,
  // and the third presses Enter. Without the focus the typed text would not reach the field.
  app().toolbar.search_focus_requested = true;
  (void)window_frame({});
  (void)window_frame(quillmar::testing::Script().type("rain"));
  // The text is already in place before Enter. As the clock has not moved, the debounce is not
  // due, and the one query counted below can only be Enter's.
  ASSERT_EQ(app().list.search_text, "rain");
  const auto before = serial();
  const auto drawn = window_frame(quillmar::testing::Script().key(ImGuiKey_Enter));
  EXPECT_EQ(serial(), before + 1) << "Enter ran the search";
  const auto* search = std::get_if<backend::ListQuerySearch>(&app().list.query);
  ASSERT_NE(search, nullptr) << app().list.query.index();
  EXPECT_EQ(search->text, "rain");
  ASSERT_FALSE(app().list.page_loading) << "the frame that read Enter has not taken its page";
  ASSERT_FALSE(app().list.rows.empty());
  EXPECT_NE(drawn.text(as_harness_draws(app().list.rows.front().filename)), nullptr) << drawn.all_text();
}

TEST_F(ToolbarSearchTest, EnterRunsAtOnceIntoTheHistoryAndAnUnchangedEnterOnlyMovesTheHistory) {
  make_app();
  ASSERT_TRUE(frames_until_loaded());
  // The edit sets a debounce and the submit follows at the same moment, so the single step of the
  // serial belongs to Enter.
  const auto before = serial();
  carry(requests::EditSearchInput{"dog"});
  carry(requests::SubmitSearch{});
  EXPECT_EQ(serial(), before + 1);
  EXPECT_FALSE(app().road.deferred_search_at);
  // Goes well beyond the 120 ms, so a deadline that had survived Enter would fire in this frame
  // and raise the serial again.
  advance(200ms);
  toolbar_frame();
  EXPECT_EQ(serial(), before + 1) << "the debounced run was cancelled";
  EXPECT_THAT(app().list.search_history, ElementsAre("dog"));

  carry(requests::EditSearchInput{"cat"});
  carry(requests::SubmitSearch{});
  // The history held cat, dog. Choosing "dog" moves it to the front without adding a second copy.
  carry(requests::ApplySearchHistoryEntry{"dog"});
  EXPECT_THAT(app().list.search_history, ElementsAre("dog", "cat"));
  // Taken after the entry was applied, so a reload caused by the entry itself is not put down to
  // the Enter that follows.
  const auto after_entry = serial();
  carry(requests::SubmitSearch{});
  EXPECT_EQ(serial(), after_entry) << "an unchanged field does not reload";
  EXPECT_EQ(app().list.search_input, "dog");
  ASSERT_TRUE(frames_until_loaded());
}

TEST_F(ToolbarSearchTest, ASearchDropsAnUnlockedScopeButKeepsALockedOneAndBlankKeepsAny) {
  make_app();
  ASSERT_TRUE(frames_until_loaded());
  // Cuts the first asset's path before its last slash, which gives a folder that exists in the
  // generated library.
  scope_by_directory(app(), fixture_->assets().front().path.substr(0, fixture_->assets().front().path.rfind('/')));
  // Set in advance so that a label is left to show once the scope has been dropped; the last check
  // of this test depends on it.
  app().list.asset_filter = db::AssetFilterDto{std::string("Foley"), std::nullopt, std::nullopt};
  app().list.search_input = "   ";
  on_search_enter(app());
  EXPECT_TRUE(app().list.scope) << "a blank search keeps the scope";

  // Locks the scope that the blank search left in place. The same kind of search is then run
  // locked and unlocked, so the lock alone decides whether the scope survives.
  carry(requests::ToggleScopeLock{});
  ASSERT_TRUE(app().road.scope_locked);
  app().list.search_input = "rain";
  on_search_enter(app());
  EXPECT_TRUE(app().list.scope) << "locked";

  carry(requests::ToggleScopeLock{});
  EXPECT_FALSE(app().road.scope_locked);
  app().list.search_input = "wind";
  on_search_enter(app());
  EXPECT_FALSE(app().list.scope);
  EXPECT_EQ(app().list.scope_label, "Library: Foley") << "the quick filter's label takes the chip";
  ASSERT_TRUE(frames_until_loaded());
}

TEST_F(ToolbarSearchTest, EditActionsWorkOnCharactersOfMixedText) {
  make_app();
  ASSERT_TRUE(frames_until_loaded());
  std::vector<std::string> clipboard;
  app().toolbar.clipboard_writer = [&](const std::string& text) { clipboard.push_back(text); };
  // Seven characters in thirteen bytes, mixing three-byte and one-byte ones, so a range counted in
  // bytes would give a different result from one counted in characters.
  app().list.search_input = "雨声rain风";
  // The range runs backwards, as when selecting from right to left. It still means the characters
  // from 1 up to but not including 3, which are 声 and r.
  app().toolbar.search_selection = toolbar::CharRange{3, 1};
  apply_search_edit_action(app(), toolbar::SearchEditAction::Copy);
  ASSERT_EQ(clipboard.size(), 1u);
  EXPECT_EQ(clipboard.back(), "声r");
  EXPECT_TRUE(app().toolbar.search_focus_requested);

  const auto before = serial();
  // Works on the same selection, which the copy left alone.
  apply_search_edit_action(app(), toolbar::SearchEditAction::Cut);
  EXPECT_EQ(clipboard.back(), "声r");
  EXPECT_EQ(app().list.search_input, "雨ain风");
  EXPECT_EQ(app().list.search_text, "雨ain风");
  EXPECT_EQ(serial(), before + 1) << "a cut runs the search at once";
  // The cursor goes to where the removed text began, as an empty range at character 1, and not to
  // the old end at 3.
  EXPECT_EQ(app().toolbar.search_cursor_request, (toolbar::CharRange{1, 1}));

  apply_search_edit_action(app(), toolbar::SearchEditAction::SelectAll);
  // Five characters remain after the cut, so the whole text is 0 to 5, although it takes nine
  // bytes.
  EXPECT_EQ(app().toolbar.search_cursor_request, (toolbar::CharRange{0, 5}));
  apply_search_edit_action(app(), toolbar::SearchEditAction::Cut);
  EXPECT_EQ(clipboard.back(), "雨ain风");
  EXPECT_EQ(app().list.search_input, "");

  app().toolbar.search_selection.reset();
  apply_search_edit_action(app(), toolbar::SearchEditAction::Copy);
  // Three writes in all: the first copy and the two cuts. Copying from the empty field adds none,
  // so it does not overwrite the clipboard with an empty text.
  EXPECT_EQ(clipboard.size(), 3u) << "an empty field copies nothing";
  // Pasting only raises a request here; the action itself puts no text into the field.
  apply_search_edit_action(app(), toolbar::SearchEditAction::Paste);
  EXPECT_TRUE(app().toolbar.search_paste_requested);
  ASSERT_TRUE(frames_until_loaded());
}

TEST_F(ToolbarSearchTest, TheHistoryScopeTogglesAndListsNothingWhileThePlaybackHistoryIsEmpty) {
  make_app();
  ASSERT_TRUE(frames_until_loaded());
  // Puts in a row by hand, so that the later check for an empty list proves that old rows were
  // removed and not that there were none.
  app().list.rows.push_back(asset_row_from_path(fixture_->assets()[0].path));  // the rows before it
  const auto before = serial();
  toggle_history_scope(app());
  EXPECT_EQ(app().list.scope_label, "播放历史（本会话暂无）");
  EXPECT_GT(serial(), before) << "the rows before it do not stay under the chip";
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_TRUE(app().list.rows.empty());
  EXPECT_TRUE(history_scope_active(app()));
  toggle_history_scope(app());
  EXPECT_FALSE(app().list.scope_label);
  ASSERT_TRUE(frames_until_loaded());

  // With something played, the scope carries exactly these paths in the order of the playback
  // history, and the list comes down to those two rows.
  app().player.playback_history = {fixture_->assets()[1].path, fixture_->assets()[0].path};
  toggle_history_scope(app());
  ASSERT_TRUE(app().list.scope);
  EXPECT_EQ(app().list.scope->history_paths, app().player.playback_history);
  EXPECT_EQ(app().list.scope_label, "播放历史");
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_EQ(app().list.rows.size(), 2u);
  toggle_history_scope(app());
  EXPECT_FALSE(app().list.scope);
  ASSERT_TRUE(frames_until_loaded());
}

// The button knows the history scope in every language, its own and a restored tab's.
TEST_F(ToolbarSearchTest, TheHistoryButtonKnowsAHistoryScopeInEveryLanguage) {
  make_app();
  ASSERT_TRUE(frames_until_loaded());
  app().player.playback_history = {fixture_->assets()[0].path};
  for (const char* language : {"zh", "en", "ja"}) {
    SCOPED_TRACE(language);
    // The label is written in the language set at the moment of the toggle, so recognising the
    // scope must not depend on the wording of one language.
    i18n::set_language(language);
    toggle_history_scope(app());
    EXPECT_TRUE(history_scope_active(app()));
    toggle_history_scope(app());
    EXPECT_FALSE(history_scope_active(app())) << "the second press turns it off";
    ASSERT_TRUE(frames_until_loaded());

    // Only the flag is set in the restored state, with no label or paths, so the flag alone must
    // be enough for the button to count as active and for the next press to turn it off.
    LibraryTabViewState restored;
    restored.history_filter_active = true;
    apply_library_tab_state_with_initial_limit(app(), restored, 200);
    EXPECT_TRUE(history_scope_active(app())) << "a restored history tab";
    toggle_history_scope(app());
    EXPECT_FALSE(history_scope_active(app()));
    ASSERT_TRUE(frames_until_loaded());
  }
  i18n::set_language("zh");
}

TEST_F(ToolbarSearchTest, ScopeSettersWriteTheirScopeAndLabelInTheLanguageOfTheMoment) {
  make_app();
  ASSERT_TRUE(frames_until_loaded());
  struct Case {
    const char* language;
    const char* tag;
    const char* colour;
    const char* directory;
    const char* image;
  };
  const Case cases[] = {
      {"zh", "标签: Whoosh", "标记色: #CE5242", "目录: Foley", "图片"},
      {"en", "Tag: Whoosh", "Mark colour: #CE5242", "Folder: Foley", "Image"},
      {"ja", "タグ: Whoosh", "マーク色: #CE5242", "フォルダー: Foley", "画像"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    i18n::set_language(c.language);
    // Given a value beforehand, as the check that a tag scope clears the lock would otherwise
    // prove nothing.
    app().road.scope_locked = "x";
    scope_by_tag(app(), "Whoosh");
    EXPECT_EQ(app().list.scope_label, c.tag);
    ASSERT_TRUE(app().list.scope);
    EXPECT_EQ(app().list.scope->super_tags, std::vector<std::string>{"Whoosh"});
    EXPECT_FALSE(app().road.scope_locked) << "a tag scope clears the lock";

    scope_by_mark_color(app(), "#CE5242");
    EXPECT_EQ(app().list.scope_label, c.colour);
    EXPECT_EQ(app().list.scope->mark_color, "#CE5242");

    // The label shows only the last part of the path, while the scope keeps the whole path, as the
    // directory_paths check further down shows.
    scope_by_directory(app(), "/sounds/Foley");
    EXPECT_EQ(app().list.scope_label, c.directory);
    EXPECT_TRUE(app().list.keep_rows_until_page);

    // An artwork narrows the directory scope, and a second time gives it back.
    app().road.scope_locked = "kept";
    scope_by_artwork(app(), "hash-1", "cover.png");
    EXPECT_EQ(app().list.scope->artwork_hash, "hash-1");
    EXPECT_EQ(app().list.scope->directory_paths, std::vector<std::string>{"/sounds/Foley"});
    EXPECT_EQ(app().list.scope_label, c.directory) << "an existing label stays";
    scope_by_artwork(app(), "hash-1", "cover.png");
    EXPECT_FALSE(app().list.scope->artwork_hash);
    EXPECT_EQ(app().road.scope_locked, "kept") << "an artwork scope keeps the lock";

    clear_scope(app());
    EXPECT_FALSE(app().list.scope);
    EXPECT_FALSE(app().list.scope_label);
    EXPECT_FALSE(app().road.scope_locked);
    // With no scope to narrow, the artwork makes one of its own and gives it the label, unlike
    // above, where the directory's label stayed.
    scope_by_artwork(app(), "hash-2", " cover.png ");
    EXPECT_EQ(app().list.scope_label, "cover.png") << "the artwork's own label, trimmed";
    // The second time nothing else is left in the scope, so scope and label go altogether, whereas
    // above the directory remained.
    scope_by_artwork(app(), "hash-2", " cover.png ");
    EXPECT_FALSE(app().list.scope);
    EXPECT_FALSE(app().list.scope_label);
    // A name of blanks has nothing left after trimming, so the label falls back to the language's
    // word for an image.
    scope_by_artwork(app(), "hash-3", "   ");
    EXPECT_EQ(app().list.scope_label, c.image);
    clear_scope(app());
  }
  scope_by_directory(app(), "/sounds/Foley/");
  // The loop ends in Japanese, so Chinese is set again before the label is checked. A prefix with
  // no name behind it has to come back unchanged.
  i18n::set_language("zh");
  EXPECT_EQ(translate_scope_label("目录: "), "目录: ");
  ASSERT_TRUE(frames_until_loaded());
}

TEST_F(ToolbarSearchTest, AFavouriteLoadsItsRowsAtOnceInStoredOrderWithPlaceholders) {
  make_app();
  ASSERT_TRUE(frames_until_loaded());
  // The stored order is the sixth asset, a path that the library lacks, then the third. It differs
  // from the order in the fixture, so rows sorted that way would be noticed.
  const std::string a = fixture_->assets()[5].path;
  const std::string b = fixture_->assets()[2].path;
  sidebar_tree::FavNode folder;
  folder.id = "f1";
  folder.name = "Doors";
  folder.asset_paths = {a, "/nowhere/missing.wav", b};
  sidebar_tree::FavNode top;
  top.id = "f0";
  top.name = "Work";
  // The folder is copied into its parent here, so it has to be filled in completely before this
  // line; the same holds for the parent and the tree.
  top.folders = {folder};
  app().sidebar.favorite_tree = {top};

  const auto before = serial();
  // The favourite is addressed by the names along its path, "Work/Doors", and not by the ids f1
  // and f0.
  scope_by_favorite_selecting(app(), "Work/Doors", b);
  EXPECT_EQ(serial(), before + 1) << "pages still on their way are ignored";
  EXPECT_FALSE(app().list.page_loading);
  // No page is being received: the rows are already there when the call returns, so the test runs
  // no frame before checking them.
  EXPECT_FALSE(app().jobs.page_rx);
  ASSERT_EQ(app().list.rows.size(), 3u);
  EXPECT_EQ(app().list.rows[0].path, a);
  // A path unknown to the library keeps its place as a row of its own, with the last part of the
  // path as its file name.
  EXPECT_EQ(app().list.rows[1].path, "/nowhere/missing.wav");
  EXPECT_EQ(app().list.rows[1].filename, "missing.wav");
  EXPECT_EQ(app().list.rows[2].path, b);
  EXPECT_EQ(app().player.transport.pending_load_path, b) << "the chosen row is being selected";
  EXPECT_EQ(app().list.scope_label, "收藏: Doors");
  EXPECT_EQ(app().list.scope->history_paths, folder.asset_paths);

  // With a search the favourite is a paged query over those paths.
  app().list.search_text = "zzz-no-match";
  scope_by_favorite_selecting(app(), "Work/Doors", std::nullopt);
  EXPECT_TRUE(app().list.page_loading);
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_TRUE(app().list.rows.empty());
}

TEST(AssetRowFromPathTest, TheFileNameIsTheLastNonEmptyPart) {
  EXPECT_EQ(asset_row_from_path("/a/b/c.wav").filename, "c.wav");
  // The part after the last slash is empty, so the one before it is taken. An empty path has no
  // such part and gives an empty name.
  EXPECT_EQ(asset_row_from_path("/a/b/").filename, "b");
  // Backslashes separate parts too, so Windows paths give a proper file name.
  EXPECT_EQ(asset_row_from_path("C:\\x\\y.wav").filename, "y.wav");
  EXPECT_EQ(asset_row_from_path("solo.wav").filename, "solo.wav");
  EXPECT_EQ(asset_row_from_path("").filename, "");
  // The path also serves as the row's id.
  EXPECT_EQ(asset_row_from_path("/x").id, "/x");
}

TEST(TranslateScopeLabelTest, PrefixesPartsAndWholeLabels) {
  i18n::set_language("en");
  // Each part between the dots is translated by its own prefix, and the names behind the prefixes
  // stay as they are.
  EXPECT_EQ(translate_scope_label("标签: Whoosh · 目录: Foley"), "Tag: Whoosh · Folders: Foley");
  EXPECT_EQ(translate_scope_label("播放历史"), "Playback history");
  EXPECT_EQ(translate_scope_label("封面: x.png"), "封面: x.png") << "no prefix rule for artwork labels";
  EXPECT_EQ(translate_scope_label("Library: Foley"), "Library: Foley");
  EXPECT_EQ(translate_scope_label("UCS: AMB 雨"), "UCS: AMB") << "the search text after the code is not shown";
  EXPECT_EQ(translate_scope_label("UCS: AMB/FOREST"), "UCS: AMB/FOREST");
  // A plain TEST has no fixture to restore the language, so it has to be done here for the tests
  // that follow.
  i18n::set_language("zh");
}

TEST_F(ToolbarSearchTest, TheAdvancedFilterValidatesAppliesResetsAndSavesPresetsAndRecents) {
  using A = requests::AdvancedFilterAction;
  make_app();
  ASSERT_TRUE(frames_until_loaded());
  // A reference into the app's settings, so the checks below read what the actions have changed
  // without fetching it again.
  auto& filter = app().settings.advanced_filter;
  carry(requests::ToggleAdvancedFilterPanel{});
  EXPECT_TRUE(filter.panel_open);

  // Bounds that cross: the message, no reload.
  auto draft = filter.draft;
  // A lower bound of 48000 above an upper bound of 44100 can match nothing, so Apply must stop
  // with the notice and leave the serial alone.
  draft.sample_rate_min = 48000;
  draft.sample_rate_max = 44100;
  carry(requests::EditAdvancedFilterDraft{draft, ""});
  auto before = serial();
  run_advanced_filter_action(app(), A::Apply, "");
  EXPECT_EQ(filter.notice, "采样率下限不能大于上限。");
  EXPECT_EQ(serial(), before);

  // A valid draft applies, is remembered and reloads; applied again unchanged, it reloads.
  draft = {};
  draft.filetype = " WAV ";
  // Split at the semicolon and at the full-width comma. "punch" repeats "Punch" in another case
  // and is dropped, the first spelling stays, and the result is joined as "Punch, WHOOSH". The
  // file type is trimmed and put into lower case.
  draft.exclude_keywords = "Punch;punch，WHOOSH";
  carry(requests::EditAdvancedFilterDraft{draft, ""});
  run_advanced_filter_action(app(), A::Apply, "");
  EXPECT_FALSE(filter.notice);
  EXPECT_EQ(filter.applied.filetype, "wav");
  EXPECT_EQ(filter.applied.exclude_keywords, "Punch, WHOOSH");
  EXPECT_EQ(serial(), before + 1);
  EXPECT_EQ(filter.recent.size(), 1u);
  EXPECT_TRUE(app().ui_state.dirty_ui_keys.contains("advanced-filter-state"));
  run_advanced_filter_action(app(), A::Apply, "");
  EXPECT_EQ(serial(), before + 2);
  EXPECT_EQ(filter.recent.size(), 1u) << "the same summary is not remembered twice";

  // Saving takes the applied filter, not the edited draft.
  draft.filetype = "mp3";
  carry(requests::EditAdvancedFilterDraft{draft, "   "});
  run_advanced_filter_action(app(), A::SavePreset, "");
  EXPECT_EQ(filter.notice, "请输入预设名称。");
  carry(requests::EditAdvancedFilterDraft{draft, " Doors "});
  run_advanced_filter_action(app(), A::SavePreset, "");
  ASSERT_EQ(filter.presets.size(), 1u);
  EXPECT_EQ(filter.presets[0].name, "Doors");
  // The draft says mp3 by now, but the preset holds wav, the value last applied.
  EXPECT_EQ(filter.presets[0].filter.filetype, "wav");
  EXPECT_EQ(filter.preset_name, "");
  quillmar::app::testing::expect_player_line(app(), "筛选预设已保存。");

  // Reset reloads only when something was applied.
  before = serial();
  run_advanced_filter_action(app(), A::Reset, "");
  EXPECT_EQ(serial(), before + 1);
  EXPECT_TRUE(filter.applied.is_empty());
  run_advanced_filter_action(app(), A::Reset, "");
  EXPECT_EQ(serial(), before + 1);
  // The name is valid this time, so the refusal can only come from the applied filter being empty
  // after the reset.
  carry(requests::EditAdvancedFilterDraft{filter.draft, "Empty"});
  run_advanced_filter_action(app(), A::SavePreset, "");
  EXPECT_EQ(filter.notice, "空筛选不能保存为预设。");

  // A preset applies; renaming one opens the prompt and closes the panel; deleting it.
  const std::string id = filter.presets[0].id;
  run_advanced_filter_action(app(), A::ApplySaved, id);
  EXPECT_EQ(filter.applied.filetype, "wav");
  // Counted from before the first reset: one reload for that reset and one for this preset. The
  // second reset added none.
  EXPECT_EQ(serial(), before + 2);
  // An id that belongs to no preset is ignored and causes no reload.
  run_advanced_filter_action(app(), A::ApplySaved, "preset:999");
  EXPECT_EQ(serial(), before + 2);
  run_advanced_filter_action(app(), A::RenamePreset, id);
  EXPECT_FALSE(filter.panel_open);
  ASSERT_TRUE(app().text_prompt);
  EXPECT_EQ(app().text_prompt->text, "Doors");
  EXPECT_EQ(app().text_prompt->preset_id, id);
  confirm_filter_preset_rename(app(), id, "Doors 2");
  EXPECT_EQ(filter.presets[0].name, "Doors 2");
  run_advanced_filter_action(app(), A::DeletePreset, id);
  EXPECT_TRUE(filter.presets.empty());
  quillmar::app::testing::expect_player_line(app(), "筛选预设已删除。");
  // Removes the prompt left from the first rename, which was confirmed directly; otherwise the
  // last check would find that one still open.
  app().text_prompt.reset();
  run_advanced_filter_action(app(), A::RenamePreset, id);
  EXPECT_FALSE(app().text_prompt) << "a deleted preset opens no prompt";

  // Removing the last chip reloads; the state is not marked for an empty filter.
  app().ui_state.dirty_ui_keys.clear();
  before = serial();
  // The filter applied from the preset is still in force although the preset is gone. It has two
  // fields set, so removing both chips gives two reloads and leaves it empty.
  carry(requests::RemoveAdvancedFilterChip{advanced_filter::AdvancedFilterField::ExcludeKeywords});
  carry(requests::RemoveAdvancedFilterChip{advanced_filter::AdvancedFilterField::Filetype});
  EXPECT_EQ(serial(), before + 2);
  EXPECT_TRUE(filter.applied.is_empty());
  ASSERT_TRUE(frames_until_loaded());
}

TEST_F(ToolbarSearchTest, ThePopupsAreNeverOpenTogetherAndClearingTheHistoryClosesIt) {
  make_app();
  carry(requests::ToggleAdvancedFilterPanel{});
  carry(requests::ToggleSearchHistory{});
  EXPECT_TRUE(app().toolbar.search_history_open);
  EXPECT_FALSE(app().settings.advanced_filter.panel_open);
  carry(requests::ToggleAdvancedFilterPanel{});
  EXPECT_FALSE(app().toolbar.search_history_open);
  // Opened once more, because the toggle before it closed the history and the clearing must be
  // seen to close it.
  carry(requests::ToggleSearchHistory{});
  app().list.search_history = {"a"};
  carry(requests::ClearSearchHistory{});
  EXPECT_TRUE(app().list.search_history.empty());
  EXPECT_FALSE(app().toolbar.search_history_open);
  quillmar::app::testing::expect_player_line(app(), "已清空搜索历史。");
  ASSERT_TRUE(frames_until_loaded());
}

}  // namespace
}  // namespace quillmar::app

namespace quillmar::app {
namespace {

TEST_F(ToolbarSearchTest, ANewTabAndANewLibraryStartTheSearchStateAfresh) {
  make_app();
  ASSERT_TRUE(frames_until_loaded());
  app().list.translate_search = true;
  app().toolbar.search_history_open = true;
  app().toolbar.search_translation_source = "雨";
  app().toolbar.search_translation_display = "rain";
  add_library_tab(app());
  EXPECT_FALSE(app().list.translate_search);
  EXPECT_FALSE(app().toolbar.search_history_open);
  EXPECT_FALSE(app().toolbar.search_translation_display);
  ASSERT_TRUE(frames_until_loaded());

  // Sets the typed text and the text searched for, as a new library has to clear both.
  app().list.search_input = app().list.search_text = "door";
  app().toolbar.search_translation_source = "门";
  reset_database_view(app());
  EXPECT_EQ(app().list.search_input, "");
  EXPECT_EQ(app().list.search_text, "");
  EXPECT_FALSE(app().toolbar.search_translation_source);
}

}  // namespace
}  // namespace quillmar::app

namespace quillmar::app {
namespace {

// With the search's translation on, a Chinese word finds the sounds named in English once
// the word dictionary (the built-in copy here) has loaded.
TEST_F(ToolbarSearchTest, ATranslatedSearchForAChineseWordFindsTheEnglishNames) {
  if (translate_commands::embedded_audio_dict_json().empty()) GTEST_SKIP() << "this build carries no dictionary";
  // Has to come before any translation, which finds the English words in this dictionary.
  ASSERT_TRUE(translate_commands::load_search_translation_dict());
  make_app();
  ASSERT_TRUE(frames_until_loaded());
  // Checks the translation by itself first, so that a failure further down points to the search
  // and not to the dictionary.
  EXPECT_THAT(translate_search_terms(app(), "门"), ::testing::Contains("door"));
  app().list.translate_search = true;
  const auto before = serial();
  carry(requests::EditSearchInput{"门"});
  advance(121ms);
  toolbar_frame();
  ASSERT_TRUE(frames_until_loaded());
  ASSERT_GT(serial(), before);
  // Stops the test on an empty list, for which the loop below would pass without checking
  // anything.
  ASSERT_FALSE(app().list.rows.empty());
  for (const auto& row : app().list.rows) {
    // Either the file name or the description may hold the word. A row without a description
    // counts as having an empty one.
    EXPECT_TRUE(row.filename.find("Door") != std::string::npos || row.description.value_or("").find("Door") != std::string::npos)
        << row.filename;
  }
}

}  // namespace
}  // namespace quillmar::app
