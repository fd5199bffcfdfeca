/*
 * Checks what building a Backend sets up, what happens when a database or the path resolver cannot
 * be opened, how events reach the window, and what dropping the backend ends. An event goes from
 * emit() to the pump thread, which asks for a repaint, and changes what the Backend reports only
 * when poll_updates() runs. Repaint counts are therefore read before an action and compared after
 * it. Threads are followed through live_worker_count(), and tests of the end wait for that number
 * instead of sleeping. Two tests call Backend::create directly, to see its error or to make the
 * very first poll themselves.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/ai_voice/engine_manager.h"
#include "core/db/app_db.h"
#include "core/db/global_db.h"
#include "core/dsp_rack/dsp_rack_manager.h"
#include "core/fast_fx/fast_fx_commands.h"
#include "core/folder_watch/watch_manager.h"
#include "core/similarity/ai_search_commands.h"
#include "core/folder_watch/watched_folders.h"
#include "core/import/import_commands.h"
#include "core/roots/portable_path_resolver.h"
#include "core/runtime/path_utils.h"
#include "core/translate/translation_worker.h"
#include "gui/backend/backend.h"
#include "gui/backend/backend_messages.h"
#include "platform/audio_output.h"
#include "tests/gui/backend/backend_test_support.h"

namespace quillmar::backend {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::BackendTest;

// Splits first and searches each line alone, so ^ and $ in a pattern mean the line's own ends. The
// lines found keep their order.
std::vector<std::string> lines_matching(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, pattern)) found.push_back(line);
  }
  return found;
}

TEST_F(BackendTest, ConstructionTimesThirteenStepsAndThePostStartUpWork) {
  ::testing::internal::CaptureStderr();
  // The capture has to surround the whole build. It also relies on build() returning only after
  // the background work has written its summary line, which is looked for in the same text.
  build();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(backend_, nullptr);

  // Captures the step's name, its own time and the running total, in that order.
  const std::regex step(R"(^\[Quillmar\]\[gui\] backend\.new\.step (\w+) elapsed_ms=(\d+) total_ms=(\d+)$)");
  std::vector<std::string> names;
  unsigned long previous_total = 0;
  for (const auto& line : lines_matching(err, std::regex("backend\\.new\\.step"))) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, step)) << line;
    names.push_back(m[1]);
    // A step cannot take longer than the total so far, and the total never falls. Equal values are
    // allowed, since a step may round to 0 ms.
    EXPECT_LE(std::stoul(m[2]), std::stoul(m[3])) << line;
    EXPECT_GE(std::stoul(m[3]), previous_total) << line;
    previous_total = std::stoul(m[3]);
  }
  // The order counts as well as the names: a step that moved, went or was added fails here.
  EXPECT_THAT(names, ElementsAre("db_open", "startup_context", "portable_paths", "audio_managers", "auth_runtime",
                                 "bridge_states", "global_db", "event_pump", "app_handle", "protools_monitor",
                                 "runtime_state", "construct", "spawn_post_startup"));

  const std::regex summary(
      R"(^\[Quillmar\]\[gui\] post_startup_background_tasks portable_ms=\d+ folder_watch_ms=\d+ download_ms=\d+ )"
      R"(temp_ms=\d+ update_ms=\d+ total_ms=\d+$)");
  // Exactly one line, so background work that ran twice would be noticed too.
  EXPECT_EQ(lines_matching(err, summary).size(), 1U) << err;
  EXPECT_EQ(keepalive_starts_.load(), 1);
}

TEST_F(BackendTest, TheStartRemovesTheScratchOfRendersThatWereKilled) {
  const std::filesystem::path mods = path_utils::default_quillmar_documents_root() / "Mods";
  // The name carries the id of a process that has already ended, which is what marks the file as
  // left over. A live process's id would mean a render still at work.
  const std::string stale = ".quillmar-dsp-vst-in-" + std::to_string(quillmar::testing::ended_process_id()) +
                            "-0f8e2d4c-1b3a-4c5d-8e9f-a0b1c2d3e4f5-0.f32le";
  // Written before the build, because the clean-up is part of the start.
  quillmar::testing::write_file(mods / stale, "x");
  ::testing::internal::CaptureStderr();
  build();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(std::filesystem::exists(mods / stale));
  EXPECT_EQ(lines_matching(err, std::regex(R"(removed 1 scratch files of interrupted renders in Mods$)")).size(), 1U) << err;
}

TEST_F(BackendTest, EveryManagerIsTheObjectRegisteredUnderItsType) {
  build();
  const auto& app = backend().app();
  // These compare pointers, not contents: a second object of the same type would fail even if it
  // held equal values.
  EXPECT_EQ(app.state<db::AppDb>(), backend().core().db);
  EXPECT_EQ(app.state<portable_paths::PortablePathResolver>(), backend().core().path_resolver);
  EXPECT_EQ(app.state<playback_engine::PlaybackManager>(), backend().core().playback);
  EXPECT_EQ(app.state<DspRackManager>(), backend().core().dsp_rack);
  EXPECT_EQ(app.state<SynthMixerManager>(), backend().core().synth_mixer);
  EXPECT_EQ(app.state<fast_fx_commands::FastFxManager>(), backend().core().fast_fx);
  EXPECT_EQ(app.state<VstEditorBridgeState>(), backend().vst_editor_bridge());
  EXPECT_EQ(app.state<GlobalDb>(), backend().core().global_db);
  // Two null pointers would also be equal, so the line above needs this one to mean anything.
  EXPECT_NE(backend().core().global_db, nullptr);
  // The types from here on are only checked for being registered; try_state answers null for a
  // type that is not.
  EXPECT_NE(app.try_state<VstEditorTargetState>(), nullptr);
  EXPECT_NE(app.try_state<FolderWatchManager>(), nullptr);
  EXPECT_NE(app.try_state<ImportControl>(), nullptr);
  EXPECT_NE(app.try_state<ai_voice_commands::AiVoiceEngineManager>(), nullptr);
  EXPECT_NE(app.try_state<TranslationWorkerManager>(), nullptr);
  EXPECT_NE(app.try_state<AiSearchEngineManager>(), nullptr);
  // Every import embeds what it added for the similarity search.
  EXPECT_TRUE(app.state<ImportControl>()->after_import());
  EXPECT_TRUE(app.has_event_sink());
}

TEST_F(BackendTest, StartsWithTheInitialValuesOfItsCells) {
  build();
  auto& b = backend();
  const PreviewHandles preview = b.preview().handles();
  const SidebarRefreshCells& sidebar = b.sidebar().cells();
  // The loop goes over pointers to the shared handles, so nothing is copied and each counter is
  // read where it lives. Zero means that no request has been made yet.
  for (const auto* counter : {&preview.play.play_request_counter, &preview.play.last_started_request,
                              &preview.latest_audio_load_request, &sidebar.generation}) {
    EXPECT_EQ((*counter)->load(), 0U);
  }
  EXPECT_EQ(b.inspector().latest_metadata_request(), 0U);
  EXPECT_EQ(b.inspector().latest_artwork_request(), 0U);
  // The flags must start false: a cancel flag already set would stop the first job, and a running
  // flag would claim work that nobody started.
  for (const auto* flag : {&preview.reverse, &b.daw_transfer_cancel(), &b.daw_transfer_running(),
                           &b.subtitle_batch_cancel(), &sidebar.running}) {
    EXPECT_FALSE((*flag)->load());
  }
  EXPECT_EQ(preview.stretch_algorithm->get(), "pitch-preserving");
  EXPECT_EQ(preview.play.volume->load(), 1.0);
  EXPECT_FALSE(b.import().import_progress());
  // No snapshot has been built yet, which is different from an empty one.
  EXPECT_FALSE(sidebar.snapshot->get());
  EXPECT_THAT(b.folder_watch().take_folder_watch_changes(), IsEmpty());
}

TEST_F(BackendTest, WithoutAPluginCatalogueTheBackendStillBuilds) {
  auto options = default_options();
  // Unlike the library and the path resolver, the plugin catalogue may fail to open without
  // failing the build.
  options.open_global_db = [] { return Result<std::shared_ptr<GlobalDb>>(err("catalogue unreadable")); };
  build(std::move(options));
  EXPECT_EQ(backend().core().global_db, nullptr);
  // The type is left out of the registry altogether, so code that needs the catalogue has to ask
  // with try_state and handle null.
  EXPECT_EQ(backend().app().try_state<GlobalDb>(), nullptr);
  EXPECT_NE(backend().app().try_state<db::AppDb>(), nullptr);
}

TEST_F(BackendTest, AFailedOpenAnswersItsErrorAndStartsNoThread) {
  struct Case {
    const char* name;
    // Each case replaces one opener in otherwise working options. The lambdas capture nothing, so
    // they convert to this plain function pointer.
    void (*breaks)(BackendOptions&);
    std::string error;
  };
  const Case cases[] = {
      {"library", [](BackendOptions& o) { o.open_database = [] { return Result<std::shared_ptr<db::AppDb>>(err("no library")); }; },
       "no library"},
      {"path resolver",
       [](BackendOptions& o) {
         o.open_path_resolver = [] {
           return Result<std::shared_ptr<portable_paths::PortablePathResolver>>(err("bindings unreadable"));
         };
       },
       "bindings unreadable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = default_options();
    c.breaks(options);
    auto built = Backend::create(std::move(options));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), c.error);
    // Checked at once, without waiting: a thread that was started and then stopped could still be
    // counted here.
    EXPECT_EQ(live_worker_count(), 0U);
  }
}

TEST_F(BackendTest, TheThreeInstrumentHandlesAreOneMixerPlayingThroughTheRack) {
  build();
  // All three handles must point to one mixer, or an instrument could play through an object that
  // rack changes never reach.
  EXPECT_EQ(backend().core().sampler, backend().core().synth_mixer);
  EXPECT_EQ(backend().core().instrument_mixer, backend().core().synth_mixer);
  // The mixer holds the rack's one realtime state for outputs no playback owns: it hears
  // every rack change.
  const auto realtime = backend().core().instrument_mixer->dsp_realtime();
  ASSERT_NE(realtime, nullptr);
  // The count rises with each published change. Switching the rack on through its own command must
  // raise it by one in the state taken from the mixer, which shows that both use the same object.
  const auto before = realtime->published().count;
  ASSERT_TRUE(dsp_rack_commands::dsp_rack_set_enabled(true, backend().core().dsp_rack));
  EXPECT_EQ(realtime->published().count, before + 1);
  EXPECT_TRUE(realtime->published().enabled);
}

TEST_F(BackendTest, AnEventBeforeTheFirstFrameWaitsForTheFirstPoll) {
  // Created directly, so that the poll further down is the first this backend gets.
  auto built = Backend::create(default_options());
  ASSERT_TRUE(built) << built.error();
  backend_ = std::move(*built);
  ASSERT_TRUE(backend().app().emit(app_runtime::EVENT_ASSETS_CHANGED, nlohmann::json::object()));
  // The repaint request shows that the pump has already handled the event. The flag checked next
  // is still false because only a poll applies it.
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return repaint_->immediate.load() >= 1; }));
  EXPECT_FALSE(backend().take_assets_changed());
  EXPECT_THAT(backend().poll_updates(), IsEmpty());
  EXPECT_TRUE(backend().take_assets_changed());
}

TEST_F(BackendTest, ThePumpAsksForOneRepaintPerEvent) {
  build();
  const auto before = repaint_->immediate.load();
  // The two equal asset changes are not merged: three events make three repaints.
  emit_all({{"quillmar-assets-changed", nlohmann::json::object()},
            {"quillmar-assets-changed", nlohmann::json::object()},
            {"quillmar-translation-progress", nlohmann::json::object()}});
  backend().poll_updates();
  EXPECT_EQ(repaint_->immediate.load(), before + 3);
  EXPECT_EQ(repaint_->delayed.load(), 0U);
}

// A paused or ended sound's emitter keeps sending the same position: the pump passes the
// first on and drops the repeats, so a paused window is neither woken nor sent a queue.
TEST_F(BackendTest, ThePumpDropsAPlaybackPositionThatOnlyRepeatsTheLastOne) {
  build();
  // Peak and duration stay the same throughout, so only request, state and position can tell two
  // payloads apart.
  const auto position = [](std::uint64_t request, const char* state, double seconds) {
    return nlohmann::json{{"requestId", request}, {"position", seconds}, {"duration", 30.0}, {"state", state},
                          {"outputPeak", 0.0}};
  };
  const auto before = repaint_->immediate.load();
  // Of these seven, four pass: the first 12.5, then 13.0, then playing, then request 5. The two
  // repeats of 12.5 and the last payload are dropped. With the closing asset event that makes five
  // repaints.
  const nlohmann::json events[] = {
      position(4, "paused", 12.5), position(4, "paused", 12.5), position(4, "paused", 12.5),
      // What differs is news: another position, another state, another playback.
      position(4, "paused", 13.0), position(4, "playing", 13.0), position(5, "playing", 13.0),
      position(5, "playing", 13.0)};
  for (const auto& payload : events) ASSERT_TRUE(backend().app().emit(app_runtime::EVENT_PLAYBACK_POSITION, payload));
  // The pump keeps the order: once the last event is through, every one before it is.
  ASSERT_TRUE(backend().app().emit(app_runtime::EVENT_ASSETS_CHANGED, nlohmann::json::object()));
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    (void)backend().poll_updates();
    return backend().take_assets_changed() && repaint_->immediate.load() >= before + 5;
  }));
  // The wait above accepts more than five; this line fails if a repeat got through.
  EXPECT_EQ(repaint_->immediate.load(), before + 5) << "the first paused position, three changes and the last event";
}

TEST_F(BackendTest, AfterTheDropAnEventFromALiveCoreThreadIsDroppedAndThePumpEnds) {
  build();
  // The copied handle keeps the way to the pump open after the backend is gone, so the pump has no
  // reason to end yet.
  const app_runtime::AppHandle still_running = backend().app();  // a core thread's copy
  backend_.reset();
  // Start-up's short background tasks may still be ending on a busy machine; the pump
  // alone stays, waiting for its next event.
  EXPECT_TRUE(quillmar::testing::wait_until([] { return live_worker_count() <= 1; }));
  // The wait would also accept zero. This makes sure the pump is still there before the event is
  // sent.
  EXPECT_EQ(live_worker_count(), 1U);
  const auto repaints = repaint_->immediate.load();
  // Sending still succeeds. The pump takes the event, finds no backend to serve, and ends without
  // asking for a frame.
  ASSERT_TRUE(still_running.emit(app_runtime::EVENT_ASSETS_CHANGED, nlohmann::json::object()));
  EXPECT_TRUE(quillmar::testing::wait_until([] { return live_worker_count() == 0; }));
  EXPECT_EQ(repaint_->immediate.load(), repaints);
}

// A paused sound's stream and a playback thread that still holds the playback when the
// backend goes (the last owner, on its own thread): the drop itself ends SDL's audio on the
// dropping thread, before the window's SDL_Quit, so the last owner finds nothing of SDL's
// to tear down beside it, and the stream it still holds plays no more.
TEST_F(BackendTest, TheDropEndsTheAudioOutputWhileAPlaybackThreadStillHoldsThePlayback) {
  quillmar::testing::ScopedEnv env;
  // The driver has to be chosen before SDL's audio starts. The dummy driver plays without a sound
  // card, so the test runs on any machine.
  env.set("SDL_AUDIODRIVER", "dummy");
  auto options = default_options();
  // The test keeps its own handle on the host, because it goes on asking it questions after the
  // backend has gone.
  auto host = platform::make_sdl_audio_host();
  options.playback.host = host;
  build(std::move(options));
  // Stands for the playback thread: this copy keeps the playback manager alive across the drop.
  const std::shared_ptr<playback_engine::PlaybackManager> last_owner = backend().core().playback;
  const auto device = host->default_output_device();
  ASSERT_TRUE(device);
  // Atomic because the audio thread adds to it while the test reads it. It is declared before the
  // stream, whose callback refers to it, and so outlives it.
  std::atomic<std::size_t> frames{0};
  auto stream = host->build_output_stream(*device, platform::OutputConfig{},
                                          [&](const platform::OutputBlock& block) { frames += block.frames; }, nullptr);
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->play());
  // Waits for real output, so that the stream has been running before it is paused and is not
  // merely open.
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return frames.load() >= 1024; }));
  ASSERT_TRUE((*stream)->pause());
  // Without this, the zero expected after the drop would also be met by audio that was never
  // started.
  ASSERT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);

  drop_and_wait();
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "SDL's audio outlived the backend";
  EXPECT_EQ(host->device_counts().open_now(), 0u);
  EXPECT_FALSE((*stream)->play()) << "a stream held on plays no more";
  EXPECT_FALSE(host->build_output_stream(*device, platform::OutputConfig{}, [](const platform::OutputBlock&) {}, nullptr))
      << "nor does a new one open";
  stream->reset();  // the last owner lets go, touching no SDL
}

TEST_F(BackendTest, DropStopsTheSubtitleBatchCancelsADownloadAndClearsTheScanMark) {
  // Both rounds build a new backend. The round without a download shows that the drop also works
  // when there is nothing to cancel.
  for (const bool downloading : {true, false}) {
    SCOPED_TRACE(downloading ? "download running" : "no download");
    build();
    // Both handles are copied out because the backend no longer exists when they are checked.
    const auto db = backend().core().db;
    const auto subtitle_cancel = backend().subtitle_batch_cancel();
    // Set by hand, as though a folder scan were under way when the backend goes.
    ASSERT_TRUE(db::mark_folder_watch_scan_started(*db));
    ModelDownloadControl control;
    if (downloading) backend().events().set_model_download_control("voice", control);
    drop_and_wait();
    // The control is cancelled only in the round where it was registered. That the local object
    // sees it shows it shares its state with the one handed over.
    EXPECT_EQ(control.is_cancelled(), downloading);
    EXPECT_TRUE(subtitle_cancel->load());
    EXPECT_EQ(db::read_folder_watch_scan_in_progress(*db), false);
  }
}

TEST(BackendCleanupLines, OnlyCountsThatMeanWorkDoneAreReported) {
  struct TempCase {
    temporary_files::TempCleanupReport report;
    std::optional<std::string> line;
  };
  // Fields not named stay zero. Scanning alone gives no line here: nine files looked at and none
  // moved, removed or failed is nothing to report.
  const TempCase temp_cases[] = {
      {{}, std::nullopt},
      {{.scanned = 9}, std::nullopt},
      {{.scanned = 9, .migrated = 1}, "[Quillmar][temp-cleanup] scanned=9 migrated=1 removed=0 failed=0"},
      {{.removed = 2}, "[Quillmar][temp-cleanup] scanned=0 migrated=0 removed=2 failed=0"},
      {{.failed = 3}, "[Quillmar][temp-cleanup] scanned=0 migrated=0 removed=0 failed=3"},
  };
  for (const auto& c : temp_cases) EXPECT_EQ(temp_cleanup_line(c.report), c.line);

  struct UpdateCase {
    app_update::StaleUpdateCleanupReport report;
    std::optional<std::string> line;
  };
  // The update clean-up differs from the one above: four files scanned are enough for a line, even
  // when none was removed and none failed.
  const UpdateCase update_cases[] = {
      {{}, std::nullopt},
      {{.scanned = 4}, "[Quillmar][update-cleanup] scanned=4 removed=0 failed=0"},
      {{.removed = 1}, "[Quillmar][update-cleanup] scanned=0 removed=1 failed=0"},
      {{.failed = 2}, "[Quillmar][update-cleanup] scanned=0 removed=0 failed=2"},
  };
  for (const auto& c : update_cases) EXPECT_EQ(update_cleanup_line(c.report), c.line);
}

}  // namespace
}  // namespace quillmar::backend
