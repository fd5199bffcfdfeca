// The quick operations the window runs on its own thread: what each hands to the core,
// what it answers, and which of them refresh the sidebar.
#include "gui/backend/backend_passthrough.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "core/annotations/projects.h"
#include "core/db/app_db.h"
#include "core/db/global_db.h"
#include "core/fast_fx/fast_fx_commands.h"
#include "gui/backend/backend.h"
#include "gui/i18n/i18n.h"
#include "gui/i18n/language_pack_commands.h"
#include "core/playback/playback_manager.h"
#include "core/playback/shared_track.h"
#include "platform/opener.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/paced_audio_device.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/library_fixture.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

using namespace std::chrono_literals;
using quillmar::testing::query_rows;

// Fixture that seeds and reads the library with direct database calls, so a check of one backend
// method does not lean on another. The sidebar's refresh runs on the fake clock, which the tests
// have to move forward themselves.
class PassthroughTest : public testing::BackendTest {
 protected:
  // The id is derived from the path, so "/lib/a.wav" gets "id:/lib/a.wav" and two different paths
  // never share an id.
  void add_sound(std::string_view path) {
    quillmar::testing::insert_asset_row(*backend().core().db, std::string("id:") + std::string(path), path);
  }
  // Gives one text per row, with the columns joined by a bar and a missing value written as NULL,
  // for example "/lib/b.wav|0|NULL". The order by path keeps the comparison stable.
  std::vector<std::string> asset_columns(std::string_view columns) {
    return query_rows(*backend().core().db, "SELECT " + std::string(columns) + " FROM assets WHERE path LIKE '/lib/%' ORDER BY path");
  }
  // Whether the call asked for a sidebar refresh; a refresh asked for is let run to its
  // published snapshot, so no refresh thread outlives the test.
  template <typename Call>
  bool refreshes_sidebar(Call call) {
    // The generation counter stands for requests: it is read before and straight after the call,
    // so a refresh counts when it was asked for before the call returned.
    const auto before = backend().sidebar().cells().generation->load();
    call();
    if (backend().sidebar().cells().generation->load() == before) return false;
    // The refresh waits 800 ms on the backend's clock, from whenever its thread starts.
    EXPECT_TRUE(quillmar::testing::wait_until([&] {
      clock_->advance(100ms);
      return backend().sidebar().take_sidebar_snapshot().has_value();
    }));
    // Checked after the snapshot is out, so a second request made by the same call would show up
    // as a difference of two.
    EXPECT_EQ(backend().sidebar().cells().generation->load(), before + 1) << "one refresh per written change";
    return true;
  }
  // The project text serves as name and directory at once, and the imported file has the same name
  // for each source of a project, so imports of one project differ in source and time.
  void record(std::string_view project, std::string_view source, std::string_view time) {
    ASSERT_TRUE(db::record_project_import(*backend().core().db, {.source = std::string(source),
                                                          .imported = std::string(project) + "/Audio/x.wav",
                                                          .session_path = std::string(project) + "/s.ptx",
                                                          .name = std::string(project),
                                                          .project_dir = std::string(project),
                                                          .audio_dir = std::string(project) + "/Audio",
                                                          .time = std::string(time)}));
  }
  // "id: source, source…" of every project, by id.
  std::vector<std::string> projects() {
    std::vector<std::string> out;
    for (const auto& project : backend().library().list_projects()) {
      std::string line = project.id + ":";
      for (const auto& file : project.files) line += " " + file.source;
      out.push_back(line);
    }
    // The projects are sorted, but the files within a line keep the order the library gave them,
    // so a test also checks that order.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(PassthroughTest, AnnotationEditsWriteOrSilentlyChangeNothing) {
  build();
  add_sound("/lib/a.wav");
  add_sound("/lib/b.wav");

  // Two writes hit existing rows and the one for the missing path must neither fail nor create a
  // row. The second sound gets a colour and then the empty text, which is stored as NULL and not
  // as an empty string.
  backend().library().set_favorite("/lib/a.wav", Switch::on);
  backend().library().set_favorite("/lib/missing.wav", Switch::on);
  backend().library().set_mark_color("/lib/a.wav", "red");
  backend().library().set_mark_color("/lib/b.wav", "blue");
  backend().library().set_mark_color("/lib/b.wav", "");
  EXPECT_EQ(asset_columns("path, is_favorite, mark_color"),
            (std::vector<std::string>{"/lib/a.wav|1|red", "/lib/b.wav|0|NULL"}));

  // A refresh follows a write that changed a row; the missing path changes none and so asks for
  // none. The rename replaces one tag inside the list: "rain,wind" becomes "storm,wind".
  EXPECT_TRUE(refreshes_sidebar([&] { backend().library().set_supertags("/lib/a.wav", "rain,wind"); }));
  EXPECT_FALSE(refreshes_sidebar([&] { backend().library().set_supertags("/lib/missing.wav", "rain"); }));
  EXPECT_TRUE(refreshes_sidebar([&] { backend().library().rename_tag("rain", "storm"); }));
  EXPECT_EQ(asset_columns("path, super_tag"), (std::vector<std::string>{"/lib/a.wav|storm,wind", "/lib/b.wav|NULL"}));
}

TEST_F(PassthroughTest, TransportCallsReachThePlayingTrack) {
  build();
  // Held in an optional so that the test can let the device go at a chosen point, before the
  // fixture is taken down.
  std::optional<quillmar::testing::PacedAudioDevice> device(std::in_place, audio_host_);
  const auto path = home_.home() / "tone.wav";
  // Four seconds at 48 kHz, long enough for the regions up to 2 s and the seek to 3 s used below.
  quillmar::testing::audio_files::write_pcm16_wav(path, 4 * 48000, 2);
  ASSERT_TRUE(backend().preview().audio_play_full(path.string(), std::nullopt, StartMode::playing, PlayDirection::forward));
  std::shared_ptr<playback_engine::SharedTrack> track;
  {
    // The lock covers just the copy of the shared pointer. The track then stays alive through the
    // test's own reference, even after the stop.
    std::lock_guard lock(backend().core().playback->active_mutex);
    ASSERT_TRUE(backend().core().playback->active);
    track = backend().core().playback->active->track();
  }
  auto region = [&] { return std::pair(track->region_start_frame.load(), track->region_end_frame.load()); };
  using Region = std::pair<std::uint64_t, std::uint64_t>;
  // A transport call paired with the state of the track that shows it has arrived.
  struct Step {
    const char* name;
    std::function<void()> call;
    std::function<bool()> holds;
  };
  // The steps build on each other, so their order matters: the loop is switched on before it is
  // switched off, and the stop comes last because it ends the track. Seconds become frames at 48
  // kHz, so 0.5 to 1.0 is 24000 to 48000; channel 1 is the second bit of the mask. The seek counts
  // both while it is still pending and once the position has reached it.
  const std::vector<Step> steps = {
      {"pause", [&] { backend().preview().pause(); }, [&] { return track->paused.load(); }},
      {"resume", [&] { backend().preview().resume(); }, [&] { return !track->paused.load(); }},
      {"channels", [&] { backend().preview().set_channels({1}); }, [&] { return track->channel_mask.load() == 0b10; }},
      {"loop region", [&] { backend().preview().set_loop_region(std::pair(0.5, 1.0)); },
       [&] { return region() == Region{24000, 48000} && track->loop_enabled.load(); }},
      {"loop off", [&] { backend().preview().set_loop_enabled(Switch::off); }, [&] { return !track->loop_enabled.load(); }},
      {"playback region", [&] { backend().preview().set_playback_region(std::pair(1.0, 2.0)); },
       [&] { return region() == Region{48000, 96000}; }},
      {"no playback region", [&] { backend().preview().set_playback_region(std::nullopt); },
       [&] { return region() == Region{0, 0}; }},
      {"seek", [&] { backend().preview().seek(3.0); },
       [&] { return track->position_frames.load() >= 3 * 48000 || track->pending_seek_frame.load() == 3 * 48000; }},
      {"stop", [&] { backend().preview().stop(); }, [&] { return track->stopped.load(); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.call();
    // The condition is waited for, since a call may take effect on the track only after it has
    // returned.
    EXPECT_TRUE(quillmar::testing::wait_until(step.holds));
  }
  device.reset();
}

TEST_F(PassthroughTest, MergingProjectsMovesEveryImportOfTheKnownSourcesToTheTarget) {
  build();
  record("/p/T", "/lib/t.wav", "2024-01-01 10:00:00");
  record("/p/A", "/lib/a1.wav", "2024-01-02 10:00:00");
  record("/p/A", "/lib/a2.wav", "2024-01-03 10:00:00");
  record("/p/B", "/lib/b.wav", "2024-01-04 10:00:00");
  // Removes the only import of this project while the project itself stays, which gives the merge
  // a source with nothing to move.
  ASSERT_TRUE(db::delete_project_import(*backend().core().db, "/p/B", "/lib/b.wav", "/p/B/Audio/x.wav"));

  // A missing target is refused before anything is moved or deleted, as the next check shows.
  auto missing = backend().library().merge_projects("/p/none", {"/p/A"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), i18n::translate("目标项目不存在"));
  const auto before = projects();
  // All three projects are still there, the one without imports among them.
  EXPECT_EQ(before.size(), 3u);

  // An unknown source is skipped; a source without imports is only deleted.
  ASSERT_TRUE(backend().library().merge_projects("/p/T", {"/p/none", "/p/A", "/p/B"}));
  // The target's files come newest import first: 3 January, 2 January, 1 January. Both known
  // sources are gone from the list.
  EXPECT_EQ(projects(), (std::vector<std::string>{"/p/T: /lib/a2.wav /lib/a1.wav /lib/t.wav"}));
}

TEST_F(PassthroughTest, RackCallsNeedThePluginCatalogue) {
  auto options = default_options();
  // The catalogue fails to open, yet the backend is built and keeps a null pointer for it. The
  // rack calls have to answer with an error instead of using that pointer.
  options.open_global_db = [] { return Result<std::shared_ptr<GlobalDb>>(err("catalogue locked")); };
  build(std::move(options));
  ASSERT_EQ(backend().core().global_db, nullptr);
  auto listed = backend().preview().vst_plugin_list(std::nullopt, std::nullopt);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "VST 插件缓存库不可用");
  auto added = backend().preview().dsp_rack_add_slot("id:1");
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error(), "VST 插件缓存库不可用");
}

TEST_F(PassthroughTest, RackAndFastEffectsAnswerAsTheCoreAnswers) {
  const auto catalogue_path = home_.home() / "vst_plugins.db";
  auto options = default_options();
  // The path is captured by value, because the options are moved into the backend and the opener
  // runs from there.
  options.open_global_db = [catalogue_path] { return GlobalDb::open_at(catalogue_path); };
  build(std::move(options));
  ASSERT_NE(backend().core().global_db, nullptr);
  // Each of the other two plug-ins fails one filter of the search below: the second has the wrong
  // status, the third the wrong name. The name is matched as a part and without regard to case, so
  // "reverb" finds "Room Reverb".
  for (auto [id, name, status] : {std::tuple{"v1", "Room Reverb", "ok"}, std::tuple{"v2", "Plate Reverb", "failed"},
                                  std::tuple{"v3", "Gate", "ok"}}) {
    VstPluginInput plugin;
    plugin.id = id;
    plugin.format = "vst3";
    plugin.path = std::string("/plugins/") + id + ".vst3";
    plugin.name = name;
    plugin.scan_status = status;
    ASSERT_TRUE(backend().core().global_db->upsert_vst_plugin(plugin));
  }
  auto listed = backend().preview().vst_plugin_list(std::string("reverb"), std::string("ok"));
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().id, "v1");
  // The rack is given an id; the path and the shown name in the answer come from the catalogue's
  // row.
  auto added = backend().preview().dsp_rack_add_slot("v1");
  ASSERT_TRUE(added) << added.error();
  ASSERT_EQ(added->slots.size(), 1u);
  EXPECT_EQ(added->slots.front().plugin_path, "/plugins/v1.vst3");
  EXPECT_EQ(added->slots.front().display_name, "Room Reverb");

  auto state = fast_fx_commands::fast_fx_get_state(backend().core().fast_fx);
  // More than two slots are needed, since the first one is moved to index 2.
  ASSERT_TRUE(state && state->slots.size() > 2);
  const std::string first = state->slots.front().id;
  auto moved = backend().preview().fast_fx_move_slot(first, 2);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->slots[2].id, first);
  ASSERT_TRUE(backend().preview().fast_fx_set_bypass(first, Switch::off));
  // Read back from the core's own manager, which shows that the change was stored and not merely
  // reported. The slot is found at index 2, where the move has put it.
  EXPECT_FALSE(fast_fx_commands::fast_fx_get_state(backend().core().fast_fx)->slots[2].bypassed);
  auto unknown = backend().preview().fast_fx_set_parameter("no-such-slot", 0, 0.5f);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), fast_fx_commands::kSlotNotFound);
}

TEST_F(PassthroughTest, LanguagePacksAreListedFromTheUserFolder) {
  build();
  auto dirs = language_pack_commands::language_pack_dirs();
  ASSERT_TRUE(dirs) << dirs.error();
  // The file goes into the folder that the core itself names as primary, and the last check shows
  // that it is not taken for a secondary one.
  quillmar::testing::write_file(dirs->primary / "fr.csv", "key,value\n");
  auto packs = backend().list_language_pack_files();
  ASSERT_TRUE(packs) << packs.error();
  ASSERT_EQ(packs->size(), 1u);
  EXPECT_EQ(packs->front().file_name, "fr.csv");
  EXPECT_FALSE(packs->front().secondary);
}

TEST(OpenUrlExternal, AnEmptyTextStartsNothingAndRefusalsReachTheCaller) {
  std::vector<std::vector<std::string>> started;
  // Takes the place of the real launcher: it notes the argument list and reports success, so no
  // program is started.
  platform::Launcher record = [&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    return Result<void>();
  };
  // Empty text counts as a success without a launch, while text that begins like an option is an
  // error. The list at the end therefore holds a single entry, with the address as an argument of
  // its own.
  EXPECT_TRUE(open_url_external("", record));
  auto refused = open_url_external("-x", record);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), platform::OPEN_REFUSED_OPTION);
  EXPECT_TRUE(open_url_external("mailto:a@example.org", record));
  EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{"xdg-open", "mailto:a@example.org"}}));
}

}  // namespace
}  // namespace quillmar::backend
