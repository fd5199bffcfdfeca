/*
 * Records what the player sends to the device into a 24-bit WAV file. The device side
 * (push_output_to_capture, accept_feed, push) puts samples into a ring buffer without locks, and
 * the thread that `start` launches (run_capture_writer) drains it to disk. Both sides share one
 * packed format word, which the first known format fixes for the whole recording; a feed that
 * cannot be brought to it ends the recording. request_stop has a second thread join the writer and
 * deliver its result, and `start` refuses until that writer has let go of the ring.
 */
#include "core/playback/output_capture.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "core/audio/audio_file_utils.h"
#include "core/audio/wav_writer.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/playback/plain_renderer.h"
#include "core/playback/playback_manager.h"
#include "core/playback/shared_track.h"
#include "core/runtime/path_utils.h"
#include "platform/thread_name.h"

namespace quillmar::playback_engine {

namespace {

constexpr std::string_view kNoOutputFormat = "内录开始前没有可用的播放输出";

// The rate sits in the upper and the channel count in the lower 32 bits, so 48,000 Hz stereo is
// 0x0000BB8000000002. One atomic word keeps the pair from being read half changed, and 0 is free
// to mean no format yet.
std::uint64_t pack_format(std::uint32_t rate, std::uint32_t channels) {
  return (std::uint64_t{rate} << 32) | channels;
}
std::uint32_t format_rate(std::uint64_t packed) { return static_cast<std::uint32_t>(packed >> 32); }
std::uint32_t format_channels(std::uint64_t packed) { return static_cast<std::uint32_t>(packed); }

// The system's reason in a writer error "…失败：reason".
std::string_view reason_of(std::string_view error) {
  constexpr std::string_view kColon = "：";
  const auto at = error.find(kColon);
  return at == std::string_view::npos ? error : error.substr(at + kColon.size());
}

}  // namespace

std::shared_ptr<OutputCapture> OutputCapture::create(CaptureTimings timings) {
  return std::make_shared<OutputCapture>(std::move(timings));
}

OutputCapture::OutputCapture(CaptureTimings timings)
    : timings_(std::move(timings)) {}

void OutputCapture::set_format(std::uint32_t sample_rate, std::uint32_t channels) {
  sample_rate_.store(sample_rate);
  channels_.store(channels);
  if (sample_rate == 0 || channels == 0 || !running_.load()) return;
  std::uint64_t unset = 0;
  recording_format_.compare_exchange_strong(unset, pack_format(sample_rate, channels));
}

// Gives the channel count the feed must be pushed with, or 0 to drop it. With 48,000 Hz stereo
// fixed, a mono feed at 48,000 gets 2 if both counts are within kCaptureConvertChannels, and the
// caller converts it. A feed at 44,100 is refused, and so is every feed after it until `start`
// clears the refusal.
std::uint32_t OutputCapture::accept_feed(std::uint32_t sample_rate, std::uint32_t channels) noexcept {
  if (sample_rate == 0 || channels == 0 || refused_format_.load() != 0) return 0;
  const std::uint64_t fed = pack_format(sample_rate, channels);
  std::uint64_t fixed = 0;
  if (recording_format_.compare_exchange_strong(fixed, fed)) return channels;
  const std::uint32_t wanted = format_channels(fixed);
  // Channel counts are converted frame by frame; a rate is not (that would need a
  // resampler on the device's thread), so another rate ends the recording where it starts.
  const bool convertible = wanted == channels || (wanted <= kCaptureConvertChannels && channels <= kCaptureConvertChannels);
  if (format_rate(fixed) == sample_rate && convertible) return wanted;
  std::uint64_t none = 0;
  refused_format_.compare_exchange_strong(none, fed);
  return 0;
}

// Only one thread may push at a time, because the write index is loaded and stored without a lock.
// What does not fit is dropped and counted, never waited for.
void OutputCapture::push(std::span<const float> samples) noexcept {
  float* const ring = ring_.load(std::memory_order_acquire);
  if (ring == nullptr) {
    dropped_.fetch_add(samples.size());
    return;
  }
  std::size_t write = write_index_.load(std::memory_order_relaxed);
  const std::size_t read = read_index_.load(std::memory_order_acquire);
  std::size_t stored = 0;
  for (float sample : samples) {
    // Equal indices mean an empty ring, so a full one keeps a slot free and holds
    // kCaptureRingSamples − 1 samples.
    const std::size_t next = write + 1 == kCaptureRingSamples ? 0 : write + 1;
    if (next == read) break;
    ring[write] = sample;
    write = next;
    ++stored;
  }
  // Published after the samples, so the writer's acquire load of this index also sees the data
  // stored before it.
  write_index_.store(write, std::memory_order_release);
  if (stored < samples.size()) dropped_.fetch_add(samples.size() - stored);
}

Result<std::filesystem::path> OutputCapture::start(std::optional<std::string_view> output_folder,
                                                   std::optional<std::string_view> source_path) {
  std::lock_guard lock(writer_mutex_);
  // After request_stop the old writer may still be draining; reader_active_ keeps a new recording
  // from putting a second reader on the same ring. A recording that ended by itself stays busy
  // until request_stop takes its writer.
  if (writer_ || running_.load() || reader_active_.load()) return err(std::string(kCaptureBusy));
  const std::string_view chosen = output_folder ? text::trim_unicode_white_space(*output_folder) : std::string_view();
  const std::filesystem::path folder = chosen.empty() ? path_utils::default_rec_directory() : std::filesystem::path(chosen);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return err(fmt::format("创建内录文件夹失败：{}", system_errors::error_text(ec)));
  auto free = audio_file_utils::unique_destination_path(folder, capture_file_name(source_path));
  if (!free) return err(fmt::format("创建内录文件夹失败：{}", free.error()));
  const std::filesystem::path path = std::move(*free);
  if (!ring_owner_) {
    // Not zeroed: only what the feed writes is ever read, so untouched pages stay unbacked.
    ring_owner_ = std::make_unique_for_overwrite<float[]>(kCaptureRingSamples);
    ring_.store(ring_owner_.get(), std::memory_order_release);
  }

  // Leftovers of an earlier recording are skipped by moving the read index up to the write index,
  // which is allowed here because no writer thread is reading.
  read_index_.store(write_index_.load());
  dropped_.store(0);
  refused_format_.store(0);
  const std::uint32_t known_rate = sample_rate_.load(), known_channels = channels_.load();
  recording_format_.store(known_rate != 0 && known_channels != 0 ? pack_format(known_rate, known_channels) : 0);
  CaptureWriter writer{.stop = std::make_shared<std::atomic<bool>>(false),
                       .result = std::make_shared<std::optional<CaptureResult>>(),
                       .thread = {}};
  // Set before the thread exists; set afterwards, it could overwrite the false that a quickly
  // finished writer stores, and every later `start` would be refused.
  reader_active_.store(true);
  try {
    writer.thread = std::thread([self = shared_from_this(), path, stop = writer.stop, result = writer.result] {
      platform::set_current_thread_name("quillmar-rec");
      try {
        *result = run_capture_writer(*self, path, *stop);
      } catch (...) {
        // Left empty: the joiner reports the abnormal end.
      }
      self->reader_active_.store(false);
    });
  } catch (const std::system_error& e) {
    reader_active_.store(false);
    return err(fmt::format("无法启动内录线程：{}", e.what()));
  }
  writer_ = std::move(writer);
  running_.store(true);
  return path;
}

Result<std::optional<Receiver<CaptureResult>>> OutputCapture::request_stop() {
  running_.store(false);
  std::lock_guard lock(writer_mutex_);
  if (!writer_) return std::optional<Receiver<CaptureResult>>();
  // Shared with the closure so that the catch below still has the writer when the joining thread
  // cannot be made: destroying a joinable std::thread would terminate the program.
  auto writer = std::make_shared<CaptureWriter>(std::move(*writer_));
  writer_.reset();
  writer->stop->store(true);
  auto [sender, receiver] = bounded_channel<CaptureResult>(1);
  try {
    std::thread([writer, sender = std::move(sender)]() mutable {
      platform::set_current_thread_name("quillmar-rec-join");
      if (writer->thread.joinable()) writer->thread.join();
      (void)sender.send(writer->result->has_value() ? std::move(**writer->result) : err("内录线程退出失败"));
    }).detach();
  } catch (const std::system_error& e) {
    // The writer finishes on its own; its result is not delivered.
    if (writer->thread.joinable()) writer->thread.detach();
    return err(fmt::format("无法回收内录线程：{}", e.what()));
  }
  return std::optional<Receiver<CaptureResult>>(std::move(receiver));
}

std::string capture_file_name_at(std::optional<std::string_view> source_path, std::chrono::system_clock::time_point now) {
  std::string stem;
  if (source_path) {
    const std::string raw = std::filesystem::path(std::string(*source_path)).stem().native();
    if (!raw.empty() && utf8::is_valid(raw)) stem = path_utils::sanitize_file_stem(raw);
  }
  if (text::trim_unicode_white_space(stem).empty()) stem = "Quillmar Rec";
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return fmt::format("{}_fx_{:%Y%m%d-%H%M%S}.wav", stem, local);
}

std::string capture_file_name(std::optional<std::string_view> source_path) {
  return capture_file_name_at(source_path, std::chrono::system_clock::now());
}

CaptureResult run_capture_writer(OutputCapture& capture, const std::filesystem::path& path,
                                 const std::atomic<bool>& stop) {
  std::uint32_t rate = 0, channels = 0;
  // With format_tries at 3 the format is looked up three times with two waits between. A format
  // found wins over a stop, so a recording stopped at once still reaches the drain below.
  for (std::size_t attempt = 0;; ++attempt) {
    std::uint64_t fixed = capture.recording_format_.load();
    const std::uint32_t announced_rate = capture.sample_rate_.load(), announced_channels = capture.channels_.load();
    if (fixed == 0 && announced_rate != 0 && announced_channels != 0) {
      // A stream announced its format after the start: it is the recording's, unless a
      // feed has fixed one meanwhile.
      capture.recording_format_.compare_exchange_strong(fixed, pack_format(announced_rate, announced_channels));
      // Read again on both outcomes: a successful exchange leaves `fixed` at 0, and a failed one
      // means a feed was first.
      fixed = capture.recording_format_.load();
    }
    rate = format_rate(fixed);
    channels = format_channels(fixed);
    if (rate != 0 && channels != 0) break;
    if (stop.load() || attempt + 1 >= capture.timings_.format_tries) return err(std::string(kNoOutputFormat));
    if (capture.timings_.format_wait) capture.timings_.format_wait();
    std::this_thread::sleep_for(capture.timings_.poll);
  }
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return err(fmt::format("创建内录文件夹失败：{}", system_errors::error_text(ec)));
  const auto wav_channels = static_cast<std::uint16_t>(std::min<std::uint32_t>(channels, 0xFFFF));
  auto writer = audio_convert::create_pcm24_wav_writer(path, rate, wav_channels);
  if (!writer) return err(fmt::format("创建内录文件失败：{}", reason_of(writer.error())));

  std::array<float, kCaptureWriterPass> scratch{};
  std::uint64_t written = 0;
  for (;;) {
    const std::size_t read = capture.read_index_.load(std::memory_order_relaxed);
    const std::size_t write = capture.write_index_.load(std::memory_order_acquire);
    if (read == write) {
      // Everything fed before a format the recording could not take is written by now.
      if (capture.refused_format_.load() != 0 && capture.write_index_.load() == read) break;
      if (stop.load() && capture.write_index_.load() == read) break;
      std::this_thread::sleep_for(capture.timings_.poll);
      continue;
    }
    // In a ring of 1,000 slots with read at 990 and write at 20, 30 samples wait: 10 are copied
    // from the end and 20 from the start.
    const std::size_t waiting = write > read ? write - read : kCaptureRingSamples - read + write;
    const std::size_t count = std::min(waiting, kCaptureWriterPass);
    const std::size_t first = std::min(count, kCaptureRingSamples - read);
    const float* const ring = capture.ring_.load(std::memory_order_acquire);
    std::copy_n(ring + read, first, scratch.begin());
    std::copy_n(ring, count - first, scratch.begin() + static_cast<std::ptrdiff_t>(first));
    // The slots are given back before the file write, so a slow disk does not keep the feed out of
    // them. The modulo brings an index that reaches the end back to 0.
    capture.read_index_.store((read + count) % kCaptureRingSamples, std::memory_order_release);
    if (auto wrote = writer->write_samples(std::span<const float>(scratch.data(), count)); !wrote) {
      return err(fmt::format("写入内录采样失败：{}", reason_of(wrote.error())));
    }
    written += count;
  }
  if (auto finished = audio_convert::finalize_wav_writer(std::move(*writer)); !finished) {
    return err(fmt::format("完成内录文件失败：{}", reason_of(finished.error())));
  }
  const std::uint64_t per_frame = std::max<std::uint32_t>(channels, 1);
  // The file is already finalized here, so the audio from before the change is kept on disk
  // although the result is an error.
  if (const std::uint64_t refused = capture.refused_format_.load(); refused != 0) {
    return err(fmt::format("播放输出的格式在内录中改变（{} Hz {} 声道 → {} Hz {} 声道），无法接着录入同一个文件，"
                           "内录已在此处结束；之前录到的 {} 帧保存在：{}",
                           rate, channels, format_rate(refused), format_channels(refused), written / per_frame,
                           utf8::to_valid(path.native())));
  }
  // `written` counts samples: 96,000 in stereo are 48,000 frames. With less than one whole frame
  // the file is removed and the result is an error.
  if (written >= per_frame) return CaptureFinish{.path = path, .frames = written / per_frame};
  std::filesystem::remove(path, ec);
  return err("没有录到声音");
}

// Six source channels on a stereo device give 2, and a mono source on it gives 1. The cap of 64
// matches the size of `output_of` in push_output_to_capture; a count of 0 is taken as 1.
std::uint32_t capture_feed_channels(std::uint16_t source_channels, std::uint16_t device_channels) {
  const std::uint32_t device = std::max<std::uint16_t>(device_channels, 1);
  const std::uint32_t source = std::max<std::uint16_t>(source_channels, 1);
  return source > device ? device : std::min<std::uint32_t>(source, 64);
}

void push_output_to_capture(OutputCapture& capture, std::span<const float> block, std::uint16_t device_channels,
                            std::uint32_t device_rate, const SharedTrack& track) noexcept {
  if (!capture.is_running() || !capture.takes_feed_of(&track)) return;
  const std::size_t device = std::max<std::uint16_t>(device_channels, 1);
  const std::size_t source = std::max<std::uint16_t>(track.channels, 1);
  const std::size_t frames = block.size() / device;
  const std::size_t c = capture_feed_channels(track.channels, device_channels);
  const std::size_t wanted = capture.accept_feed(std::max<std::uint32_t>(device_rate, 1), static_cast<std::uint32_t>(c));
  if (wanted == 0) return;
  // With more source channels than outputs the block already is the feed, so it goes in without
  // being gathered.
  if (source > device && wanted == c) {
    capture.push(block.first(frames * device));
    return;
  }
  // What each feed channel is: with more source channels than outputs, the outputs
  // themselves; else the selection, the first output that plays that source channel, or
  // for a mono source the first output that plays it.
  std::array<std::int32_t, 64> output_of{};  // device channel per feed channel, −1 silent
  const std::uint64_t mask = track.channel_mask.load();
  const PackedRoutes routes = track.channel_routes.load();
  for (std::size_t i = 0; i < std::min<std::size_t>(c, output_of.size()); ++i) {
    output_of[i] = -1;
    if (source > device) {
      output_of[i] = static_cast<std::int32_t>(i);
      continue;
    }
    // A mask of 0b101 with three feed channels reads 0 and 2 from output 0 and leaves 1 silent;
    // the routes are not looked at while a mask is set.
    if (mask != 0) {
      if (i < kSelectableChannels && ((mask >> i) & 1) != 0) output_of[i] = 0;
      continue;
    }
    for (std::size_t j = 0; j < device && output_of[i] < 0; ++j) {
      if (source == 1) {
        if (j < kMaxRoutedOutputs && (route_entry(routes, j) == 1 || route_entry(routes, j) == 2)) output_of[i] = static_cast<std::int32_t>(j);
        continue;
      }
      // Stereo with route entries 2 and 1 is swapped: feed channel 0 is taken from output 1 and
      // channel 1 from output 0. Outputs past the routing table count as playing their own
      // channel.
      const std::size_t from = j < kMaxRoutedOutputs ? route_entry(routes, j) : j + 1;  // source + 1, 0 none
      if (from != 0 && from - 1 == i && from - 1 < source) output_of[i] = static_cast<std::int32_t>(j);
    }
  }
  // A later stream with another channel count is brought to the recording's count as the
  // player brings a source to a device of that many channels (each channel to its own).
  std::array<float, kCaptureConvertChannels> fed{};
  std::array<float, kCaptureConvertChannels> mixed{};
  PackedRoutes identity{};
  // Each output has one byte, eight to a word, holding its source channel plus 1: output 9 puts 10
  // into the second byte of word 1.
  for (std::size_t j = 0; j < std::min<std::size_t>(wanted, kCaptureConvertChannels); ++j) {
    identity[j / 8] |= std::uint64_t{j + 1} << (8 * (j % 8));
  }
  std::array<float, 4096> gathered;
  // Whole frames only: six channels give 682 frames, or 4,092 of the 4,096 samples.
  const std::size_t per_block = gathered.size() / wanted;
  for (std::size_t f = 0; f < frames;) {
    const std::size_t n = std::min(per_block, frames - f);
    for (std::size_t k = 0; k < n; ++k) {
      const float* frame = block.data() + (f + k) * device;
      float* out = gathered.data() + k * wanted;
      if (wanted == c) {
        for (std::size_t i = 0; i < c; ++i) out[i] = output_of[i] < 0 ? 0.0f : frame[output_of[i]];
        continue;
      }
      for (std::size_t i = 0; i < c; ++i) fed[i] = output_of[i] < 0 ? 0.0f : frame[output_of[i]];
      map_channels(std::span<const float>(fed.data(), c), std::span<float>(out, wanted), 0, identity,
                   std::span<float>(mixed.data(), wanted));
    }
    // Asked again before each run, so a stop during a long block ends the feed early.
    if (!capture.is_running()) return;
    capture.push(std::span<const float>(gathered.data(), n * wanted));
    f += n;
  }
}

Result<std::filesystem::path> PlaybackManager::start_output_capture(std::optional<std::string_view> output_folder,
                                                                    std::optional<std::string_view> source_path) {
  // Declared out here because `source_path` may come to view it, and the text must live until
  // `start` returns.
  std::string playing;
  if (!source_path) {
    // Held only to copy the path; `start` creates folders and a thread and runs without this lock.
    std::lock_guard lock(active_mutex);
    if (active) playing = utf8::to_valid(active->track()->source_path.native());
  }
  if (!source_path && !playing.empty()) source_path = playing;
  return output_capture_->start(output_folder, source_path);
}

Result<std::filesystem::path> audio_start_output_capture(PlaybackManager& manager,
                                                         std::optional<std::string_view> output_folder,
                                                         std::optional<std::string_view> source_path) {
  return manager.start_output_capture(output_folder, source_path);
}

Result<std::optional<Receiver<CaptureResult>>> audio_request_stop_output_capture(PlaybackManager& manager) {
  return manager.output_capture()->request_stop();
}

bool audio_is_capturing_output(PlaybackManager& manager) { return manager.output_capture()->is_running(); }

}  // namespace quillmar::playback_engine
