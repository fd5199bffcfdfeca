// The model-pack and similarity service over the real backend and core: the download
// control kept for the feature started last, progress kept only for that feature, a
// download from a loopback HTTPS server paused, resumed and cancelled (its partial file
// gone), the browser plan, and the similarity index built and searched on a generated
// library.
#include "gui/backend/backend_model_packs.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/base/hash.h"
#include "core/model_packs/download.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/gui/backend/similarity_sounds.h"
#include "tests/support/gate.h"
#include "tests/support/https_loopback.h"

namespace quillmar::backend {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::wait_until;
using testing::receive;

// The pack is four times as long as the part sent before the gate, so a download held there is
// surely under way and surely not finished.
constexpr std::size_t kPackBytes = 256 * 1024;
constexpr std::size_t kBeforeGate = 64 * 1024;

// Fixture that serves a manifest and a pack from its own HTTPS server. The handlers run on the
// server's threads and capture the fixture, so a test steers them through the flag and the two
// gates, and has to open a gate before it waits for an answer that depends on it.
class ModelPackServiceTest : public testing::BackendTest {
 protected:
  void SetUp() override {
    pack_.assign(kPackBytes, 'p');
    // The bytes run 0, 131, 11 and so on, repeating after 251, a length that fits no power-of-two
    // buffer, so a misplaced piece would change the checksum. They also do not begin like a gzip
    // file, so a full transfer still ends in an error.
    for (std::size_t i = 0; i < pack_.size(); ++i) pack_[i] = static_cast<char>(i * 131 % 251);
    server_.on_get("/manifests/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      // The flag is read for each manifest request, so it must be set before the download is
      // spawned.
      if (hold_manifest_) manifest_gate_.pass();
      res.set_content(manifest().dump(), "application/json");
    });
    // The pack stops after its first 64 KiB until the test opens the gate.
    server_.on_get("/translate.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      // httplib calls the provider again with the new offset until the declared size has been
      // sent; length is what is still to come.
      res.set_content_provider(pack_.size(), "application/gzip",
                               [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // The first call has offset 0 and end 65536, so it writes
                                 // min(262144, 65536) = 65536 bytes without waiting. The next call
                                 // has offset 65536, waits at the gate, and then may write the
                                 // remaining 196608 bytes.
                                 if (offset >= kBeforeGate) body_gate_.pass();
                                 const std::size_t end = offset < kBeforeGate ? kBeforeGate : pack_.size();
                                 sink.write(pack_.data() + offset, std::min(length, end - offset));
                                 return true;
                               });
    });
  }
  // Both gates open before the base class takes the backend down, because a test that failed early
  // may have left a handler waiting and a download waiting on that handler. Opening a gate that
  // the test has already opened is expected here.
  void TearDown() override {
    manifest_gate_.release();
    body_gate_.release();
    testing::BackendTest::TearDown();
  }

  // Built anew for each request from the bytes actually served, so address, size and checksum
  // agree with the pack and a download cannot fail on a mismatch between them.
  nlohmann::json manifest() const {
    nlohmann::json m;
    m["models"]["translate"] = {{"version", "translate-1"},
                                {"linux_x64",
                                 {{"url", server_.url("/translate.tar.gz")},
                                  {"size", pack_.size()},
                                  {"sha256", hash::sha256_hex(pack_)}}}};
    return m;
  }

  // The backend with its pack jobs pointed at the loopback server; every clock reading of
  // the download is a second later, so each piece received is reported.
  void build_with_server() {
    // The seams have to be in the options before build() takes them.
    auto options = default_options();
    ModelPackSeams seams;
    seams.jobs.server = model_download::ModelServer{server_.host(), server_.ca_file()};
    // The clock is called away from the test's thread and the callable may be copied, so the count
    // is atomic and shared by the copies. The first reading is 1 s, the second 2 s.
    auto ticks = std::make_shared<std::atomic<int>>(0);
    seams.jobs.download.now = [ticks] {
      return std::chrono::steady_clock::time_point(std::chrono::seconds(ticks->fetch_add(1) + 1));
    };
    options.model_packs = std::move(seams);
    build(std::move(options));
  }

  // Feeds a progress event in as if a download had sent it, then polls, because the service takes
  // events in only while the backend is polled. The byte counts are fixed; feature and percent are
  // what the tests vary.
  void emit_progress(const std::string& feature, int percent) {
    emit_all({{"quillmar-model-download-progress",
               {{"feature", feature}, {"phase", "download"}, {"downloaded", 10}, {"total", 100}, {"percent", percent}}}});
    (void)backend().poll_updates();
  }

  ModelPackService& packs() { return backend().model_packs(); }

  quillmar::testing::LoopbackHttpsServer server_;
  std::string pack_;
  // Atomic because the test's thread writes it while a server thread reads it.
  std::atomic<bool> hold_manifest_{false};
  quillmar::testing::Gate manifest_gate_;
  quillmar::testing::Gate body_gate_;
};

TEST_F(ModelPackServiceTest, ControlsReachOnlyTheFeatureStartedLast) {
  hold_manifest_ = true;
  build_with_server();
  auto first = packs().spawn_model_download("translate", repaint_);
  // From here the download sits inside its manifest request, so it cannot end while the controls
  // are tried on it.
  manifest_gate_.wait_entered(1);

  struct Case {
    const char* feature;
    bool answered;
  };
  // The name with a trailing blank shows that features are compared exactly, without trimming. A
  // call for a feature that is not the stored one answers false.
  for (const Case& c : {Case{"voxcpm", false}, Case{"translate ", false}, Case{"translate", true}}) {
    SCOPED_TRACE(c.feature);
    EXPECT_EQ(packs().pause_model_download(c.feature), c.answered);
    EXPECT_EQ(packs().model_download_is_paused(c.feature), c.answered);
    EXPECT_EQ(packs().resume_model_download(c.feature), c.answered);
    // False in all three cases: either the pause never took hold or the resume has just ended it.
    EXPECT_FALSE(packs().model_download_is_paused(c.feature));
  }

  // Progress is kept only for the stored feature.
  emit_progress("voxcpm", 40);
  EXPECT_FALSE(packs().model_download_progress("voxcpm"));
  // A percentage above the range is capped: 250 goes in and 100 is read back.
  emit_progress("translate", 250);
  ASSERT_TRUE(packs().model_download_progress("translate"));
  EXPECT_EQ(packs().model_download_progress("translate")->percent, 100U);
  EXPECT_FALSE(packs().model_download_progress("voxcpm"));
  EXPECT_TRUE(packs().take_model_download_progress_changed());

  // Clearing another feature's progress leaves it but clears the changed flag.
  emit_progress("translate", 50);
  packs().clear_model_download_progress("voxcpm");
  EXPECT_TRUE(packs().model_download_progress("translate"));
  EXPECT_FALSE(packs().take_model_download_progress_changed());

  // A new download replaces the kept control and empties the progress.
  auto second = packs().spawn_model_download("sensevoice", repaint_);
  EXPECT_FALSE(packs().model_download_progress("translate"));
  EXPECT_FALSE(packs().pause_model_download("translate"));
  EXPECT_TRUE(packs().pause_model_download("sensevoice"));
  EXPECT_TRUE(packs().cancel_model_download("sensevoice"));
  EXPECT_FALSE(packs().model_download_is_paused("sensevoice")) << "a cancel ends the pause";
  packs().clear_model_download_control("translate");
  // The control outlives the cancel, so a second cancel still answers true. It is the clear for
  // its own feature that removes it, after which the last cancel answers false.
  EXPECT_TRUE(packs().cancel_model_download("sensevoice")) << "another feature's clear changes nothing";
  packs().clear_model_download_control("sensevoice");
  EXPECT_FALSE(packs().cancel_model_download("sensevoice"));

  // Both gates have to open before the answers are awaited: the two downloads wait at the
  // manifest, and the first one goes on to the pack and its gate.
  manifest_gate_.release();
  body_gate_.release();
  auto first_answer = receive(first);
  auto second_answer = receive(second);
  // An empty outer value means that no answer came in time; the inner result carries the
  // download's own success or error.
  ASSERT_TRUE(first_answer && second_answer);
  // The first download was never reached by the controls of the second: it ran on to its
  // end (a pack that is no archive), the second was cancelled before its transfer.
  ASSERT_FALSE(*first_answer);
  EXPECT_NE(first_answer->error(), DOWNLOAD_CANCELLED);
  ASSERT_FALSE(*second_answer);
}

TEST_F(ModelPackServiceTest, APausedResumedAndCancelledDownloadLeavesNoPartialFile) {
  build_with_server();
  // Taken before the download starts, so a rise at the end can be compared with a count that holds
  // none of its frames.
  const std::size_t repaints = repaint_->immediate.load();
  auto answer = packs().spawn_model_download("translate", repaint_);
  // The first 64 KiB have been written by the server and the rest is held back, so what follows
  // meets a half-finished transfer.
  body_gate_.wait_entered(1);

  std::optional<ModelDownloadProgress> seen;
  // The poll belongs inside the loop, since progress reaches the service through it and would
  // otherwise never change.
  ASSERT_TRUE(wait_until([&] {
    (void)backend().poll_updates();
    seen = packs().model_download_progress("translate");
    return seen && seen->downloaded > 0;
  }));
  EXPECT_EQ(seen->total, kPackBytes);
  const auto engine = model_download::ai_engine_dir();
  ASSERT_TRUE(engine) << engine.error();
  auto spec = model_download::feature_spec("translate");
  ASSERT_TRUE(spec);
  // The path comes from the core's own functions, so the test follows their naming. Seeing the
  // file now is what gives its absence at the end a meaning.
  const fs::path partial = model_download::partial_path_for(model_download::pack_download_target(*engine, *spec));
  EXPECT_TRUE(fs::exists(partial));

  EXPECT_TRUE(packs().pause_model_download("translate"));
  EXPECT_TRUE(packs().model_download_is_paused("translate"));
  EXPECT_TRUE(packs().resume_model_download("translate"));
  EXPECT_FALSE(packs().model_download_is_paused("translate"));
  // Paused once more so that the cancel meets a paused download, which has to wake up in order to
  // answer.
  EXPECT_TRUE(packs().pause_model_download("translate"));
  EXPECT_TRUE(packs().cancel_model_download("translate"));
  // Opened after the cancel, so the transfer cannot run to its end before the cancel is noted.
  body_gate_.release();

  auto result = receive(answer);
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), DOWNLOAD_CANCELLED);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_TRUE(wait_until([&] { return repaint_->immediate.load() > repaints; })) << "the answer asks for a frame";
}

TEST_F(ModelPackServiceTest, TheBrowserPlanNamesTheManifestsAddress) {
  build_with_server();
  // No gate is in the way: the manifest is not held in this test, and the plan is made without
  // fetching the pack.
  auto answer = packs().spawn_model_download_manual_plan("translate", false, repaint_);
  auto plan = receive(answer);
  ASSERT_TRUE(plan);
  ASSERT_TRUE(*plan) << plan->error();
  EXPECT_EQ((*plan)->url, server_.url("/translate.tar.gz"));
  EXPECT_EQ((*plan)->version, "translate-1");
}

// The scheme is matched as written, so the upper-case form is refused along with other schemes and
// the empty text.
TEST(ManualPlanUrl, OnlyAnHttpsAddressIsHandedToTheDesktop) {
  struct Case {
    const char* url;
    bool opens;
  };
  for (const Case& c : {Case{"https://models.example/pack.tar.gz", true}, Case{"http://models.example/p", false},
                        Case{"file:///etc/passwd", false}, Case{"HTTPS://models.example/p", false},
                        Case{"javascript:alert(1)", false}, Case{"", false}}) {
    EXPECT_EQ(manual_plan_url_may_open(c.url), c.opens) << c.url;
  }
}

// Fixture with 45 generated sounds, more than the 40 hits a search here asks for. They go straight
// into the library's database, so the backend has to be built first.
class SimilarityServiceTest : public testing::BackendTest {
 protected:
  void SetUp() override {
    build();
    paths_ = testing::add_sound_assets(*backend().core().db, home_.home() / "Sounds", 45);
  }
  ModelPackService& packs() { return backend().model_packs(); }
  std::vector<std::string> paths_;
};

// Before the index is built no hit comes back, and the answer itself says that nothing else
// is indexed (the window reads no counts for its message).
TEST_F(SimilarityServiceTest, AnEmptyAnswerSaysWhetherOtherSoundsAreIndexed) {
  // A search on an empty index succeeds with an empty list; it is not an error.
  auto before = packs().spawn_similarity_search(paths_[3], 40, std::nullopt, std::nullopt, std::nullopt);
  auto none = receive(before);
  ASSERT_TRUE(none);
  ASSERT_TRUE(*none) << none->error();
  EXPECT_TRUE((*none)->hits.empty());
  EXPECT_FALSE((*none)->others_indexed);
}

TEST_F(SimilarityServiceTest, TheIndexIsBuiltAndSearchedInTheCoresOrder) {
  auto stats = packs().similarity_index_stats();
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->pending_assets, 45U);

  auto built = packs().spawn_similarity_embed(std::nullopt);
  auto summary = receive(built);
  ASSERT_TRUE(summary);
  ASSERT_TRUE(*summary) << summary->error();
  EXPECT_EQ((*summary)->succeeded, 45U);
  // The run is already marked as ended when its answer arrives.
  EXPECT_FALSE(packs().similarity_embed_progress().running);
  stats = packs().similarity_index_stats();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->embedded_assets, 45U);
  EXPECT_EQ(stats->pending_assets, 0U);

  auto searched = packs().spawn_similarity_search(paths_[3], 40, std::nullopt, std::nullopt, std::nullopt);
  auto hits = receive(searched);
  ASSERT_TRUE(hits);
  ASSERT_TRUE(*hits) << hits->error();
  EXPECT_FALSE((*hits)->hits.empty());
  EXPECT_TRUE((*hits)->others_indexed);
  // The same query put to the core directly. Comparing the two lists whole checks the order of the
  // hits as well as their content.
  auto direct = ai_search_commands::ai_search_audio_query(
      {.limit = 40, .asset_ref = paths_[3], .audio_path = std::nullopt, .start_sec = std::nullopt, .duration_sec = std::nullopt},
      backend().app());
  ASSERT_TRUE(direct);
  EXPECT_EQ((*hits)->hits, *direct);
}

TEST_F(SimilarityServiceTest, ControlActionsAreTheCoresAndTheSnapshotReadsOnAWorker) {
  // An unknown action is refused, while blanks around a known one are ignored. The pause is
  // followed by a resume, so the embedding is not left paused.
  EXPECT_FALSE(packs().similarity_embed_control("stop"));
  EXPECT_TRUE(packs().similarity_embed_control("  pause "));
  EXPECT_TRUE(packs().similarity_embed_control("resume"));

  auto read = packs().spawn_similarity_snapshot_read(true);
  auto got = receive(read);
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->stats && *got->stats);
  EXPECT_EQ((*got->stats)->total_assets, 45U);
  EXPECT_FALSE(got->clap.ready) << "this build never loads the CLAP model";
  auto without = packs().spawn_similarity_snapshot_read(false);
  got = receive(without);
  ASSERT_TRUE(got);
  // When the counts are not asked for they are absent, which differs from a failed read: that
  // would be a present value holding an error.
  EXPECT_FALSE(got->stats);
}

}  // namespace
}  // namespace quillmar::backend
