/*
 * Computes the display peaks of a WAV file directly from its sample bytes. The extension decides
 * whether this route applies; the header walk then yields the sample layout and the position of
 * the data, from which the frame count and the bin count follow. One PeakScan carries the bins
 * through either reader: front to back in large blocks, or a head followed by samples from each
 * bin. Reads name their own offsets, so the steps share no file position. Once the extension
 * matches, a failure comes back as an error and not as an empty answer.
 */
#include "core/waveform/wav_peaks.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

#include <fmt/format.h>

#include "core/audio/file_reads.h"
#include "core/audio/riff_pcm.h"
#include "core/base/bytes.h"
#include "core/base/file_handle.h"
#include "core/base/text.h"

namespace quillmar::waveform {
namespace {

using audio_convert::pread_full;
using audio_convert::system_text;
using Clock = PeakScan::Clock;

constexpr std::uint64_t kBlockBytes = 1'048'576;
constexpr std::uint64_t kHeadBytes = 262'144;

bool has_wav_extension(const std::filesystem::path& path) {
  const auto extension = audio_convert::file_extension(path);
  if (!extension) return false;
  const auto lowered = text::ascii_lowercase(*extension);
  return lowered == "wav" || lowered == "bwf" || lowered == "wave" || lowered == "rf64";
}

// Bins fill from the left, so one is complete as soon as a frame of a later bin turns up. The
// first read is smaller to bring out a picture early, and cancellation is checked once per block.
Result<WaveformPeaks> read_sequential(int fd, PeakScan& scan, const ProgressConsumer& progress) {
  record_waveform_event("waveform.sequential", "waveform.generate.mode", {{"mode", "sequential"}});
  const std::uint64_t fs = scan.frame_size();
  // Rounded down to whole frames so that no frame straddles two reads: 6-byte frames give 174,762
  // frames, or 1,048,572 bytes. The lower bound of one frame covers frames larger than the block.
  const std::uint64_t block_size = fs * std::max<std::uint64_t>(1, kBlockBytes / fs);
  const std::uint64_t head_size = std::min(block_size, fs * std::max<std::uint64_t>(1, kHeadBytes / fs));
  const std::uint64_t step = progress_step(scan.width());
  std::vector<unsigned char> buffer(block_size, 0);

  std::uint64_t offset = scan.data_offset();
  std::uint64_t frame = 0;
  std::uint64_t last_bin = 0;
  std::uint64_t last_progress_bin = 0;
  std::optional<Clock::time_point> last_snapshot;
  bool first_block = true;
  bool done = false;
  while (!done) {
    if (waveform_cancelled()) return err(std::string(WAVEFORM_CANCELLED));
    const std::uint64_t wanted = first_block ? head_size : block_size;
    const auto got = pread_full(fd, buffer.data(), wanted, offset);
    if (!got) return err(fmt::format("read data: {}", system_text(got.error())));
    offset += *got;
    // Less than one frame means the data has ended. The loop goes on only after a full read, which
    // is a multiple of the frame size, so the next offset starts on a frame again.
    if (*got < fs) break;
    const std::uint64_t frames_in_block = *got / fs;
    std::uint64_t k = 0;
    while (k < frames_in_block) {
      if (frame >= scan.total_frames()) {
        done = true;
        break;
      }
      // A run of frames of one bin at a time: the bookkeeping below is per bin, not per frame.
      const std::uint64_t bin = scan.bin_of(frame);
      // The run stops at the end of the bin or of the block, whichever comes first; a bin cut by
      // the block continues in the next one. With 100 frames left in the block and 40 in the bin,
      // the run is 40. It has to be at least 1, since run - 1 below is unsigned.
      const std::uint64_t run = std::min(frames_in_block - k, scan.bin_end(bin) - frame);
      const unsigned char* at = buffer.data() + k * fs;
      scan.fold_frame(at, bin);
      if (bin > last_bin) {
        if (!first_block && bin - last_progress_bin >= step) {
          const auto now = Clock::now();
          if (!last_snapshot || now - *last_snapshot >= PeakScan::kSnapshotGap) {
            // The argument is a count of leading bins, so passing bin covers 0 to bin - 1, the
            // finished ones, and leaves out the one just begun.
            progress(scan.snapshot(bin));
            last_snapshot = now;
          }
          // A snapshot held back by the time gap is not retried at the next bin.
          last_progress_bin = bin;
        }
        last_bin = bin;
      }
      scan.fold_frames(at + fs, run - 1, bin);
      k += run;
      frame += run;
    }
    if (first_block) {
      first_block = false;
      // The time gap before the next snapshot counts from the head preview.
      last_snapshot = Clock::now();
      record_waveform_event("waveform.sequential-head-preview", "waveform.generate.progress",
                   {{"phase", "sequential_head_preview"}});
      progress(scan.snapshot(last_bin));
      last_progress_bin = last_bin;
    }
    if (*got < wanted || frame >= scan.total_frames()) break;
  }
  // A file shorter than its header claims keeps zero bins where no sample arrived.
  return scan.finish();
}

// A head of about 256 KiB read in full for a first picture, then every bin sampled.
Result<WaveformPeaks> read_bin_sampled(int fd, PeakScan& scan, const ProgressConsumer& progress) {
  const std::uint64_t fs = scan.frame_size();
  // With 4-byte frames the head is 65,536 frames. Capping it at the total keeps the read inside
  // the data and the bin numbers in range for short files.
  const std::uint64_t head_frames = std::min(scan.total_frames(), std::max<std::uint64_t>(1, kHeadBytes / fs));
  std::vector<unsigned char> head(head_frames * fs);
  if (auto read = read_exact_at(fd, head.data(), head.size(), scan.data_offset(), "read head preview"); !read) {
    return err(read.error());
  }
  std::uint64_t highest_bin = 0;
  for (std::uint64_t i = 0; i < head_frames; ++i) {
    const auto bin = scan.bin_of(i);
    scan.fold_frame(head.data() + i * fs, bin);
    highest_bin = std::max(highest_bin, bin);
  }
  head = {};
  const auto head_time = Clock::now();
  record_waveform_event("waveform.seek-head-preview", "waveform.generate.progress", {{"phase", "seek_head_preview"}});
  // Here the bin the head ended in counts as ready too, hence the + 1, which is held to the width
  // when the head reaches the last bin.
  progress(scan.snapshot(std::min<std::uint64_t>(highest_bin + 1, scan.width())));
  return scan.sample_every_bin(fd, progress, head_time);
}

}  // namespace

// The walk stops at the data chunk, so "fmt " and, for RF64, "ds64" count only when they come
// before it.
Result<WavFormat> parse_wav_format(int fd) {
  std::array<unsigned char, 40> buf{};
  if (auto read = read_exact_at(fd, buf.data(), 12, 0, "read riff header"); !read) return err(read.error());
  const std::string_view magic(reinterpret_cast<const char*>(buf.data()), 4);
  if (magic != "RIFF" && magic != "RF64") return err("not a RIFF/RF64 file");
  if (std::string_view(reinterpret_cast<const char*>(buf.data() + 8), 4) != "WAVE") return err("not a WAVE file");
  // Taken now because magic is a view into buf, which the chunk reads below overwrite.
  const bool rf64 = magic == "RF64";
  struct stat status {};
  if (::fstat(fd, &status) != 0) return err(fmt::format("stat wav: {}", system_text(errno)));
  const auto file_len = static_cast<std::uint64_t>(status.st_size);

  WavFormat format;
  std::uint16_t block_align = 0;
  std::uint32_t byte_rate = 0;
  std::uint64_t ds64_data_size = 0;
  bool found_data = false;
  std::uint64_t pos = 12;
  for (;;) {
    // A header that cannot be read ends the walk; validation reports what is missing.
    const auto got = pread_full(fd, buf.data(), 8, pos);
    if (!got || *got < 8) break;
    pos += 8;
    // Also a view into buf: id must be compared before a branch reads the chunk's body over it.
    const std::string_view id(reinterpret_cast<const char*>(buf.data()), 4);
    const std::uint64_t size = bytes::read_le32(buf.data() + 4);
    // A chunk of odd size is followed by one filler byte: a size of 27 moves the walk on by 28.
    const std::uint64_t pad = size % 2;
    if (id == "ds64" && rf64) {
      if (auto read = read_exact_at(fd, buf.data(), 24, pos, "read ds64"); !read) return err(read.error());
      // The data size is the second of the three 64-bit fields; whatever follows the 24 bytes is
      // stepped over.
      ds64_data_size = bytes::read_le64(buf.data() + 8);
      pos += 24 + (size > 24 ? size - 24 : 0) + pad;
    } else if (id == "fmt ") {
      if (size < 16) return err(fmt::format("fmt chunk too small: {}", size));
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, 40));
      if (auto read = read_exact_at(fd, buf.data(), n, pos, "read fmt"); !read) return err(read.error());
      format.audio_format = bytes::read_le16(buf.data());
      format.channels = bytes::read_le16(buf.data() + 2);
      format.sample_rate = bytes::read_le32(buf.data() + 4);
      byte_rate = bytes::read_le32(buf.data() + 8);
      block_align = bytes::read_le16(buf.data() + 12);
      format.bits_per_sample = bytes::read_le16(buf.data() + 14);
      // The real format code is the first two bytes of the sub-format, at offsets 24 and 25, so
      // the chunk must hold 26 bytes. A shorter one keeps 0xFFFE and is refused below as
      // unsupported.
      if (size >= 26 && format.audio_format == 0xFFFE) format.audio_format = bytes::read_le16(buf.data() + 24);
      pos += size + pad;
    } else if (id == "data") {
      format.data_offset = pos;
      // In RF64 a 32-bit size of all ones refers to the one in ds64. If no ds64 came first, that
      // is 0 and the file is refused below.
      format.data_size = (rf64 && size == 0xFFFFFFFF) ? ds64_data_size
                                                      : audio_convert::riff_data_size(size, rf64, pos, file_len);
      // A file cut short keeps the size its writer stated: only the frames really there
      // are drawn, and the duration is theirs.
      format.data_size = std::min(format.data_size, file_len > pos ? file_len - pos : 0);
      found_data = true;
      break;
    } else {
      pos += size + pad;
    }
  }

  if (format.sample_rate == 0 || format.channels == 0 || format.bits_per_sample == 0 || !found_data) {
    return err("missing fmt/data chunks");
  }
  const auto bits = format.bits_per_sample;
  if (format.audio_format == 3) {
    if (bits != 32 && bits != 64) return err(fmt::format("unsupported float bits_per_sample: {}", bits));
  } else if (format.audio_format == 1) {
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
      return err(fmt::format("unsupported pcm bits_per_sample: {}", bits));
    }
  } else {
    return err(fmt::format("unsupported wav audio_format: {}", format.audio_format));
  }
  // What the decoder refuses is refused here too: a damaged channel count would otherwise
  // size the peak matrix and every frame read.
  auto frame_size = audio_convert::check_riff_frame_layout(format.channels, bits, block_align, byte_rate,
                                                           format.sample_rate);
  if (!frame_size) return err(frame_size.error());
  // Guarantees at least one whole frame to the caller: 5 bytes of data with 6-byte frames are
  // refused.
  if (*frame_size > format.data_size) return err("zero total frames");
  return format;
}

std::optional<Result<WaveformPeaks>> try_wav_fast_path_with_progress(const std::filesystem::path& path,
                                                                     std::uint32_t width,
                                                                     const ProgressConsumer& progress) {
  if (!has_wav_extension(path)) return std::nullopt;
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return err(fmt::format("open wav: {}", system_text(errno)));
  auto format = parse_wav_format(file.get());
  if (!format) return err(format.error());

  // Validation left only sample sizes of whole bytes, so the division is exact: 24-bit stereo
  // gives 3 * 2 = 6. The next division drops an incomplete frame at the end of the data.
  const std::uint64_t frame_size = std::uint64_t{format->bits_per_sample} / 8 * format->channels;
  const std::uint64_t total_frames = format->data_size / frame_size;
  if (width == 0) width = adaptive_target_width(static_cast<double>(total_frames) / format->sample_rate);

  const auto mode = resolve_seek_mode(waveform_seek_mode(), path);
  record_waveform_event("waveform.wav-mode", "waveform.generate.mode",
               {{"mode", std::string(seek_mode_name(mode))},
                {"sequential", mode == WaveformSeekMode::ForceSequential ? "true" : "false"}});
  bool sequential = mode == WaveformSeekMode::ForceSequential;
  // Only Auto gives way to an interactive request; a forced seek mode still samples the bins.
  if (mode == WaveformSeekMode::Auto && has_interactive_request()) {
    // The player wants the waveform to grow from the start, which front-to-back reading gives.
    record_waveform_event("waveform.interactive-sequential", "waveform.generate.mode",
                 {{"mode", "interactive_sequential_override"}});
    sequential = true;
  }
  PeakScan scan(format->channels, format->bits_per_sample,
                format->audio_format == 3 ? SampleKind::LittleEndianFloat : SampleKind::LittleEndianInteger,
                format->sample_rate, format->data_offset, total_frames, width);
  return sequential ? read_sequential(file.get(), scan, progress) : read_bin_sampled(file.get(), scan, progress);
}

std::optional<Result<WaveformPeaks>> try_wav_fast_path(const std::filesystem::path& path, std::uint32_t width) {
  // The consumer does nothing but is not empty: the readers call progress without testing it, and
  // calling an empty std::function throws.
  return try_wav_fast_path_with_progress(path, width, [](const WaveformPeaks&) {});
}

float decode_wav_sample(const unsigned char* bytes, std::size_t bytes_per_sample, bool is_float,
                        std::uint16_t bits_per_sample) {
  return audio_convert::decode_riff_sample(bytes, bytes_per_sample, is_float, bits_per_sample);
}

}  // namespace quillmar::waveform
