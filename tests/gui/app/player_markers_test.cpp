// Waveform markers in the player: where new ones land and how they are labelled, the
// working list written back into the map after each change, and the map stored and read
// back by the next start.
#include "gui/app/player_markers.h"

#include <gtest/gtest.h>

#include "core/annotations/ui_tree_state.h"
#include "gui/app/startup.h"
#include "tests/gui/app/player_test_support.h"

namespace quillmar::app {
namespace {

// A player whose file "/a.wav" is loaded (no backend: only the state changes).
struct LoadedPlayer {
  QuillmarApp app;
  LoadedPlayer() { app.player.transport.loaded_path = "/a.wav"; }
  // The working list of the active file, which the tests compare with the entry for the same path
  // in waveform_markers.
  const std::vector<WaveformMarker>& active() const { return app.player.markers.active_markers; }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& m : active()) out.push_back(m.label);
    return out;
  }
  // The key in dirty_ui_keys is the sign that a change is waiting to be stored. Tests clear the
  // set first when they need to see whether one particular call wrote.
  bool marked_dirty() const { return app.ui_state.dirty_ui_keys.contains(std::string(WAVEFORM_MARKERS_KEY)); }
};

TEST(PlayerMarkersTest, NothingToMarkWithoutAFile) {
  QuillmarApp app;
  add_marker(app, "1");
  // The refused marker uses up no id.
  EXPECT_EQ(app.player.markers.next_marker_id, 1u);
  EXPECT_TRUE(app.player.markers.waveform_markers.empty());
  EXPECT_TRUE(app.ui_state.dirty_ui_keys.empty());
}

TEST(PlayerMarkersTest, AMarkerLandsAtThePlayheadHeldToTheDuration) {
  struct Case {
    const char* what;
    double playhead, duration;
    std::optional<double> waveform;
    double position;
  };
  // A duration of 0 means it is not known yet. The shown waveform's length is then the limit, so
  // 20 becomes 8, and with neither known the playhead is taken as it is. A known duration wins
  // over the waveform, and positions below 0 become 0.
  const Case cases[] = {
      {"still loading: not held", 20.0, 0.0, std::nullopt, 20.0},
      {"held to the duration", 20.0, 12.5, std::nullopt, 12.5},
      {"held to the shown waveform while loading", 20.0, 0.0, 8.0, 8.0},
      {"a negative playhead", -1.0, 12.5, std::nullopt, 0.0},
      {"within the file", 3.25, 12.5, 4.0, 3.25},
  };
  for (const auto& c : cases) {
    QuillmarApp app;
    // Only the pending path is set, so the marker has to be filed under the file still being
    // loaded.
    app.player.transport.pending_load_path = "/loading.wav";
    app.player.transport.playhead_seconds = c.playhead;
    app.player.transport.duration_seconds = c.duration;
    if (c.waveform) {
      waveform::WaveformPeaks peaks;
      peaks.duration = *c.waveform;
      // The peaks carry the path they belong to, here the same one as the pending load.
      app.player.player_waveform = std::pair{std::string("/loading.wav"), peaks};
    }
    add_marker(app, "x");
    ASSERT_EQ(app.player.markers.active_markers.size(), 1u) << c.what;
    EXPECT_EQ(app.player.markers.active_markers[0].position, c.position) << c.what;
    EXPECT_EQ(app.player.markers.waveform_markers.count("/loading.wav"), 1u) << c.what;
  }
}

TEST(PlayerMarkersTest, LabelsComeFromTheTypedNumberOrTheCount) {
  LoadedPlayer p;
  using Kind = MarkerKey::Kind;
  // Digits collect in marker_number_input until Enter turns them into one label, so 1 and 2 give
  // "12", and the input is emptied for the next number.
  EXPECT_TRUE(type_marker_key(p.app, {Kind::Digit, '1'}));
  EXPECT_TRUE(type_marker_key(p.app, {Kind::Digit, '2'}));
  EXPECT_TRUE(type_marker_key(p.app, {Kind::Enter}));
  EXPECT_EQ(p.labels(), std::vector<std::string>{"12"});
  EXPECT_TRUE(p.app.player.markers.marker_number_input.empty());
  EXPECT_TRUE(type_marker_key(p.app, {Kind::Digit, '3'}));
  // One marker exists, so the label is "2", and the typed digit is dropped with it.
  add_numbered_marker(p.app);  // Shift+M: the count + 1, not the typed 3
  EXPECT_EQ(p.labels(), (std::vector<std::string>{"12", "2"}));
  EXPECT_TRUE(p.app.player.markers.marker_number_input.empty());
  // False tells the caller that the key was not used here.
  EXPECT_FALSE(type_marker_key(p.app, {Kind::Enter})) << "Enter with nothing typed plays the selection";
  EXPECT_EQ(p.active()[0].id, 1u);
  EXPECT_EQ(p.active()[1].id, 2u);
  EXPECT_EQ(p.app.player.markers.selected_marker, 2u);
  EXPECT_EQ(p.app.player.markers.next_marker_id, 3u);
  EXPECT_TRUE(p.marked_dirty());
  // The next marker takes the largest id and the counter goes on at 1. Zero must be skipped
  // because a stored marker with id 0 is rejected when the map is read back.
  p.app.player.markers.next_marker_id = std::numeric_limits<std::uint64_t>::max();
  add_numbered_marker(p.app);
  EXPECT_EQ(p.app.player.markers.next_marker_id, 1u) << "the counter never gives 0";
}

TEST(PlayerMarkersTest, RenameDeleteAndTheirWrites) {
  LoadedPlayer p;
  add_numbered_marker(p.app);
  add_numbered_marker(p.app);
  // Adding the two markers marked the key, which would hide whether a rename does.
  p.app.ui_state.dirty_ui_keys.clear();
  struct Case {
    const char* text;
    std::string label;
    bool written;
  };
  // The cases run in order on marker 1 and build on each other. Surrounding blanks are trimmed,
  // including the wide space U+3000; a text of blanks alone or an unchanged label keeps the old
  // one and writes nothing.
  const Case cases[] = {{"  A  ", "A", true}, {"   ", "A", false}, {"A", "A", false}, {"\u3000B\n", "B", true}};
  for (const auto& c : cases) {
    rename_marker(p.app, 1, c.text);
    EXPECT_EQ(p.active()[0].label, c.label) << c.text;
    EXPECT_EQ(p.marked_dirty(), c.written) << c.text;
    // The map's copy must match the working list after every rename, since the map is what gets
    // stored.
    EXPECT_EQ(p.app.player.markers.waveform_markers["/a.wav"][0].label, c.label) << c.text;
    p.app.ui_state.dirty_ui_keys.clear();
  }
  rename_marker(p.app, 99, "x");
  EXPECT_FALSE(p.marked_dirty());

  prompt_rename_marker(p.app, 2);
  ASSERT_TRUE(p.app.text_prompt);
  // The prompt opens with the marker's present label as its text, here "2".
  EXPECT_EQ(*p.app.text_prompt, (TextPrompt{TextPromptKind::RenameMarker, 2, "重命名 Mark", "2"}));
  prompt_rename_marker(p.app, 99);
  EXPECT_EQ(p.app.text_prompt->marker_id, 2u) << "an unknown marker opens nothing";

  // Marker 2 was added last and so is the selected one; deleting it must not leave a selection
  // pointing at a missing id.
  delete_marker(p.app, 2);
  EXPECT_FALSE(p.app.player.markers.selected_marker);
  delete_marker(p.app, 1);
  EXPECT_TRUE(p.active().empty());
  EXPECT_FALSE(p.app.player.markers.waveform_markers.contains("/a.wav")) << "no empty list is stored";
  // Removing the last marker is a change to store as well, or the old list would come back at the
  // next start.
  EXPECT_TRUE(p.marked_dirty());
}

TEST(PlayerMarkersTest, ActivatingAnotherFileClearsTheSelection) {
  LoadedPlayer p;
  // Put straight into the map, so activation has a list to fetch that add_marker never touched.
  p.app.player.markers.waveform_markers["/b.wav"] = {{5, 1.0, "b"}};
  add_numbered_marker(p.app);
  // Activating the path that is already active keeps the selection.
  activate_markers_for_path(p.app, std::string("/a.wav"));
  EXPECT_EQ(p.app.player.markers.selected_marker, 1u);
  activate_markers_for_path(p.app, std::string("/b.wav"));
  EXPECT_FALSE(p.app.player.markers.selected_marker);
  EXPECT_EQ(p.labels(), std::vector<std::string>{"b"});
  // No path means no active file: the working list empties as well.
  activate_markers_for_path(p.app, std::nullopt);
  EXPECT_FALSE(p.app.player.markers.active_markers_path);
  EXPECT_TRUE(p.active().empty());
}

// Starts whole apps on the fixture's library to check that markers pass through the database. An
// app must be destroyed and its workers ended before the next one opens the same library.
class PlayerMarkersRestartTest : public backend::testing::BackendTest {
 protected:
  // Builds the app as a real start does, but with the fixture's clock, repaint and config folder.
  // A given `stored` text is put under the markers' key first; without it the app reads whatever
  // the library already holds.
  std::unique_ptr<QuillmarApp> start(std::optional<std::string> stored = std::nullopt) {
    StartupContext context;
    context.clock = clock_;
    context.repaint = repaint_;
    // Every variable reads as unset, so the machine's own environment cannot influence the start.
    context.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    context.config_dir = [this] { return std::optional(home_.home() / "config"); };
    context.make_backend = [this, stored]() -> Result<std::unique_ptr<backend::Backend>> {
      // The text has to be in the database before the backend is handed over, because start-up
      // reads the markers from it.
      auto made = backend::Backend::create(default_options());
      if (made && stored) {
        EXPECT_TRUE(db::set_ui_tree_state(*(*made)->core().db, std::string(WAVEFORM_MARKERS_KEY), *stored));
      }
      return made;
    };
    return new_quillmar_app(context);
  }
  void TearDown() override {
    // The test's own app is already destroyed here, so a count that stays above zero would mean a
    // worker outlived it.
    EXPECT_TRUE(quillmar::testing::wait_until([] { return backend::live_worker_count() == 0; }));
  }
};

TEST_F(PlayerMarkersRestartTest, MarkersSurviveARestartAndADamagedOneCostsOnlyItself) {
  // The entry with id 0 is the damaged one. Its neighbour with id 4 and the other file's list are
  // kept, and the next id is one above the highest kept, 9 + 1 = 10.
  auto app = start(R"({"/a.wav":[{"id":4,"position":1.5,"label":"4"},{"id":0,"position":1,"label":"bad"}],)"
                   R"("/b.wav":[{"id":9,"position":2,"label":"x"}]})");
  // Refers into the app and ends with it, which is why the map is copied into `written` before the
  // reset.
  auto& markers = app->player.markers;
  EXPECT_EQ(markers.waveform_markers.size(), 2u);
  EXPECT_EQ(markers.waveform_markers["/a.wav"].size(), 1u);
  EXPECT_EQ(markers.next_marker_id, 10u);
  ASSERT_TRUE(markers.stored_unreadable) << "the damaged text is kept aside before the next write";

  app->player.transport.loaded_path = "/a.wav";
  app->player.transport.playhead_seconds = 0.5;
  add_numbered_marker(*app);
  // The id comes from the counter, while the label comes from the count: one marker survived in
  // this file, so the new one is "2".
  EXPECT_EQ(markers.active_markers.back().id, 10u);
  // What the UI-state writer stores for the key, then a new start on the same library.
  ASSERT_TRUE(db::set_ui_tree_state(*app->backend->core().db, std::string(WAVEFORM_MARKERS_KEY),
                                    stored_waveform_markers(markers)));
  const auto written = markers.waveform_markers;
  app.reset();
  ASSERT_TRUE(quillmar::testing::wait_until([] { return backend::live_worker_count() == 0; }));
  // Nothing is passed to store, so the second start sees only what was saved above.
  auto again = start();
  EXPECT_EQ(again->player.markers.waveform_markers, written);
  EXPECT_EQ(again->player.markers.next_marker_id, 11u);
  EXPECT_EQ(again->player.markers.waveform_markers["/a.wav"],
            (std::vector<WaveformMarker>{{4, 1.5, "4"}, {10, 0.5, "2"}}));
}

}  // namespace
}  // namespace quillmar::app
