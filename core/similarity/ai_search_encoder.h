#pragma once
// The acoustic vector of a sound: a region of a file decoded to mono and described by 64
// numbers (mean log mel-band levels, loudness and spectral shape, a coarse loudness
// envelope), normalised to unit length. Library sounds are described by their first 12 s.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "core/base/result.h"

namespace quillmar::ai_search_encoder {

inline constexpr std::size_t kComponents = 64;
inline constexpr std::uint32_t kAnalysisRate = 22050;
inline constexpr std::size_t kFrameLength = 1024;
inline constexpr std::size_t kHop = 512;
inline constexpr std::size_t kMelBands = 32;
inline constexpr float kMaxRegionSeconds = 12.0f;
inline constexpr float kMinRegionSeconds = 0.05f;

// The mono samples of a region (the mean of each frame's channels) at the file's rate.
struct MonoRegion {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
};

// Decodes from `start_sec` (negative: 0) for `duration_sec` (absent: 12 s; held to
// 0.05 … 12 s). Frames before the start are decoded and passed over; decoding stops at the
// region's end.
Result<MonoRegion> decode_region_mono(const std::filesystem::path& path, float start_sec,
                                      std::optional<float> duration_sec);

// The 64 components of mono samples at `sample_rate`.
Result<std::vector<float>> embed_mono_pcm(std::span<const float> samples, std::uint32_t sample_rate);

// decode_region_mono, then embed_mono_pcm at the track's rate.
Result<std::vector<float>> embed_audio_region(const std::filesystem::path& path, float start_sec,
                                              std::optional<float> duration_sec);

// The vectors of many regions in turn, each the one embed_audio_region gives: a decoding
// thread and a describing thread of its own, so that the next region is decoded while
// the vector of the one before is finished.
class RegionPipeline {
 public:
  RegionPipeline();
  // Forgets what was not taken and waits for its threads.
  ~RegionPipeline();
  RegionPipeline(const RegionPipeline&) = delete;
  RegionPipeline& operator=(const RegionPipeline&) = delete;

  // Queues a region (the arguments of embed_audio_region) behind those queued before.
  void submit(const std::filesystem::path& path, float start_sec, std::optional<float> duration_sec);
  // The vector of the oldest region queued and not yet taken, once it is ready.
  Result<std::vector<float>> take();
  // Forgets every region not taken; one being decoded stops at its next packet.
  void clear();

 private:
  struct Queued;
  void decode_loop();
  void describe_loop();
  void stop_threads();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Queued>> untaken_;
  std::deque<std::shared_ptr<Queued>> to_decode_;
  std::deque<std::shared_ptr<Queued>> to_describe_;
  bool stopping_ = false;
  bool threaded_ = false;
  std::thread decoding_;
  std::thread describing_;
};

// The 34 edge bins of the mel filterbank (filter b spans edges b … b + 2).
std::span<const std::uint32_t> mel_edge_bins();

}  // namespace quillmar::ai_search_encoder
