#pragma once
// The hand-over ring between a playback's decoding producer thread and the realtime output
// side: interleaved 32-bit float frames addressed by absolute frame numbers of the source
// file. A seek moves every index to the target under a new generation, after which all
// work of the previous producer is refused. The same type carries a fully decoded file.
//
// Frames keep the source's real channel count (any count from 1 to 65,535): readers copy
// a whole frame into a span of at least `channels()` floats.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/audio/sample_vector.h"
#include "core/base/result.h"
#include "core/playback/standby_threads.h"

namespace quillmar::streaming_pcm {

// What the ring is told at creation.
struct StreamFormat {
  std::uint64_t total_frames = 0;  // 0 when the header gives no length; else possibly an estimate
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// 30 seconds at the rate (a rate of 0 counts as 1), never fewer than 65,536 frames.
std::uint64_t default_capacity_frames(std::uint32_t sample_rate);

struct StreamingPcmInner;

// A cheap shared reference: every copy sees the same ring.
class StreamingPcmBuffer {
 public:
  // Zero capacity, rate or channels become 1. The ring is allocated once and reads as
  // zeros; its pages are faulted in as frames are first written.
  StreamingPcmBuffer(const StreamFormat& format, std::uint64_t capacity_frames);
  // A whole decoded file (interleaved, `format.channels` wide) as a full, finished ring
  // exactly as long as the file: the samples become the ring's slots, not a copy. Its
  // `total_frames` is the decoded length; `format.total_frames` is not read.
  StreamingPcmBuffer(const StreamFormat& format, audio_convert::SampleVector decoded);

  // Reader side: lock-free, callable from the realtime callback.
  std::uint64_t generation() const;
  std::uint64_t write_index() const;
  std::uint64_t ready_frames() const;
  std::uint64_t base_frame() const;
  std::uint64_t consumer_frame() const;
  bool is_eos() const;
  // The producer of the current generation failed (its text is in `error_string`).
  bool has_failed() const;
  // The announced length, raised to the frames delivered so far while the stream runs
  // (a header's length may be an estimate, or absent); the true length once final.
  std::uint64_t total_frames() const;
  // A producer has finished the stream, so `total_frames` is its true length (it stays so
  // across seeks).
  bool total_is_final() const;
  std::uint64_t capacity_frames() const;
  std::uint32_t sample_rate() const;
  std::uint16_t channels() const;
  // The producer's failure text, if any (takes the error mutex: not for the callback).
  std::optional<std::string> error_string() const;

  // Copies frame `frame` into the first `channels()` slots of `out` when it is held and
  // was not torn by a concurrent seek; false otherwise (also when `out` is too small).
  // Never blocks.
  bool read_frame(std::uint64_t frame, std::span<float> out) const;
  // Publishes the reader's position; the producer throttles against it.
  void set_consumer_frame(std::uint64_t frame);

  // Producer side.
  Result<void> producer_write_for_generation(std::uint64_t generation, std::uint64_t start_frame,
                                             std::uint64_t frame_count, std::span<const float> samples);
  Result<void> producer_write(std::uint64_t start_frame, std::uint64_t frame_count, std::span<const float> samples);
  // The producer of the generation knows the source's true length before reading it (a
  // native PCM file): it replaces the announced one and is final.
  void producer_set_total_for_generation(std::uint64_t generation, std::uint64_t total_frames);
  // Ends the stream of the generation; a non-zero total replaces the announced one.
  void producer_finish_for_generation(std::uint64_t generation, std::uint64_t total_frames);
  void producer_finish(std::uint64_t total_frames);
  // Records a failure of the generation: the stream reads as ended, with the text.
  void producer_fail_for_generation(std::uint64_t generation, std::string error);

  // Owner side.
  // Before the first producer of a fresh ring that starts in the middle of the file.
  void prime_start_frame(std::uint64_t frame);
  // Starts a new generation at the target; nothing before it is readable. The new generation.
  std::uint64_t reset_for_seek(std::uint64_t target_frame);
  void cancel();
  bool is_cancelled() const;
  // Runs on a producer's thread before each write takes the gate to fill its slots, after
  // its last look at the generation without the lock (tests supersede the producer there).
  // Set before any producer starts.
  void set_before_slot_write(std::function<void()> seam);

 private:
  std::shared_ptr<StreamingPcmInner> inner_;
};

// The owner of one producer thread ("quillmar-pcm-producer", a standby thread) and its
// cancel flag.
class ProducerHandle {
 public:
  using Job = std::function<void(std::shared_ptr<std::atomic<bool>> cancel)>;

  // Starts the thread; a thread that cannot start leaves the handle without one.
  static ProducerHandle spawn(Job job);

  ProducerHandle() = default;
  ProducerHandle(ProducerHandle&&) noexcept = default;
  ProducerHandle& operator=(ProducerHandle&& other) noexcept;
  ProducerHandle(const ProducerHandle&) = delete;
  ProducerHandle& operator=(const ProducerHandle&) = delete;
  // Dropping a handle without join detaches the thread and leaves the flag down.
  ~ProducerHandle();

  // Raises the cancel flag without waiting (a seek raises it before the ring reset).
  void raise_cancel() const;
  // Raises the cancel flag and waits for the thread to end.
  void join();
  bool has_thread() const { return thread_.joinable(); }

 private:
  std::shared_ptr<std::atomic<bool>> cancel_;
  playback_engine::StandbyJob thread_;
};

// Starts the decoding producer for `path` from `start_frame` for `generation`.
ProducerHandle spawn_streaming_producer(std::string path, StreamingPcmBuffer buffer, std::uint64_t start_frame,
                                        std::uint64_t generation);

}  // namespace quillmar::streaming_pcm
