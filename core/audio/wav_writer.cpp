/*
 * Encodes interleaved float samples as 24-bit PCM WAV files and moves finished files over their
 * targets. A writer starts with a header whose sizes are zero, gathers encoded samples in a buffer
 * and flushes it as it fills; finalizing then fills in the sizes, or copies the samples behind an
 * RF64 header when they exceed the RIFF limit. A file is therefore complete only after
 * `finalize_wav_writer` succeeds. Operations that go through `render_to_target` do all this in a
 * temporary sibling and rename it last, so a failed render leaves the target as it was. The RIFF
 * limit and the last temporary-name instant are shared by the whole process.
 */
#include "core/audio/wav_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/audio/decoder.h"
#include "core/audio/errors.h"
#include "core/audio/file_reads.h"
#include "core/audio/pcm24_lanes.h"
#include "core/base/bytes.h"
#include "core/base/system_errors.h"
#include "core/base/user_text.h"
#include "core/base/utf8.h"

namespace quillmar::audio_convert {

namespace {

// The header sits in the buffer too: after its 68 bytes the first fill holds (262144 − 68) / 3 =
// 87358 samples, and a later one 87381.
constexpr std::size_t kWriterBufferSize = 256 * 1024;
// Written bytes handed to the disk in the background once this many have gathered, so
// the closing sync waits for the last stretch instead of the whole file.
constexpr std::uint64_t kWritebackBytes = std::uint64_t{8} << 20;
// The largest value the header's 32-bit size fields can hold.
constexpr std::uint64_t kDefaultRiffSizeLimit = 0xFFFFFFFFu;
// Process-wide: a `ScopedRiffSizeLimit` on one thread also affects files being finalized on
// others, hence the atomic.
std::atomic<std::uint64_t> g_riff_size_limit{kDefaultRiffSizeLimit};

// Writes all of `size` bytes; the errno on failure.
int write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    // A write may take fewer bytes than offered, so the loop goes on from where it stopped; an
    // interrupted call is simply repeated.
    ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return 0;
}

// Like `write_all`, but at a given offset and without moving the file position, which suits
// patching a header after the samples.
int pwrite_all(int fd, const unsigned char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    ssize_t wrote = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
    offset += static_cast<std::uint64_t>(wrote);
  }
  return 0;
}

// The 40-byte body of the extensible "fmt " chunk for 24-bit integer PCM.
void put_format_body(unsigned char* body, std::uint32_t sample_rate, std::uint16_t channels) {
  // Three bytes per sample: stereo at 48000 Hz gives a 6-byte frame and 288000 bytes per second.
  const std::uint32_t block_align = channels * 3u;
  bytes::write_le16(body, 0xFFFE);
  bytes::write_le16(body + 2, channels);
  bytes::write_le32(body + 4, sample_rate);
  bytes::write_le32(body + 8, static_cast<std::uint32_t>(static_cast<std::uint64_t>(sample_rate) * block_align));
  bytes::write_le16(body + 12, static_cast<std::uint16_t>(block_align));
  bytes::write_le16(body + 14, 24);
  // Counts the bytes that follow this field: the 18 up to here and these 22 make the 40-byte body.
  bytes::write_le16(body + 16, 22);
  bytes::write_le16(body + 18, 24);
  // One speaker bit per channel from the lowest up: 2 channels give 0x3, 6 give 0x3F. The format
  // defines 18 positions, so channels beyond those get none, and the cap also keeps the shift
  // below the width of the type.
  const unsigned mask_bits = std::min<unsigned>(channels, 18);
  bytes::write_le32(body + 20, (1u << mask_bits) - 1u);
  static constexpr unsigned char kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                      0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  std::memcpy(body + 24, kPcmSubFormat, sizeof kPcmSubFormat);
}

// Fills 68 bytes: 12 of RIFF head, 8 + 40 of "fmt " and 8 of "data" head. `finalize_wav_writer`
// patches the sizes at offsets 4 and 64, so moving a field here means changing it too.
void put_wav_header(unsigned char* header, std::uint32_t sample_rate, std::uint16_t channels,
                    std::uint32_t riff_size, std::uint32_t data_size) {
  std::memcpy(header, "RIFF", 4);
  bytes::write_le32(header + 4, riff_size);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  bytes::write_le32(header + 16, 40);
  put_format_body(header + 20, sample_rate, channels);
  std::memcpy(header + 60, "data", 4);
  bytes::write_le32(header + 64, data_size);
}

// Fills 104 bytes. The two 32-bit sizes are set to all ones, which tells a reader to take the real
// ones from "ds64"; that chunk must come right after "WAVE".
void put_rf64_header(unsigned char* header, std::uint32_t sample_rate, std::uint16_t channels,
                     std::uint64_t data_size) {
  std::memcpy(header, "RF64", 4);
  bytes::write_le32(header + 4, 0xFFFFFFFFu);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "ds64", 4);
  bytes::write_le32(header + 16, 28);
  // As in a plain RIFF file, the size leaves out the first 8 bytes, the tag and the size field
  // itself.
  bytes::write_le64(header + 20, data_size + kRf64HeaderSize - 8);
  bytes::write_le64(header + 28, data_size);
  // Frames per channel: 6000000000 bytes of stereo are 1000000000 frames. Zero channels would
  // divide by zero.
  bytes::write_le64(header + 36, channels == 0 ? 0 : data_size / (channels * 3u));
  bytes::write_le32(header + 44, 0);  // no table entries
  std::memcpy(header + 48, "fmt ", 4);
  bytes::write_le32(header + 52, 40);
  put_format_body(header + 56, sample_rate, channels);
  std::memcpy(header + 96, "data", 4);
  bytes::write_le32(header + 100, 0xFFFFFFFFu);
}

// Copies the finished samples behind an RF64 header into a sibling file and renames it
// over `path`. Copying is only needed for files past 4 GiB, where it is a small part of
// the render; the plain header has no room for the ds64 chunk.
Result<void> rewrite_as_rf64(const std::filesystem::path& path, int source_fd, std::uint32_t sample_rate,
                             std::uint16_t channels, std::uint64_t data_size) {
  // In the same folder, so the rename below stays within one file system; a leftover of that name
  // is truncated.
  const std::filesystem::path sibling = path.native() + ".rf64";
  int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return err(system_text(errno));
  UniqueFd output(fd);
  // Each failure after the open goes through here, which closes and deletes the sibling; `path`
  // still holds the plain file then.
  auto fail = [&](int code) -> Result<void> {
    output.reset();
    ::unlink(sibling.c_str());
    return err(system_text(code));
  };
  unsigned char header[kRf64HeaderSize];
  put_rf64_header(header, sample_rate, channels, data_size);
  if (int code = write_all(output.get(), header, sizeof header); code != 0) return fail(code);
  // The samples start right after the plain header. Passing an offset of its own matters: the
  // position of `source_fd` stands at the end after the writes, and a copy from there would find
  // nothing.
  loff_t in_offset = static_cast<loff_t>(kWavHeaderSize);
  std::uint64_t remaining = data_size;
  while (remaining > 0) {
    // At most 1 GiB is asked for at once, and a call may copy less, so `remaining` goes down by
    // what was really copied.
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, 1u << 30));
    ssize_t copied = ::copy_file_range(source_fd, &in_offset, output.get(), nullptr, chunk, 0);
    if (copied < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    // The source ended before `data_size` bytes; treated as an error, since the loop would
    // otherwise not end.
    if (copied == 0) return fail(EIO);
    remaining -= static_cast<std::uint64_t>(copied);
  }
  // Synced before the rename, so the name does not come to stand for data that has not reached the
  // disk.
  if (::fsync(output.get()) != 0) return fail(errno);
  if (int code = output.close(); code != 0) return fail(code);
  if (::rename(sibling.c_str(), path.c_str()) != 0) return fail(errno);
  return ok();
}

// A rename is a change to the folder, so the folder is synced to make it last through a crash.
// Failures are ignored because the file is already in place; an empty path means the current
// folder.
void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  UniqueFd directory(fd);
  (void)::fsync(directory.get());
}

}  // namespace

// ---- Samples ---------------------------------------------------------------------------

std::int32_t pcm24_value(float sample) { return pcm24_lanes::encode(pcm24_lanes::Floats4{sample, 0, 0, 0})[0]; }

// `out` needs room for 3 bytes per sample. Ten samples go as two groups of four (24 bytes) and a
// tail of two (6 bytes); `memcpy` lets the input have any alignment.
void encode_pcm24_samples(std::span<const float> samples, unsigned char* out) {
  const float* in = samples.data();
  std::size_t left = samples.size();
  pcm24_lanes::Floats4 lanes;
  for (; left >= 4; left -= 4, in += 4, out += 12) {
    std::memcpy(&lanes, in, sizeof lanes);
    pcm24_lanes::pack(pcm24_lanes::encode(lanes), out);
  }
  if (left == 0) return;
  // The unused lanes are zeroed and just `left` floats are copied, so nothing past the input is
  // read.
  lanes = pcm24_lanes::splat(0.0f);
  std::memcpy(&lanes, in, left * sizeof(float));
  const pcm24_lanes::Ints4 values = pcm24_lanes::encode(lanes);
  // The tail is stored byte by byte, lowest first, so exactly 3 × `left` bytes of `out` are
  // touched. A value of −2 becomes FE FF FF.
  for (std::size_t k = 0; k < left; ++k) {
    const auto value = static_cast<std::uint32_t>(values[k]);
    out[3 * k] = static_cast<unsigned char>(value);
    out[3 * k + 1] = static_cast<unsigned char>(value >> 8);
    out[3 * k + 2] = static_cast<unsigned char>(value >> 16);
  }
}

// The counters move on after a complete write only. `written_` includes the header, as it is a
// file position, unlike `data_bytes_`, which counts samples alone.
Result<void> Pcm24WavWriter::flush() {
  if (used_ == 0) return ok();
  if (int code = write_all(file_.get(), buffer_.data(), used_); code != 0) {
    return err(fmt::format("写入 WAV 采样失败：{}", system_text(code)));
  }
  written_ += used_;
  used_ = 0;
#ifdef __linux__
  // A full buffer holds at most 262143 bytes, so with full buffers 8 MiB are first reached at the
  // 33rd flush.
  if (written_ - written_back_ >= kWritebackBytes) {
    // Only starts the writes; a failure here shows up again at the closing sync.
    (void)::sync_file_range(file_.get(), static_cast<off_t>(written_back_),
                            static_cast<off_t>(written_ - written_back_), SYNC_FILE_RANGE_WRITE);
    written_back_ = written_;
  }
#endif
  return ok();
}

Result<void> Pcm24WavWriter::write_sample(float sample) {
  return write_samples(std::span<const float>(&sample, 1));
}

// Takes any number of samples, so a frame may be split between calls; the writer does not check
// that whole frames arrive.
Result<void> Pcm24WavWriter::write_samples(std::span<const float> samples) {
  while (!samples.empty()) {
    // Flushes when not even one 3-byte sample fits. The emptied buffer then has room for at least
    // one, so each round makes progress.
    if (used_ + 3 > buffer_.size()) {
      if (auto flushed = flush(); !flushed) return flushed;
    }
    const std::size_t room = (buffer_.size() - used_) / 3;
    const std::size_t take = std::min(room, samples.size());
    encode_pcm24_samples(samples.first(take), buffer_.data() + used_);
    used_ += 3 * take;
    // Counted when buffered, not when written; finalizing flushes first, so both agree by the time
    // the sizes are used.
    data_bytes_ += 3 * take;
    samples = samples.subspan(take);
  }
  return ok();
}

Result<void> write_pcm24_sample(Pcm24WavWriter& writer, float sample) { return writer.write_sample(sample); }

Result<Pcm24WavWriter> create_pcm24_wav_writer(const std::filesystem::path& path, std::uint32_t sample_rate,
                                               std::uint16_t channels) {
  // A frame's bytes are a 16-bit field of the header: more channels would write a header
  // that misstates every frame.
  if (channels > kMaxPcm24Channels) return err(fmt::format("WAV 声道数过多（{}），无法写入。", channels));
  // Readable too: a file that ends up past the RIFF sizes is copied behind an RF64 header.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return err(fmt::format("创建 WAV 文件失败：{}", system_text(errno)));
  Pcm24WavWriter writer;
  writer.path_ = path;
  writer.file_.reset(fd);
  writer.sample_rate_ = sample_rate;
  writer.channels_ = channels;
  // Running out of memory is reported like the other failures to create the file, instead of
  // leaving as an exception.
  try {
    writer.buffer_.resize(kWriterBufferSize);
  } catch (const std::bad_alloc&) {
    return err(fmt::format("创建 WAV 文件失败：{}", system_text(ENOMEM)));
  }
  // The header goes into the buffer with both sizes 0 and reaches the disk with the first flush. A
  // file that is not finalized keeps those zeros.
  put_wav_header(writer.buffer_.data(), sample_rate, channels, 0, 0);
  writer.used_ = kWavHeaderSize;
  return writer;
}

Result<void> finalize_wav_writer(Pcm24WavWriter&& writer) {
  // Owned here, so the descriptor is released on each way out, and the caller's writer is spent
  // even when finalizing fails.
  Pcm24WavWriter owned = std::move(writer);
  auto failed = [](const std::string& cause) { return err(fmt::format("完成 WAV 文件失败：{}", cause)); };
  // Must come first: both the RF64 copy and the final sync work on what is in the file, not in the
  // buffer.
  if (auto flushed = owned.flush(); !flushed) return failed(flushed.error());
  const int fd = owned.file_.get();
  // Everything after the first 8 bytes, which is the data plus 60: one stereo frame of 6 bytes
  // gives 66. With the default limit, more than 4294967235 data bytes lead to RF64.
  const std::uint64_t riff_size = owned.data_bytes_ + kWavHeaderSize - 8;
  if (riff_size > riff_size_limit()) {
    auto rewritten = rewrite_as_rf64(owned.path_, fd, owned.sample_rate_, owned.channels_, owned.data_bytes_);
    if (!rewritten) return failed(rewritten.error());
    // The rename has put the RF64 file at the path; this descriptor still refers to the replaced
    // plain file, whose header needs no sizes any more.
    if (int code = owned.file_.close(); code != 0) return failed(system_text(code));
    return ok();
  }
  unsigned char size[4];
  bytes::write_le32(size, static_cast<std::uint32_t>(riff_size));
  if (int code = pwrite_all(fd, size, 4, 4); code != 0) return failed(system_text(code));
  bytes::write_le32(size, static_cast<std::uint32_t>(owned.data_bytes_));
  if (int code = pwrite_all(fd, size, 4, 64); code != 0) return failed(system_text(code));
  // After the patches, so the sizes are synced along with the samples. Write errors from the
  // background write-back can surface here.
  if (::fsync(fd) != 0) return failed(system_text(errno));
  if (int code = owned.file_.close(); code != 0) return failed(system_text(code));
  return ok();
}

std::uint64_t riff_size_limit() { return g_riff_size_limit.load(); }

// Keeps the limit it replaces and puts it back at the end, so nested scopes have to end in reverse
// order.
ScopedRiffSizeLimit::ScopedRiffSizeLimit(std::uint64_t limit) : previous_(g_riff_size_limit.exchange(limit)) {}
ScopedRiffSizeLimit::~ScopedRiffSizeLimit() { g_riff_size_limit.store(previous_); }

// ---- Temporary files and replacement ---------------------------------------------------

std::filesystem::path temporary_output_path_at(const std::filesystem::path& target, std::uint32_t pid,
                                               std::chrono::system_clock::time_point now) {
  std::string name = target.filename().native();
  // A target without a file name, or with one that is not valid UTF-8, is staged under a stock
  // name; the folder is still the target's.
  if (name.empty() || !utf8::is_valid(name)) name = "output.wav";
  const auto since_epoch = now.time_since_epoch();
  const auto nanos = since_epoch.count() < 0
                         ? 0
                         : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::string tail = fmt::format(".quillmar-tmp-{}-{}.wav", pid, nanos);
  // A target whose own name is near the longest a file system takes still gets a staging
  // name it takes: the target's name is only a hint here.
  constexpr std::size_t kNameMax = 255;
  // One byte goes to the leading dot and the rest to the tail: with a 4-digit pid and a 19-digit
  // instant the tail has 42 bytes, leaving 212 for the name.
  const std::string_view kept = utf8::prefix_within(name, kNameMax - 1 - tail.size());
  return target.parent_path() / fmt::format(".{}{}", kept, tail);
}

std::filesystem::path temporary_output_path(const std::filesystem::path& target) {
  // Two writes of one name in this process within one clock reading (two threads rendering
  // the same sound) must not share a staging file: each takes a later instant than the last.
  static std::atomic<std::int64_t> last_nanos{0};
  using std::chrono::nanoseconds;
  const std::int64_t now =
      std::chrono::duration_cast<nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::int64_t previous = last_nanos.load(std::memory_order_relaxed);
  // Two calls that both read 500 take 500 and 501. It also holds when the clock is set back, as
  // the last instant then counts on by one.
  std::int64_t taken = std::max(now, previous + 1);
  while (!last_nanos.compare_exchange_weak(previous, taken, std::memory_order_relaxed)) {
    // A failed exchange has loaded the value another thread stored into `previous`, so the instant
    // is worked out anew from it. Relaxed order is enough, since no other data hangs on this
    // counter.
    taken = std::max(now, previous + 1);
  }
  const std::chrono::system_clock::time_point instant(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(nanoseconds(taken)));
  return temporary_output_path_at(target, static_cast<std::uint32_t>(::getpid()), instant);
}

Result<void> replace_output(const std::filesystem::path& temp, const std::filesystem::path& target) {
  // `rename` replaces an existing target in one step, but works within one file system only, which
  // is why the temporary files are made beside their targets.
  return replace_output(temp, target, [](const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return Result<void>(err(system_text(errno)));
    return ok();
  });
}

Result<void> replace_output(const std::filesystem::path& temp, const std::filesystem::path& target,
                            const RenameFn& rename) {
  // Either way `temp` is not left behind: it has become the target, or it is deleted and the cause
  // returned.
  if (auto moved = rename(temp, target); !moved) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return err(fmt::format("移动临时 WAV 输出失败：{}", moved.error()));
  }
  sync_folder(target.parent_path());
  return ok();
}

Result<void> render_to_target(const std::filesystem::path& target,
                              const std::function<Result<void>(const std::filesystem::path& temp)>& render) {
  const std::filesystem::path temp = temporary_output_path(target);
  std::error_code ignored;
  std::filesystem::remove(temp, ignored);
  // `render` has to create and finish the file at `temp` itself. Its error is passed on unchanged,
  // and the target is not touched before it succeeds.
  if (auto rendered = render(temp); !rendered) {
    std::filesystem::remove(temp, ignored);
    return rendered;
  }
  return replace_output(temp, target);
}

Result<void> create_output_folder(const std::filesystem::path& output) {
  const std::filesystem::path folder = output.parent_path();
  // A bare file name lies in the current folder, so there is nothing to create.
  if (folder.empty()) return ok();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return err(user_text::fill(kOutputFolderError, {system_errors::error_text(error)}));
  return ok();
}

// ---- Whole operations ------------------------------------------------------------------

Result<void> write_wav(const std::filesystem::path& path, std::span<const float> samples, std::uint32_t sample_rate,
                       std::uint16_t channels) {
  // All checks come before the file is opened, as opening truncates it: refused input leaves an
  // existing file whole. The zero-channel test must also precede the remainder below, by which 7
  // samples for 2 channels are refused.
  if (sample_rate == 0) return err("WAV 采样率无效。");
  if (channels == 0) return err("WAV 声道数无效。");
  if (samples.empty()) return err(std::string(kNoWritableSamplesText));
  if (samples.size() % channels != 0) return err("WAV 采样数据长度和声道数不匹配。");
  if (auto folder = create_output_folder(path); !folder) return folder;
  auto writer = create_pcm24_wav_writer(path, sample_rate, channels);
  if (!writer) return err(writer.error());
  if (auto wrote = writer->write_samples(samples); !wrote) return wrote;
  return finalize_wav_writer(std::move(*writer));
}

Result<void> write_interleaved_f32_wav(const std::filesystem::path& target, std::span<const float> samples,
                                       std::uint32_t sample_rate, std::uint16_t channels) {
  return render_to_target(target, [&](const std::filesystem::path& temp) {
    return write_wav(temp, samples, sample_rate, channels);
  });
}

Result<void> for_each_native_block(RiffDataReader& reader, const RiffPcmInfo& info, std::uint64_t frames,
                                   const NativeBlockFn& block, std::uint64_t block_frames) {
  std::vector<unsigned char> bytes;
  std::vector<float> samples;
  std::uint64_t remaining = frames;
  while (remaining > 0) {
    // Ten frames in blocks of 4 go as 4, 4 and 2. A block size of 0 is raised to 1, or the loop
    // would not advance.
    const std::uint64_t n = std::min(remaining, std::max<std::uint64_t>(block_frames, 1));
    if (auto read = read_riff_pcm_interleaved_frames(reader, info, n, bytes, samples); !read) return read;
    // The span points into a buffer that the next round reuses, so `block` must not keep it.
    if (auto handled = block(std::span<const float>(samples.data(), static_cast<std::size_t>(n * info.channels)), n);
        !handled) {
      return handled;
    }
    remaining -= n;
  }
  return ok();
}

Result<void> write_riff_pcm_wav(const std::filesystem::path& source, const std::filesystem::path& output,
                                const RiffPcmInfo& info, std::uint32_t sample_rate) {
  // `sample_rate` goes into the header alone: the samples are copied frame for frame, so a rate
  // other than the source's changes speed and pitch.
  if (sample_rate == 0) return err("WAV 采样率无效。");
  if (auto folder = create_output_folder(output); !folder) return folder;
  auto reader = open_riff_pcm_data_reader(source, info.data_offset);
  if (!reader) return err(reader.error());
  auto writer = create_pcm24_wav_writer(output, sample_rate, info.channels);
  if (!writer) return err(writer.error());
  auto copied = for_each_native_block(*reader, info, info.frame_count,
                                      [&](std::span<const float> samples, std::uint64_t) {
                                        return writer->write_samples(samples);
                                      });
  if (!copied) return copied;
  return finalize_wav_writer(std::move(*writer));
}

Result<void> write_decoded_wav(const std::filesystem::path& source, const std::filesystem::path& output,
                               std::optional<std::uint32_t> header_rate) {
  auto decode = GeneralDecode::open(source);
  if (!decode) return err(decode.error());
  // Created at the first block that has samples, when the rate and channel count are taken from
  // the decoder. A source that yields none thus creates no file and ends in the error after the
  // loop.
  std::optional<Pcm24WavWriter> writer;
  while (true) {
    auto block = decode->next_block();
    if (!block) return err(block.error());
    // A failed result is an error, while a good result holding no block is the end of the stream;
    // an empty block is neither and is skipped.
    if (!*block) break;
    if ((*block)->empty()) continue;
    if (!writer) {
      if (auto folder = create_output_folder(output); !folder) return folder;
      auto created = create_pcm24_wav_writer(output, header_rate.value_or(*decode->sample_rate()),
                                             *decode->channels());
      if (!created) return err(created.error());
      writer.emplace(std::move(*created));
    }
    // A failure from here on leaves an unfinished file at `output`; `convert_to_wav` passes a
    // temporary path, which `render_to_target` removes.
    if (auto wrote = writer->write_samples(**block); !wrote) return wrote;
  }
  if (!writer) return err(empty_decoded_samples_error(decode->skipped_packets()));
  return finalize_wav_writer(std::move(*writer));
}

Result<void> convert_to_wav(const std::filesystem::path& source, const std::filesystem::path& target) {
  return render_to_target(target, [&](const std::filesystem::path& temp) -> Result<void> {
    // Three outcomes: an error ends the conversion without trying the decoder, a parsed layout is
    // copied directly, and no layout hands the source to the general decoder. Both routes keep the
    // source's rate.
    auto native = try_parse_supported_riff_pcm(source);
    if (!native) return err(native.error());
    if (*native) return write_riff_pcm_wav(source, temp, **native, (*native)->sample_rate);
    return write_decoded_wav(source, temp, std::nullopt);
  });
}

}  // namespace quillmar::audio_convert
