/*
 * Reads uncompressed WAV and RF64 files directly, without the general decoders.
 * try_parse_supported_riff_pcm checks the name and head, walks the chunks and answers with a
 * layout, with nothing (leave it to the decoders) or with an error. That layout drives the rest:
 * its data offset places a RiffDataReader, and its frame size and sample form tell
 * read_riff_pcm_interleaved_frames how many bytes to take and how to turn them into floats.
 * Parsing reads at explicit offsets, while the reader moves forward through the file, so blocks
 * must be asked for in order or after a seek.
 */
#include "core/audio/riff_pcm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/audio/errors.h"
#include "core/audio/file_reads.h"
#include "core/audio/pcm24_lanes.h"
#include "core/base/bytes.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/utf8.h"

namespace quillmar::audio_convert {

// The caller owns the descriptor through UniqueFd. O_CLOEXEC keeps it from leaking into programs
// the process starts.
Result<UniqueFd> open_read_only(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(system_text(errno));
  return UniqueFd(fd);
}

namespace {

constexpr std::size_t kReaderBufferSize = 8192;

// Exactly `size` bytes at `offset`, or the text of the failure.
Result<void> pread_exact(int fd, unsigned char* out, std::size_t size, std::uint64_t offset) {
  // A count below `size` is not an error of the read itself; here it is taken as the end of the
  // file and given that text.
  auto got = pread_full(fd, out, size, offset);
  if (!got) return err(system_text(got.error()));
  if (*got < size) return err(std::string(kEndOfFileText));
  return ok();
}

// Compares text.size() bytes with no terminator, so the caller must have that many readable at
// `bytes`.
bool bytes_are(const unsigned char* bytes, std::string_view text) {
  return std::memcmp(bytes, text.data(), text.size()) == 0;
}

// The standard tail of an extensible sub-format GUID (bytes 2–15).
constexpr std::array<unsigned char, 14> kSubFormatTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

Result<bool> try_riff_wave_candidate(const std::filesystem::path& path) {
  auto extension = file_extension(path);
  if (extension) extension = text::ascii_lowercase(*extension);
  // The name is tested before the file is touched: any other extension, or none, answers false
  // without opening it, even if the content is RIFF.
  if (!extension || (*extension != "wav" && *extension != "bwf" && *extension != "wave" && *extension != "rf64")) {
    return false;
  }
  auto file = open_read_only(path);
  if (!file) return err(fmt::format("打开 RIFF 音频失败：{}", file.error()));
  unsigned char head[12];
  // A file with a fitting extension but under 12 bytes is an error here, not a plain false. Bytes
  // 4–7, the stated RIFF size, are not looked at.
  if (auto read = pread_exact(file->get(), head, sizeof head, 0); !read) {
    return err(fmt::format("读取 RIFF 头失败：{}", read.error()));
  }
  return (bytes_are(head, "RIFF") || bytes_are(head, "RF64")) && bytes_are(head + 8, "WAVE");
}

std::uint64_t riff_data_size(std::uint64_t stated, bool rf64, std::uint64_t data_offset, std::uint64_t file_len) {
  // Some writers fill in the size only when they close the file, so 0 or, in plain RIFF, all ones
  // counts as unset. The data is then taken to run to the end: an offset of 44 in a file of 1044
  // bytes gives 1000. In RF64 all ones points to the ds64 chunk instead, which note_data_chunk
  // handles before calling this.
  const bool unpatched = stated == 0 || (!rf64 && stated == 0xFFFFFFFFu);
  if (!unpatched) return stated;
  return file_len > data_offset ? file_len - data_offset : 0;
}

Result<std::uint64_t> check_riff_frame_layout(std::uint16_t channels, std::uint16_t bits_per_sample,
                                              std::uint16_t block_align, std::uint32_t byte_rate,
                                              std::uint32_t sample_rate) {
  // Stereo at 24 bits gives 2 × 3 = 6 bytes per frame, and at 48000 Hz a byte rate of 288000. Both
  // header fields must agree exactly, because the reader steps through the data by this size.
  const std::uint64_t frame_size = std::uint64_t{channels} * (bits_per_sample / 8u);
  if (block_align != frame_size) {
    return err(fmt::format("WAV block_align 与声道/位深不匹配：{} != {}", block_align, frame_size));
  }
  std::uint32_t expected_byte_rate = 0;
  // The header's byte rate is a 32-bit field, so a product that does not fit could never match it
  // and is reported separately.
  if (__builtin_mul_overflow(sample_rate, static_cast<std::uint32_t>(frame_size), &expected_byte_rate)) {
    return err("WAV byte_rate 计算溢出，当前转换路径无法处理。");
  }
  if (byte_rate != expected_byte_rate) {
    return err(fmt::format("WAV byte_rate 与采样率/帧大小不匹配：{} != {}", byte_rate, expected_byte_rate));
  }
  return frame_size;
}

namespace {

// What the chunk walk has gathered so far; the fields keep their zero defaults when a chunk is absent.
struct RiffChunkScan {
  bool format_seen = false;
  // 0 stands for "no ds64 size seen".
  std::uint64_t ds64_data_size = 0;
  std::uint16_t format_tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t byte_rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;
  // Optional because 0 is a possible size: only an empty value says that the walk met no data
  // chunk.
  std::optional<std::uint64_t> data_size;
  std::uint64_t data_offset = 0;
};

// Whether the file is RF64 (rather than plain RIFF), once its WAVE head is confirmed.
Result<bool> read_riff_head(int fd) {
  unsigned char head[12];
  if (auto read = pread_exact(fd, head, sizeof head, 0); !read) {
    return err(fmt::format("读取 RIFF 头失败：{}", read.error()));
  }
  const bool rf64 = bytes_are(head, "RF64");
  if (!rf64 && !bytes_are(head, "RIFF")) return err("不是 RIFF/RF64 音频文件。");
  if (!bytes_are(head + 8, "WAVE")) return err("不是 WAVE 音频文件。");
  return rf64;
}

Result<void> read_ds64_chunk(int fd, std::uint32_t size, std::uint64_t body, RiffChunkScan& scan) {
  if (size < 24) return err(fmt::format("RF64 ds64 chunk 过小：{}", size));
  unsigned char ds64[24];
  if (auto read = pread_exact(fd, ds64, sizeof ds64, body); !read) {
    return err(fmt::format("读取 RF64 ds64 失败：{}", read.error()));
  }
  // The 64-bit data size is in bytes 8–15 of the chunk body, after the 64-bit RIFF size.
  scan.ds64_data_size = bytes::read_le64(ds64 + 8);
  return ok();
}

Result<void> read_fmt_chunk(int fd, std::uint32_t size, std::uint64_t body, RiffChunkScan& scan) {
  if (scan.format_seen) return err("WAV/RF64 包含重复 fmt chunk。");
  if (size < 16) return err(fmt::format("WAV 格式块过小：{}", size));
  // Zeroed and filled with at most 40 bytes, the length of the extensible form; a plain 16-byte
  // chunk fills just the first part and a longer one is cut.
  unsigned char fmt_body[40] = {};
  const std::size_t wanted = std::min<std::size_t>(size, sizeof fmt_body);
  if (auto read = pread_exact(fd, fmt_body, wanted, body); !read) {
    return err(fmt::format("读取 WAV 格式块失败：{}", read.error()));
  }
  scan.format_tag = bytes::read_le16(fmt_body);
  scan.channels = bytes::read_le16(fmt_body + 2);
  scan.sample_rate = bytes::read_le32(fmt_body + 4);
  scan.byte_rate = bytes::read_le32(fmt_body + 8);
  scan.block_align = bytes::read_le16(fmt_body + 12);
  scan.bits = bytes::read_le16(fmt_body + 14);
  // 0xFFFE marks the extensible form, where the real encoding is in a GUID at bytes 24–39. All of
  // it must have been read, hence at least 40 bytes, before those offsets mean anything.
  if (scan.format_tag == 0xFFFE) {
    if (size <= 39) return err(fmt::format("WAVE 扩展格式信息过小：{}", size));
    const std::uint16_t extension_size = bytes::read_le16(fmt_body + 16);
    if (extension_size < 22) return err(fmt::format("WAVE 扩展信息长度过小：{}", extension_size));
    // 18 bytes come before the extension, so the smallest accepted extension of 22 needs a chunk
    // of 40.
    if (size < static_cast<std::uint32_t>(extension_size) + 18) {
      return err(fmt::format("WAVE 格式信息长度小于扩展声明：{} < {}", size,
                             static_cast<std::uint32_t>(extension_size) + 18));
    }
    if (std::memcmp(fmt_body + 26, kSubFormatTail.data(), kSubFormatTail.size()) != 0) {
      return err("不支持此 WAVE 扩展子格式。");
    }
    // With the standard tail confirmed, the GUID's first two bytes are an ordinary format tag, and
    // later checks see 1 or 3 as in a plain header. The bit depth stays the container width from
    // bytes 14–15.
    scan.format_tag = bytes::read_le16(fmt_body + 24);
  }
  scan.format_seen = true;
  return ok();
}

Result<void> note_data_chunk(std::uint32_t size, std::uint64_t body, bool rf64, std::uint64_t file_len,
                             RiffChunkScan& scan) {
  if (!scan.format_seen) return err("WAV/RF64 data chunk 出现在 fmt chunk 之前。");
  // The 32-bit field cannot hold the size of a large file, so all ones refers to ds64. That chunk
  // must come before the data chunk, because the walk stops at the data.
  if (rf64 && size == 0xFFFFFFFFu) {
    if (scan.ds64_data_size == 0) return err("RF64 缺少有效 ds64 data size。");
    scan.data_size = scan.ds64_data_size;
  } else {
    scan.data_size = riff_data_size(size, rf64, body, file_len);
  }
  scan.data_offset = body;
  return ok();
}

// Walks the chunks after the 12-byte head until the data chunk or a zero-padded end.
Result<RiffChunkScan> scan_riff_chunks(int fd, bool rf64, std::uint64_t file_len) {
  // In a common file the fmt header is at 12 with its body at 20; a size of 16 puts the next
  // header at 36, and if that is the data chunk the samples start at 44.
  RiffChunkScan scan;
  std::uint64_t position = 12;
  while (true) {
    unsigned char header[8];
    auto got = pread_full(fd, header, sizeof header, position);
    if (!got) return err(fmt::format("读取 WAV 数据块头失败：{}", system_text(got.error())));
    if (*got < sizeof header) {
      // Reading nothing at all also passes this test, so a walk that lands on or beyond the end of
      // the file stops quietly; whether a data chunk was found is decided later. Leftover bytes
      // that are not zero are an error.
      if (std::all_of(header, header + *got, [](unsigned char b) { return b == 0; })) break;
      return err(fmt::format("读取 WAV 数据块头不完整：{}", kEndOfFileText));
    }
    const std::uint64_t body = position + 8;
    const std::uint32_t size = bytes::read_le32(header + 4);
    // Chunks are padded to an even length: a size of 5 moves on by 6. The sum is 64-bit, so a
    // stated size of 0xFFFFFFFF does not wrap to 0.
    const std::uint64_t padded = static_cast<std::uint64_t>(size) + (size & 1u);
    if (rf64 && bytes_are(header, "ds64")) {
      if (auto read = read_ds64_chunk(fd, size, body, scan); !read) return err(read.error());
    } else if (bytes_are(header, "fmt ")) {
      if (auto read = read_fmt_chunk(fd, size, body, scan); !read) return err(read.error());
    } else if (bytes_are(header, "data")) {
      if (auto noted = note_data_chunk(size, body, rf64, file_len, scan); !noted) return err(noted.error());
      // Leaves the walk, so chunks after the audio are never read.
      break;
    }
    position = body + padded;
  }
  return scan;
}

Result<void> check_riff_encoding(const RiffChunkScan& scan) {
  // Compressed encodings are refused before the bit depth is looked at: their headers
  // often state 0 bits (MPEG audio always does), and they must still reach the decoders.
  const bool integer_or_float = scan.format_tag == 1 || scan.format_tag == 3;
  // A missing fmt chunk shows up here as zero rate and channels. Passing this function also means
  // at least one channel and 8 bits, so the frame size worked out afterwards cannot be 0 when it
  // is divided by.
  if (scan.sample_rate == 0 || scan.channels == 0 || (scan.bits == 0 && integer_or_float) || !scan.data_size) {
    return err("WAV/RF64 缺少 fmt 或 data chunk。");
  }
  const std::uint16_t bits = scan.bits;
  if (scan.format_tag == 3) {
    if (bits != 32 && bits != 64) return err(fmt::format("不支持的浮点 WAV 位深：{}", bits));
  } else if (scan.format_tag == 1) {
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return err(fmt::format("不支持的 PCM WAV 位深：{}", bits));
  } else {
    return err(fmt::format("不支持的 WAV 编码格式：{}", scan.format_tag));
  }
  return ok();
}

}  // namespace

Result<RiffPcmInfo> parse_riff_pcm_info(const std::filesystem::path& path) {
  auto file = open_read_only(path);
  if (!file) return err(fmt::format("打开 RIFF 音频失败：{}", file.error()));
  const int fd = file->get();
  struct stat status {};
  if (::fstat(fd, &status) != 0) return err(fmt::format("读取音频文件大小失败：{}", system_text(errno)));
  const auto file_len = static_cast<std::uint64_t>(status.st_size);
  auto rf64 = read_riff_head(fd);
  if (!rf64) return err(rf64.error());
  auto scan = scan_riff_chunks(fd, *rf64, file_len);
  if (!scan) return err(scan.error());
  if (auto checked = check_riff_encoding(*scan); !checked) return err(checked.error());

  const std::uint16_t bits = scan->bits;
  // A file cut short (a failed copy, a download or a recording that stopped) states more
  // data than it holds: read the audio that is there and say how much is missing.
  const std::uint64_t on_disk = file_len > scan->data_offset ? file_len - scan->data_offset : 0;
  std::uint64_t data_size = *scan->data_size;
  if (data_size > on_disk) {
    log::write_stderr(fmt::format(
        "[Quillmar][audio_convert] WAV data chunk states {} bytes, the file holds {} after its header ({} bytes missing): "
        "reading the audio that is there",
        data_size, on_disk, data_size - on_disk));
    data_size = on_disk;
  }
  const std::uint64_t bytes_per_sample = bits / 8u;
  auto layout = check_riff_frame_layout(scan->channels, bits, scan->block_align, scan->byte_rate, scan->sample_rate);
  if (!layout) return err(layout.error());
  const std::uint64_t frame_size = *layout;
  // Tested after the size was cut to what the file holds, so a header followed by less than one
  // frame is refused and frame_count is at least 1.
  if (data_size < frame_size) return err(std::string(kNoWritableSamplesText));
  if (const std::uint64_t remainder = data_size % frame_size; remainder > 0) {
    log::write_stderr(fmt::format("[Quillmar][audio_convert] WAV data chunk 尾部存在 {} 字节未对齐，将被忽略。", remainder));
  }
  // The division drops a partial last frame: 1003 bytes at 4 bytes per frame make 250 frames, and
  // the last 3 bytes are left out.
  return RiffPcmInfo{
      .data_offset = scan->data_offset,
      .bytes_per_sample = bytes_per_sample,
      .block_align = frame_size,
      .frame_count = data_size / frame_size,
      .sample_rate = scan->sample_rate,
      .channels = scan->channels,
      .bits_per_sample = bits,
      .is_float = scan->format_tag == 3,
  };
}

Result<std::optional<RiffPcmInfo>> try_parse_supported_riff_pcm(const std::filesystem::path& path) {
  auto candidate = try_riff_wave_candidate(path);
  if (!candidate) return err(candidate.error());
  if (!*candidate) return std::optional<RiffPcmInfo>();
  auto info = parse_riff_pcm_info(path);
  if (info) return std::optional<RiffPcmInfo>(*info);
  // is_riff_refusal sorts the parser's errors by what they say: a refusal becomes an empty answer,
  // so the caller can try the decoders, and the rest are passed on. Changing an error text above
  // can therefore change the route a file takes.
  if (is_riff_refusal(info.error())) return std::optional<RiffPcmInfo>();
  return err(info.error());
}

Result<void> RiffDataReader::seek(std::uint64_t offset) {
  if (::lseek(file_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return err(system_text(errno));
  // The buffer holds bytes from the old position, so it has to be emptied or the next read would
  // return them.
  buffered_begin_ = buffered_end_ = 0;
  return ok();
}

Result<void> RiffDataReader::read_exact(unsigned char* out, std::size_t size) {
  // Buffered bytes go out first to keep the order. For 10000 bytes with 3000 buffered, those are
  // copied, the remaining 7000 are below the buffer size, so it is refilled and copied from. On
  // failure `out` may be partly written.
  while (size > 0) {
    if (buffered_begin_ < buffered_end_) {
      const std::size_t take = std::min(size, buffered_end_ - buffered_begin_);
      std::memcpy(out, buffer_.data() + buffered_begin_, take);
      buffered_begin_ += take;
      out += take;
      size -= take;
      continue;
    }
    // Large reads go straight into the caller's memory; small ones through the buffer.
    const bool direct = size >= kReaderBufferSize;
    // Allocated at the first small read, so a reader used only for large blocks never needs it.
    if (!direct && buffer_.empty()) buffer_.resize(kReaderBufferSize);
    unsigned char* target = direct ? out : buffer_.data();
    // read() may return less than asked, so the loop goes round again with what is left; that rest
    // may then be small enough to pass through the buffer.
    ssize_t got = ::read(file_.get(), target, direct ? size : kReaderBufferSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      return err(system_text(errno));
    }
    if (got == 0) return err(std::string(kEndOfFileText));
    if (direct) {
      out += got;
      size -= static_cast<std::size_t>(got);
    } else {
      buffered_begin_ = 0;
      buffered_end_ = static_cast<std::size_t>(got);
    }
  }
  return ok();
}

Result<RiffDataReader> open_riff_pcm_data_reader(const std::filesystem::path& path, std::uint64_t offset) {
  auto file = open_read_only(path);
  if (!file) return err(fmt::format("打开 RIFF 音频失败：{}", file.error()));
  RiffDataReader reader(std::move(*file));
  if (auto moved = reader.seek(offset); !moved) return err(fmt::format("定位 WAV 音频数据失败：{}", moved.error()));
  return reader;
}

float decode_riff_sample(const unsigned char* bytes, std::size_t count, bool is_float, std::uint16_t bits_per_sample) {
  // Stored floats keep their value, even beyond ±1. The memcpy allows any alignment and takes the
  // host's byte order, so these branches assume a little-endian machine.
  if (is_float) {
    if (count == 4 && bits_per_sample == 32) {
      float value;
      std::memcpy(&value, bytes, 4);
      return value;
    }
    if (count == 8 && bits_per_sample == 64) {
      double value;
      std::memcpy(&value, bytes, 8);
      return static_cast<float>(value);
    }
    return 0.0f;
  }
  // 8-bit WAV samples are unsigned with silence at 128: 0 becomes -1, 128 becomes 0 and 255
  // becomes 0.9921875.
  if (count == 1 && bits_per_sample == 8) return static_cast<float>(static_cast<int>(bytes[0]) - 128) * 0.0078125f;
  if (count == 2 && bits_per_sample == 16) {
    return static_cast<float>(static_cast<std::int16_t>(bytes::read_le16(bytes))) * (1.0f / 32768.0f);
  }
  if (count == 3 && bits_per_sample == 24) {
    // Shifting up by 8 brings the 24-bit sign into bit 31, and the signed shift back spreads it:
    // 0xFFFFFF becomes -1 and 0x800000 becomes -8388608, which scales to -1.0.
    const auto value = static_cast<std::int32_t>(bytes::read_le24(bytes) << 8) >> 8;
    return static_cast<float>(value) * (1.0f / 8388608.0f);
  }
  if (count == 4 && bits_per_sample == 32) {
    // A float has 24 significant bits, so the lowest bits are rounded: the largest value,
    // 2147483647, comes out as exactly 1.0.
    return static_cast<float>(static_cast<std::int32_t>(bytes::read_le32(bytes))) * (1.0f / 2147483648.0f);
  }
  return 0.0f;
}

void decode_riff_samples(const unsigned char* bytes, std::size_t samples, const RiffPcmInfo& info, float* out) {
  // One tight loop per stored form: this is the whole cost of decoding a large WAV.
  if (info.is_float && info.bits_per_sample == 32) {
    std::memcpy(out, bytes, samples * 4);
    return;
  }
  if (!info.is_float && info.bits_per_sample == 24) {
    std::size_t i = 0;
    // Four samples, 12 bytes, per step; the loop after it takes the rest, so 10 samples are two
    // steps and 2 single ones.
    for (; i + 4 <= samples; i += 4) {
      const pcm24_lanes::Floats4 lanes = pcm24_lanes::decode(bytes + 3 * i);
      std::memcpy(out + i, &lanes, sizeof lanes);
    }
    for (; i < samples; ++i) out[i] = decode_riff_sample(bytes + 3 * i, 3, false, 24);
    return;
  }
  if (!info.is_float && info.bits_per_sample == 16) {
    for (std::size_t i = 0; i < samples; ++i) {
      std::int16_t value;
      std::memcpy(&value, bytes + 2 * i, 2);
      out[i] = static_cast<float>(value) * (1.0f / 32768.0f);
    }
    return;
  }
  // What remains is 8-bit and 32-bit integers and 64-bit floats, which take the per-sample
  // function.
  const std::size_t width = info.bytes_per_sample;
  for (std::size_t i = 0; i < samples; ++i) {
    out[i] = decode_riff_sample(bytes + width * i, width, info.is_float, info.bits_per_sample);
  }
}

Result<void> read_riff_pcm_interleaved_frames(RiffDataReader& reader, const RiffPcmInfo& info, std::uint64_t frames,
                                              std::vector<unsigned char>& bytes, std::vector<float>& samples) {
  // Sizes are checked before anything is read. For 1024 stereo frames at 24 bits they are 6144
  // bytes and 2048 samples. The caller must not ask for more frames than are left, since a short
  // read is an error and not a smaller block.
  auto byte_count = checked_mul(frames, info.block_align, "WAV 音频数据块过大：{}");
  if (!byte_count) return err(byte_count.error());
  auto sample_count = checked_mul(frames, info.channels, "WAV 采样数量过大：{}");
  if (!sample_count) return err(sample_count.error());
  // Both vectors belong to the caller, who can pass the same ones for each block and save
  // allocations.
  if (auto grown = try_grow(bytes, *byte_count, "创建 WAV 音频数据分块缓冲区：{}"); !grown) return grown;
  if (auto read = reader.read_exact(bytes.data(), static_cast<std::size_t>(*byte_count)); !read) {
    return err(fmt::format("读取 WAV 音频数据失败：{}", read.error()));
  }
  if (auto grown = try_grow(samples, *sample_count, "创建 WAV 采样分块缓冲：{}"); !grown) return grown;
  decode_riff_samples(bytes.data(), static_cast<std::size_t>(*sample_count), info, samples.data());
  return ok();
}

}  // namespace quillmar::audio_convert
