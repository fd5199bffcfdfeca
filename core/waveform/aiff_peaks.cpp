/*
 * Reads the header chunks of an AIFF or AIFF-C file, works out where its sample bytes lie and how
 * they are coded, and hands that range to a PeakScan that draws the peaks. The entry point checks
 * the extension, opens the file, parses it and derives the frame count and width before it scans.
 * All reads in the parser name their file position, so no shared read offset has to be kept. The
 * divisions in the entry point rely on the parser having refused zero channels, a zero rate and
 * odd sample sizes.
 */
#include "core/waveform/aiff_peaks.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/audio/decoder.h"
#include "core/audio/file_reads.h"
#include "core/base/bytes.h"
#include "core/base/numbers.h"
#include "core/base/file_handle.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/waveform/peak_scan.h"

namespace quillmar::waveform {
namespace {

struct AiffFormat {
  std::uint16_t channels = 0;
  std::uint32_t sample_frames = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint32_t sample_rate = 0;
  SampleKind kind = SampleKind::BigEndianInteger;
  // Empty until an SSND chunk has been read, which is how the parser knows it still has to look
  // for one.
  std::optional<std::uint64_t> data_start;
  // In bytes, already cut to what the file holds after data_start.
  std::uint64_t data_length = 0;
};

// The 80-bit extended rate; an infinite, not-a-number or negative rate is 0.
std::uint32_t sample_rate_of(const unsigned char* extended) {
  const bool negative = (extended[0] & 0x80) != 0;
  // The top bit of the first byte is the sign. The other 15 bits are the exponent, all ones for
  // infinity and not-a-number.
  const int exponent = ((extended[0] & 0x7F) << 8) | extended[1];
  if (negative || exponent == 0x7FFF) return 0;
  std::array<unsigned char, 10> bytes{};
  std::memcpy(bytes.data(), extended, bytes.size());
  return numbers::aiff_extended_sample_rate_to_u32(bytes);
}

// The four bytes are compared exactly, so upper case passes only where it is listed. An unknown
// type comes straight from the file and may not be valid text, hence the repair before it goes
// into the message.
Result<SampleKind> kind_of_compression(std::string_view type) {
  if (type == "NONE" || type == "twos" || type == "in24" || type == "in32") return SampleKind::BigEndianInteger;
  if (type == "sowt" || type == "23ni") return SampleKind::LittleEndianSigned8;
  if (type == "fl32" || type == "FL32" || type == "fl64" || type == "FL64") return SampleKind::BigEndianFloat;
  return err(fmt::format("unsupported AIFC compression: {}", utf8::to_valid(type)));
}

// Walks the chunks from byte 12 until both COMM and SSND are known, in whichever order they come,
// and judges the values only afterwards. Chunks with other ids are stepped over by their size.
Result<AiffFormat> parse_aiff_format(int fd) {
  std::array<unsigned char, 22> buf{};
  if (auto read = read_exact_at(fd, buf.data(), 12, 0, "read form header"); !read) return err(read.error());
  if (std::string_view(reinterpret_cast<const char*>(buf.data()), 4) != "FORM") return err("not a FORM/AIFF file");
  const std::string_view form(reinterpret_cast<const char*>(buf.data() + 8), 4);
  if (form != "AIFF" && form != "AIFC") return err("not an AIFF/AIFC file");
  const bool aifc = form == "AIFC";

  AiffFormat format;
  std::optional<std::string> float_type;
  bool seen_comm = false;
  struct stat status {};
  if (::fstat(fd, &status) != 0) return err(fmt::format("stat aiff: {}", audio_convert::system_text(errno)));
  const auto file_len = static_cast<std::uint64_t>(status.st_size);
  std::uint64_t pos = 12;
  while (!(seen_comm && format.data_start)) {
    // Running off the end of the file lands here too, so a file lacking either chunk ends the loop
    // with this error.
    const auto got = audio_convert::pread_full(fd, buf.data(), 8, pos);
    if (!got || *got < 8) return err("missing COMM/SSND chunks");
    pos += 8;
    const std::string_view id(reinterpret_cast<const char*>(buf.data()), 4);
    const std::uint64_t size = bytes::read_be32(buf.data() + 4);
    // Chunks are padded to an even length and the stated size leaves the pad out: a chunk of 5
    // bytes takes up 6.
    const std::uint64_t pad = size % 2;
    if (id == "SSND") {
      if (size < 8) return err(fmt::format("SSND chunk too small: {}", size));
      if (auto read = read_exact_at(fd, buf.data(), 8, pos, "read SSND header"); !read) return err(read.error());
      // The first four bytes give the gap between this 8-byte header and the first sample. With
      // pos 62, size 4008 and offset 0 the samples start at 70 and run for 4000 bytes; if the file
      // ends at 2070, only 2000 of them count.
      const std::uint64_t offset = bytes::read_be32(buf.data());
      const std::uint64_t body = size - 8;
      format.data_length = body > offset ? body - offset : 0;
      format.data_start = pos + 8 + offset;
      // A file cut short keeps the size its writer stated: only the frames really there
      // are drawn, and the duration is theirs.
      format.data_length = std::min(format.data_length, file_len > *format.data_start ? file_len - *format.data_start : 0);
    } else if (id == "COMM") {
      if (size < 18) return err(fmt::format("COMM chunk too small: {}", size));
      // At most the buffer's 22 bytes are read: 18 of common fields and the 4 of the compression
      // type. Anything longer is passed over with the chunk.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, 22));
      if (auto read = read_exact_at(fd, buf.data(), n, pos, "read COMM"); !read) return err(read.error());
      format.channels = bytes::read_be16(buf.data());
      format.sample_frames = bytes::read_be32(buf.data() + 2);
      format.bits_per_sample = bytes::read_be16(buf.data() + 6);
      format.sample_rate = sample_rate_of(buf.data() + 8);
      // Both are set anew so that a second COMM met before SSND leaves nothing of the first
      // behind.
      format.kind = SampleKind::BigEndianInteger;
      float_type.reset();
      if (aifc) {
        // With a shorter chunk, bytes 18 to 21 would still hold whatever was in the buffer before
        // this read.
        if (size < 22) return err("AIFC COMM missing compression type");
        const std::string_view type(reinterpret_cast<const char*>(buf.data() + 18), 4);
        auto kind = kind_of_compression(type);
        if (!kind) return err(kind.error());
        format.kind = *kind;
        // An owned copy, because `type` points into the buffer that the next chunk header
        // overwrites.
        if (*kind == SampleKind::BigEndianFloat) float_type = text::ascii_lowercase(type);
      }
      seen_comm = true;
    }
    // 64-bit arithmetic, so a stated size near 4 GiB moves past the end of the file instead of
    // wrapping back.
    pos += size + pad;
  }

  // The frame count COMM states is not needed: the sound data's length sets it below.
  if (format.channels == 0 || format.sample_rate == 0) {
    return err("invalid AIFF parameters");
  }
  // AIFF is decoded by the general decoders, which refuse more channels than this.
  if (format.channels > audio_convert::kMaxDecoderChannels) {
    return err(fmt::format("too many channels: {}", format.channels));
  }
  const auto bits = format.bits_per_sample;
  // Either branch leaves a whole number of bytes per sample, at least one, so the frame size
  // computed from it is never zero.
  if (float_type) {
    if (*float_type == "fl32" && bits != 32) return err(fmt::format("fl32 with bits_per_sample {}", bits));
    if (*float_type == "fl64" && bits != 64) return err(fmt::format("fl64 with bits_per_sample {}", bits));
  } else if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return err(fmt::format("unsupported pcm bits_per_sample: {}", bits));
  }
  return format;
}

}  // namespace

bool is_aiff_ext(const std::filesystem::path& path) {
  const auto extension = audio_convert::file_extension(path);
  if (!extension) return false;
  const auto lowered = text::ascii_lowercase(*extension);
  return lowered == "aif" || lowered == "aiff" || lowered == "aifc";
}

// An empty result means the file is not for this route, while an error means it looked like AIFF
// but could not be drawn. try_direct_routes records such an error and goes on to the next route.
std::optional<Result<WaveformPeaks>> try_aiff_fast_path_with_progress(const std::filesystem::path& path,
                                                                      std::uint32_t width,
                                                                      const ProgressConsumer& progress) {
  if (!is_aiff_ext(path)) return std::nullopt;
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return err(fmt::format("open aiff: {}", audio_convert::system_text(errno)));
  auto format = parse_aiff_format(file.get());
  if (!format) return err(format.error());

  // 16-bit stereo gives 2 * 2 = 4 bytes a frame, so 4002 bytes of sound data make 1000 frames and
  // the incomplete last one is dropped.
  const std::uint64_t frame_size = std::uint64_t{format->bits_per_sample} / 8 * format->channels;
  // Plain samples play as long as the sound data holds them, whatever COMM claims (the
  // metadata reader lists that length too): the drawing covers what is heard.
  const std::uint64_t total_frames = format->data_length / frame_size;
  // Also reached when SSND states a start at or past the end of the file, since its length was
  // then cut to 0.
  if (total_frames == 0) return err("zero total frames");
  if (width == 0) width = adaptive_target_width(static_cast<double>(total_frames) / format->sample_rate);

  // data_start can be read unchecked: the parser succeeds only once it is set.
  PeakScan scan(format->channels, format->bits_per_sample, format->kind, format->sample_rate, *format->data_start,
                total_frames, width);
  return scan.sample_every_bin(file.get(), progress, std::nullopt);
}

}  // namespace quillmar::waveform
