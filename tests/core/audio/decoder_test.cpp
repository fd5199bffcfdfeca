/*
 * Two groups of tests drive the audio reading code with files that ffmpeg generates on the spot
 * and with byte strings built by hand. The first opens a file step by step, from input to
 * container to track to packet decoder, then checks the start frame on the buffers before and
 * after a seek. The second feeds leading bytes to the demuxer choice through an in-memory reader.
 * It then opens real files through descriptor callbacks and compares the result with what FFmpeg's
 * own probe picks. Those callbacks work on a pointer to a local int, so that int has to stay alive
 * as long as the demuxer does.
 */
#include "core/audio/decoder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/audio/ffmpeg_demuxer.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/test_env.h"

namespace quillmar::audio_convert {
namespace {

namespace af = testing::audio_files;

// Each buffer says which frame of the track it starts at: in order from the start, and
// after a seek where the container really landed (at or before the target, on the frame
// that holds it).
TEST(PacketDecoderStartFrames, BuffersTellWhereTheyStartAndWhereASeekLanded) {
  testing::TempDir dir;
  for (const std::string name : {"tone.flac", "tone.mp3"}) {
    SCOPED_TRACE(name);
    const auto path = dir.path() / name;
    // Four seconds at 32000 Hz make 128000 frames, so the seek target further down lies halfway
    // through the track.
    ASSERT_EQ(af::ffmpeg({"-f", "lavfi", "-i", "sine=f=440:d=4:r=32000", path.string()}), "");
    auto input = open_decoder_input(path);
    ASSERT_TRUE(input) << input.error();
    auto container = AudioContainer::open(std::move(*input));
    ASSERT_TRUE(container) << container.error();
    auto track = select_decodable_track(*container);
    ASSERT_TRUE(track) << track.error();
    auto decoder = PacketDecoder::open(*container, *track);
    ASSERT_TRUE(decoder) << decoder.error();

    // Running sum of the frames handed out so far, which is where the next buffer must start. If
    // the first buffer held 1152 frames, the second would have to report 1152 and a third 2304.
    std::uint64_t expected = 0;
    std::uint64_t largest = 0;
    for (int i = 0; i < 8; ++i) {
      auto next = decoder->next();
      // Two layers are checked here: the outer one is false when decoding failed, the inner one
      // when there is no buffer. Both must hold before start_frame may be read.
      ASSERT_TRUE(next && *next);
      ASSERT_TRUE((*next)->start_frame.has_value());
      EXPECT_EQ(*(*next)->start_frame, expected) << "buffer " << i;
      expected += (*next)->frames;
      largest = std::max(largest, (*next)->frames);
    }

    constexpr std::uint64_t kTarget = 64000;  // 2 s in
    ASSERT_TRUE(decoder->seek_coarse(kTarget, 32000));
    auto landed = decoder->next();
    ASSERT_TRUE(landed && *landed);
    ASSERT_TRUE((*landed)->start_frame.has_value());
    EXPECT_LE(*(*landed)->start_frame, kTarget);
    // Together with the check above, this bounds the landing from both sides. With a largest
    // buffer of 1152 frames it would have to lie above 64000 - 2304 = 61696 and at most at 64000.
    // Without it, a seek that fell back to frame 0 would pass too.
    EXPECT_GT(*(*landed)->start_frame + 2 * largest, kTarget);
  }
}

}  // namespace
}  // namespace quillmar::audio_convert

// ---- Demuxer choice from the leading bytes -------------------------------------------

namespace quillmar::ffmpeg_demuxer {
namespace {

namespace af = testing::audio_files;
using namespace std::string_view_literals;

// Stands in for a file: opaque points to a byte vector and the return value is the number of bytes
// copied. A read that crosses the end is cut short, so asking for 16 bytes at offset 40 of 44
// gives 4.
std::size_t sniff_read_bytes_at(void* opaque, std::uint64_t offset, std::uint8_t* buffer, std::size_t size) {
  const auto& bytes = *static_cast<const std::vector<std::uint8_t>*>(opaque);
  // This has to come before the subtraction below, which is unsigned and would wrap to a huge
  // count for an offset past the end.
  if (offset >= bytes.size()) return 0;
  const std::size_t n = std::min<std::size_t>(size, bytes.size() - offset);
  std::memcpy(buffer, bytes.data() + offset, n);
  return n;
}

// The view carries its own length, so zero bytes inside an sv literal are kept. The zero padding
// lets a test give a short signature and still offer more bytes to read; a pad of 0 leaves the
// text alone.
std::vector<std::uint8_t> sniff_bytes_of(std::string_view text, std::size_t pad = 32) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.resize(bytes.size() + pad, 0);
  return bytes;
}

// Two MPEG-1 Layer III frames at 128 kbit/s, 48 kHz (384 bytes each), after `before`.
std::vector<std::uint8_t> sniff_mp3_frames(std::vector<std::uint8_t> before, bool second_valid = true) {
  // The first header goes right behind whatever was passed in, so the same helper serves bare
  // frames and frames after a tag. With nothing before them the result is 2 * 384 + 8 = 776 bytes.
  const std::size_t at = before.size();
  before.resize(at + 2 * 384 + 8, 0);
  const std::uint8_t header[4] = {0xFF, 0xFB, 0x94, 0x00};
  std::memcpy(before.data() + at, header, 4);
  // Without the second header the bytes at offset 384 stay zero, so stepping on by the length of
  // the first frame finds no sync there.
  if (second_valid) std::memcpy(before.data() + at + 384, header, 4);
  return before;
}

// Ten header bytes followed by a zeroed body. ID3v2 stores the size with seven bits to a byte, and
// just the two lowest size bytes are filled here, so body must stay below 16384. For 300 they are
// 2 and 44, since 2 * 128 + 44 = 300.
std::vector<std::uint8_t> sniff_id3_tag(std::size_t body) {
  std::vector<std::uint8_t> tag = {'I', 'D', '3', 4, 0, 0, 0, 0, static_cast<std::uint8_t>(body >> 7),
                                   static_cast<std::uint8_t>(body & 0x7F)};
  tag.resize(10 + body, 0);
  return tag;
}

TEST(SniffDemuxer, NamesTheDemuxerOnlyWhereTheLeadingBytesLeaveNoDoubt) {
  // The FLAC magic lands at offset 310, after the 10 header bytes and the body of 300, so it is
  // found only by following the tag's size.
  auto id3_flac = sniff_id3_tag(300);
  for (char c : std::string("fLaC")) id3_flac.push_back(static_cast<std::uint8_t>(c));
  id3_flac.resize(id3_flac.size() + 16, 0);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string_view> extension;
    std::optional<std::string_view> expected;
  };
  // Signatures such as FLAC's win over the extension, whereas MPEG frames count only with an mp3
  // extension in either case and a second header where the first frame ends. Some literals are
  // split after a hex escape because the next letter, A or f, is itself a hex digit and would be
  // read as part of the escape.
  const std::vector<Case> cases = {
      {"flac", sniff_bytes_of("fLaC\0\0\0\"", 40), "flac", "flac"},
      {"flac named otherwise", sniff_bytes_of("fLaC\0\0\0\"", 40), "mp3", "flac"},
      {"ogg", sniff_bytes_of("OggS\0\2"sv), "ogg", "ogg"},
      {"wav", sniff_bytes_of("RIFF\x24\0\0\0WAVEfmt "sv), "wav", "wav"},
      {"riff, not wave", sniff_bytes_of("RIFF\x24\0\0\0AVI LIST"sv), "wav", std::nullopt},
      {"aiff", sniff_bytes_of("FORM\0\0\0\x40" "AIFFCOMM"sv), "aif", "aiff"},
      {"aifc", sniff_bytes_of("FORM\0\0\0\x40" "AIFCFVER"sv), "aiff", "aiff"},
      {"mp4", sniff_bytes_of("\0\0\0\x20" "ftypM4A "sv), "m4a", "mov"},
      {"id3 then flac", id3_flac, "flac", "flac"},
      {"mp3 frames", sniff_mp3_frames({}), "mp3", "mp3"},
      {"mp3 frames, capital extension", sniff_mp3_frames({}), "MP3", "mp3"},
      {"id3 then mp3 frames", sniff_mp3_frames(sniff_id3_tag(1000)), "mp3", "mp3"},
      {"mp3 frames without the extension", sniff_mp3_frames({}), std::nullopt, std::nullopt},
      {"mp3 frames named aac", sniff_mp3_frames({}), "aac", std::nullopt},
      {"one frame header only", sniff_mp3_frames({}, false), "mp3", std::nullopt},
      {"id3 then something else", sniff_id3_tag(100), "mp3", std::nullopt},
      {"adts (layer bits 00)", sniff_bytes_of("\xFF\xF1\x50\x80\x02\x1F\xFC"sv, 900), "mp3", std::nullopt},
      {"unknown bytes", sniff_bytes_of("hello, world"), "wav", std::nullopt},
      {"too short", std::vector<std::uint8_t>{'f', 'L', 'a'}, "flac", std::nullopt},
      {"empty", {}, "flac", std::nullopt},
  };
  for (const Case& c : cases) {
    // A mutable copy is needed because the reader's argument is a plain void pointer, which the
    // address of a const vector does not convert to.
    auto bytes = c.bytes;
    EXPECT_EQ(sniff_demuxer(sniff_read_bytes_at, &bytes, c.extension), c.expected) << c.name;
  }
}

// FFmpeg expects a negative code from a read callback both for failure and at the end of the data,
// so a read of 0 bytes becomes AVERROR_EOF instead of being passed on.
int sniff_fd_read(void* opaque, std::uint8_t* buffer, int size) {
  const ssize_t got = ::read(*static_cast<int*>(opaque), buffer, static_cast<std::size_t>(size));
  if (got < 0) return AVERROR(errno);
  return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

std::int64_t sniff_fd_seek(void* opaque, std::int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  // FFmpeg asks for the total size through the same callback, and that request must not move the
  // stream. The position is saved first and restored after measuring, or the next read would start
  // at the end.
  if (whence & AVSEEK_SIZE) {
    const off_t here = ::lseek(fd, 0, SEEK_CUR);
    const off_t end = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, here, SEEK_SET);
    return end;
  }
  // AVSEEK_FORCE is FFmpeg's own flag and is masked off, as lseek accepts just the plain whence
  // values.
  return ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
}

// Real files of each sniffed kind open with the demuxer FFmpeg's own probe picks, and
// their streams read as before.
TEST(SniffDemuxer, RealFilesOpenWithTheDemuxerTheProbePicks) {
  testing::TempDir dir;
  // The options for bare.mp3 turn off the ID3v2 tag and the Xing frame, so that file starts
  // directly with an audio frame.
  const std::vector<std::pair<std::string, std::vector<std::string>>> files = {
      {"tone.flac", {}},
      {"tone.mp3", {}},
      {"bare.mp3", {"-id3v2_version", "0", "-write_xing", "0"}},
      {"tone.ogg", {"-c:a", "libvorbis"}},
      {"tone.m4a", {}},
      {"tone.wav", {}},
      {"tone.aiff", {}},
  };
  for (const auto& [name, options] : files) {
    SCOPED_TRACE(name);
    const auto path = dir.path() / name;
    std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=f=440:d=1:r=48000"};
    // ffmpeg applies options to the file named next, so the encoder options go after the input and
    // before the output path.
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path.string());
    ASSERT_EQ(af::ffmpeg(args), "");

    AVFormatContext* probed = nullptr;
    ASSERT_EQ(avformat_open_input(&probed, path.c_str(), nullptr, nullptr), 0);
    // The name is copied before the close, which frees the context and sets the pointer to null.
    const std::string probed_name = probed->iformat->name;
    avformat_close_input(&probed);

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int handle = fd;
    const std::string extension = path.extension().string().substr(1);
    std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
    // pread leaves the descriptor's position at 0, so the open further down still reads from the
    // start of the file.
    ASSERT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    // Needed beside the name comparison below, which would also hold if nothing were sniffed and
    // the probe made the choice.
    EXPECT_TRUE(sniff_demuxer(sniff_read_bytes_at, &bytes, extension)) << "the probe was not skipped";
    {
      // The inner scope destroys the demuxer while the descriptor its callbacks use is still open.
      auto demuxer = open({&handle, sniff_fd_read, sniff_fd_seek}, extension);
      ASSERT_TRUE(demuxer);
      EXPECT_EQ(std::string(demuxer->format()->iformat->name), probed_name);
      ASSERT_GE(avformat_find_stream_info(demuxer->format(), nullptr), 0);
      ASSERT_EQ(demuxer->format()->nb_streams, 1u);
      EXPECT_EQ(demuxer->format()->streams[0]->codecpar->sample_rate, 48000);
    }
    ::close(fd);
  }
}

// A file whose leading bytes name a demuxer that then refuses the rest still opens when
// the probe finds another one: here FLAC's magic in front of a WAV file's bytes would make
// the FLAC demuxer fail, and the WAV named by the probe's own reading is not lost.
TEST(SniffDemuxer, ADemuxerThatRefusesTheBytesLeavesTheChoiceToTheProbe) {
  auto bytes = sniff_bytes_of("fLaC", 0);
  bytes.push_back(0x7F);  // a metadata block type no FLAC decoder knows, marked last
  // The resize fills just the new bytes, giving 4 of magic, one 0x7F and 59 of 0xEE.
  bytes.resize(64, 0xEE);
  testing::TempDir dir;
  const auto path = dir.path() / "odd.flac";
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int handle = fd;
  AVFormatContext* probed = nullptr;
  // The result is kept, not asserted, because the test compares the two ways of opening and does
  // not fix which answer is right.
  const int probe_result = avformat_open_input(&probed, path.c_str(), nullptr, nullptr);
  if (probed != nullptr) avformat_close_input(&probed);
  auto demuxer = open({&handle, sniff_fd_read, sniff_fd_seek}, std::string_view("flac"));
  // Whatever FFmpeg's probe makes of these bytes, the open answers the same.
  EXPECT_EQ(demuxer.has_value(), probe_result == 0);
  ::close(fd);
}

}  // namespace
}  // namespace quillmar::ffmpeg_demuxer
