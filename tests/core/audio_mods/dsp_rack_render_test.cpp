#include "core/audio_mods/dsp_rack_render.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/audio/decode.h"
#include "core/audio/playback_mod.h"
#include "core/audio/renders.h"
#include "core/audio/wav_writer.h"
#include "core/base/hash.h"
#include "core/base/utf8.h"
#include "core/runtime/path_utils.h"
#include "tests/support/library_test.h"
#include "tests/support/test_plugin_paths.h"

namespace quillmar::audio_mod_commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr std::uint32_t kRackRate = 8000;
constexpr std::size_t kFrames = 4000;  // half a second, mono

std::vector<float> decoded(const fs::path& path) {
  auto audio = audio_convert::decode_to_f32_interleaved(path);
  EXPECT_TRUE(audio) << path << ": " << (audio ? "" : audio.error());
  return audio ? std::vector<float>(audio->samples.begin(), audio->samples.end()) : std::vector<float>();
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A 32-bit float WAV: samples between the 24-bit steps and beyond full scale, which a
// 24-bit dry render rounds and clips.
void write_float_wav(const fs::path& path, const std::vector<float>& samples, std::uint32_t rate) {
  std::string bytes;
  const auto le = [&](std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes += static_cast<char>(value >> (8 * i));
  };
  const std::uint64_t data = samples.size() * 4;
  bytes += "RIFF";
  le(36 + data, 4);
  bytes += "WAVEfmt ";
  le(16, 4);
  le(3, 2);  // IEEE float
  le(1, 2);
  le(rate, 4);
  le(rate * 4, 4);
  le(4, 2);
  le(32, 2);
  bytes += "data";
  le(data, 4);
  bytes.append(reinterpret_cast<const char*>(samples.data()), data);
  testing::write_file(path, bytes);
}

class DspRackRenderTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    auto opened = GlobalDb::open_at(home() / "vst_plugins.db");
    ASSERT_TRUE(opened) << opened.error();
    catalogue_ = *opened;
    catalogue("vst3:gain", testing::test_plugin_bundle("qm_gain").string(), testing::TEST_GAIN_CLASS_ID);
    // A ramp of exact 24-bit values, so the renders compare without rounding noise.
    std::vector<float> ramp(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) ramp[i] = static_cast<float>(static_cast<int>(i % 400) - 200) / 1024.0f;
    source_ = home() / "sounds" / "Door Slam.wav";
    fs::create_directories(source_.parent_path());
    ASSERT_TRUE(audio_convert::write_wav(source_, ramp, kRackRate, 1));
  }

  void catalogue(const std::string& id, const std::string& path, std::optional<std::string> class_id,
                 const std::string& status = "ok") {
    VstPluginInput row;
    row.id = id;
    row.format = "vst3";
    row.path = path;
    row.name = "QM Gain";
    row.class_id = std::move(class_id);
    row.scan_status = status;
    ASSERT_TRUE(catalogue_->upsert_vst_plugin(row));
  }

  Result<DspRackRenderOutcome> render_outcome(const json& snapshot, double speed = 1.0, bool reverse = false,
                                              std::optional<double> tail = 2.0,
                                              std::optional<RenderRegion> region = std::nullopt,
                                              const fs::path& source = {}) {
    return create_dsp_rack_mod("/lib/Door Slam.wav", source.empty() ? source_ : source, reverse, region, snapshot,
                               speed, tail, db(), *catalogue_, chain_);
  }
  Result<db::AssetModDto> render(const json& snapshot, double speed = 1.0, bool reverse = false,
                                 std::optional<double> tail = 2.0, std::optional<RenderRegion> region = std::nullopt,
                                 const fs::path& source = {}) {
    auto done = render_outcome(snapshot, speed, reverse, tail, region, source);
    if (!done) return err(done.error());
    return std::move(done->mod);
  }

  static json gain_rack(const std::string& state = "AAAAAAAA8D8=") {  // the gain doubles
    return json{{"enabled", true}, {"slots", json::array({{{"pluginId", "vst3:gain"}, {"stateBase64", state}}})}};
  }
  static json params_of(const db::AssetModDto& mod) { return json::parse(mod.params_json); }
  static fs::path mods() { return path_utils::default_quillmar_documents_root() / "Mods"; }

  std::shared_ptr<GlobalDb> catalogue_;
  fs::path source_;
  VstChainOptions chain_{.locate_helper = [] { return std::optional<fs::path>(testing::test_plugin_host()); },
                            .time_limit = VST_CHAIN_TIME_LIMIT};
};

TEST_F(DspRackRenderTest, SpeedsFromATenthToFourAreAcceptedAndOthersRefusedBeforeTheSource) {
  for (const double speed : {0.0999, 4.001, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    auto refused = render(json::object(), speed, false, 2.0, std::nullopt, home() / "missing.wav");
    ASSERT_FALSE(refused) << speed;
    EXPECT_EQ(refused.error(), "playback rate must be within 0.1..=4") << speed;
  }
  EXPECT_EQ(render(json::object(), 1.0, false, 2.0, std::nullopt, home() / "missing.wav").error(),
            "source audio file not found");
  for (const auto& [speed, frames] : {std::pair{0.1, kFrames * 10}, std::pair{4.0, kFrames / 4}}) {
    auto done = render(json::object(), speed);
    ASSERT_TRUE(done) << speed << ": " << done.error();
    EXPECT_EQ(decoded(done->mod_path).size(), frames) << speed;
  }
}

TEST_F(DspRackRenderTest, ARackWithNothingActiveGivesADryRender) {
  const std::vector<json> racks = {
      json::object(),
      json{{"enabled", false}, {"slots", gain_rack()["slots"]}},
      json{{"enabled", true},
           {"slots", json::array({{{"pluginId", "vst3:gain"}, {"bypassed", true}},
                                  {{"pluginId", "vst3:gain"}, {"enabled", false}}})}},
      json{{"enabled", true}, {"slots", nullptr}},
  };
  for (const json& rack : racks) {
    auto done = render(rack, 1.0, false, 45.0);
    ASSERT_TRUE(done) << rack << ": " << done.error();
    const json params = params_of(*done);
    EXPECT_EQ(params["processingBackend"], "dry") << rack;
    EXPECT_EQ(params["renderedPlugins"], json::array()) << rack;
    EXPECT_TRUE(params["vstOutputPeak"].is_null()) << rack;
    EXPECT_EQ(params["tailSeconds"], 30.0) << rack;
    EXPECT_EQ(params["rackSnapshot"], rack);
    EXPECT_EQ(decoded(done->mod_path), decoded(source_)) << rack;  // no tail without plug-ins
  }
}

TEST_F(DspRackRenderTest, RegionReverseAndStretchReachTheDryRender) {
  struct Case {
    std::optional<RenderRegion> region;
    bool reverse;
    double speed;
    bool pitch;
    std::string name_part;
  };
  const std::vector<Case> cases = {
      {RenderRegion{0.1, 0.3}, false, 1.0, false, " Mod_dsp1000_"},
      {std::nullopt, true, 2.0, false, " Mod_dsp2000_rev_"},
      {RenderRegion{0.05, 0.45}, true, 1.5, true, " Mod_dsp1500_rev_pitch_"},
  };
  for (const auto& c : cases) {
    const json rack = {{"pitchCompensation", c.pitch}};
    auto done = render(rack, c.speed, c.reverse, 2.0, c.region);
    ASSERT_TRUE(done) << c.name_part << ": " << done.error();
    EXPECT_THAT(fs::path(done->mod_path).filename().string(), StartsWith("Door Slam" + c.name_part));
    // The same stages by hand.
    fs::path input = source_;
    const fs::path region_file = home() / "region.wav";
    if (c.region) {
      ASSERT_TRUE(audio_convert::create_region_wav(source_, region_file, "linear", c.region->first, c.region->second, 0, 0));
      input = region_file;
    }
    const fs::path expected = home() / "expected.wav";
    ASSERT_TRUE(audio_convert::create_playback_mod_wav(
        input, expected, c.reverse, c.speed,
        c.pitch ? audio_convert::PlaybackStretchAlgorithm::PitchPreserving : audio_convert::PlaybackStretchAlgorithm::Varispeed));
    EXPECT_EQ(decoded(done->mod_path), decoded(expected)) << c.name_part;
  }
}

TEST_F(DspRackRenderTest, ThePlugInsGetExactlySamplesOfTheDryRenderFile) {
  const fs::path fine = home() / "sounds" / "Fine.wav";
  std::vector<float> samples(kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) samples[i] = std::sin(static_cast<float>(i) * 0.01f) * 1.25f + 1e-7f * static_cast<float>(i % 7);
  write_float_wav(fine, samples, kRackRate);
  // A stand-in helper that keeps what it was given and hands it back.
  const fs::path given = home() / "given.f32";
  const fs::path helper = home() / "keeping-helper";
  testing::write_file(helper, "#!/bin/sh\ncp \"$7\" '" + given.string() + "'; cat \"$7\" > \"$8\"\n"
                              "printf '{\"ok\":true,\"error\":\"\",\"framesProcessed\":%s,\"outputPeak\":0}' $(( $(stat -c %s \"$7\") / 4 ))\n");
  fs::permissions(helper, fs::perms(0755));
  chain_.locate_helper = [helper] { return std::optional<fs::path>(helper); };
  struct Case {
    bool reverse;
    double speed;
    bool pitch;
  };
  for (const auto& c : {Case{false, 1.0, false}, Case{true, 1.0005, true}, Case{true, 2.0, false}, Case{false, 0.75, true}}) {
    auto done = render(json{{"enabled", true}, {"pitchCompensation", c.pitch}, {"slots", json::array({{{"pluginId", "vst3:gain"}}})}},
                       c.speed, c.reverse, 0.0, std::nullopt, fine);
    ASSERT_TRUE(done) << c.speed << ": " << done.error();
    const fs::path expected = home() / "expected.wav";
    ASSERT_TRUE(audio_convert::create_playback_mod_wav(
        fine, expected, c.reverse, c.speed,
        c.pitch ? audio_convert::PlaybackStretchAlgorithm::PitchPreserving : audio_convert::PlaybackStretchAlgorithm::Varispeed));
    const std::string bytes = testing::read_file(given);
    std::vector<float> got(bytes.size() / 4);
    std::memcpy(got.data(), bytes.data(), got.size() * 4);
    EXPECT_EQ(got, decoded(expected)) << c.speed;
  }
}

TEST_F(DspRackRenderTest, ActivePlugInsRunOnTheDryRenderWithItsTailHeldToThirtySeconds) {
  struct Case {
    std::optional<double> tail;
    double recorded;
  };
  for (const auto& c : {Case{45.0, 30.0}, Case{-1.0, 0.0}, Case{std::nullopt, 0.0}, Case{0.5, 0.5}}) {
    auto done = render(gain_rack(), 1.0, false, c.tail);
    ASSERT_TRUE(done) << c.recorded << ": " << done.error();
    const std::vector<float> out = decoded(done->mod_path);
    const std::vector<float> dry = decoded(source_);
    ASSERT_EQ(out.size(), kFrames + static_cast<std::size_t>(c.recorded * kRackRate)) << c.recorded;
    for (std::size_t i = 0; i < kFrames; ++i) ASSERT_EQ(out[i], dry[i] * 2.0f) << i;
    for (std::size_t i = kFrames; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
    const json params = params_of(*done);
    EXPECT_EQ(params["tailSeconds"], c.recorded);
    EXPECT_EQ(params["processingBackend"], "vst3-sidecar");
    EXPECT_EQ(params["vstOutputPeak"], 200.0 / 1024.0 * 2.0);
  }
}

// The outcome counts what the clean-up changed (a plug-in answering NaN everywhere: every
// sample of the dry render and its tail); the count stays out of the mod's parameters, so
// the record is the same render's either way.
TEST_F(DspRackRenderTest, TheOutcomeCountsThePlugInSamplesTheCleanUpChanged) {
  catalogue("vst3:nan", testing::test_plugin_bundle("qm_nan").string(), std::nullopt);
  const json nan_rack{{"enabled", true}, {"slots", json::array({{{"pluginId", "vst3:nan"}}})}};
  struct Case {
    const char* name;
    json rack;
    std::uint64_t cleaned;
  };
  for (const auto& c : {Case{"healthy gain", gain_rack(), 0}, Case{"not finite", nan_rack, kFrames + kRackRate},
                        Case{"no plug-in", json::object(), 0}}) {
    auto done = render_outcome(c.rack, 1.0, false, 1.0);
    ASSERT_TRUE(done) << c.name << ": " << done.error();
    EXPECT_EQ(done->cleaned_samples, c.cleaned) << c.name;
    EXPECT_EQ(done->mod.params_json.find("leaned"), std::string::npos) << c.name;
  }
  auto silent = render_outcome(nan_rack, 1.0, false, 1.0);
  ASSERT_TRUE(silent);
  const std::vector<float> out = decoded(silent->mod.mod_path);
  EXPECT_EQ(out, std::vector<float>(out.size(), 0.0f)) << "not full-scale DC";
}

TEST_F(DspRackRenderTest, WhatRunsComesFromTheCatalogueNeverFromTheSnapshot) {
  json rack = gain_rack(" - ");
  rack["slots"][0]["pluginPath"] = testing::test_plugin_bundle("qm_crash").string();
  rack["slots"][0]["classId"] = "00000000000000000000000000000000";
  rack["slots"][0]["displayName"] = "Spoofed";
  rack["slots"][0]["parameterEditsBase64"] = "AAAAAAAAAAAAANA/";
  auto done = render(rack, 1.0, false, 0.0);
  ASSERT_TRUE(done) << done.error();
  const json plugin = params_of(*done)["renderedPlugins"][0];
  EXPECT_EQ(plugin.dump(), json({{"classId", testing::TEST_GAIN_CLASS_ID},
                                 {"displayName", "QM Gain"},
                                 {"parameterEditsBase64", nullptr},
                                 {"pluginId", "vst3:gain"},
                                 {"pluginPath", testing::test_plugin_bundle("qm_gain").string()},
                                 {"stateBase64", nullptr}})
                               .dump());
  EXPECT_EQ(decoded(done->mod_path), decoded(source_));  // unity gain: no state, the edits left out
  // The record keeps its keys in the order of the plug-in's fields.
  EXPECT_NE(done->params_json.find(R"("renderedPlugins":[{"pluginId":"vst3:gain","pluginPath":)"), std::string::npos);
}

TEST_F(DspRackRenderTest, ASlotWithoutAUsableCatalogueRowFailsBeforeAnythingIsWritten) {
  catalogue("vst3:meta", testing::test_plugin_bundle("qm_gain").string(), std::nullopt, "metadata_only");
  catalogue("vst3:gone", "/nowhere/Gone.vst3", std::nullopt);
  const std::string gain = testing::test_plugin_bundle("qm_gain").string();
  struct Case {
    json slot;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"pluginId", "vst3:none"}, {"pluginPath", gain}}, "DSP Rack slot is missing a VST3 plugin path"},
      {{{"pluginPath", gain}}, "DSP Rack slot is missing a VST3 plugin path"},
      {{{"pluginId", "  "}, {"pluginPath", gain}}, "DSP Rack slot is missing a VST3 plugin path"},
      {{{"pluginId", "vst3:meta"}}, "DSP Rack slot is missing a VST3 plugin path"},
      {{{"pluginId", "vst3:gone"}}, "VST3 plugin path not found: /nowhere/Gone.vst3"},
      {{{"pluginId", "vst3:gain"}, {"enabled", 1}},
       "failed to parse DSP Rack snapshot: invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto failed = render(json{{"enabled", true}, {"slots", json::array({c.slot})}});
    ASSERT_FALSE(failed) << c.slot;
    EXPECT_EQ(failed.error(), c.error) << c.slot;
    EXPECT_THAT(folder_names(mods()), IsEmpty()) << c.slot;
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM asset_mods"), 0);
}

TEST_F(DspRackRenderTest, TheSameArgumentsRenderAgainOntoTheSameNameAndOneRow) {
  auto first = render(gain_rack());
  ASSERT_TRUE(first) << first.error();
  testing::write_file(first->mod_path, "not a sound any more");
  auto second = render(gain_rack());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->mod_path, first->mod_path);
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(decoded(second->mod_path).size(), kFrames + 2 * kRackRate);
  EXPECT_EQ(number("SELECT COUNT(*) FROM asset_mods"), 1);
  EXPECT_THAT(folder_names(mods()), ElementsAre(fs::path(first->mod_path).filename().string()));
}

TEST_F(DspRackRenderTest, TheNameIsTheStemTheSettingsAndTheKeysLeadingHex) {
  auto done = render(json::object(), 1.0, true, std::nullopt);
  ASSERT_TRUE(done) << done.error();
  std::string key("quillmar-dsp-rack-render-v2\0", 28);
  const auto u64 = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) key += static_cast<char>(v >> (8 * i));
  };
  const std::string original = "/lib/Door Slam.wav";
  u64(original.size());
  key += original;
  u64(std::bit_cast<std::uint64_t>(1.0));
  key += std::string("\x01\x00\x00", 3);  // reverse, no pitch compensation, no region
  u64(std::bit_cast<std::uint64_t>(0.0));
  key += "o";
  u64(0);
  EXPECT_EQ(fs::path(done->mod_path).filename().string(),
            "Door Slam Mod_dsp1000_rev_" + hash::sha256_hex(key).substr(0, 16) + ".wav");
  EXPECT_EQ(fs::path(done->mod_path).parent_path(), mods());
  EXPECT_EQ(done->original_path, "/lib/Door Slam.wav");
  EXPECT_EQ(done->operation, "dsp_rack_render");
}

// The Apply of a source named with 243 to 255 bytes failed with "File name too long": the
// stem gives way, whole characters at a time, and the render's tail stays.
TEST_F(DspRackRenderTest, ALongSourceNameIsShortenedKeepingTheRendersTail) {
  std::vector<std::string> stems;
  for (const std::size_t bytes : {243u, 250u, 255u}) stems.push_back(std::string(bytes - 4, 'n'));
  std::string cjk;
  for (int i = 0; i < 83; ++i) cjk += "\xe9\x9b\xa8";  // 249 bytes, + ".wav": 253
  stems.push_back(cjk);
  for (std::size_t k = 0; k < stems.size(); ++k) {
    const fs::path source = home() / "sounds" / (stems[k] + ".wav");
    fs::copy_file(source_, source);
    // The last through a plug-in, whose output is staged beside its name.
    auto done = render(k + 1 == stems.size() ? gain_rack() : json::object(), 1.0, true, std::nullopt, std::nullopt, source);
    ASSERT_TRUE(done) << stems[k].size() << ": " << done.error();
    const std::string name = fs::path(done->mod_path).filename().native();
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(utf8::is_valid(name)) << name;
    EXPECT_NE(name.find(" Mod_dsp1000_rev_"), std::string::npos) << name;
    EXPECT_TRUE(name.ends_with(".wav")) << name;
    EXPECT_TRUE(fs::is_regular_file(done->mod_path));
  }
}

TEST_F(DspRackRenderTest, EveryChangeOfTheSnapshotChangesTheNameButMemberOrderDoesNot) {
  const auto id_of = [](const std::string& snapshot_text) {
    const json snapshot = json::parse(snapshot_text);
    return dsp_rack_render_short_id({"/lib/a.wav", 1.0, false, false, std::nullopt, 2.0, &snapshot});
  };
  const std::string base = id_of(R"({"enabled":false,"x":1,"slots":[]})");
  EXPECT_EQ(id_of(R"({"slots":[],"x":1,"enabled":false})"), base);
  for (const char* changed : {R"({"enabled":false,"x":1.0,"slots":[]})", R"({"enabled":false,"x":2,"slots":[]})",
                              R"({"enabled":false,"x":1,"slots":[],"y":null})", R"({"enabled":null,"x":1,"slots":[]})",
                              R"({"enabled":false,"x":"1","slots":[]})", R"({"enabled":false,"x":1,"slots":[{}]})"}) {
    EXPECT_NE(id_of(changed), base) << changed;
  }
  const json snapshot = json::object();
  const std::string plain = dsp_rack_render_short_id({"/lib/a.wav", 1.0, false, false, std::nullopt, 2.0, &snapshot});
  EXPECT_NE(dsp_rack_render_short_id({"/lib/b.wav", 1.0, false, false, std::nullopt, 2.0, &snapshot}), plain);
  EXPECT_NE(dsp_rack_render_short_id({"/lib/a.wav", 1.0, false, false, RenderRegion{0, 1}, 2.0, &snapshot}), plain);
  EXPECT_NE(dsp_rack_render_short_id({"/lib/a.wav", 1.0, false, false, std::nullopt, 0.0, &snapshot}), plain);
  EXPECT_NE(dsp_rack_render_short_id({"/lib/a.wav", 1.0, false, true, std::nullopt, 2.0, &snapshot}), plain);
}

TEST_F(DspRackRenderTest, TheParametersAreCompactWithTheirKeysInAscendingOrder) {
  auto done = render(json{{"pitchCompensation", false}}, 0.5, false, 2.0);
  ASSERT_TRUE(done) << done.error();
  std::vector<std::string> keys;
  const auto params = nlohmann::ordered_json::parse(done->params_json);
  for (const auto& [key, value] : params.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("operation", "pitchCompensation", "processingBackend", "rackSnapshot", "renderedPlugins",
                                "reverse", "speed", "tailSeconds", "vstOutputPeak"));
  EXPECT_EQ(done->params_json,
            R"({"operation":"dsp_rack_render","pitchCompensation":false,"processingBackend":"dry",)"
            R"("rackSnapshot":{"pitchCompensation":false},"renderedPlugins":[],"reverse":false,"speed":0.5,)"
            R"("tailSeconds":2.0,"vstOutputPeak":null})");
}

TEST_F(DspRackRenderTest, AFailedRenderLeavesTheEarlierOutputOfItsNameIntact) {
  auto first = render(gain_rack());
  ASSERT_TRUE(first) << first.error();
  const std::string before = testing::read_file(first->mod_path);
  // The same id now names a plug-in that cannot start: same key, a failing chain.
  catalogue("vst3:gain", testing::test_plugin_bundle("qm_fail_init").string(), std::nullopt);
  auto failed = render(gain_rack());
  ASSERT_FALSE(failed);
  EXPECT_EQ(testing::read_file(first->mod_path), before);
  EXPECT_THAT(folder_names(mods()), ElementsAre(fs::path(first->mod_path).filename().string()));
  EXPECT_EQ(number("SELECT COUNT(*) FROM asset_mods"), 1);
}

TEST_F(DspRackRenderTest, ASourcePathThatIsNotUtf8KeepsItsOutputWithoutARow) {
  const fs::path odd = home() / "sounds" / "\xff\xfe.wav";
  fs::copy_file(source_, odd);
  auto failed = render(json::object(), 1.0, false, 2.0, std::nullopt, odd);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "DSP Rack source path is not UTF-8");
  const auto names = folder_names(mods());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_THAT(names[0], StartsWith("Quillmar Audio Mod_dsp1000_"));
  EXPECT_EQ(number("SELECT COUNT(*) FROM asset_mods"), 0);
}

}  // namespace
}  // namespace quillmar::audio_mod_commands
