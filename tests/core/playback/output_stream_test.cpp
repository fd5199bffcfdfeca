/*
 * Drives the output callback's render chain by hand, without a device, and checks what reaches the
 * output samples and what is written back to the shared track. Most tests build a track of known
 * samples, set its atomic counters or flags as a transport command would, wrap it in a render
 * state and run blocks through the chain. The results are then read from two places: the block
 * itself and the track's atomics. The last test enters one level higher, where a device period is
 * cut into sub-blocks and converted to the device's format.
 */
#include "core/playback/output_stream.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "core/playback/playback_trace.h"
#include "tests/core/playback/playback_test_support.h"

namespace quillmar::playback_engine {
namespace {

// A finished stereo ring of the given samples (frame after frame), already playing.
std::shared_ptr<SharedTrack> track_of(const std::vector<float>& samples, std::uint16_t channels = 2) {
  auto track = testing::samples_track(samples, channels);
  track->activated = true;
  return track;
}

// Callbacks are counted only while the playback has a trace log (never written to here).
void trace_on(SharedTrack& track) { track.trace = std::make_shared<AudioTraceWriter>("unused-trace.log", 1); }

// The render state shares ownership of the track, so a test that keeps its own pointer can change
// and read the track between blocks. The effect states are freshly made, and the tests expect
// samples to pass through them unchanged.
std::unique_ptr<OutputRenderState> render_state(std::shared_ptr<SharedTrack> track,
                                                platform::SampleFormat format = platform::SampleFormat::F32) {
  return std::make_unique<OutputRenderState>(
      std::move(track), platform::OutputConfig{.channels = 2, .sample_rate = 48000, .format = format, .buffer_frames = 0},
      std::make_shared<FastFxRealtimeState>(), std::make_shared<DspRackRealtimeState>(), TransientRealtimeChain());
}

std::vector<float> constant(std::size_t frames, float value) { return std::vector<float>(frames * 2, value); }

// The left channel of every frame of a block run through the whole chain.
std::vector<float> run_chain(OutputRenderState& state, std::size_t frames) {
  // The block starts at -9, a value no test expects, so a sample the chain fails to write shows
  // up.
  std::vector<float> block(frames * 2, -9.0f);
  fill_output_with_selected_renderer_and_fast_fx(block, state);
  std::vector<float> left;
  for (std::size_t f = 0; f < frames; ++f) left.push_back(block[f * 2]);
  return left;
}

TEST(OutputStreamTest, SilentUntilActivatedYetTheFirstBlockMarksTheCallback) {
  auto track = track_of(constant(100, 0.5f));
  track->activated = false;
  trace_on(*track);
  auto state = render_state(track);
  // An inactive track gives silence, yet the callback is still marked ready and counted, which
  // shows that the device is calling before playback is switched on.
  EXPECT_EQ(run_chain(*state, 4), std::vector<float>(4, 0.0f));
  EXPECT_TRUE(track->callback_ready.load());
  EXPECT_EQ(track->callbacks.load(), 1u);
  EXPECT_EQ(track->position_frames.load(), 0u) << "no renderer ran";
  track->activated = true;
  EXPECT_EQ(run_chain(*state, 2), std::vector<float>(2, 0.5f));
  // The peak is a float kept as its bit pattern in an integer atomic, hence the cast.
  EXPECT_EQ(std::bit_cast<float>(track->output_peak_bits.load()), 0.5f);
}

TEST(OutputStreamTest, FadeInSmoothsOnlyLoudFrames) {
  auto track = track_of(constant(100, 0.5f));
  track->boundary_smoothing_remaining = 8;
  auto state = render_state(track);
  const auto left = run_chain(*state, 10);
  // The gains follow 3t² - 2t³ with t = i / 8. Frame 2 has t = 0.25, giving 0.1875 - 0.03125 =
  // 0.156; from frame 8 on the gain is 1.
  const float expected[] = {0.0f, 0.043f, 0.156f, 0.316f, 0.5f, 0.684f, 0.844f, 0.957f, 1.0f, 1.0f};
  for (std::size_t i = 0; i < 10; ++i) EXPECT_NEAR(left[i] / 0.5f, expected[i], 0.001) << i;
  EXPECT_EQ(track->boundary_smoothing_remaining.load(), 0u);

  // At level 0.1 the first frame already plays at full level and the counter drops to 0 at once,
  // instead of running through its 8 frames.
  auto quiet = track_of(constant(100, 0.1f));
  quiet->boundary_smoothing_remaining = 8;
  auto quiet_state = render_state(quiet);
  EXPECT_EQ(run_chain(*quiet_state, 2), std::vector<float>(2, 0.1f)) << "a quiet frame cancels the fade-in";
  EXPECT_EQ(quiet->boundary_smoothing_remaining.load(), 0u);
}

TEST(OutputStreamTest, FadeOutsEndInTheirStates) {
  struct Case {
    const char* name;
    // A pointer to member lets one set of checks run on the three separate fade counters.
    std::atomic<std::uint32_t> SharedTrack::*counter;
    float level;
  };
  const Case cases[] = {
      {"stop", &SharedTrack::fade_out_remaining, 0.5f},
      {"stop with nothing sounding", &SharedTrack::fade_out_remaining, 0.0f},
      {"pause", &SharedTrack::pause_fade_frames, 0.5f},
      {"seek", &SharedTrack::seek_fade_frames, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto track = track_of(constant(2000, c.level));
    (*track.*c.counter).store(kFadeFrames);
    auto state = render_state(track);
    const auto left = run_chain(*state, 600);
    // The ramp is linear, with gain (512 - i) / 512: frame 0 is untouched, frame 256 is at half,
    // frame 511 is at 1/512 and frame 512 is the first silent one. The 600-frame block therefore
    // ends in 88 silent frames.
    EXPECT_EQ(left[0], c.level);
    EXPECT_FLOAT_EQ(left[256], c.level * 0.5f);
    EXPECT_FLOAT_EQ(left[511], c.level / 512.0f);
    EXPECT_EQ(std::vector<float>(left.begin() + 512, left.end()), std::vector<float>(88, 0.0f));
    EXPECT_EQ((*track.*c.counter).load(), 0u);
  }
  // The source is silent here on purpose: the stop must still count down and set its end flags, or
  // a stop during a quiet passage would never complete.
  auto stop = track_of(constant(1000, 0.0f));
  stop->fade_out_remaining = kFadeFrames;
  auto state = render_state(stop);
  run_chain(*state, 512);
  EXPECT_TRUE(stop->fade_out_complete.load());
  EXPECT_TRUE(stop->stopped.load());

  auto pause = track_of(constant(1000, 0.5f));
  pause->pause_fade_frames = kFadeFrames;
  state = render_state(pause);
  // The block is exactly as long as the fade, so the track becomes paused on its last frame, and
  // the 10 frames requested next must not move the position.
  run_chain(*state, 512);
  EXPECT_TRUE(pause->paused.load());
  EXPECT_EQ(pause->position_frames.load(), 512u) << "the position holds once paused";
  run_chain(*state, 10);
  EXPECT_EQ(pause->position_frames.load(), 512u);

  auto seek = track_of(constant(1000, 0.5f));
  seek->seek_fade_frames = kFadeFrames;
  state = render_state(seek);
  run_chain(*state, 512);
  // A seek fade ends in its own pair of flags, muted and done, rather than in the stopped or
  // paused state.
  EXPECT_TRUE(seek->seek_muted.load());
  EXPECT_TRUE(seek->seek_fade_done.load());
}

TEST(OutputStreamTest, ClampKeepsNonFiniteAndOversValuesFromTheDevice) {
  const float inf = std::numeric_limits<float>::infinity();
  // Finite overs are limited to ±1, but infinities become 0 like NaN; clamping alone would turn
  // them into full-scale samples.
  auto track = track_of({2.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(), inf, -inf, 0.25f});
  auto state = render_state(track);
  std::vector<float> block(6);
  fill_output_with_selected_renderer_and_fast_fx(block, *state);
  EXPECT_EQ(block, (std::vector<float>{1.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.25f}));
}

// Periods longer than the 8,192-frame chain block play on in sub-blocks, for every format.
TEST(OutputStreamTest, LongDevicePeriodsRenderInSubBlocks) {
  // 20000 frames split into 8192, 8192 and 3616, which is why three callbacks are counted for one
  // device period.
  constexpr std::size_t kFrames = 20000;
  std::vector<float> samples(kFrames * 2);
  // The ramp repeats every 2000 samples, which does not divide the sub-block size. A sub-block
  // that wrongly started again at the beginning would show: sample 16384 is -0.308, while sample 0
  // is -0.5.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 2000) / 2000.0f - 0.5f;
  for (auto format : {platform::SampleFormat::F32, platform::SampleFormat::I16, platform::SampleFormat::U16}) {
    SCOPED_TRACE(std::string(platform::sample_format_name(format)));
    auto track = track_of(samples);
    trace_on(*track);
    auto state = render_state(track, format);
    // Four bytes per sample fit the widest format; the 16-bit formats use only the front half.
    std::vector<std::uint32_t> device(kFrames * 2, 0xFFFFFFFFu);  // room for any format
    render_device_block({.data = device.data(), .frames = kFrames, .channels = 2, .format = format}, *state);
    EXPECT_EQ(track->position_frames.load(), kFrames);
    EXPECT_EQ(track->callbacks.load(), 3u);
    // The samples checked are the very first, the last of the first sub-block, the first of the
    // second, and the very last.
    for (std::size_t i : {std::size_t{0}, std::size_t{8191 * 2 + 1}, std::size_t{8192 * 2}, kFrames * 2 - 1}) {
      const float x = samples[i];
      if (format == platform::SampleFormat::F32) {
        EXPECT_EQ(reinterpret_cast<const float*>(device.data())[i], x) << i;
      } else if (format == platform::SampleFormat::I16) {
        // The expected value is truncated as in the device conversion: sample 0 is -0.5, which
        // becomes -16383 here and 16383 in the unsigned format.
        EXPECT_EQ(reinterpret_cast<const std::int16_t*>(device.data())[i], static_cast<std::int16_t>(x * 32767.0f)) << i;
      } else {
        EXPECT_EQ(reinterpret_cast<const std::uint16_t*>(device.data())[i],
                  static_cast<std::uint16_t>((x * 0.5f + 0.5f) * 65535.0f))
            << i;
      }
    }
  }
}

}  // namespace
}  // namespace quillmar::playback_engine
