#pragma once
// The output recorder ("内录"): what the preview output really plays — after speed, effects,
// racks and fades — into a 24-bit WAV file in "Rec" of the documents root (or a folder the
// user chose). The render callback copies samples into a single-producer single-consumer
// ring of 2,880,000 samples (30 s of stereo at 48 kHz) while recording is on; the writer
// thread "quillmar-rec" drains it into the file; stopping hands the finished file back
// through a one-slot channel filled by the joiner thread "quillmar-rec-join".
//
// A new recording is refused until the previous writer has ended (not only been told to
// stop), so the ring never has two readers.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/channel.h"
#include "core/base/result.h"

namespace quillmar::playback_engine {

struct SharedTrack;
class PlaybackManager;

inline constexpr std::size_t kCaptureRingSamples = 2'880'000;
inline constexpr std::size_t kCaptureWriterPass = 8192;
inline constexpr std::string_view kCaptureBusy = "已有内录正在进行";

struct CaptureFinish {
  std::filesystem::path path;
  std::uint64_t frames = 0;
};

using CaptureResult = Result<CaptureFinish>;

// The writer's waits; tests shorten the format wait, or hold the writer in it.
struct CaptureTimings {
  std::size_t format_tries = 2500;
  std::chrono::milliseconds poll{2};
  std::function<void()> format_wait{};  // called on the writer's thread before each wait for the format
};

class OutputCapture : public std::enable_shared_from_this<OutputCapture> {
 public:
  // Idle, without its ring: the 11 MiB ring is allocated by the first recording's start
  // (off the realtime thread) and kept for the next, so a program that never records
  // never holds it.
  static std::shared_ptr<OutputCapture> create(CaptureTimings timings = {});

  // The file that will be written, or "已有内录正在进行", "创建内录文件夹失败：{}",
  // "无法启动内录线程：{}".
  Result<std::filesystem::path> start(std::optional<std::string_view> output_folder,
                                      std::optional<std::string_view> source_path);
  // Nothing when no capture ran; else the channel that delivers the writer's result.
  Result<std::optional<Receiver<CaptureResult>>> request_stop();
  bool is_running() const { return running_.load(); }

  // The output stream thread's format of the samples it feeds (kept after the stream ends).
  // A recording takes the format known when it starts (else the first one announced or
  // fed) and keeps it for its whole file.
  void set_format(std::uint32_t sample_rate, std::uint32_t channels);

  // Feeding side (realtime). The channel count the recording wants the feed's frames in,
  // fixing the recording's format to the feed's when none is fixed yet; 0 when the feed
  // cannot be taken (another rate, or channels beyond what the feed converts): the
  // recording then ends at that point with a message saying why.
  std::uint32_t accept_feed(std::uint32_t sample_rate, std::uint32_t channels) noexcept;
  // The playback whose stream feeds the recording (compared, never dereferenced). While a
  // new playback's stream starts beside the old one, only one of them may feed, or the
  // file would get two blocks for one device period. None: any feed is taken.
  void set_feeder(const void* track) { feeder_.store(track); }
  bool takes_feed_of(const void* track) const noexcept {
    const void* feeder = feeder_.load();
    return feeder == nullptr || feeder == track;
  }
  // Stores samples already in the recording's layout; what does not fit counts as dropped
  // (everything before the first start, which has no ring to store into).
  void push(std::span<const float> samples) noexcept;
  bool has_ring() const { return ring_.load() != nullptr; }
  std::uint64_t dropped_samples() const { return dropped_.load(); }

  explicit OutputCapture(CaptureTimings timings);

 private:
  friend CaptureResult run_capture_writer(OutputCapture& capture, const std::filesystem::path& path,
                                          const std::atomic<bool>& stop);
  struct CaptureWriter {
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::optional<CaptureResult>> result;
    std::thread thread;
  };

  CaptureTimings timings_;
  // Owned here, set once under the writer mutex; the feeding side reads `ring_`.
  std::unique_ptr<float[]> ring_owner_;
  std::atomic<float*> ring_{nullptr};
  std::atomic<std::size_t> write_index_{0};
  std::atomic<std::size_t> read_index_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint32_t> sample_rate_{0};
  std::atomic<std::uint32_t> channels_{0};
  // The running recording's format and the first feed format it could not take, each
  // packed as rate << 32 | channels; 0 while unset.
  std::atomic<std::uint64_t> recording_format_{0};
  std::atomic<std::uint64_t> refused_format_{0};
  std::atomic<const void*> feeder_{nullptr};
  std::atomic<bool> running_{false};
  // Set from start until the writer thread has finished with the ring.
  std::atomic<bool> reader_active_{false};
  std::mutex writer_mutex_;
  std::optional<CaptureWriter> writer_;
};

// "{stem}_fx_{%Y%m%d-%H%M%S}.wav" in local time; the stem is the source's sanitised file
// stem, or "Quillmar Rec".
std::string capture_file_name(std::optional<std::string_view> source_path);
std::string capture_file_name_at(std::optional<std::string_view> source_path, std::chrono::system_clock::time_point now);

// The writer thread's body.
CaptureResult run_capture_writer(OutputCapture& capture, const std::filesystem::path& path,
                                 const std::atomic<bool>& stop);

// The most channels a feed is converted from or to when its count differs from the
// recording's.
inline constexpr std::uint32_t kCaptureConvertChannels = 64;

// Channels per frame of the callback's feed: the device's when the source has more, else
// the source's (at most 64).
std::uint32_t capture_feed_channels(std::uint16_t source_channels, std::uint16_t device_channels);

// The callback's feed of one finished block: `capture_feed_channels` per frame, the
// selected, routed or mono channel the listener hears on each, converted to the
// recording's channel count by the player's channel rules (`map_channels`) when a later
// stream feeds another count.
void push_output_to_capture(OutputCapture& capture, std::span<const float> block, std::uint16_t device_channels,
                            std::uint32_t device_rate, const SharedTrack& track) noexcept;

// The commands of the GUI backend. Without a source path the start names the file after the
// playing one.
Result<std::filesystem::path> audio_start_output_capture(PlaybackManager& manager,
                                                         std::optional<std::string_view> output_folder,
                                                         std::optional<std::string_view> source_path);
Result<std::optional<Receiver<CaptureResult>>> audio_request_stop_output_capture(PlaybackManager& manager);
bool audio_is_capturing_output(PlaybackManager& manager);

}  // namespace quillmar::playback_engine
