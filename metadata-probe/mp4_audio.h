#pragma once
// The technical fields of an MP4/M4A file's first audio track read from its boxes alone
// (movie and track headers, sample description, edit list, sample durations), with no
// decoding: what the FFmpeg container probe reports for the same file, or nothing whenever
// the headers cannot vouch for that (an AAC stream that may carry SBR or PS, a codec or
// layout not handled here, fragments, damage). Nothing means "ask the container probe".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::mp4_audio {

struct Mp4AudioFields {
  std::uint32_t sample_rate = 0;
  // Frames after the edit list (the encoder's priming samples left out).
  std::uint64_t total_frames = 0;
  std::uint32_t channels = 0;
  // The samples' bit depth for a lossless codec; none for a lossy one.
  std::optional<std::uint32_t> bit_depth;
};

// The fields from the body of a `moov` box (the bytes after its header). Given the size of
// the file it came from, the length is the one its samples there play: a copy cut short
// keeps tables that list samples past its end.
std::optional<Mp4AudioFields> parse_movie(std::string_view moov_body,
                                          std::optional<std::uint64_t> file_size = std::nullopt);

// The fields of the file at `path_text`: its top-level boxes walked, its one `moov` read.
std::optional<Mp4AudioFields> read_mp4_audio_fields(const std::string& path_text);

}  // namespace quillmar::mp4_audio
