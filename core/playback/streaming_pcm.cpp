/*
 * Implements a ring of float frames that a decoding thread fills and a lock-free reader drains,
 * both naming frames by their absolute number in the source. Producers wait for the reader to come
 * near enough, then copy and publish under the gate. A seek takes the same gate, moves the indices
 * and raises the generation, so later producer calls with the old number change nothing. Readers
 * compare the reset sequence and generation before and after copying. The producer's handle has a
 * cancel flag separate from the ring's.
 */
#include "core/playback/streaming_pcm.h"

#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/playback/streaming_decode.h"

namespace quillmar::streaming_pcm {

namespace {
constexpr auto kThrottleSleep = std::chrono::milliseconds(5);
constexpr const char* kStale = "stale PCM producer";
constexpr const char* kCancelled = "PCM producer cancelled";
}  // namespace

namespace ring_memory {

// Floats mapped fresh from the system and never touched here: they read as zeros, and
// each page is faulted in by the first write to it. A play start thus costs no zero fill
// of its 30-second ring (about 2,800 page faults at 48 kHz stereo, each dear on virtual
// machines and slower still while other threads fault); the producer faults the pages in
// chunk by chunk as it writes. Throws std::bad_alloc when the size cannot be mapped.
class MappedFloats {
 public:
  MappedFloats() = default;
  explicit MappedFloats(std::uint64_t count) {
    // Keeps the byte count from wrapping round to a small mapping. A count of zero throws too,
    // since mmap refuses an empty length; both ring constructors ask for at least one frame.
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(float)) throw std::bad_alloc();
    bytes_ = static_cast<std::size_t>(count) * sizeof(float);
    void* block = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<float*>(block);
  }
  MappedFloats(MappedFloats&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  MappedFloats& operator=(MappedFloats&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(bytes_, other.bytes_);
    return *this;
  }
  ~MappedFloats() {
    if (data_ != nullptr) ::munmap(data_, bytes_);
  }
  float* data() const { return data_; }

 private:
  float* data_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace ring_memory

using ring_memory::MappedFloats;

// Frame f sits in slot f % capacity_frames and is held while base_frame <= f < ready_frames and
// fewer than capacity_frames newer frames have been written. The gate orders producers and seeks
// among themselves; readers never take it.
struct StreamingPcmInner {
  // The ring's slots: the mapping, or the memory of a whole decoded file handed over.
  float* samples = nullptr;
  MappedFloats mapped;
  audio_convert::SampleVector decoded;
  std::uint64_t capacity_frames = 1;
  std::atomic<std::uint64_t> total_frames{0};
  std::atomic<std::uint64_t> ready_frames{0};
  std::atomic<std::uint64_t> write_index{0};
  // After a seek the slots still contain older audio; this lower bound keeps frames before the
  // target from being served out of them.
  std::atomic<std::uint64_t> base_frame{0};
  std::atomic<std::uint64_t> consumer_frame{0};
  std::atomic<std::uint64_t> generation{0};
  // Odd while a seek reset moves the indices; readers reject a frame read across a change,
  // so a half-moved set of indices never serves a slot of another generation.
  std::atomic<std::uint64_t> reset_sequence{0};
  // Taken before error_mutex where both are needed, in producer_fail_for_generation and
  // reset_for_seek; the reverse order could deadlock.
  std::mutex gate;
  mutable std::mutex error_mutex;
  std::optional<std::string> error;
  std::uint32_t sample_rate = 1;
  std::uint16_t channels = 1;
  std::atomic<bool> eos{false};
  std::atomic<bool> total_final{false};
  std::atomic<bool> failed{false};
  std::atomic<bool> cancelled{false};
  std::function<void()> before_slot_write;  // set before the first producer starts
};

std::uint64_t default_capacity_frames(std::uint32_t sample_rate) {
  // Widened to 64 bits first, as 30 seconds at a very large rate would overflow 32. 48,000 Hz
  // gives 1,440,000 frames; the floor takes over at 2,184 Hz and below.
  return std::max<std::uint64_t>(std::uint64_t{std::max<std::uint32_t>(sample_rate, 1)} * 30, 65536);
}

StreamingPcmBuffer::StreamingPcmBuffer(const StreamFormat& format, std::uint64_t capacity_frames)
    : inner_(std::make_shared<StreamingPcmInner>()) {
  inner_->capacity_frames = std::max<std::uint64_t>(capacity_frames, 1);
  inner_->sample_rate = std::max<std::uint32_t>(format.sample_rate, 1);
  inner_->channels = std::max<std::uint16_t>(format.channels, 1);
  inner_->total_frames = format.total_frames;
  // An impossible size throws from the allocation, which ends the program as a fatal error.
  if (inner_->capacity_frames > std::numeric_limits<std::uint64_t>::max() / inner_->channels) throw std::bad_alloc();
  inner_->mapped = MappedFloats(inner_->capacity_frames * inner_->channels);
  inner_->samples = inner_->mapped.data();
}

StreamingPcmBuffer::StreamingPcmBuffer(const StreamFormat& format, audio_convert::SampleVector decoded)
    : inner_(std::make_shared<StreamingPcmInner>()) {
  StreamingPcmInner& in = *inner_;
  in.sample_rate = std::max<std::uint32_t>(format.sample_rate, 1);
  in.channels = std::max<std::uint16_t>(format.channels, 1);
  // An incomplete last frame is not counted: 7 stereo samples make 3 frames.
  const std::uint64_t frames = decoded.size() / in.channels;
  in.capacity_frames = std::max<std::uint64_t>(frames, 1);
  // An empty file still gets one mapped frame so that `samples` points at memory; ready_frames
  // stays 0, so read_frame never serves it.
  if (frames == 0) {
    in.mapped = MappedFloats(in.channels);
    in.samples = in.mapped.data();
  } else {
    in.decoded = std::move(decoded);
    in.samples = in.decoded.data();
  }
  in.total_frames = frames;
  in.write_index = frames;
  in.ready_frames = frames;
  in.total_final = true;
  in.eos = true;
}

std::uint64_t StreamingPcmBuffer::generation() const { return inner_->generation.load(); }
std::uint64_t StreamingPcmBuffer::write_index() const { return inner_->write_index.load(); }
std::uint64_t StreamingPcmBuffer::ready_frames() const { return inner_->ready_frames.load(); }
std::uint64_t StreamingPcmBuffer::base_frame() const { return inner_->base_frame.load(); }
std::uint64_t StreamingPcmBuffer::consumer_frame() const { return inner_->consumer_frame.load(); }
bool StreamingPcmBuffer::is_eos() const { return inner_->eos.load(); }
bool StreamingPcmBuffer::has_failed() const { return inner_->failed.load(); }
bool StreamingPcmBuffer::total_is_final() const { return inner_->total_final.load(); }
std::uint64_t StreamingPcmBuffer::total_frames() const { return inner_->total_frames.load(); }
std::uint64_t StreamingPcmBuffer::capacity_frames() const { return inner_->capacity_frames; }
std::uint32_t StreamingPcmBuffer::sample_rate() const { return inner_->sample_rate; }
std::uint16_t StreamingPcmBuffer::channels() const { return inner_->channels; }
bool StreamingPcmBuffer::is_cancelled() const { return inner_->cancelled.load(); }

std::optional<std::string> StreamingPcmBuffer::error_string() const {
  std::lock_guard lock(inner_->error_mutex);
  return inner_->error;
}

bool StreamingPcmBuffer::read_frame(std::uint64_t frame, std::span<float> out) const {
  const auto& in = *inner_;
  if (out.size() < in.channels) return false;
  // An odd sequence means a seek is moving the indices. An even one is remembered and compared
  // after the copy, so a seek that began in between voids the frame.
  const std::uint64_t sequence = in.reset_sequence.load(std::memory_order_acquire);
  if (sequence % 2 == 1) return false;
  const std::uint64_t generation = in.generation.load(std::memory_order_acquire);
  const std::uint64_t ready = in.ready_frames.load(std::memory_order_acquire);
  const std::uint64_t base = in.base_frame.load(std::memory_order_acquire);
  const std::uint64_t written = in.write_index.load(std::memory_order_acquire);
  if (frame >= ready || frame < base) return false;
  // Counts the frames written after this one. With capacity 100 and 150 written, frame 50 has 99
  // newer ones and is still held; frame 49 has 100, so its slot now belongs to frame 149.
  const std::uint64_t behind = written > frame ? written - (frame + 1) : 0;
  if (behind >= in.capacity_frames) return false;
  const float* slot = in.samples + (frame % in.capacity_frames) * in.channels;
  std::memcpy(out.data(), slot, sizeof(float) * in.channels);
  std::atomic_thread_fence(std::memory_order_acquire);
  return in.generation.load() == generation && in.reset_sequence.load() == sequence;
}

void StreamingPcmBuffer::set_consumer_frame(std::uint64_t frame) { inner_->consumer_frame.store(frame); }

Result<void> StreamingPcmBuffer::producer_write_for_generation(std::uint64_t generation, std::uint64_t start_frame,
                                                               std::uint64_t frame_count,
                                                               std::span<const float> samples) {
  auto& in = *inner_;
  if (generation != in.generation.load()) return err(kStale);
  if (frame_count == 0) return {};
  const std::uint64_t expected = frame_count * in.channels;
  if (samples.size() != expected) {
    return err(fmt::format("producer_write: src.len()={} expected={}", samples.size(), expected));
  }
  // Writes must join up without gaps, because publishing declares every frame up to the end of the
  // write as ready. A seek landing just before this test can produce this error instead of the
  // stale one.
  if (start_frame != in.write_index.load()) {
    return err(fmt::format("producer_write: non-contiguous start_frame={} expected_write={}", start_frame,
                           in.write_index.load()));
  }
  const std::uint64_t rate = std::max<std::uint64_t>(in.sample_rate, 1);
  // How far the producer may run ahead: 8 seconds, or less in a small ring to leave room for
  // frames already played. At 48,000 Hz, 1,440,000 frames of capacity give 384,000; 65,536 give
  // 17,536, raised to the half-second minimum of 24,000.
  std::uint64_t limit = std::min(in.capacity_frames > rate ? in.capacity_frames - rate : 0, 8 * rate);
  limit = std::max<std::uint64_t>(std::max(limit, rate / 2), 1);
  if (in.cancelled.load()) return err(kCancelled);
  // The wait holds no lock, so seeks and readers go on meanwhile. It ends when the reader
  // advances, the ring is cancelled or the generation changes; the handle's own flag is not looked
  // at here.
  for (;;) {
    if (generation != in.generation.load()) return err(kStale);
    const std::uint64_t written = in.write_index.load();
    const std::uint64_t consumer = in.consumer_frame.load();
    if ((written > consumer ? written - consumer : 0) < limit) break;
    std::this_thread::sleep_for(kThrottleSleep);
    if (in.cancelled.load()) return err(kCancelled);
  }
  if (in.before_slot_write) in.before_slot_write();
  // The slots are copied under the gate, after the generation check: once a seek has reset
  // the ring, a superseded producer can no longer touch a slot of the new generation.
  std::lock_guard lock(in.gate);
  if (generation != in.generation.load()) return err(kStale);
  // A single write larger than the ring keeps only its last capacity's worth of frames.
  std::uint64_t first = start_frame;
  std::span<const float> source = samples;
  if (frame_count > in.capacity_frames) {
    const std::uint64_t dropped = frame_count - in.capacity_frames;
    first += dropped;
    source = source.subspan(dropped * in.channels);
  }
  const std::uint64_t count = source.size() / in.channels;
  // Splits the copy where the ring wraps: with capacity 100, 30 frames starting at frame 90 put 10
  // in slots 90 to 99 and 20 in slots 0 to 19.
  const std::uint64_t position = first % in.capacity_frames;
  const std::uint64_t head = std::min(count, in.capacity_frames - position);
  std::memcpy(in.samples + position * in.channels, source.data(), sizeof(float) * head * in.channels);
  if (head < count) {
    std::memcpy(in.samples, source.data() + head * in.channels, sizeof(float) * (count - head) * in.channels);
  }
  // The indices move only after the samples are in place; the release store of ready_frames then
  // lets a reader that sees the new count see the samples too.
  in.write_index.store(start_frame + frame_count);
  in.ready_frames.store(start_frame + frame_count, std::memory_order_release);
  // A header's length is only an estimate for some formats: the stream is at least as long
  // as what has been delivered.
  if (!in.total_final.load() && start_frame + frame_count > in.total_frames.load()) {
    in.total_frames.store(start_frame + frame_count);
  }
  return {};
}

Result<void> StreamingPcmBuffer::producer_write(std::uint64_t start_frame, std::uint64_t frame_count,
                                                std::span<const float> samples) {
  // The generation is read at the call, so this form cannot recognise a producer left over from
  // before a seek.
  return producer_write_for_generation(generation(), start_frame, frame_count, samples);
}

void StreamingPcmBuffer::producer_finish_for_generation(std::uint64_t generation, std::uint64_t total_frames) {
  std::lock_guard lock(inner_->gate);
  if (generation != inner_->generation.load()) return;
  // Zero means the caller has no length to give; the announced or delivered count is kept but
  // still becomes final.
  if (total_frames != 0) inner_->total_frames.store(total_frames);
  inner_->total_final.store(true);
  inner_->eos.exchange(true);
}

void StreamingPcmBuffer::producer_set_total_for_generation(std::uint64_t generation, std::uint64_t total_frames) {
  std::lock_guard lock(inner_->gate);
  if (generation != inner_->generation.load()) return;
  inner_->total_frames.store(total_frames);
  inner_->total_final.store(true);
}

void StreamingPcmBuffer::producer_finish(std::uint64_t total_frames) {
  producer_finish_for_generation(generation(), total_frames);
}

void StreamingPcmBuffer::producer_fail_for_generation(std::uint64_t generation, std::string error) {
  std::lock_guard lock(inner_->gate);
  if (generation != inner_->generation.load()) return;
  {
    // The text goes in before the flag is raised, so whoever sees has_failed finds it. The total
    // is not made final here, since a broken decode proves no length.
    std::lock_guard error_lock(inner_->error_mutex);
    inner_->error = std::move(error);
  }
  inner_->failed.exchange(true);
  inner_->eos.exchange(true);
}

void StreamingPcmBuffer::prime_start_frame(std::uint64_t frame) {
  inner_->base_frame.store(frame);
  inner_->consumer_frame.store(frame);
  inner_->write_index.store(frame);
  inner_->ready_frames.store(frame);
}

std::uint64_t StreamingPcmBuffer::reset_for_seek(std::uint64_t target_frame) {
  auto& in = *inner_;
  // Waits for a slot copy in progress; once the gate is held, no producer can publish until the
  // move is complete.
  std::lock_guard lock(in.gate);
  {
    std::lock_guard error_lock(in.error_mutex);
    in.error.reset();
  }
  in.eos.exchange(false);
  in.failed.exchange(false);
  in.cancelled.exchange(false);
  // The sequence goes odd here and even again below; the generation rises inside that span, so
  // that no reader accepts new indices with the old number.
  in.reset_sequence.fetch_add(1);
  in.consumer_frame.store(target_frame);
  in.base_frame.store(target_frame);
  in.ready_frames.store(target_frame);
  in.write_index.store(target_frame);
  const std::uint64_t generation = in.generation.fetch_add(1) + 1;
  in.reset_sequence.fetch_add(1);
  return generation;
}

void StreamingPcmBuffer::set_before_slot_write(std::function<void()> seam) {
  inner_->before_slot_write = std::move(seam);
}

// Stays raised until reset_for_seek clears it. Non-empty writes begun meanwhile fail, but frames
// already held remain readable.
void StreamingPcmBuffer::cancel() { inner_->cancelled.exchange(true); }

ProducerHandle ProducerHandle::spawn(Job job) {
  ProducerHandle handle;
  // Shared with the thread, so the flag outlives whichever of handle and job ends first.
  handle.cancel_ = std::make_shared<std::atomic<bool>>(false);
  try {
    handle.thread_ = playback_engine::StandbyThreads::shared().run(
        "quillmar-pcm-producer", [job = std::move(job), cancel = handle.cancel_]() mutable {
          try {
            job(std::move(cancel));
          } catch (...) {
            // An abnormal end of the producer is ignored; what it recorded in the ring stands.
          }
        },
        /*urgent=*/true);
  } catch (const std::system_error&) {
    // No thread: the ring never fills, which the play start reports by its own time-out.
  }
  return handle;
}

ProducerHandle& ProducerHandle::operator=(ProducerHandle&& other) noexcept {
  if (this != &other) {
    // The thread held so far is let go, neither cancelled nor waited for; a caller that needs it
    // ended must move it out first, as a seek does.
    thread_.detach();
    cancel_ = std::move(other.cancel_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

ProducerHandle::~ProducerHandle() { thread_.detach(); }

void ProducerHandle::raise_cancel() const {
  if (cancel_) cancel_->store(true);
}

void ProducerHandle::join() {
  raise_cancel();
  thread_.join();
}

ProducerHandle spawn_streaming_producer(std::string path, StreamingPcmBuffer buffer, std::uint64_t start_frame,
                                        std::uint64_t generation) {
  // The job owns its path and a reference to the ring, so both outlive a dropped handle. The
  // result is discarded because the decoder records its failures in the ring.
  return ProducerHandle::spawn([path = std::move(path), buffer = std::move(buffer), start_frame,
                                generation](std::shared_ptr<std::atomic<bool>> cancel) mutable {
    (void)audio_convert::decode_into_streaming_buffer_for_generation(path, buffer, *cancel, start_frame, generation);
  });
}

}  // namespace quillmar::streaming_pcm
