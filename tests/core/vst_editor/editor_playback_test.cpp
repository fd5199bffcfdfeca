// An editor's preview and render with the real plug-in: the stand-in "edit" helper reports
// the events, the real helper runs the gain as the preview's stream and the render's
// process-file, and the preview plays on the fake device.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <regex>
#include <thread>

#include "core/audio_mods/audiosuite_render.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/core/vst_editor/editor_session_support.h"

namespace quillmar::vst_editor_test {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using nlohmann::json;


float peak_of(const std::vector<float>& samples) {
  float peak = 0.0f;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  return peak;
}

class EditorPlaybackTest : public EditorSessionTest {
 protected:
  // A file editor on a tone of `seconds` as the target; its session's recorded input.
  std::filesystem::path open_on_tone(double seconds) {
    tone_ = dir_.path() / "tone.wav";
    quillmar::testing::audio_files::write_pcm16_wav(tone_, static_cast<std::size_t>(seconds * 48000), 2);
    EXPECT_TRUE(open_editor(std::string("asset-tone"), tone_.string(), std::nullopt));
    EXPECT_EQ(next_status()["action"], "open");
    EXPECT_TRUE(quillmar::testing::wait_until([&] { return sessions().size() == 1; }));
    EXPECT_TRUE(wait_for_input(sessions().at(0), 1)) << "the TARGET line";
    return sessions().at(0);
  }
  // The lines the main side wrote (not the scripted SAY lines), from the `first` on.
  Lines input_from(const std::filesystem::path& session, std::size_t first) {
    auto lines = input_of(session);
    Lines out;
    for (std::size_t i = first; i < lines.size(); ++i) {
      if (!lines[i].starts_with("SAY\t")) out.push_back(lines[i]);
    }
    return out;
  }
  bool has_line(const std::filesystem::path& session, const std::string& line) {
    auto lines = input_of(session);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Renders device periods until `done` holds.
  bool render_until(const std::function<bool()>& done) {
    return quillmar::testing::wait_until([&] {
      host_->render(1);
      return done();
    }, 60s);
  }

  std::filesystem::path tone_;
};

TEST_F(EditorPlaybackTest, PreviewPlaysTheTargetThroughTheOnePluginWithMeterLines) {
  const auto session = open_on_tone(3.0);
  say({{"event", "preview"}, {"stateBase64", HALVING_STATE}, {"parameterEditsBase64", ""}});
  const auto running = next_status();
  EXPECT_EQ(running["action"], "preview");
  EXPECT_EQ(running["status"], "running");
  EXPECT_EQ(running["targetPath"], "asset-tone");
  const auto started = next_status();
  ASSERT_EQ(started["status"], "success") << started.dump();
  ASSERT_TRUE(bridge_->active_preview_request_id());
  EXPECT_GE(*bridge_->active_preview_request_id(), dsp_rack_commands::VST_EDITOR_PLAY_REQUEST_ID_BASE);
  EXPECT_TRUE(has_line(session, "PREVIEW\t1"));

  const std::regex meter(R"(METER\t[0-4]\.\d{6}\t(playing|paused))");
  ASSERT_TRUE(render_until([&] {
    const auto lines = input_of(session);
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return std::regex_match(l, meter); }) >= 3;
  })) << "the position reports reach the editor";
  const auto source_peak = 12037.0f / 32768.0f;
  EXPECT_NEAR(peak_of(host_->recorded().samples), 0.5f * source_peak, 0.01f) << "the device gets the gain's output";

  const std::size_t before_stop = input_of(session).size();
  say({{"event", "previewStop"}, {"stateBase64", HALVING_STATE}, {"parameterEditsBase64", ""}});
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return has_line(session, "METER\t0\tstopped"); }));
  const auto after = input_from(session, before_stop);
  const auto off = std::find(after.begin(), after.end(), "PREVIEW\t0");
  ASSERT_NE(off, after.end());
  EXPECT_EQ(*(off + 1), "METER\t0\tstopped");
  EXPECT_EQ(bridge_->preview(), std::nullopt);
}

// A playback that ends (a stop from anywhere; a file that played out only pauses at its
// end) sends its last report, then the editor's inactive look.
TEST_F(EditorPlaybackTest, ThePreviewsEndSendsItsMeterThenStopsTheEditorsLook) {
  const auto session = open_on_tone(3.0);
  say({{"event", "preview"}, {"stateBase64", HALVING_STATE}, {"parameterEditsBase64", ""}});
  ASSERT_EQ(statuses_until("preview", "success").size(), 2u);
  ASSERT_TRUE(render_until([&] { return has_line(session, "METER\t0.183670\tplaying"); }));
  ASSERT_TRUE(playback_engine::audio_stop(*manager_));
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return has_line(session, "METER\t0\tstopped"); }))
      << ::testing::PrintToString(input_of(session));
  const auto lines = input_from(session, 0);
  const auto off = std::find(lines.begin(), lines.end(), "PREVIEW\t0");
  ASSERT_TRUE(off != lines.end() && off != lines.begin());
  EXPECT_TRUE(std::regex_match(*(off - 1), std::regex(R"(METER\t\d\.\d{6}\tstopped)"))) << *(off - 1);
  EXPECT_EQ(*(off + 1), "METER\t0\tstopped");
  EXPECT_EQ(bridge_->preview(), std::nullopt);
}

// Two preview requests read together: the older one's start loses to the newer one, so
// the newer request's playback plays and owns the preview, and nothing stops it.
TEST_F(EditorPlaybackTest, AnOlderPreviewThatStartsLateNeitherAttachesNorStopsTheNewer) {
  const auto session = open_on_tone(3.0);
  const json preview{{"event", "preview"}, {"stateBase64", HALVING_STATE}, {"parameterEditsBase64", ""}};
  say_both(preview, preview);
  const auto seen = statuses_until("preview", "success");
  ASSERT_FALSE(seen.empty() || seen.back()["status"] != "success") << ::testing::PrintToString(seen);
  ASSERT_TRUE(render_until([&] {
    const auto current = bridge_->preview();
    return current && current->token == 2 && current->request_id && has_line(session, "METER\t0.183670\tplaying");
  })) << ::testing::PrintToString(input_of(session));
  const auto lines = input_from(session, 0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "PREVIEW\t1"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "PREVIEW\t0"), 0) << "the newer preview was never ended";
  std::lock_guard lock(manager_->active_mutex);
  EXPECT_TRUE(manager_->active.has_value()) << "the newer playback plays on";
}

// The frames from the first to the last audible one of what the device was handed.
std::size_t audible_span_frames(const std::vector<float>& samples, std::size_t channels) {
  std::optional<std::size_t> first, last;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) < 1e-3f) continue;
    if (!first) first = i / channels;
    last = i / channels;
  }
  return first ? *last - *first + 1 : 0;
}

// The editor's preview of a plug-in that needs a while before its first block (a reverb
// loading its tables) starts once the helper has answered, and is heard from the sound's
// first frame to its last.
TEST_F(EditorPlaybackTest, ASlowStartingPluginsPreviewIsHeardWhole) {
  ::setenv("QM_TEST_PLUGIN_START_MS", "700", 1);
  VstPluginInput slow;
  slow.id = PLUGIN_ID;
  slow.format = "vst3";
  slow.path = quillmar::testing::test_plugin_bundle("qm_slow_start").string();
  slow.name = "QM Slow Start";
  slow.class_id = std::string(quillmar::testing::TEST_SLOW_START_CLASS_ID);
  slow.has_editor = true;
  slow.scan_status = "ok";
  ASSERT_TRUE(catalogue_->upsert_vst_plugin(slow));
  const auto session = open_on_tone(0.5);
  say({{"event", "preview"}, {"stateBase64", ""}, {"parameterEditsBase64", ""}});
  ASSERT_EQ(statuses_until("preview", "success").size(), 2u);
  // The device takes its periods at its own pace, as a real one does, until the sound has
  // passed and the stream, quiet at the sound's end, has paused.
  const std::size_t whole = 24000;
  using playback_engine::testing::kTestPeriod;
  using playback_engine::testing::kTestRate;
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    const std::size_t rendered = host_->render(1);
    std::this_thread::sleep_for(std::chrono::microseconds(kTestPeriod * 1'000'000 / kTestRate));
    return host_->rendered_frames() >= whole && rendered == 0;
  }, 60s));
  ::unsetenv("QM_TEST_PLUGIN_START_MS");
  EXPECT_EQ(audible_span_frames(host_->recorded().samples, 2), whole) << "no part of the sound is lost";
}

// The preview plays at the player's volume, like any other play (set here before it starts).
TEST_F(EditorPlaybackTest, ThePreviewPlaysAtThePlayersVolume) {
  ASSERT_TRUE(playback_engine::audio_set_volume(*manager_, 0.25));
  const auto session = open_on_tone(3.0);
  say({{"event", "preview"}, {"stateBase64", HALVING_STATE}, {"parameterEditsBase64", ""}});
  ASSERT_EQ(statuses_until("preview", "success").size(), 2u);
  const auto source_peak = 12037.0f / 32768.0f;
  ASSERT_TRUE(render_until([&] { return peak_of(host_->recorded().samples) > 0.0f; }));
  ASSERT_TRUE(render_until([&] { return host_->rendered_frames() >= 48000; })) << "a second of it";
  EXPECT_NEAR(peak_of(host_->recorded().samples), 0.25f * 0.5f * source_peak, 0.01f);
}

TEST_F(EditorPlaybackTest, RenderWritesATemporaryFileWithProgressLines) {
  const auto session = open_on_tone(0.5);
  const std::size_t before = input_of(session).size();
  say({{"event", "render"}, {"stateBase64", HALVING_STATE}, {"parameterEditsBase64", ""}});
  const auto seen = statuses_until("render", "success");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["status"], "running");
  const auto& done = seen[1];
  EXPECT_EQ(done["temporary"], true);
  EXPECT_EQ(done["error"], nullptr);
  EXPECT_EQ(done["targetPath"], "asset-tone");
  const std::filesystem::path output(done["outputPath"].get<std::string>());
  EXPECT_TRUE(std::filesystem::is_regular_file(output));
  EXPECT_EQ(output.parent_path().filename(), audio_mod_commands::AUDIOSUITE_SCRATCH_FOLDER);
  EXPECT_TRUE(std::regex_match(output.filename().string(),
                               std::regex("quillmar-vst-preview-" + std::to_string(::getpid()) +
                                          "-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.wav")))
      << output;
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return has_line(session, "RENDER\t1.0000\tfinished"); }));
  const auto lines = input_from(session, before);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "RENDER\t0.0000\tstarting");
  EXPECT_EQ(lines[1], "RENDER\t0.0500\tdecoding");
  for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(R"(RENDER\t0\.\d{4}\trendering)"))) << lines[i];
  }
  EXPECT_EQ(lines.back(), "RENDER\t1.0000\tfinished");
  std::filesystem::remove(output);
}

TEST_F(EditorPlaybackTest, AFailedRenderSendsErrorAndItsText) {
  const auto session = open_on_tone(0.2);
  std::filesystem::remove(tone_);
  say({{"event", "render"}, {"stateBase64", ""}, {"parameterEditsBase64", ""}});
  const auto seen = statuses_until("render", "error");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[1]["error"].get<std::string>().empty());
  EXPECT_EQ(seen[1]["outputPath"], nullptr);
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return has_line(session, "RENDER\t0.0000\terror"); }));
}

}  // namespace
}  // namespace quillmar::vst_editor_test
