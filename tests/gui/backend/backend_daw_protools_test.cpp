// The Pro Tools route of the transfer job with a recorded import in place of Pro Tools:
// when a file is rendered first, what each file is sent with, where a batch lands on the
// timeline (read from the scripting stand-in), cancelling and the project records.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/annotations/projects.h"
#include "core/audio/wav_writer.h"
#include "core/fast_fx/fast_fx_state.h"
#include "gui/backend/backend_daw_protools.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/ptsl_fake_server.h"
#include "tests/support/test_env.h"

namespace quillmar::backend {
namespace {

namespace fs = std::filesystem;
using protools_commands::ProToolsSessionDto;
using ptsl_client::DawImportResult;
using testing::BackendTest;

// Runs import_to_protools with a request and checks what would have been handed to Pro Tools.
// recorded() starts from the default route services and swaps in a fixed session, an import that
// appends to sent_ and returns answer_, and a counter around the real renderer. route() builds the
// context and passes those services on; the tests then compare sent_, renders_ and the outcome
// with the request. The scripting endpoint, session detector and session cache are set through
// free functions and outlive a fixture, so TearDown resets them.
struct SentToProTools {
  bool batch = false;
  std::int64_t position = 0;
  std::optional<ptsl_commands::PtslSourceRegionDto> region;
  std::string path;
  std::vector<std::uint64_t> channels;
};

class ProToolsRouteTest : public BackendTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(build());
    // These paths are plain text and are not created on disk. The session name matters later: it
    // becomes the name of the project record.
    session_.pid = 77;
    session_.running = true;
    session_.session_name = "Film";
    session_.session_dir = "/S/Film";
    session_.session_path = "/S/Film/Film.ptx";
    session_.audio_dir = "/S/Film/Audio Files";
  }
  void TearDown() override {
    ptsl_commands::set_ptsl_endpoint(std::nullopt);
    protools_commands::set_protools_session_detector({});
    protools_commands::protools_session_cache().write(ProToolsSessionDto{});
  }

  std::vector<std::string> tones(std::initializer_list<const char*> names) {
    fs::create_directories(home_.home() / "Library");
    std::vector<std::string> paths;
    for (const char* name : names) {
      const fs::path path = home_.home() / "Library" / name;
      // 4,800 stereo frames at 48 kHz last 0.1 seconds, so the regions the tests ask for, which
      // end at 0.05, lie inside the file.
      std::vector<float> samples(4800 * 2, 0.1f);
      EXPECT_TRUE(audio_convert::write_wav(path, samples, 48000, 2));
      paths.push_back(path.native());
    }
    return paths;
  }

  // The lambdas capture the fixture, so the returned services must not be used after it. Whatever
  // is not replaced here keeps its default, which is how the batch test still reads the timeline
  // through the scripting endpoint.
  ProToolsRouteServices recorded() {
    ProToolsRouteServices services = default_protools_route_services();
    services.session = [this] { return session_; };
    services.import_file = [this](bool batch, std::int64_t position,
                                  const std::optional<ptsl_commands::PtslSourceRegionDto>& region,
                                  const std::string& path, const std::vector<std::uint64_t>& channels,
                                  const std::optional<std::string>&,
                                  const std::optional<daw_export::DawExportSettingsDto>&) -> Result<DawImportResult> {
      // Recorded before the hook and the answer, so a refused import shows up in sent_ too. The
      // two unnamed optional arguments are not kept.
      sent_.push_back({batch, position, region, path, channels});
      if (on_import_) on_import_();
      return answer_;
    };
    // Copied out before the member is overwritten, so the counter wraps the real renderer and
    // files are still rendered.
    auto render = services.render;
    services.render = [this, render](playback_engine::PlaybackManager* playback, const std::string& path,
                                     const std::optional<std::pair<double, double>>& region,
                                     const DawImportRequest& request) {
      ++renders_;
      return render(playback, path, region, request);
    };
    return services;
  }

  Result<DawImportOutcome> route(const DawImportRequest& request, const ProToolsRouteServices& services) {
    std::vector<std::string> cleaned = request.paths;
    // Filled by position, so the order must follow the fields of DawRouteContext. Cleaned and
    // requested paths are equal here, meaning that no path failed before the route began.
    DawRouteContext context{{}, backend().app(), nullptr, request, request.paths, cleaned, cancel_, "9-0",
                            cleaned.size()};
    return import_to_protools(context, services);
  }

  ProToolsSessionDto session_;
  std::vector<SentToProTools> sent_;
  int renders_ = 0;
  std::function<void()> on_import_;
  // Shared with the context, so a hook that runs inside an import can cancel the batch under way.
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  // Frames and rate are both 48,000, one second of sound. Batch positions follow from this answer
  // and not from the tone files, which last a tenth of that.
  Result<DawImportResult> answer_ = DawImportResult{true, "导入成功", "", "", 48000, 48000};
};

TEST_F(ProToolsRouteTest, RenderDecision) {
  fast_fx_commands::FastFxStateDto inactive = fast_fx_commands::default_state();
  struct Case {
    std::string name;
    double rate;
    bool reverse;
    std::optional<fast_fx_commands::FastFxStateDto> fast_fx;
    bool rendered;
  };
  // The speed rows sit on both sides of the tolerance: 1.0005 is 0.0005 away from normal and is
  // sent as it is, 1.002 is 0.002 away and is rendered.
  const Case cases[] = {
      {"a speed within a thousandth", 1.0005, false, std::nullopt, false},
      {"a changed speed", 1.002, false, std::nullopt, true},
      {"reversed", 1.0, true, std::nullopt, true},
      {"effects present but none active", 1.0, false, inactive, false},
  };
  const auto paths = tones({"Door.wav"});
  for (const auto& c : cases) {
    // Both records add up over calls, so without this reset the second row would already find two
    // sent files.
    sent_.clear();
    renders_ = 0;
    DawImportRequest request{.daw = "protools", .paths = paths, .region = std::pair{0.01, 0.05},
                             .channel_indices = {1}, .playback_rate = c.rate, .reverse = c.reverse,
                             .fast_fx = c.fast_fx};
    auto outcome = route(request, recorded());
    ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
    EXPECT_EQ(outcome->imported, 1u) << c.name << " " << (outcome->failures.empty() ? "" : outcome->failures[0].message);
    ASSERT_EQ(sent_.size(), 1u) << c.name;
    EXPECT_EQ(renders_, c.rendered ? 1 : 0) << c.name;
    EXPECT_FALSE(sent_[0].batch) << c.name;
    EXPECT_EQ(sent_[0].channels, (std::vector<std::uint64_t>{1})) << c.name;
    // The region's seconds count from the start of the source. Once a rendered file goes out in
    // its place the region is left off, while the channel choice is sent either way.
    if (c.rendered) {
      EXPECT_NE(sent_[0].path, paths[0]) << c.name;
      EXPECT_FALSE(sent_[0].region) << c.name;
    } else {
      EXPECT_EQ(sent_[0].path, paths[0]) << c.name;
      EXPECT_EQ(sent_[0].region, (ptsl_commands::PtslSourceRegionDto{0.01, 0.05})) << c.name;
    }
  }
}

TEST_F(ProToolsRouteTest, FastEffectsRunOnTheRenderedFile) {
  const auto paths = tones({"Door.wav"});
  auto state = fast_fx_commands::default_state();
  DawImportRequest plain{.daw = "protools", .paths = paths, .playback_rate = 1.5};
  ASSERT_TRUE(route(plain, recorded()));
  // A slot that is not bypassed makes the effects active. Both requests change the speed and are
  // rendered, so a different path in the second one comes from the effects.
  state.slots[0].bypassed = false;
  DawImportRequest with_fx{.daw = "protools", .paths = paths, .playback_rate = 1.5, .fast_fx = state};
  ASSERT_TRUE(route(with_fx, recorded()));
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_NE(sent_[1].path, sent_[0].path);
  EXPECT_TRUE(fs::is_regular_file(sent_[1].path));
}

TEST_F(ProToolsRouteTest, ABatchIsLaidEndToEndFromTheSelectionAtTheSessionRate) {
  quillmar::testing::PtslFakeServer server;
  ptsl_commands::set_ptsl_endpoint(server.endpoint());
  protools_commands::set_protools_session_detector([this] { return session_; });
  protools_commands::protools_session_cache().write(session_);
  // Of this selection just the start is used: 100 becomes the first file's position, and 900
  // appears in no expected value.
  server.script(82, {.body = R"({"in_time":"100","out_time":"900"})"});
  server.script(35, {.body = R"({"sample_rate":"SRate_96000"})"});
  const auto paths = tones({"A.wav", "B.wav"});
  // A region and a channel are requested on purpose, to show that a batch sends neither.
  DawImportRequest request{.daw = "protools", .paths = paths, .region = std::pair{0.0, 0.05}, .channel_indices = {0}};
  auto outcome = route(request, recorded());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->imported, 2u);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_TRUE(sent_[0].batch);
  EXPECT_EQ(sent_[0].position, 100);
  // The answer's 48,000 frames at 48 kHz are one second, which is 96,000 samples at the session
  // rate, so the second file starts at 96,100.
  EXPECT_EQ(sent_[1].position, 100 + 96000);
  EXPECT_FALSE(sent_[0].region);
  EXPECT_TRUE(sent_[0].channels.empty());

  // A selection that cannot be read starts the batch at the first sample.
  sent_.clear();
  server.script(82, {.errors = R"({"errors":[{"command_error_message":"none"}]})"});
  ASSERT_TRUE(route(request, recorded()));
  ASSERT_EQ(sent_.size(), 2u);
  // The running position starts at 0 and is raised to 1 for sending. The advance is added to the
  // 0, so the next file lands on 48,000 and not 48,001.
  EXPECT_EQ(sent_[0].position, 1);
  EXPECT_EQ(sent_[1].position, 48000);  // 0 + 48,000 at the file's own rate
}

TEST_F(ProToolsRouteTest, AdvanceTable) {
  // The arguments are the frames, the file's rate and the session's rate: 48,000 * 96,000 / 48,000
  // = 96,000. A session rate that is absent or 0 leaves the frames unscaled, and an absent file
  // rate gives no advance.
  EXPECT_EQ(protools_clip_advance(48000, 48000u, 96000u), 96000);
  EXPECT_EQ(protools_clip_advance(48000, 48000u, std::nullopt), 48000);
  EXPECT_EQ(protools_clip_advance(44100, 44100u, 0u), 44100);
  EXPECT_EQ(protools_clip_advance(1, 3u, 2u), 1);  // 0.67 rounds up
  EXPECT_EQ(protools_clip_advance(0, 48000u, 96000u), 0);
  EXPECT_EQ(protools_clip_advance(10, std::nullopt, 96000u), 0);
  // The product does not fit in 64 bits, so the result stops at the largest value instead of
  // wrapping to a negative position.
  EXPECT_EQ(protools_clip_advance(std::numeric_limits<std::int64_t>::max(), 1u, 4000000000u),
            std::numeric_limits<std::int64_t>::max());
}

TEST_F(ProToolsRouteTest, CancelDuringTheFirstOfThree) {
  const auto paths = tones({"A.wav", "B.wav", "C.wav"});
  // The flag is set while A is being imported. A still counts as delivered, and B and C are
  // neither sent nor listed as failures.
  on_import_ = [this] { cancel_->store(true); };
  auto outcome = route(DawImportRequest{.daw = "protools", .paths = paths}, recorded());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->imported, 1u);
  EXPECT_TRUE(outcome->cancelled);
  EXPECT_TRUE(outcome->failures.empty());
  EXPECT_EQ(sent_.size(), 1u);
}

TEST_F(ProToolsRouteTest, DeliveredFilesAreFiledUnderTheSession) {
  const auto paths = tones({"A.wav"});
  auto outcome = route(DawImportRequest{.daw = "protools", .paths = paths}, recorded());
  ASSERT_TRUE(outcome) << outcome.error();
  auto listed = db::list_projects(*backend().core().db);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "Film");

  answer_ = err(std::string("Pro Tools 自动化 导入失败：导入失败"));
  auto refused = route(DawImportRequest{.daw = "protools", .paths = paths}, recorded());
  // A refused file does not make the route itself fail: the result holds an outcome, and the
  // refusal is an entry in its failures.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->imported, 0u);
  ASSERT_EQ(refused->failures.size(), 1u);
  EXPECT_EQ(refused->message, "A.wav：Pro Tools 自动化 导入失败：导入失败");
}

TEST_F(ProToolsRouteTest, HereTheRealImportEndsWithTheNotRunningText) {
  const auto paths = tones({"A.wav"});
  // The default services are used unwrapped here, so neither session_ nor answer_ has a part in
  // the result.
  auto outcome = route(DawImportRequest{.daw = "protools", .paths = paths}, default_protools_route_services());
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(outcome->failures.size(), 1u);
  EXPECT_EQ(outcome->failures[0].message, "Pro Tools 自动化 导入失败：导入失败");
  // Being ready says that the target can be chosen, not that Pro Tools is running: it holds right
  // after an import that failed.
  EXPECT_TRUE(backend().daw_target_ready("protools"));
}

}  // namespace
}  // namespace quillmar::backend
