#pragma once
// Finds the cover image an audio file carries inside itself (ID3v2 tags, WAV and AIFF
// chunks, FLAC pictures, MP4 "covr" atoms, Ogg comment pictures) and returns its bytes.
// Images are never decoded: they are located by the container's picture structures and,
// where those are missing or damaged, by the signatures of known image formats.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metadata-probe/chunk_limits.h"
#include "metadata-probe/probe_reader.h"

namespace quillmar::artwork {

// Read bounds: every buffer a call holds is bounded by one of these.
inline constexpr uint64_t kTailWindow = 8388608;    // end of a file searched for an ID3v2 tag
inline constexpr uint64_t kTagLimit = probe_reader::kId3ChunkLimit;  // ID3v2 tag, ID3 chunk or MP4 cover payload
inline constexpr uint64_t kOggWindow = 786432;      // start of an Ogg file searched for comments
inline constexpr uint32_t kMp4BoxLimit = 4096;      // MP4 boxes visited per file
inline constexpr int kMp4DepthLimit = 13;           // MP4 nesting levels
inline constexpr uint32_t kVorbisCommentLimit = 256;  // comments read per Ogg packet

// The embedded image bytes of the file (empty when it holds none), or the system error text
// of a failed open, size query, seek or read.
probe_reader::ReadResult<std::string> read_artwork(const std::string& path_text);
// The same; the name of the dispatch over the containers.
probe_reader::ReadResult<std::string> read_artwork_raw(const std::string& path_text);

// "data:<mime>;base64,<bytes>", or nothing for empty bytes.
std::optional<std::string> artwork_data_url(std::string_view bytes);

// "jpeg", "png", "gif", "webp" or "bmp" by the bytes' beginning, or nothing.
std::optional<std::string_view> image_kind(std::string_view bytes);
// The bytes without what trails the image's end (after the PNG IEND chunk or the last JPEG
// end marker); other bytes unchanged.
std::string trim_image_bytes(std::string_view bytes);

// Per-container extractors: the image bytes (possibly empty) or the system error text.
probe_reader::ReadResult<std::string> extract_artwork_mp3(const std::string& path_text);
probe_reader::ReadResult<std::string> extract_artwork_wav(const std::string& path_text);
probe_reader::ReadResult<std::string> extract_artwork_aiff(const std::string& path_text);
probe_reader::ReadResult<std::string> extract_artwork_flac(const std::string& path_text);
probe_reader::ReadResult<std::string> extract_artwork_mp4(const std::string& path_text);
probe_reader::ReadResult<std::string> extract_artwork_ogg(const std::string& path_text);

// The picture of the first ID3v2 tag in `buffer` that yields one.
std::optional<std::string> extract_id3_artwork(std::string_view buffer);
// The front cover (type 3) of a tag body's picture frames, else its first usable picture.
std::optional<std::string> extract_id3_frames_artwork(int major_version, std::string_view body);

// The (name, value) comments of a Vorbis comment structure (at most 256), or nothing when
// the data is too short for the vendor string and the count.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_vorbis_comments(std::string_view data);

// Standard Base64 (white space ignored, missing padding accepted), or nothing.
std::optional<std::string> decode_base64(std::string_view text);
// Standard Base64 with "=" padding.
std::string encode_base64(std::string_view bytes);

}  // namespace quillmar::artwork
