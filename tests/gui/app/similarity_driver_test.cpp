// Search by sound from the application's side, headless over the real backend and core on
// a generated library with noise files: the index built, paused, resumed and cancelled
// from the page's commands; searches from a library file, the player's region and an
// external file replacing the list's rows in the backend's order; the snapshot's cadence;
// and the channels that close without an answer.
#include "gui/app/similarity_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gui/app/ai_ticks.h"
#include "gui/app/context_menu_actions.h"
#include "gui/app/list_reload.h"
#include "gui/app/list_scopes.h"
#include "gui/app/workflow_editor.h"
#include "gui/i18n/i18n.h"
#include "tests/gui/app/library_app_support.h"
#include "tests/gui/backend/similarity_sounds.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;
namespace sw = settings_window;
using quillmar::testing::wait_until;

// The app runs over a small library with 45 noise files added, and the tests drive it through the
// start functions or the page's commands. A started job leaves its receiver in app().similarity,
// embed_rx or search_rx; poll_ai_tasks takes the answer, empties the receiver and updates the
// status, and for a search the list as well. Waiting for a job therefore means polling until its
// receiver is gone. The index counts come separately, through refresh_similarity_snapshot_inner
// and snapshot_rx. Expected orders are not written down but asked of the core with the same query.
class SimilarityDriverTest : public testing::LibraryAppTest {
 protected:
  int asset_count() const override { return 2; }
  void SetUp() override {
    LibraryAppTest::SetUp();
    paths_ = backend::testing::add_sound_assets(*fixture_->db(), home() / "Sounds", 45);
    make_app();
    ASSERT_TRUE(frames_until_loaded());
    // The startup load is waited for first, so that the next wait is for this reload and not for
    // the one before it.
    reload_current(app());
    ASSERT_TRUE(frames_until_loaded());
    ASSERT_FALSE(app().list.rows.empty());
  }
  fs::path home() const { return fixture_->home().home(); }

  // Polls as the frame does until `done`.
  bool poll_until(const std::function<bool()>& done) {
    // A try polls before it asks, so an answer that empties a receiver is noticed in the same try.
    return wait_until([&] {
      poll_ai_tasks(app());
      return done();
    });
  }
  void build_index() {
    start_similarity_embed(app(), now());
    // Without this check, a start that did nothing would pass the wait below at once, since an
    // empty receiver also means finished.
    ASSERT_TRUE(app().similarity.embed_rx);
    ASSERT_TRUE(poll_until([&] { return !app().similarity.embed_rx; }));
  }
  void search(const std::string& path) {
    start_similarity_search(app(), path);
    ASSERT_TRUE(app().similarity.search_rx);
    ASSERT_TRUE(poll_until([&] { return !app().similarity.search_rx; }));
  }
  std::vector<std::string> listed() const {
    std::vector<std::string> out;
    for (const auto& row : app_->list.rows) out.push_back(row.path);
    return out;
  }
  std::vector<std::string> core_order(const std::string& asset, std::optional<std::string> file = std::nullopt) {
    // The limit has to agree with SIMILARITY_RESULT_LIMIT; otherwise the two lists would differ in
    // length even with the same order.
    auto hits = ai_search_commands::ai_search_audio_query({.limit = 40, .asset_ref = asset, .audio_path = file, .start_sec = std::nullopt, .duration_sec = std::nullopt},
                                                          app().backend->app());
    EXPECT_TRUE(hits) << hits.error();
    std::vector<std::string> out;
    // EXPECT_TRUE doesn't stop the helper, so an error falls back to an empty list and the
    // caller's comparison fails instead of a missing value being read.
    for (const auto& hit : hits.value_or(std::vector<backend::AiSearchResultDto>{})) out.push_back(hit.path);
    return out;
  }
  // Takes a start and a duration, not an end: a selection from 0.02 to 0.17 is asked for as 0.02
  // and 0.15.
  std::vector<std::string> core_order_of_region(const std::string& asset, float start, float duration) {
    auto hits = ai_search_commands::ai_search_audio_query(
        {.limit = 40, .asset_ref = asset, .audio_path = std::nullopt, .start_sec = start, .duration_sec = duration},
        app().backend->app());
    EXPECT_TRUE(hits) << hits.error();
    std::vector<std::string> out;
    for (const auto& hit : hits.value_or(std::vector<backend::AiSearchResultDto>{})) out.push_back(hit.path);
    return out;
  }
  // Real time rather than the fixture's clock, as the jobs here run on the real backend.
  static Instant now() { return std::chrono::steady_clock::now(); }
  void command(sw::SimilarityCommandKind kind) {
    FrameContext context{*repaint_, now()};
    run_similarity_command(app(), context, sw::SimilarityCommand{kind});
  }

  // In order of creation: paths_[7] is "sound 7.wav", the name the labels are checked against.
  std::vector<std::string> paths_;
};

TEST_F(SimilarityDriverTest, ASearchFromALibraryFileReplacesTheListInTheBackendsOrder) {
  build_index();
  ASSERT_TRUE(app().similarity.status);
  // The 45 are the noise files. The library holds more assets than that, as the snapshot test
  // checks, so its own ones are not among the successes.
  EXPECT_TRUE(app().similarity.status->starts_with("索引完成：成功 45，")) << *app().similarity.status;
  app().list.selected_index = 0;
  // A selection is made beforehand so that finding it cleared after the search means something.
  app().list.selected_paths = {app().list.rows[0].path};
  const auto serial = app().list.query_serial;

  // The spaces around the path must make no difference: the label and the order below are those of
  // the bare path.
  search("  " + paths_[7] + " ");
  // The noise files differ in seed and level only, and a level moves no score: each of the
  // other 44 is like the sound, so the list holds as many as a search returns.
  const auto expected = core_order(paths_[7]);
  ASSERT_EQ(expected.size(), SIMILARITY_RESULT_LIMIT);
  const std::string count = std::to_string(expected.size());
  EXPECT_EQ(listed(), expected);
  EXPECT_EQ(app().list.scope_label, "相似搜索: sound 7.wav (" + count + " 条)");
  EXPECT_EQ(app().similarity.status, "相似搜索找到 " + count + " 个结果。");
  EXPECT_EQ(app().search_notice, app().similarity.status) << "the notice line no longer tells the rows replaced";
  // The whole replacement counts as one new query, so the serial goes up by exactly one.
  EXPECT_EQ(app().list.query_serial, serial + 1);
  EXPECT_FALSE(app().list.selected_index);
  EXPECT_TRUE(app().list.selected_paths.empty());
  // The list is full here, 44 candidates against a lower limit, and still must not offer a further
  // page.
  EXPECT_FALSE(app().list.has_more_pages);
  EXPECT_EQ(app().road.similarity_scores.size(), expected.size());
  EXPECT_TRUE(similarity_holds_list(app())) << "reloads leave the similarity list alone";
}

TEST_F(SimilarityDriverTest, AnEmptyAnswerSaysToBuildTheIndexOrThatNothingIsCloseEnough) {
  // Searching without an index is not an error: the job ends as usual, with no hits, and the empty
  // answer replaces the list.
  search(paths_[2]);
  EXPECT_TRUE(app().list.rows.empty()) << "nothing indexed yet";
  EXPECT_EQ(app().similarity.status, "没有找到相似素材，请先建立索引。");
  EXPECT_EQ(app().list.scope_label, "相似搜索: sound 2.wav (0 条)");

  // With the index built, a tone is like none of the noise files.
  build_index();
  const fs::path outside = home() / "Elsewhere" / "tone.wav";
  quillmar::testing::similarity::write_wav16(outside, quillmar::testing::similarity::tone(440.0f, 0.5f),
                                             quillmar::testing::similarity::kKindRate, 1);
  // A file outside the library is passed twice, as the sound's reference and as the audio to read;
  // the last argument is the region, none here.
  start_similarity_query(app(), outside.string(), outside.string(), std::nullopt);
  ASSERT_TRUE(poll_until([&] { return !app().similarity.search_rx; }));
  EXPECT_TRUE(app().list.rows.empty());
  EXPECT_EQ(app().similarity.status, "没有足够相似的素材。");

}

// The message of an empty answer comes with the answer: the window reads no index counts
// for it (here the library has no vector at all, yet the answer says sounds are indexed).
TEST_F(SimilarityDriverTest, TheEmptyAnswersMessageComesFromTheSearchsOwnAnswer) {
  for (const bool others : {true, false}) {
    // The receiver is planted by hand and its answer sent before the poll, so a single
    // poll_ai_tasks is enough and no search runs in the backend.
    auto [tx, rx] = backend::answer_once<Result<backend::SimilaritySearchAnswer>>();
    app().similarity.search_rx = std::move(rx);
    ASSERT_TRUE(tx.send(backend::SimilaritySearchAnswer{{}, others}));
    poll_ai_tasks(app());
    EXPECT_EQ(app().similarity.status, others ? "没有足够相似的素材。" : "没有找到相似素材，请先建立索引。");
  }
}

// After a similarity list, a reload of the list's own query shows that query's rows: the
// scope chip, the batch editor's folder scope and the notice line follow the new list, not
// the search.
TEST_F(SimilarityDriverTest, AReloadAfterASimilaritySearchTakesTheNewListsLabelAndScope) {
  const std::string folder = (home() / "Sounds").string();
  const struct {
    const char* name;
    bool indexed;
    std::function<void(QuillmarApp&)> reload;
    std::optional<std::string> label;
  } cases[] = {
      {"a folder chosen after an empty answer", false, [&](QuillmarApp& a) { scope_by_directory(a, folder); },
       "目录: Sounds"},
      {"a refresh after an empty answer", false, [](QuillmarApp& a) { reload_current(a); }, "目录: Sounds"},
      {"a folder chosen after hits", true, [&](QuillmarApp& a) { scope_by_directory(a, folder); }, "目录: Sounds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives the list a query of its own before the search, which is what the plain refresh has to
    // come back to.
    scope_by_directory(app(), folder);
    ASSERT_TRUE(frames_until_loaded());
    // An index once built stays for the cases after it, so the two that need an empty answer have
    // to stand before the indexed one in the table.
    if (c.indexed && !app().similarity.snapshot.stats.embedded_assets) build_index();
    search(paths_[3]);
    // Makes sure that the search's label and notice were really in place, so that their absence
    // after the reload is the reload's doing.
    ASSERT_TRUE(app().list.scope_label->starts_with("相似搜索: ")) << *app().list.scope_label;
    ASSERT_EQ(app().search_notice, app().similarity.status);
    c.reload(app());
    ASSERT_TRUE(frames_until_loaded());
    EXPECT_FALSE(app().list.rows.empty());
    EXPECT_EQ(app().list.scope_label, c.label);
    EXPECT_EQ(app().search_notice, std::nullopt) << "the similarity search's words went with its rows";
    const auto scope = workflow_directory_scope(app().list.scope);
    ASSERT_TRUE(scope);
    EXPECT_EQ(scope->directory_paths, std::vector<std::string>{folder});
  }
}

TEST(SimilarityRowsTest, RowsFollowTheHitsAndHitsWithoutARowAreDropped) {
  // Only the path and the score matter here; the other two fields stay empty.
  const auto hit = [](std::string path, float score) { return backend::AiSearchResultDto{"", std::move(path), "", score}; };
  const auto row = [](std::string path) {
    db::AssetRowDto r;
    r.path = std::move(path);
    return r;
  };
  std::unordered_map<std::string, float> scores;
  // Hits and rows are out of step on purpose: "/gone.wav" has a hit but no row, "/b.wav" a row but
  // no hit, and the rows come in another order. What is left is c, then a, as in the hits.
  const auto rows = similarity_rows_in_hit_order({hit("/c.wav", 0.9f), hit("/gone.wav", 0.8f), hit("/a.wav", 0.7f)},
                                                 {row("/a.wav"), row("/b.wav"), row("/c.wav")}, scores);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].path, "/c.wav");
  EXPECT_EQ(rows[1].path, "/a.wav");
  // The dropped hit leaves no score behind either, so the map covers just the rows shown.
  EXPECT_EQ(scores, (std::unordered_map<std::string, float>{{"/c.wav", 0.9f}, {"/a.wav", 0.7f}}));
}

TEST_F(SimilarityDriverTest, ThePlayersSelectionIsTheRegionFromHalfASecondOn) {
  struct Case {
    const char* name;
    std::optional<std::string> loaded;
    std::optional<std::string> loading;
    std::optional<SecondsRange> selection;
    std::optional<SimilarityRegion> region;
    // Cases that leave this out get the queried file's own waveform; the last two override it with
    // none and with another file's.
    std::optional<std::string> waveform = "/s/a.wav";  // the file whose waveform the player shows
  };
  const std::string file = "/s/a.wav";
  // A selection is a start and an end, a region a start and a duration: 0.5 to 2.0 becomes 0.5 and
  // 1.5. The cut for short ones lies between 0.02 s, which gives no region, and 0.03 s, which
  // does.
  const Case cases[] = {
      {"1.5 s of the file", file, std::nullopt, SecondsRange{0.5, 2.0}, SimilarityRegion{0.5f, 1.5f}},
      {"0.02 s is none", file, std::nullopt, SecondsRange{0.5, 0.52}, std::nullopt},
      {"0.03 s counts", file, std::nullopt, SecondsRange{1.0, 1.03}, SimilarityRegion{1.0f, 0.03f}},
      {"the file still loading", std::nullopt, file, SecondsRange{0.0, 1.0}, SimilarityRegion{0.0f, 1.0f}},
      {"another file", "/s/b.wav", std::nullopt, SecondsRange{0.0, 1.0}, std::nullopt},
      {"no selection", file, std::nullopt, std::nullopt, std::nullopt},
      // The player shows no waveform of the file: its region is not in sight, not the query.
      {"a region left unseen", file, std::nullopt, SecondsRange{0.5, 2.0}, std::nullopt, std::nullopt},
      {"a region over another file's waveform", file, std::nullopt, SecondsRange{0.5, 2.0}, std::nullopt, "/s/b.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app().player.transport.loaded_path = c.loaded;
    app().player.transport.pending_load_path = c.loading;
    app().player.transport.playback_region = c.selection;
    // The app is shared by the cases, so the waveform is dropped first; otherwise a case with none
    // would still see the one before.
    app().player.player_waveform.reset();
    if (c.waveform) app().player.player_waveform = std::pair{*c.waveform, waveform::WaveformPeaks{}};
    const auto region = player_region_for(app(), file);
    // An ASSERT, because the values of both are read below as soon as one is there.
    ASSERT_EQ(region.has_value(), c.region.has_value());
    if (region) {
      EXPECT_FLOAT_EQ(region->first, c.region->first);
      // The duration is a difference of two doubles stored as a float, so 1.03 less 1.0 is not
      // exactly 0.03.
      EXPECT_NEAR(region->second, c.region->second, 1e-6);
    }
  }
  // The label gives the region's length, not its end: 1.50s for a region that starts at 0.5 and
  // ends at 2.0.
  EXPECT_EQ(similarity_query_label("/s/a.wav", false, SimilarityRegion{0.5f, 1.5f}), "a.wav · 1.50s");
  EXPECT_EQ(similarity_query_label("/s/a.wav", true, std::nullopt), "外部音频 · a.wav");
  EXPECT_EQ(similarity_query_label("/s/a.wav", false, std::nullopt), "a.wav");

  build_index();
  app().player.transport.loaded_path = paths_[4];
  // Start 0.02 and end 0.17 make a region 0.15 s long, which is the length in the label and the
  // duration asked of the core.
  app().player.transport.playback_region = SecondsRange{0.02, 0.17};
  app().player.player_waveform = std::pair{paths_[4], waveform::WaveformPeaks{}};
  search(paths_[4]);
  EXPECT_EQ(app().list.scope_label, "相似搜索: sound 4.wav · 0.15s (" + std::to_string(listed().size()) + " 条)");
  EXPECT_EQ(listed(), core_order_of_region(paths_[4], 0.02f, 0.15f));
  // The similarity list holds no sound of the list before: the player let go of it and its
  // region, so the same search again is of the whole file.
  EXPECT_FALSE(app().player.transport.loaded_path);
  EXPECT_FALSE(app().player.transport.playback_region);
  EXPECT_FALSE(app().player.player_waveform);
  // The path is the same as before, but with the player emptied there is no region to take, so the
  // label has no length.
  search(paths_[4]);
  EXPECT_EQ(app().list.scope_label, "相似搜索: sound 4.wav (" + std::to_string(listed().size()) + " 条)");
}

TEST_F(SimilarityDriverTest, ASearchFromAnExternalFile) {
  build_index();
  const fs::path outside = home() / "Elsewhere" / "probe.wav";
  quillmar::testing::similarity::write_wav16(outside, quillmar::testing::similarity::noise(8820, 0.2f, 110), 44100, 1);
  start_similarity_query(app(), outside.string(), outside.string(), std::nullopt);
  // Set by the start itself, before any poll has run.
  EXPECT_EQ(app().similarity.status, "正在用外部音频查找相似…");
  ASSERT_TRUE(poll_until([&] { return !app().similarity.search_rx; }));
  const auto expected = core_order(outside.string(), outside.string());
  // Two empty lists would be equal too, so the comparison below needs real hits to prove anything.
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(listed(), expected);
  EXPECT_EQ(app().list.scope_label, "相似搜索: 外部音频 · probe.wav (" + std::to_string(expected.size()) + " 条)");
}

TEST_F(SimilarityDriverTest, TheSnapshotIsReadAtMostEveryFifthOfASecondWhileBusyAndEverySecondIdle) {
  auto& area = app().similarity;
  const Instant t0 = now();
  // Refreshing again at the same instant takes in the answer without starting another read, as no
  // time has passed. The instants are handed in, so the intervals don't depend on how long the
  // test really takes.
  const auto settle = [&](Instant at) {
    ASSERT_TRUE(wait_until([&] {
      refresh_similarity_snapshot_inner(app(), at, false);
      return !area.snapshot_rx;
    }));
  };
  refresh_similarity_snapshot_inner(app(), t0, false);
  EXPECT_EQ(area.snapshot_reads, 1U);
  settle(t0);
  EXPECT_GT(area.snapshot.stats.total_assets, 45U);
  // Nothing has been embedded yet, so the whole library is pending.
  EXPECT_EQ(area.snapshot.stats.pending_assets, area.snapshot.stats.total_assets);

  struct Step {
    int at_ms;
    bool busy;
    std::uint64_t reads;
  };
  // Busy: an index build's answer is awaited.
  auto [tx, rx] = backend::answer_once<Result<backend::EmbedBatchSummary>>();
  // Reads fall at 0, 1000, 1200 and 1400 ms. Idle, 999 is too early and 1000 is due; busy, 1199 is
  // 199 ms after the last read and too early, while 1200 is due. The interval counts from the last
  // read, so 1390 waits as well.
  const Step steps[] = {{500, false, 1}, {999, false, 1}, {1000, false, 2}, {1100, true, 2},
                        {1199, true, 2}, {1200, true, 3},  {1390, true, 3},  {1400, true, 4}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at_ms);
    // Moved in once, at the first busy step. The sender lives on in the test and sends nothing, so
    // the build seems to run for all the later steps.
    if (s.busy && !area.embed_rx) area.embed_rx = std::move(rx);
    refresh_similarity_snapshot_inner(app(), t0 + std::chrono::milliseconds(s.at_ms), false);
    EXPECT_EQ(area.snapshot_reads, s.reads);
    settle(t0 + std::chrono::milliseconds(s.at_ms));
  }
  // Forced: at once, also within the interval.
  refresh_similarity_snapshot_inner(app(), t0 + std::chrono::milliseconds(1401), true);
  EXPECT_EQ(area.snapshot_reads, 5U);
  // Forced while a read is in flight: the next read starts as soon as that one is in.
  refresh_similarity_snapshot_inner(app(), t0 + std::chrono::milliseconds(1402), true);
  EXPECT_EQ(area.snapshot_reads, 5U);
  // These calls are not forced and come 3 ms after the 1400 read, within the interval, so a sixth
  // read shows that the forced request was remembered.
  ASSERT_TRUE(wait_until([&] {
    refresh_similarity_snapshot_inner(app(), t0 + std::chrono::milliseconds(1403), false);
    return area.snapshot_reads == 6U;
  }));
  settle(t0 + std::chrono::milliseconds(1403));
  // No build stands behind this receiver, so it is taken out again at the end.
  area.embed_rx.reset();
}

TEST_F(SimilarityDriverTest, TheIndexBuildIsPausedResumedAndCancelledFromThePage) {
  // The newest asset's file is a pipe: the build waits in it until the test opens it.
  const fs::path pipe = home() / "Sounds" / "pipe.wav";
  // Opening a pipe for reading blocks until someone opens it for writing, which holds the build at
  // a known point for as long as the test needs.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The inner quotes are there because the value is an SQL literal. Being the newest, this asset
  // is the first one the build takes.
  quillmar::testing::insert_asset_row(*fixture_->db(), "pipe", pipe.string(), {{"imported_at", "'2030-01-01'"}});

  command(sw::SimilarityCommandKind::AskBuild);
  EXPECT_TRUE(similarity_page_data(app()).confirm_pending);
  // Asking only raises the question; this second command lowers it and starts the build.
  command(sw::SimilarityCommandKind::ConfirmBuild);
  EXPECT_FALSE(app().similarity.index_confirm_pending);
  EXPECT_EQ(app().similarity.status, "正在建立相似度索引…");
  // From here on the worker is known to be at the pipe, so the checks below can't race with a
  // build that ends early.
  ASSERT_TRUE(wait_until([&] { return app().backend->model_packs().similarity_embed_progress().current_path == pipe.string(); }));
  // A marker: a second start that did anything would write its own status over it.
  app().similarity.status = "first";
  start_similarity_embed(app(), now());
  EXPECT_EQ(app().similarity.status, "first") << "a second start while one runs starts nothing";
  command(sw::SimilarityCommandKind::AskBuild);
  EXPECT_FALSE(app().similarity.index_confirm_pending) << "no confirmation while a build runs";

  command(sw::SimilarityCommandKind::PauseOrResume);
  // The page takes its paused state from the snapshot, so reads are forced until one made after
  // the command has come in.
  ASSERT_TRUE(wait_until([&] {
    refresh_similarity_snapshot_inner(app(), now(), true);
    return app().similarity.snapshot.progress.paused;
  }));
  sw::SimilarityPageData page = similarity_page_data(app());
  EXPECT_TRUE(page.build_running);
  EXPECT_TRUE(page.build_paused);
  // The 45 sounds and the pipe make 46, and the library's own assets come on top.
  EXPECT_GT(page.build_total, 46U);
  command(sw::SimilarityCommandKind::PauseOrResume);
  EXPECT_FALSE(app().backend->model_packs().similarity_embed_progress().paused);
  // Cancelled while the worker still waits at the pipe, so it goes no further once that file is
  // over.
  command(sw::SimilarityCommandKind::CancelBuild);
  // The waiting reader lets this open return. Closing without writing gives the reader an end of
  // file, so the pipe yields no sound and counts as failed.
  const int writer = ::open(pipe.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ::close(writer);
  ASSERT_TRUE(poll_until([&] { return !app().similarity.embed_rx; }));
  ASSERT_TRUE(app().similarity.status);
  // One failure and no success: the build stopped after the pipe and left the other sounds
  // untried.
  EXPECT_TRUE(app().similarity.status->starts_with("索引完成：成功 0，失败 1，")) << *app().similarity.status;
}

TEST_F(SimilarityDriverTest, AChannelThatClosesWithoutAnAnswerEndsItsJob) {
  {
    // The sender is destroyed at the end of this block with nothing sent, which closes the channel
    // while the app still holds the receiver.
    auto [tx, rx] = backend::answer_once<Result<backend::SimilaritySearchAnswer>>();
    app().similarity.search_rx = std::move(rx);
    // Set by hand, since no real search was started; the poll has to lower it although no answer
    // came.
    app().road.similarity_query_running = true;
  }
  {
    auto [tx, rx] = backend::answer_once<Result<backend::EmbedBatchSummary>>();
    app().similarity.embed_rx = std::move(rx);
  }
  poll_ai_tasks(app());
  EXPECT_FALSE(app().similarity.search_rx);
  EXPECT_FALSE(app().road.similarity_query_running);
  EXPECT_FALSE(app().similarity.embed_rx);
  // Both jobs end in the same poll. The build's words are what the status holds afterwards, and
  // the search's are found in the notice.
  EXPECT_EQ(app().similarity.status, "建立索引失败：建立索引后台任务意外结束");
  EXPECT_EQ(app().search_notice, "相似搜索失败：相似搜索后台任务意外结束") << "said beside the list's chip";
  // Neither blocks the next job of its kind.
  start_similarity_embed(app(), now());
  EXPECT_TRUE(app().similarity.embed_rx);
  ASSERT_TRUE(poll_until([&] { return !app().similarity.embed_rx; }));
}

TEST_F(SimilarityDriverTest, TheContextMenuEntryStartsASearchFromItsFile) {
  namespace cm = context_menu;
  const cm::MenuFacts facts = context_menu_facts(app(), cm::MenuState{});
  EXPECT_TRUE(facts.similarity_ready);
  // The entry is found by its label. False tells the caller that no refresh is wanted.
  EXPECT_FALSE(perform_context_menu_action(app(), cm::MenuKind::File, cm::target::Asset{paths_[1]},
                                           cm::Act{cm::ActKind::Entry, "查找相似素材", 0, {}}))
      << "the list is replaced by the hits, not refreshed";
  EXPECT_TRUE(app().similarity.search_rx);
  EXPECT_EQ(app().similarity.status, "正在查找相似素材…");
  // With no region in the player, the label is the bare file name.
  EXPECT_EQ(app().similarity.query_label, "sound 1.wav");
  // Lets the search end, so that the test doesn't finish with it still running.
  ASSERT_TRUE(poll_until([&] { return !app().similarity.search_rx; }));
}

}  // namespace
}  // namespace quillmar::app
