/*
 * Drives the similarity commands end to end: sound files are written under a temporary home, rows
 * are added to a test library, the embedding job turns files into stored vectors, and audio
 * queries rank the library against one sound. The fixtures hand one database, path resolver, job
 * manager and import control to the app handle and keep their own pointers, so a test can read or
 * preset the state the commands use. Noise from equal seeds is identical, which is how tests
 * create sounds that must match. Tests with background jobs poll for a state before they go on.
 */
#include "core/similarity/ai_search_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/base/channel.h"
#include "core/db/app_db.h"
#include "core/import/import_commands.h"
#include "core/import/import_run.h"
#include "core/portable_paths/portable_paths.h"
#include "core/roots/portable_path_resolver.h"
#include "core/similarity/ai_search_encoder.h"
#include "tests/core/similarity/similarity_test_support.h"
#include "tests/support/library_test.h"
#include "tests/support/wait.h"

namespace quillmar::ai_search_commands {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::wait_until;
using testing::similarity::noise;
using testing::similarity::unit_towards;
using testing::similarity::write_wav16;

// Base for the tests here: a library, the app handle the commands run on, and shortcuts to add
// sounds, run the job and query. googletest builds a new fixture for each test, so flags and
// events do not carry over.
class SimilarityCommandsTest : public quillmar::testing::LibraryTest {
 protected:
  SimilarityCommandsTest() : LibraryTest({.empty_catalogue = true}) {}

  void SetUp() override {
    // A fatal failure in the base SetUp returns just from that function; the wrapper makes this
    // one stop as well.
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    // Resolves links in the home path, so that paths built from it can be compared with the ones
    // the commands report.
    base_ = fs::canonical(home());
    auto resolver = portable_paths::PortablePathResolver::open_at(base_ / "PortableRoots" / "root-bindings.json");
    ASSERT_TRUE(resolver) << resolver.error();
    resolver_ = std::move(*resolver);
    // The app sends its events into this channel and the test keeps the receiving end. Being
    // unbounded, it never makes a sender wait, although most tests do not read it.
    auto [sender, receiver] = unbounded_channel<app_runtime::CoreEvent>();
    events_ = std::move(receiver);
    app_ = app_runtime::AppHandle::builder()
               .event_sink(std::move(sender))
               .manage(shared_db())
               .manage(resolver_)
               .manage(manager_)
               .manage(control_)
               .build();
  }

  // A sound file (half a second of noise) under the home.
  fs::path sound_file(const std::string& name, unsigned seed) const {
    // The seed fixes the samples: two files with the same seed hold the same sound, different
    // seeds give different ones.
    const fs::path path = base_ / "sounds" / name;
    write_wav16(path, noise(22050, 0.4f, seed), 44100, 1);
    return path;
  }
  // An asset for a file; later `order` values count as newer imports.
  void asset_at(const std::string& id, const fs::path& path, int order = 0) {
    // The order becomes the seconds of the import time, so order 2 gives 00:00:12. Keep it between
    // 0 and 49 so that the seconds stay two digits and below 60. The value is a piece of SQL and
    // brings its own quotes.
    insert_asset_row(id, path.string(), {{"imported_at", "'2025-01-01 00:00:" + std::to_string(10 + order) + "'"}});
  }
  void sound_asset(const std::string& id, unsigned seed, int order = 0) {
    asset_at(id, sound_file(id + ".wav", seed), order);
  }
  // A row alone proves nothing, because a failed asset has one too, for its fail_count. The
  // vector's length tells the two apart.
  bool embedded(const std::string& id) const {
    return number("SELECT COUNT(*) FROM asset_embedding WHERE asset_id = '" + id + "' AND length(vec) > 0") == 1;
  }
  // Runs the whole job on the calling thread and returns when it has ended, so a test that wants
  // to act during a job must call it from another thread.
  Result<EmbedBatchSummary> embed(std::optional<std::uint64_t> limit = std::nullopt, std::string source = "settings") {
    return ai_search_embed_assets(EmbedAssetsRequest{.limit = limit, .source = std::move(source)}, app_);
  }
  Result<std::vector<AiSearchResultDto>> query(AudioQueryRequest request) {
    return ai_search_audio_query(request, app_);
  }
  // Keeps the order of the hits, so comparing the ids also checks the ranking.
  static std::vector<std::string> ids(const std::vector<AiSearchResultDto>& hits) {
    std::vector<std::string> out;
    for (const auto& hit : hits) out.push_back(hit.asset_id);
    return out;
  }

  fs::path base_;
  std::shared_ptr<portable_paths::PortablePathResolver> resolver_;
  // Shared with the app handle: setting a flag here is the same as the job or a control command
  // setting it.
  std::shared_ptr<AiSearchEngineManager> manager_ = std::make_shared<AiSearchEngineManager>();
  std::shared_ptr<ImportControl> control_ = std::make_shared<ImportControl>();
  Receiver<app_runtime::CoreEvent> events_;
  app_runtime::AppHandle app_;
};

TEST_F(SimilarityCommandsTest, JobEmbedsWhatLacksAVectorAndRecordsItsProgress) {
  sound_asset("a", 1, 2);
  sound_asset("b", 2, 1);
  asset_at("gone", base_ / "sounds" / "gone.wav", 0);
  auto summary = embed();
  ASSERT_TRUE(summary) << summary.error();
  // The fields are total, succeeded, failed and skipped. The missing file counts as a failure of
  // its own asset and does not end the job.
  EXPECT_EQ(*summary, (EmbedBatchSummary{3, 2, 1, 0}));
  EXPECT_TRUE(embedded("a"));
  EXPECT_TRUE(embedded("b"));
  EXPECT_EQ(text("SELECT fail_count FROM asset_embedding WHERE asset_id = 'gone'"), "1");
  // One job row, closed at the end: the finishing time is also the time of its last update.
  EXPECT_EQ(rows("SELECT total, done, failed, finished_at IS NOT NULL, finished_at = updated_at FROM ai_search_job"),
            (std::vector<std::string>{"3|2|1|1|1"}));
  const EmbedProgress last = ai_search_embed_progress(app_);
  EXPECT_EQ(last.current_path, std::nullopt);
  EXPECT_EQ(last.total, 3u);
  EXPECT_EQ(last.succeeded, 2u);
  EXPECT_EQ(last.failed, 1u);
  EXPECT_EQ(last.skipped, 0u);
  EXPECT_FALSE(last.running);
  EXPECT_GT(last.updated_at_ms, 0u);
  EXPECT_EQ(ai_search_index_stats(app_)->embedded_assets, 2u);

  // The missing file is offered again by the next job the user starts.
  auto again = embed();
  ASSERT_TRUE(again) << again.error();
  // The total is 1 because "a" and "b" already have vectors, so just the failed asset is listed
  // again and its count rises to 2.
  EXPECT_EQ(*again, (EmbedBatchSummary{1, 0, 1, 0}));
  EXPECT_EQ(text("SELECT fail_count FROM asset_embedding WHERE asset_id = 'gone'"), "2");
}

// The job decodes the next asset's file while the current one is finished: every asset
// still gets its own file's vector, and a missing file fails only its own asset.
TEST_F(SimilarityCommandsTest, EveryAssetGetsItsOwnFilesVector) {
  sound_asset("a", 11, 5);
  sound_asset("b", 12, 4);
  // Order 3 puts the missing file between "b" and "c", so a result shifted by one after the
  // failure would show up in "c" and "d".
  asset_at("gone", base_ / "sounds" / "gone.wav", 3);
  sound_asset("c", 13, 2);
  sound_asset("d", 14, 1);
  auto summary = embed();
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary, (EmbedBatchSummary{5, 4, 1, 0}));
  for (const std::string id : {"a", "b", "c", "d"}) {
    auto stored = ai_search_embedding::load_stored_vector(db(), id);
    auto own = ai_search_encoder::embed_audio_region(base_ / "sounds" / (id + ".wav"), 0.0f, std::nullopt);
    ASSERT_TRUE(stored) << id << ": " << stored.error();
    ASSERT_TRUE(own) << id << ": " << own.error();
    // The vectors are compared exactly. The seeds all differ, so a vector taken from a neighbour's
    // file could not pass.
    EXPECT_EQ(*stored, *own) << id;
  }
  EXPECT_EQ(text("SELECT fail_count FROM asset_embedding WHERE asset_id = 'gone'"), "1");
}

// Zero means neither "none" nor "no limit": it is raised to one, and the total counts that single
// asset.
TEST_F(SimilarityCommandsTest, ALimitOfZeroEmbedsOneAsset) {
  sound_asset("a", 1, 2);
  sound_asset("b", 2, 1);
  auto summary = embed(0);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary, (EmbedBatchSummary{1, 1, 0, 0}));
  EXPECT_TRUE(embedded("a"));  // the newest import first
}

TEST_F(SimilarityCommandsTest, SecondJobWhileOneRunsChangesNothing) {
  sound_asset("a", 1);
  // No job really runs; the flag alone must cause the refusal. A job that starts clears the pause,
  // so finding it still set shows that the refusal comes before anything is changed.
  manager_->running = true;
  manager_->paused = true;
  auto refused = embed();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "相似度索引任务已在运行");
  EXPECT_TRUE(manager_->paused);
  EXPECT_TRUE(manager_->running);
  EXPECT_EQ(number("SELECT COUNT(*) FROM ai_search_job"), 0);
  EXPECT_FALSE(embedded("a"));
}

TEST_F(SimilarityCommandsTest, AFailedListingLeavesNoJobRunning) {
  exec("DROP TABLE asset_embedding");
  // The second attempt is the real check: had the first one left the running flag set, this one
  // would be refused as already running and not reach the listing error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto failed = embed();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("failed to list unembedded assets: ")) << failed.error();
  }
  EXPECT_FALSE(manager_->running);
}

TEST_F(SimilarityCommandsTest, ControlActionsSetTheFlags) {
  struct Case {
    std::string action;
    bool paused;
    bool cancel;
  };
  // The cases share one manager, so their order matters: "cancel" comes after a pause and must
  // lift it. Spaces around an action are ignored, but its case is not, as "Pause" shows below.
  const Case cases[] = {{" pause ", true, false}, {"resume", false, false}, {"pause", true, false},
                        {"cancel", false, true}};
  for (const Case& c : cases) {
    auto answer = ai_search_embed_control(c.action, app_);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->paused, c.paused) << c.action;
    EXPECT_EQ(answer->cancel_requested, c.cancel) << c.action;
  }
  EXPECT_EQ(ai_search_embed_control("Pause", app_).error(), "unknown embed control action: Pause");
  // The next job clears what was set while none ran.
  sound_asset("a", 1);
  // The last case left a cancel request behind. If the job did not clear it on starting, the asset
  // would be skipped and the summary would read 1, 0, 0, 1.
  auto summary = embed();
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary, (EmbedBatchSummary{1, 1, 0, 0}));
  EXPECT_FALSE(manager_->cancel_requested);
}

// The first asset's file is a pipe: the job waits inside it until the test opens the other
// end, so a pause can be asked for while that asset runs.
class SimilarityJobControlTest : public SimilarityCommandsTest {
 protected:
  // Leaves each test with a paused job: the first asset has failed, and "second" and "third" have
  // not been taken up. The order values 9, 5 and 4 put the pipe first, since newer imports are
  // embedded first.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SimilarityCommandsTest::SetUp());
    pipe_ = base_ / "sounds" / "pipe.wav";
    fs::create_directories(pipe_.parent_path());
    ASSERT_EQ(::mkfifo(pipe_.c_str(), 0600), 0);
    asset_at("first", pipe_, 9);
    sound_asset("second", 2, 5);
    sound_asset("third", 3, 4);
    // The job needs a thread of its own, because it blocks on the pipe until this thread opens the
    // other end.
    job_ = std::async(std::launch::async, [this] { return embed(); });
    // Pausing earlier would be useless, since the job clears the flags when it starts. Once the
    // pipe is the current path the job is under way and the pause holds.
    ASSERT_TRUE(wait_until([&] { return ai_search_embed_progress(app_).current_path == pipe_.string(); }));
    ASSERT_TRUE(ai_search_embed_control("pause", app_));
    // Opening the write end lets the job's read go on; closing it ends the (empty) file.
    const int writer = ::open(pipe_.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ::close(writer);
    // The first asset is done (it failed: nothing came through) and the job waits.
    ASSERT_TRUE(wait_until([&] { return number("SELECT done + failed FROM ai_search_job") == 1; }));
  }
  void TearDown() override {
    // The future is no longer valid once a test has taken the result. Otherwise the job may still
    // be paused: cancelling lets it end, and the wait keeps it from using the fixture after it is
    // gone.
    if (job_.valid()) {
      (void)ai_search_embed_control("cancel", app_);
      job_.wait();
    }
  }
  fs::path pipe_;
  std::future<Result<EmbedBatchSummary>> job_;
};

TEST_F(SimilarityJobControlTest, PauseHoldsBetweenAssetsAndResumeGoesOn) {
  // Gives a job that ignores the pause time to embed "second", which the next check would then
  // notice.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(embedded("second"));
  const EmbedProgress waiting = ai_search_embed_progress(app_);
  EXPECT_TRUE(waiting.paused);
  EXPECT_TRUE(waiting.running);
  // While waiting, the progress still names the asset that was handled last.
  EXPECT_EQ(waiting.current_path, pipe_.string());
  ASSERT_TRUE(ai_search_embed_control("resume", app_));
  auto summary = job_.get();
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary, (EmbedBatchSummary{3, 2, 1, 0}));
}

// What was decoded ahead before a pause is not kept: a file changed while the job waits is
// read as it is when the job goes on.
TEST_F(SimilarityJobControlTest, AFileChangedDuringAPauseIsReadAfterIt) {
  const fs::path second = base_ / "sounds" / "second.wav";
  // The new content differs in noise, level, rate and channel count, so a vector made from the old
  // samples cannot equal the fresh one computed below.
  write_wav16(second, noise(22050, 0.2f, 77), 48000, 2);
  ASSERT_TRUE(ai_search_embed_control("resume", app_));
  auto summary = job_.get();
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary, (EmbedBatchSummary{3, 2, 1, 0}));
  auto stored = ai_search_embedding::load_stored_vector(db(), "second");
  auto now = ai_search_encoder::embed_audio_region(second, 0.0f, std::nullopt);
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_TRUE(now) << now.error();
  EXPECT_EQ(*stored, *now);
}

TEST_F(SimilarityJobControlTest, CancelStopsBeforeTheNextAsset) {
  ASSERT_TRUE(ai_search_embed_control("cancel", app_));
  auto summary = job_.get();
  ASSERT_TRUE(summary) << summary.error();
  // Succeeded, failed and skipped add up to the total: 0 + 1 + 2 = 3. The cancel also ends the
  // pause, otherwise job_.get() would never return.
  EXPECT_EQ(*summary, (EmbedBatchSummary{3, 0, 1, 2}));
  EXPECT_FALSE(embedded("second"));
  const EmbedProgress last = ai_search_embed_progress(app_);
  EXPECT_EQ(last.skipped, 2u);
  // The request stays visible after the job has ended; the next job clears it.
  EXPECT_TRUE(last.cancel_requested);
  EXPECT_FALSE(last.running);
  EXPECT_EQ(rows("SELECT done, failed, finished_at IS NOT NULL FROM ai_search_job"),
            (std::vector<std::string>{"0|1|1"}));
}

TEST_F(SimilarityCommandsTest, NothingStartsAfterAnImportThatAddedNothingOrWithoutTheManager) {
  sound_asset("a", 1);
  spawn_similarity_embed_after_import(app_, 0);
  // This handle lacks the manager, so the call must give up quietly even though five assets were
  // reported as added.
  auto without = app_runtime::AppHandle::builder().manage(shared_db()).manage(resolver_).build();
  spawn_similarity_embed_after_import(without, 5);
  // A job started now finds the asset still waiting: nothing ran before it.
  auto summary = embed();
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(summary->total, 1u);
  EXPECT_EQ(number("SELECT COUNT(*) FROM ai_search_job"), 1);
}

// A real import: the import reports its end and returns while the embedding after it is
// still held back (the test holds the library's lock), so it cannot run on the import's
// thread; once let go, it embeds what the import added.
TEST_F(SimilarityCommandsTest, ImportReportsItsEndBeforeItsSoundsAreEmbedded) {
  const fs::path folder = base_ / "incoming";
  write_wav16(folder / "one.wav", noise(22050, 0.3f, 5), 44100, 1);
  write_wav16(folder / "two.wav", noise(22050, 0.3f, 6), 44100, 1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread holder;
  std::atomic<bool> end_reported_before_hook{false};
  std::thread::id hook_thread;
  std::uint64_t hook_ms = 0;
  // The hook stands in for the usual one, so the test can take the library's lock between the end
  // of the import and the start of the embedding.
  control_->install_after_import([&](const app_runtime::AppHandle& app, std::uint64_t added) {
    hook_thread = std::this_thread::get_id();
    hook_ms = ai_search_embedding::now_ms();
    // Whatever the import has sent so far is already queued, so draining the channel here tells
    // whether the change was reported before the hook ran.
    while (auto event = events_.try_recv()) {
      if (event->name == "quillmar-assets-changed") end_reported_before_hook = true;
    }
    std::promise<void> holding;
    holder = std::thread([&, released] {
      db().with_connection([&](const db::Connection&) {
        holding.set_value();
        released.wait();
        return 0;
      });
    });
    // Without this wait the embedding might reach the database before the holder has locked it,
    // and the test would prove nothing.
    holding.get_future().wait();
    spawn_similarity_embed_after_import(app, added);
  });

  auto import = std::async(std::launch::async, [&] {
    auto result = import_commands::import_audio_paths({folder.string()}, app_);
    return std::make_pair(std::this_thread::get_id(), result);
  });
  // If the embedding ran on the import's thread it would block on the held lock, the import would
  // not become ready, and this wait would run out with false.
  const bool returned =
      wait_until([&] { return import.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  const std::uint64_t returned_ms = ai_search_embedding::now_ms();
  // The lock is released and the holder joined before the first ASSERT. A failure that returned
  // earlier would leave the import stuck and destroy a joinable thread, which ends the program.
  // The holder is not joinable if the hook never ran.
  release.set_value();
  if (holder.joinable()) holder.join();
  ASSERT_TRUE(returned) << "the import waited for the embedding";
  auto [import_thread, result] = import.get();
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.summary.imported, 2u);
  EXPECT_TRUE(end_reported_before_hook);
  // The hook runs on the import's own thread, so the import's early return is due to the embedding
  // having been handed to another one.
  EXPECT_EQ(hook_thread, import_thread);

  // The job is still busy for a moment after storing the last vector, so its end is awaited too.
  ASSERT_TRUE(wait_until([&] {
    return number("SELECT COUNT(*) FROM asset_embedding WHERE length(vec) > 0") == 2 && !manager_->running;
  }));
  // The job began only after the import had returned.
  EXPECT_GE(number("SELECT started_at FROM ai_search_job"), static_cast<std::int64_t>(returned_ms));
  EXPECT_GE(returned_ms, hook_ms);
}

// After each import the job leaves out what failed three times: a sound without samples
// fails the jobs of three imports and the fourth's job does not offer it.
TEST_F(SimilarityCommandsTest, AFileThatKeepsFailingIsLeftOutByTheJobAfterAnImport) {
  control_->install_after_import(spawn_similarity_embed_after_import);
  const fs::path folder = base_ / "incoming";
  // A WAV without samples can be imported but not embedded.
  write_wav16(folder / "broken.wav", {}, 44100, 1);
  for (int round = 1; round <= 4; ++round) {
    const fs::path good = folder / ("good" + std::to_string(round) + ".wav");
    write_wav16(good, noise(11025, 0.3f, static_cast<unsigned>(round)), 44100, 1);
    std::vector<std::string> paths{good.string()};
    // Imported once, in round 1. Later rounds meet it again simply because it still has no vector.
    if (round == 1) paths.push_back((folder / "broken.wav").string());
    auto result = import_commands::import_audio_paths(paths, app_);
    ASSERT_TRUE(result.started);
    // Waiting for this round's good file and for the job's end makes sure that the figures below
    // belong to this round's job and not to the one before.
    ASSERT_TRUE(wait_until([&] {
      return number("SELECT COUNT(*) FROM asset_embedding e JOIN assets a ON a.id = e.asset_id WHERE a.path = '" +
                    good.string() + "' AND length(e.vec) > 0") == 1 &&
             !manager_->running;
    })) << round;
    EXPECT_EQ(number("SELECT e.fail_count FROM asset_embedding e JOIN assets a ON a.id = e.asset_id "
                     "WHERE a.filename = 'broken.wav'"),
              std::min(round, 3))
        << round;
    // Fail count and total by round: 1 and 2, 2 and 2, 3 and 2, then 3 and 1, when just the new
    // good file is offered.
    EXPECT_EQ(ai_search_embed_progress(app_).total, round < 4 ? 2u : 1u) << round;
  }
  // The user's own job offers it again.
  auto summary = embed();
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*summary, (EmbedBatchSummary{1, 0, 1, 0}));
}

TEST_F(SimilarityCommandsTest, QueryByAnIndexedAssetUsesItsStoredVectorAndLeavesItOut) {
  sound_asset("a", 1);
  sound_asset("b", 2);
  sound_asset("c", 3);
  ASSERT_TRUE(embed());
  // Give "a" the vector of "c": the query must read the store, not the file.
  auto c_vector = ai_search_embedding::load_stored_vector(db(), "c");
  ASSERT_TRUE(c_vector);
  ASSERT_TRUE(ai_search_embedding::upsert_embedding(db(), "a", *c_vector, ai_search_embedding::ACOUSTIC_MODEL_VERSION));
  auto hits = query({.limit = std::nullopt, .asset_ref = " a ", .audio_path = std::nullopt, .start_sec = std::nullopt,
                     .duration_sec = std::nullopt});
  ASSERT_TRUE(hits) << hits.error();
  // "c" comes first because "a" now carries its vector; "a" itself would score as high but is left
  // out. The spaces around the reference are trimmed.
  EXPECT_EQ(ids(*hits), (std::vector<std::string>{"c", "b"}));
  EXPECT_FLOAT_EQ((*hits)[0].score, 1.0f);
}

TEST_F(SimilarityCommandsTest, QueryByAnUnindexedAssetEmbedsItFirst) {
  // Both sounds use seed 1, so once "a" has a vector, "b" is certain to match it.
  sound_asset("a", 1);
  sound_asset("b", 1);
  // Only "b" is indexed: the job's query embeds "a" first.
  auto b_vector = ai_search_encoder::embed_audio_region(base_ / "sounds" / "b.wav", 0.0f, std::nullopt);
  ASSERT_TRUE(b_vector) << b_vector.error();
  ASSERT_TRUE(ai_search_embedding::upsert_embedding(db(), "b", *b_vector, ai_search_embedding::ACOUSTIC_MODEL_VERSION));
  const std::string stored_path = (base_ / "sounds" / "a.wav").string();
  // The asset is named by its stored path instead of its id. Its new vector is saved as well, and
  // it is still left out of its own results.
  auto hits = query({.limit = 5, .asset_ref = stored_path, .audio_path = std::nullopt, .start_sec = std::nullopt,
                     .duration_sec = std::nullopt});
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_EQ(ids(*hits), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(embedded("a"));
}

TEST_F(SimilarityCommandsTest, QueryByAnOutsideFileLeavesNothingOut) {
  sound_asset("a", 1);
  sound_asset("b", 2);
  ASSERT_TRUE(embed());
  const fs::path outside = base_ / "elsewhere" / "copy-of-b.wav";
  // The same seed as "b", so the copy matches it fully. It is no library asset, hence nothing is
  // excluded and "b" itself is listed.
  write_wav16(outside, noise(22050, 0.4f, 2), 44100, 1);
  auto hits = query({.limit = std::nullopt, .asset_ref = "", .audio_path = " " + outside.string() + " ",
                     .start_sec = std::nullopt, .duration_sec = std::nullopt});
  ASSERT_TRUE(hits) << hits.error();
  ASSERT_EQ(ids(*hits), (std::vector<std::string>{"b", "a"}));
  EXPECT_FLOAT_EQ((*hits)[0].score, 1.0f);
}

// Which request embeds a region of the file and which reads the stored vector.
TEST_F(SimilarityCommandsTest, RegionRulesDecideWhatIsEmbedded) {
  const fs::path file = base_ / "sounds" / "long.wav";
  write_wav16(file, noise(44100 * 3, 0.4f, 8), 44100, 1);
  asset_at("long", file);
  // An artificial vector that the file would not produce, so the result shows whether the store or
  // the audio was used.
  const std::vector<float> stored = unit_towards(9);
  ASSERT_TRUE(ai_search_embedding::upsert_embedding(db(), "long", stored, ai_search_embedding::ACOUSTIC_MODEL_VERSION));
  // The lambda returns a value, so ASSERT cannot be used in it. On failure it records the error
  // and hands back an empty vector.
  auto region = [&](float start, std::optional<float> duration) {
    auto v = ai_search_encoder::embed_audio_region(file, start, duration);
    EXPECT_TRUE(v) << v.error();
    return v.value_or(std::vector<float>{});
  };
  struct Case {
    std::optional<float> start;
    std::optional<float> duration;
    std::vector<float> expected;
  };
  // A request is a region if its start is at least 0 or its duration is above 0. A missing or
  // negative start then counts as 0, and a duration of 0 or less as not given: start 1.5 with
  // duration -2 is read from 1.5 s without a set length.
  const Case cases[] = {
      {std::nullopt, std::nullopt, stored},
      {-1.0f, std::nullopt, stored},          // a negative start is no region
      {std::nullopt, 0.0f, stored},           // nor is a duration of 0
      {0.0f, std::nullopt, region(0.0f, std::nullopt)},  // start 0 alone: the first 12 s
      {1.0f, 0.5f, region(1.0f, 0.5f)},
      {-1.0f, 0.5f, region(0.0f, 0.5f)},      // the duration makes it a region from 0
      {1.5f, -2.0f, region(1.5f, std::nullopt)},
  };
  for (const Case& c : cases) {
    auto prepared = prepare_query_vector(db(), *resolver_,
                                         {.limit = std::nullopt, .asset_ref = "long", .audio_path = std::nullopt,
                                          .start_sec = c.start, .duration_sec = c.duration});
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->vector, c.expected) << c.start.value_or(-9) << " " << c.duration.value_or(-9);
    // The asset is left out whether its stored vector or a region of its file is used.
    EXPECT_EQ(prepared->exclude_asset_id, std::optional<std::string>("long"));
  }
}

TEST_F(SimilarityCommandsTest, QueryWithoutASourceOrWithAMissingFileSaysSo) {
  // Fields that hold nothing but spaces count as empty, so no source is left.
  auto nothing = query({.limit = std::nullopt, .asset_ref = "  ", .audio_path = " ", .start_sec = std::nullopt,
                        .duration_sec = std::nullopt});
  EXPECT_EQ(nothing.error(), "请先选择素材。");
  const std::string missing = (base_ / "no-such.wav").string();
  // The reference matches no asset and is taken as a file path, which the message then repeats.
  auto gone = query({.limit = std::nullopt, .asset_ref = missing, .audio_path = std::nullopt,
                     .start_sec = std::nullopt, .duration_sec = std::nullopt});
  EXPECT_EQ(gone.error(), "audio file is missing: " + missing);
}

// An asset on a portable drive is read where its bound root lies now, not at the path
// stored when it was imported.
TEST_F(SimilarityCommandsTest, PortableAssetIsReadThroughTheLibrary) {
  constexpr const char* kRoot = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
  const fs::path root = base_ / "Drive" / "Lib";
  write_wav16(root / "Sub" / "door.wav", noise(22050, 0.4f, 4), 44100, 1);
  ASSERT_TRUE(resolver_->bind(kRoot, root));
  const std::string stored = "/Volumes/Old/Lib/Sub/door.wav";
  // The row keeps the old absolute path together with the root's id and the path inside that root.
  // Joined to the folder bound above, "Sub/door.wav" leads to the file, while the stored path
  // leads nowhere.
  insert_asset_row("door", stored,
                   {{"root_uuid", std::string("'") + kRoot + "'"},
                    {"relative_path", "'Sub/door.wav'"},
                    {"relative_path_key", "'Sub/door.wav'"},
                    {"locator_hash", "'" + *portable_paths::locator_hash(kRoot, "Sub/door.wav") + "'"},
                    {"locator_version", "1"}});
  // "other" sounds like the door, so the search lists it.
  sound_asset("other", 4);
  auto other_vector = ai_search_encoder::embed_audio_region(base_ / "sounds" / "other.wav", 0.0f, std::nullopt);
  ASSERT_TRUE(other_vector) << other_vector.error();
  ASSERT_TRUE(ai_search_embedding::upsert_embedding(db(), "other", *other_vector,
                                                     ai_search_embedding::ACOUSTIC_MODEL_VERSION));
  EXPECT_EQ(resolved_audio_path(db(), *resolver_, stored), root / "Sub" / "door.wav");
  auto hits = query({.limit = std::nullopt, .asset_ref = stored, .audio_path = std::nullopt,
                     .start_sec = std::nullopt, .duration_sec = std::nullopt});
  ASSERT_TRUE(hits) << hits.error();
  EXPECT_EQ(ids(*hits), (std::vector<std::string>{"other"}));
  // The query had to embed "door" first, and the saved vector must come from the file under the
  // bound root.
  EXPECT_EQ(*ai_search_embedding::load_stored_vector(db(), "door"),
            *ai_search_encoder::embed_audio_region(root / "Sub" / "door.wav", 0.0f, std::nullopt));
  // A stored path that resolves nowhere is read as it stands.
  EXPECT_EQ(resolved_audio_path(db(), *resolver_, "/not/in/library.wav"), fs::path("/not/in/library.wav"));
}

// Scores by kind on a library of several kinds: a near copy reads near 100 %, the query's
// own kind clearly above every other kind, and other kinds low or not listed at all.
TEST_F(SimilarityCommandsTest, ScoresTellKindsOfSoundApart) {
  // The sound's name doubles as the asset id, so a hit can be traced back to its kind.
  std::map<std::string, std::string> kind_of;
  for (const auto& sound : testing::similarity::kinds_library()) {
    const fs::path path = base_ / "kinds" / (sound.name + ".wav");
    write_wav16(path, sound.samples, testing::similarity::kKindRate, 1);
    asset_at(sound.name, path);
    kind_of[sound.name] = sound.kind;
  }
  ASSERT_TRUE(embed());
  for (const std::string kind : {"bed", "tone", "click", "burst"}) {
    auto hits = query({.limit = std::nullopt, .asset_ref = kind + "-0", .audio_path = std::nullopt,
                       .start_sec = std::nullopt, .duration_sec = std::nullopt});
    ASSERT_TRUE(hits) << hits.error();
    // The lowest score of the query's kind, the highest of the others, and the table.
    float own_lowest = 1.0f, others_highest = 0.0f;
    std::map<std::string, std::pair<float, float>> by_kind;  // kind → lowest, highest
    bool other_seen = false, ordered = true;
    for (const auto& hit : *hits) {
      EXPECT_GE(hit.score, ai_search_embedding::LIBRARY_SIMILARITY_FLOOR) << hit.asset_id;
      std::string hit_kind = kind_of.at(hit.asset_id);
      // The near copy belongs to the "bed" sounds, so it must not count as a foreign kind.
      if (hit_kind == "copy") hit_kind = "bed";
      // The first hit of a kind sets both ends of its range; the next line widens the range with
      // later ones.
      auto [slot, fresh] = by_kind.try_emplace(hit_kind, hit.score, hit.score);
      slot->second = {std::min(slot->second.first, hit.score), std::max(slot->second.second, hit.score)};
      if (hit_kind == kind) {
        own_lowest = std::min(own_lowest, hit.score);
        // Hits come best first, so one of the query's own kind after a foreign one means the kinds
        // overlap.
        ordered = ordered && !other_seen;
      } else {
        others_highest = std::max(others_highest, hit.score);
        other_seen = true;
      }
    }
    std::string table;
    for (const auto& [k, range] : by_kind) table += fmt::format(" {} {:.2f}–{:.2f};", k, range.first, range.second);
    SCOPED_TRACE("query " + kind + "-0:" + table);
    // Without a hit of its own kind, own_lowest would keep its starting 1.0 and the margin check
    // could pass on nothing.
    EXPECT_EQ(by_kind.count(kind) ? 1u : 0u, 1u);
    EXPECT_TRUE(ordered);
    // With the best foreign hit at 0.40, for example, the weakest of the query's kind has to reach
    // 0.65.
    EXPECT_GE(own_lowest, others_highest + 0.25f);
    EXPECT_LT(others_highest, 0.5f);
    if (kind == "bed") {
      ASSERT_FALSE(hits->empty());
      EXPECT_EQ((*hits)[0].asset_id, "bed-copy");
      EXPECT_GE((*hits)[0].score, 0.95f);
    }
  }
}

}  // namespace
}  // namespace quillmar::ai_search_commands
