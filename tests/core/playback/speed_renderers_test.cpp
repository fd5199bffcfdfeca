/*
 * Renders blocks of audio from in-memory tracks and checks both the samples and the track state
 * that the speed renderers leave behind. A renderer reads speed, region and pause from the
 * SharedTrack on each call, writes interleaved stereo, and advances position_frames in source
 * frames. The tests therefore alter the track between blocks and compare the position with frames
 * × speed. Sines reveal pitch, noise reveals differences in single samples, and marker tracks
 * serve where the position is what counts. Two tests go through OutputRenderState, where a
 * renderer must be made before it can be selected and the plain one fills in until then.
 */
#include "core/playback/speed_renderers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "core/playback/output_stream.h"
#include "tests/core/playback/playback_test_support.h"

namespace quillmar::playback_engine {
namespace {

using testing::marker_track;
using testing::samples_track;

// Device rate of the renderers made here. Tracks at 48 kHz need no rate conversion, so their
// source frames per block are simply frames × speed.
constexpr std::uint32_t kDeviceRate = 48000;

// Interleaved samples with the same sine in each channel, at an amplitude of 0.5 to leave
// headroom.
std::vector<float> sine_wave(double hz, std::uint32_t rate, std::size_t frames, std::uint16_t channels) {
  std::vector<float> samples;
  samples.reserve(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    const auto x = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(f) / rate));
    for (std::uint16_t c = 0; c < channels; ++c) samples.push_back(x);
  }
  return samples;
}

// The frequency of the left channel of a stereo render, from its rising zero crossings.
double rising_crossing_frequency(const std::vector<float>& stereo, std::size_t from, std::uint32_t rate) {
  // Negative means that no crossing has been found yet; real crossing times are never below 0.
  double first = -1.0, last = -1.0;
  std::size_t count = 0;
  for (std::size_t f = from + 1; f < stereo.size() / 2; ++f) {
    const float a = stereo[(f - 1) * 2];
    const float b = stereo[f * 2];
    if (a < 0.0f && b >= 0.0f) {
      // Places the crossing between the two frames by a straight line: with a = -0.1 and b = 0.3
      // it lies 0.25 of a frame after f - 1. Whole frames alone would be too coarse for high
      // tones.
      const double at = static_cast<double>(f - 1) + a / (a - b);
      if (first < 0.0) first = at;
      last = at;
      ++count;
    }
  }
  // One crossing gives no period, and the division below would be by zero.
  if (count < 2) return 0.0;
  // n crossings span n - 1 periods: crossings at 10, 58 and 106 give 2 / 96 × 48,000 = 1,000 Hz.
  return static_cast<double>(count - 1) / (last - first) * rate;
}

// Collects consecutive blocks into one stereo vector. The same renderer and track carry over
// between calls, so a test can render, alter the track and render on.
template <typename Renderer>
std::vector<float> render_blocks(Renderer& renderer, SharedTrack& track, std::size_t blocks, std::size_t frames) {
  std::vector<float> all;
  std::vector<float> block(frames * 2);
  for (std::size_t b = 0; b < blocks; ++b) {
    renderer.fill_output(block, track);
    all.insert(all.end(), block.begin(), block.end());
  }
  return all;
}

// max_relative bounds how far the conversion ratio may move from that of normal speed; 20 just
// admits the slowest speed, 0.05 = 1/20. A failure is recorded and returned as null, since ASSERT
// cannot be used in a function that returns a value.
std::unique_ptr<RealtimeVarispeedRenderer> varispeed_for(const SharedTrack& track, double max_relative = 20.0) {
  auto made = RealtimeVarispeedRenderer::create(track, kDeviceRate, 2, max_relative);
  EXPECT_TRUE(made) << made.error();
  return made ? std::move(*made) : nullptr;
}

TEST(VarispeedRendererTest, OutputIsTheConverterRunOfflineOnTheSameInput) {
  // Noise exercises every tap; a speed change mid-way glides across one step.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  std::vector<float> samples(200000 * 2);
  for (float& x : samples) x = noise(random);
  auto track = samples_track(samples, 2, 44100);
  // Set before the renderer is made, so that it starts at 1.5 without a glide; the offline
  // converter is given the same start below.
  track->speed_permille = 1500;
  auto renderer = varispeed_for(*track);
  ASSERT_TRUE(renderer);

  // Output frames per source frame, about 1.088. Playing faster needs fewer output frames for the
  // same source, so the speed divides this ratio.
  const double normal = 48000.0 / 44100.0;
  auto offline = audio_convert::SincResampler::create(normal, 20.0, 2, 512);
  ASSERT_TRUE(offline);
  // set_ratio fixes the starting ratio, whereas set_target_ratio in the loop is approached over a
  // step.
  ASSERT_TRUE(offline->set_ratio(normal / 1.5));
  std::size_t fed = 0;
  // Device blocks and, for each, the speed it plays at.
  const std::vector<std::pair<std::size_t, std::uint32_t>> blocks = {
      {512, 1500}, {512, 1500}, {300, 1500}, {1024, 700}, {512, 700}, {512, 3000}};
  for (const auto& [frames, speed] : blocks) {
    track->speed_permille = speed;
    std::vector<float> block(frames * 2);
    ASSERT_EQ(renderer->fill_output(block, *track), frames);
    std::vector<float> expected;
    // The converter works in chunks of at most 512 frames, so 1,024 runs as two chunks and 300 as
    // a single short one. Other cuts would glide differently and break the exact comparison.
    for (std::size_t done = 0; done < frames; done += 512) {
      const std::size_t n = std::min<std::size_t>(512, frames - done);
      ASSERT_TRUE(offline->set_chunk_frames(n));
      ASSERT_TRUE(offline->set_target_ratio(normal / (speed / 1000.0)));
      // Asked after the chunk size and the ratio are set, because the amount depends on them.
      const std::size_t needed = offline->input_frames_needed();
      std::vector<float> out(n * 2);
      ASSERT_TRUE(offline->process(std::span(samples).subspan(fed * 2, needed * 2), out));
      fed += needed;
      expected.insert(expected.end(), out.begin(), out.end());
    }
    // Compares sample for sample with no tolerance, so the renderer has to make the same converter
    // calls in the same order.
    ASSERT_EQ(block, expected) << frames << " frames at " << speed;
    // The position counts the source frames handed to the converter, including those it reads
    // ahead.
    EXPECT_EQ(track->position_frames.load(), fed);
  }
  EXPECT_FALSE(track->paused.load());
  EXPECT_EQ(track->gap_count.load(), 0u);
}

TEST(VarispeedRendererTest, SpeedTwoReadsTwiceTheSourceAndRaisesThePitchAnOctave) {
  // 96,000 source frames are more than twice the 40,960 that 40 blocks at double speed use, so the
  // end of the file plays no part.
  auto track = samples_track(sine_wave(1000.0, 48000, 96000, 1), 1);
  track->speed_permille = 2000;
  auto renderer = varispeed_for(*track);
  ASSERT_TRUE(renderer);
  const auto out = render_blocks(*renderer, *track, 40, 512);
  // The converter reads a kernel's reach ahead of what it has played.
  EXPECT_NEAR(static_cast<double>(track->position_frames.load()), 40 * 1024.0, 300.0);
  // Skips the first 1,024 frames, where the converter starts up from silence.
  EXPECT_NEAR(rising_crossing_frequency(out, 1024, kDeviceRate), 2000.0, 20.0);
}

TEST(VarispeedRendererTest, TheSlowestSpeedPlays) {
  auto track = samples_track(sine_wave(1000.0, 48000, 48000, 1), 1);
  track->speed_permille = 50;
  auto renderer = varispeed_for(*track);
  ASSERT_TRUE(renderer) << "0.05 needs a ratio 20 times that of normal speed";
  // 51,200 device frames use about 2,560 source frames. The tone drops to 1,000 × 0.05 = 50 Hz, a
  // period of 960 frames, so many blocks are needed for enough crossings.
  const auto out = render_blocks(*renderer, *track, 100, 512);
  EXPECT_FALSE(track->paused.load());
  EXPECT_NEAR(static_cast<double>(track->position_frames.load()), 100 * 512 * 0.05, 300.0);
  EXPECT_NEAR(rising_crossing_frequency(out, 8192, kDeviceRate), 50.0, 0.5);

  // Dropping to it while playing works as well.
  auto playing = samples_track(sine_wave(1000.0, 48000, 48000, 1), 1);
  auto other = varispeed_for(*playing);
  render_blocks(*other, *playing, 4, 512);
  // A drop to a twentieth in one step is the largest change downwards from normal speed, and it
  // must not make the converter fail.
  playing->speed_permille = 50;
  render_blocks(*other, *playing, 4, 512);
  EXPECT_FALSE(other->failed());
  EXPECT_FALSE(playing->paused.load());
}

TEST(VarispeedRendererTest, EndsRegionsLoopsAndGaps) {
  {  // forward to the end of the file: silent past it, paused at the total
    auto track = marker_track(3000, 1);
    track->speed_permille = 1250;
    auto r = varispeed_for(*track);
    // 5,120 device frames at 1.25 would use 6,400 source frames, well past the 3,000 there are.
    // The position must still stop at the total.
    render_blocks(*r, *track, 10, 512);
    EXPECT_TRUE(track->paused.load());
    EXPECT_EQ(track->position_frames.load(), 3000u);
  }
  {  // a stream that ended short of its announced length ends the run where its frames end
    auto track = marker_track(5000, 1, 3000);
    // marker_track leaves a partly written ring unfinished, so the stream is ended here. The run
    // stops at the 3,000 frames written, and those that will never come are not counted as gaps.
    track->buffer.producer_finish(0);
    track->speed_permille = 1250;
    auto r = varispeed_for(*track);
    render_blocks(*r, *track, 10, 512);
    EXPECT_TRUE(track->paused.load());
    EXPECT_EQ(track->position_frames.load(), 3000u);
    EXPECT_EQ(track->gap_count.load(), 0u);
  }
  {  // reverse without loop stops at 0
    auto track = marker_track(3000, 1);
    track->speed_permille = 1250;
    track->reverse = true;
    // Reverse play runs down from frame 1,000, and the 6,400 frames asked for would pass 0 if the
    // position were not held there.
    track->position_frames = 1000;
    auto r = varispeed_for(*track);
    render_blocks(*r, *track, 10, 512);
    EXPECT_TRUE(track->paused.load());
    EXPECT_EQ(track->position_frames.load(), 0u);
  }
  {  // a region ends the run at its end; a looped one keeps playing inside it
    auto track = marker_track(100000, 1);
    track->speed_permille = 800;
    track->region_start_frame = 1000;
    track->region_end_frame = 2000;
    auto r = varispeed_for(*track);
    // 5,120 frames at 0.8 ask for 4,096 source frames, enough to reach frame 2,000 from either the
    // region's start or the file's.
    render_blocks(*r, *track, 10, 512);
    EXPECT_TRUE(track->paused.load());
    EXPECT_EQ(track->position_frames.load(), 2000u);

    // Reaching the end has paused the track and left it at frame 2,000, so playing on takes both a
    // cleared pause and a seek back into the region.
    track->paused = false;
    track->loop_enabled = true;
    track->pending_seek_frame = 1500;
    // About 8,192 source frames pass through a region of 1,000, so the loop wraps several times.
    // The region's end is exclusive: the position stays below 2,000.
    render_blocks(*r, *track, 20, 512);
    EXPECT_FALSE(track->paused.load());
    EXPECT_GE(track->position_frames.load(), 1000u);
    EXPECT_LT(track->position_frames.load(), 2000u);
    EXPECT_EQ(track->gap_count.load(), 0u) << "the loop jumps without a gap";
  }
  {  // frames the producer has not delivered play silent, counted, and time moves on
    // Nothing is written, and the stream is not finished either, so the frames are late and not
    // past the end. That is why the track counts gaps and does not pause.
    auto track = marker_track(100000, 1, 0);
    track->speed_permille = 2000;
    auto r = varispeed_for(*track);
    const auto out = render_blocks(*r, *track, 2, 512);
    EXPECT_EQ(out, std::vector<float>(2 * 512 * 2, 0.0f));
    // Two blocks at double speed ask for about 2 × 512 × 2 = 2,048 source frames, all of them
    // missing.
    EXPECT_GT(track->gap_count.load(), 2000u);
    EXPECT_EQ(track->boundary_smoothing_remaining.load(), 8u);
    EXPECT_GT(track->position_frames.load(), 2000u);
    EXPECT_FALSE(track->paused.load());
  }
}

// Away from normal speed too, a header's estimate is no end: the run goes on past it and
// stops where the stream really ends.
TEST(SpeedRenderersTest, AnEstimatedLengthIsNoEndUntilTheStreamFinishes) {
  for (bool varispeed : {true, false}) {
    SCOPED_TRACE(varispeed ? "varispeed" : "pitch-preserving");
    // The announced total of 1,000 is smaller than both the capacity of 8,000 and the 5,000 frames
    // written. marker_track limits what it writes to the total, so the ring is built by hand.
    streaming_pcm::StreamingPcmBuffer ring({.total_frames = 1000, .sample_rate = 48000, .channels = 1}, 8000);
    const auto samples = sine_wave(440.0, 48000, 5000, 1);
    ASSERT_TRUE(ring.producer_write(0, 5000, samples));
    auto track = std::make_shared<SharedTrack>(ring);
    track->sample_rate = 48000;
    track->channel_routes.store(pack_channel_routes({std::uint16_t{0}, std::uint16_t{1}}));
    track->speed_permille = 1250;
    std::unique_ptr<RealtimeVarispeedRenderer> v;
    std::unique_ptr<PitchPreservingPlaybackRenderer> p;
    if (varispeed) v = varispeed_for(*track);
    else p = std::make_unique<PitchPreservingPlaybackRenderer>(*track, kDeviceRate, 2);
    auto render = [&](std::size_t blocks) {
      if (varispeed) render_blocks(*v, *track, blocks, 512);
      else render_blocks(*p, *track, blocks, 512);
    };
    render(3);  // 1,920 source frames at 1.25
    EXPECT_FALSE(track->paused.load()) << "the estimate of 1,000 frames is no end";
    EXPECT_GT(track->position_frames.load(), 1000u);
    // From here on the length is known. The ten blocks that follow ask for 6,400 source frames,
    // more than the 3,080 or so that remain.
    track->buffer.producer_finish(5000);
    render(10);
    EXPECT_TRUE(track->paused.load());
    EXPECT_EQ(track->position_frames.load(), 5000u);
  }
}

TEST(VarispeedRendererTest, AConverterFailureHandsThePlaybackToThePlainRenderer) {
  // A constant signal makes a block from the plain renderer recognisable by value, wherever in the
  // track it was read.
  auto track = samples_track(std::vector<float>(96000 * 2, 0.5f), 2);
  track->activated = true;
  track->stretch_algorithm = kStretchVarispeed;
  OutputRenderState state(track, platform::OutputConfig{.channels = 2, .sample_rate = 48000,
                                                        .format = platform::SampleFormat::F32, .buffer_frames = 0},
                          std::make_shared<FastFxRealtimeState>(), std::make_shared<DspRackRealtimeState>(),
                          TransientRealtimeChain());
  // A converter that refuses anything below a sixteenth of normal speed.
  state.varispeed.set(varispeed_for(*track, 16.0));
  track->speed_permille = 1500;
  std::vector<float> block(512 * 2);
  for (int i = 0; i < 4; ++i) fill_output_with_selected_renderer_and_fast_fx(block, state);
  const std::uint64_t before = track->position_frames.load();
  track->speed_permille = 50;
  // The converter refuses the new ratio inside this call, and the same call must still deliver a
  // full block.
  fill_output_with_selected_renderer_and_fast_fx(block, state);
  EXPECT_TRUE(state.varispeed_failed.load());
  ASSERT_TRUE(state.varispeed->last_error());
  EXPECT_TRUE(state.varispeed->last_error()->starts_with("更新实时高质量变速倍率失败：")) << *state.varispeed->last_error();
  EXPECT_FALSE(track->paused.load()) << "no jump to the end";
  // The plain renderer moves on by 512 × 0.05 = 25.6 source frames from where varispeed left the
  // track. The tolerance of 2 allows for rounding.
  EXPECT_NEAR(static_cast<double>(track->position_frames.load()), before + 512 * 0.05, 2.0);
  EXPECT_EQ(block[1000], 0.5f) << "the plain renderer plays the block";
  // The failure lasts: the next block is played plainly as well, and its very first sample is at
  // full level.
  fill_output_with_selected_renderer_and_fast_fx(block, state);
  EXPECT_EQ(block[0], 0.5f);
}

// ---- pitch-preserving ----

TEST(PitchPreservingRendererTest, KeepsAToneAtHalfAndDoubleSpeed) {
  for (const std::uint32_t speed : {500u, 2000u}) {
    auto track = samples_track(sine_wave(1000.0, 48000, 48000 * 6, 2), 2);
    track->speed_permille = speed;
    PitchPreservingPlaybackRenderer renderer(*track, kDeviceRate, 2);
    const auto out = render_blocks(renderer, *track, 120, 512);
    // A tolerance of 10 Hz rules out the 500 or 2,000 Hz that a change of pitch with speed would
    // give. The first 16,384 frames are skipped to let the stretcher settle.
    EXPECT_NEAR(rising_crossing_frequency(out, 16384, kDeviceRate), 1000.0, 10.0) << speed;
    // Unlike varispeed, this renderer does not count frames read ahead, so the position may differ
    // from frames × speed by one at most.
    EXPECT_NEAR(static_cast<double>(track->position_frames.load()), 120 * 512 * speed / 1000.0, 1.0) << speed;
    EXPECT_FALSE(track->paused.load());
  }
}

TEST(PitchPreservingRendererTest, SourceAmountsGlideAndNeverDrift) {
  {  // 1 → 2 at 48 kHz glides over 960 frames: 648 frames, 0.53… carried
    auto track = marker_track(1000000, 1);
    PitchPreservingPlaybackRenderer r(*track, kDeviceRate, 2);
    // Changed after the renderer is made, so it glides. After 512 of 960 frames the speed is 1.533
    // and its mean 1.267, which gives 648.53 source frames.
    track->speed_permille = 2000;
    render_blocks(r, *track, 1, 512);
    EXPECT_EQ(track->position_frames.load(), 648u);
    // The rest of the glide, 448 frames, then full speed: the amounts add up exactly.
    render_blocks(r, *track, 9, 512);
    // The glide averages 1.5 over 960 frames (1,440), and the remaining 4,160 frames at speed 2
    // add 8,320, so the position is 9,760.
    const double glide = (1.0 + 2.0) / 2.0 * 960.0 + 2.0 * (5120.0 - 960.0);
    EXPECT_EQ(track->position_frames.load(), static_cast<std::uint64_t>(glide));
  }
  {  // speed 1.5 settles at 768 frames a callback
    auto track = marker_track(1000000, 1);
    // Set before the renderer is made, so there is no glide and the first callback already uses
    // 512 × 1.5 = 768 frames.
    track->speed_permille = 1500;
    PitchPreservingPlaybackRenderer r(*track, kDeviceRate, 2);
    render_blocks(r, *track, 3, 512);
    EXPECT_EQ(track->position_frames.load(), 3u * 768);
  }
  {  // a 96 kHz source at half speed on a 48 kHz device steps 2 source frames per gathered frame
    auto track = marker_track(1000000, 1, ~std::uint64_t{0}, 96000);
    track->speed_permille = 500;
    PitchPreservingPlaybackRenderer r(*track, kDeviceRate, 2);
    render_blocks(r, *track, 4, 512);
    // 96,000 / 48,000 × 0.5 is one source frame per device frame, so a callback moves the position
    // by 512.
    EXPECT_EQ(track->position_frames.load(), 4u * 512);
  }
  {  // odd device periods and a speed with a long fraction: no frame is lost or made up
    auto track = marker_track(10000000, 1);
    track->speed_permille = 1337;
    PitchPreservingPlaybackRenderer r(*track, kDeviceRate, 2);
    std::mt19937 random(3);
    std::uniform_int_distribution<std::size_t> period(1, 3000);
    std::size_t device_frames = 0;
    for (int i = 0; i < 200; ++i) {
      const std::size_t n = period(random);
      render_blocks(r, *track, 1, n);
      device_frames += n;
    }
    // A fraction dropped at each callback could lose up to 200 frames over the run. An exact match
    // requires the remainder to be carried from one callback to the next.
    EXPECT_EQ(track->position_frames.load(), static_cast<std::uint64_t>(device_frames * 1.337));
  }
}

TEST(PitchPreservingRendererTest, LongPeriodsPlayInPiecesAndEndsPause) {
  {  // 16,384 frames in one call: played, not silence
    auto track = samples_track(sine_wave(1000.0, 48000, 48000 * 2, 2), 2);
    track->speed_permille = 1500;
    PitchPreservingPlaybackRenderer r(*track, kDeviceRate, 2);
    const auto out = render_blocks(r, *track, 1, 16384);
    EXPECT_EQ(track->position_frames.load(), 16384u * 3 / 2);
    float peak = 0.0f;
    // Looks at the second half of the output, past the stretcher's start. A peak above 0.2 from a
    // sine of 0.5 shows that the long call was really rendered.
    for (std::size_t i = out.size() / 2; i < out.size(); ++i) peak = std::max(peak, std::abs(out[i]));
    EXPECT_GT(peak, 0.2f);
  }
  {  // a stream that ended short of its announced length ends where its frames end
    auto track = marker_track(5000, 1, 3000);
    track->buffer.producer_finish(0);
    track->speed_permille = 2000;
    PitchPreservingPlaybackRenderer r(*track, kDeviceRate, 2);
    // 2,048 device frames at double speed ask for 4,096 source frames, more than the 3,000 written
    // here or the 3,000 below the reverse start in the next case.
    render_blocks(r, *track, 4, 512);
    EXPECT_TRUE(track->paused.load());
    EXPECT_EQ(track->position_frames.load(), 3000u);
  }
  {  // reverse without loop or region stops at 0
    auto track = marker_track(5000, 1);
    track->speed_permille = 2000;
    track->reverse = true;
    track->position_frames = 3000;
    PitchPreservingPlaybackRenderer r(*track, kDeviceRate, 2);
    render_blocks(r, *track, 4, 512);
    EXPECT_TRUE(track->paused.load());
    EXPECT_EQ(track->position_frames.load(), 0u);
  }
  {  // a successor not decoded yet holds its frame; a missing frame is a gap
    auto track = marker_track(100000, 1, 1000);
    track->speed_permille = 1500;
    track->position_frames = 900;
    PitchPreservingPlaybackRenderer r(*track, kDeviceRate, 2);
    render_blocks(r, *track, 1, 512);
    // Frame 999 exists but its successor, 1,000, does not, so it is held once and counted as a
    // fallback, not as a gap.
    EXPECT_EQ(track->next_fallback_count.load(), 1u);
    // The block wants 512 × 1.5 = 768 frames from 900 on; frames 900 to 999 are there, and the
    // other 668 are gaps.
    EXPECT_EQ(track->gap_count.load(), 768u - 100u);
  }
}

TEST(OutputStreamTest, TheSelectedRendererRestartsAtTheTrackPosition) {
  auto track = marker_track(100000, 1);
  track->activated = true;
  OutputRenderState state(track, platform::OutputConfig{.channels = 2, .sample_rate = 48000,
                                                        .format = platform::SampleFormat::F32, .buffer_frames = 0},
                          std::make_shared<FastFxRealtimeState>(), std::make_shared<DspRackRealtimeState>(),
                          TransientRealtimeChain());
  EXPECT_FALSE(state.varispeed) << "nothing is made before a speed asks for it";
  EXPECT_FALSE(state.pitch_preserving);
  EXPECT_FALSE(prepare_speed_renderer(state)) << "normal speed needs neither";
  std::vector<float> block(512 * 2);
  // The track and the state carry over from one step to the next, so the order of the rows
  // matters: a renderer made in an earlier row is still there later.
  struct Step {
    std::uint32_t speed;
    std::uint32_t algorithm;
    bool prepare;  // the stream thread makes the renderer before the block
    RendererKind kind;
  };
  // Until the stream thread has made a speed's renderer, the plain one plays that speed.
  const Step steps[] = {{1000, kStretchPitchPreserving, true, RendererKind::Plain},
                        {1500, kStretchPitchPreserving, false, RendererKind::Plain},
                        {1500, kStretchPitchPreserving, true, RendererKind::PitchPreserving},
                        {1500, kStretchVarispeed, false, RendererKind::Plain},
                        {1500, kStretchVarispeed, true, RendererKind::Varispeed},
                        {1500, kStretchPitchPreserving, false, RendererKind::PitchPreserving},
                        {1000, kStretchVarispeed, false, RendererKind::Plain}};
  std::uint64_t expected = 0;
  for (const Step& step : steps) {
    track->speed_permille = step.speed;
    track->stretch_algorithm = step.algorithm;
    // The preparation is left out in some rows to show what the callback does without it: it plays
    // through the plain renderer, or through one made earlier.
    if (step.prepare) (void)prepare_speed_renderer(state);
    fill_output_with_selected_renderer_and_fast_fx(block, state);
    EXPECT_EQ(state.renderer, step.kind);
    // Each renderer goes on from where the one before left the track.
    expected += step.kind == RendererKind::PitchPreserving ? 768 : 512 * step.speed / 1000;
    SCOPED_TRACE(static_cast<int>(step.kind));
    // Varispeed counts what its converter reads ahead, hence its margin of 300; the other two
    // renderers must match exactly.
    EXPECT_NEAR(static_cast<double>(track->position_frames.load()), static_cast<double>(expected),
                step.kind == RendererKind::Varispeed ? 300.0 : 0.0);
    // Continues from the real position, so varispeed's read-ahead does not spoil the exact checks
    // of the steps after it.
    expected = track->position_frames.load();
  }
  // Both bits stay set although the last step plays at normal speed: the field records which
  // renderers have been made, not which one is playing.
  EXPECT_EQ(track->speed_renderers_ready.load(),
            speed_renderer_bit(RendererKind::Varispeed) | speed_renderer_bit(RendererKind::PitchPreserving));
}

}  // namespace
}  // namespace quillmar::playback_engine
