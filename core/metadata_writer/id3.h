#pragma once
// The ID3v2.4 tag builder shared by the MP3 writer and the ID3 chunks of WAV and AIFF files:
// an existing tag is parsed into its frames, the schema fields, the cover image and the
// "Embedder" stamp are merged in, and the frame list is encoded again. Frames the builder
// does not own are carried over byte for byte; tags whose frames it cannot re-encode safely
// (ID3v2.2, unsynchronised, compressed or encrypted frames) are refused.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/metadata_writer/schema.h"
#include "core/base/result.h"

namespace quillmar::metadata_writer::id3 {

// Largest value of a synchsafe 32-bit integer (2^28 - 1): the most frame-area bytes a tag holds.
inline constexpr std::uint32_t MAX_SYNCHSAFE = 0x0FFFFFFF;
inline constexpr std::size_t TAG_HEADER_LEN = 10;

// One frame of a tag in memory.
struct Id3Frame {
  std::array<char, 4> id{};  // the identifier bytes as they stand in the file, e.g. "TIT2"
  std::uint16_t flags = 0;   // the two flag bytes; 0 for every frame this builder keeps or creates
  std::vector<std::uint8_t> data;  // the body, without the 10-byte frame header

  std::string_view id_view() const { return {id.data(), id.size()}; }
  bool operator==(const Id3Frame&) const = default;
};

// The identifier array of a four-character text such as "TIT2".
std::array<char, 4> frame_id(std::string_view four_chars);

// The number four synchsafe bytes hold (each byte masked with 0x7F, most significant first).
std::uint32_t id3_syncsafe(std::span<const std::uint8_t, 4> bytes);
// The four synchsafe bytes of `value` (at most MAX_SYNCHSAFE).
std::array<std::uint8_t, 4> encode_syncsafe(std::uint32_t value);

// Frame bodies this builder creates: UTF-8 (encoding byte 0x03), no terminator.
std::vector<std::uint8_t> text_frame_body(std::string_view value);
std::vector<std::uint8_t> txxx_body(std::string_view description, std::string_view value);
// Front cover (picture type 3), empty description.
std::vector<std::uint8_t> apic_body(std::string_view mime, std::span<const std::uint8_t> image);

// Refuses tags this builder cannot rewrite without losing frames: a major version other than 3
// or 4, or tag-level unsynchronisation. `header` holds at least the 10 header bytes.
Result<void> check_tag_header(std::span<const std::uint8_t> header);

// The frames of a whole tag (10-byte header and body; bytes after the tag are ignored), in
// tag order, with their flags cleared. Version 3 frames keep their identifiers and encodings.
Result<std::vector<Id3Frame>> parse_tag_bytes(std::span<const std::uint8_t> tag);

// Merges the schema fields with an `id3_frame` or `txxx` (non-empty values only), the
// optional front cover and the "Embedder" stamp into `frames`. Nothing is ever removed for
// a missing value; only front-cover APIC frames are replaced when artwork is given.
void merge_frames(std::vector<Id3Frame>& frames, const FieldMap& fields, const Artwork& artwork);

// Sets every COMM frame without a descriptor (the one other tools read as the comment) to
// `value` in UTF-8, keeping its language; appends one in English when there is none.
void upsert_comment(std::vector<Id3Frame>& frames, std::string_view value);

// Sets the UTF-8 TXXX frame with `description`: the first one whose body begins with
// 0x03 + description + 0x00 gets the new value in place, else a TXXX frame is appended.
void upsert_txxx(std::vector<Id3Frame>& frames, std::string_view description, std::string_view value);

// An ID3v2.4.0 tag of the frames with non-empty data: header (no flags) and frames, no padding.
// "ID3v2 tag body exceeds sync-safe u32 max" when the frame area exceeds MAX_SYNCHSAFE.
Result<std::vector<std::uint8_t>> encode_tag(const std::vector<Id3Frame>& frames);

// parse_tag_bytes, merge_frames and encode_tag in turn: the new tag for an existing one.
Result<std::vector<std::uint8_t>> merge_id3_tag(std::span<const std::uint8_t> existing, const FieldMap& fields,
                                                const Artwork& artwork);
// A new tag when there is none yet.
Result<std::vector<std::uint8_t>> build_id3v24_body_with_artwork(const FieldMap& fields, const Artwork& artwork);

// The tag grown with zero padding to exactly `target_len` bytes, its size field rewritten.
Result<std::vector<std::uint8_t>> pad_tag_to_len(std::vector<std::uint8_t> tag, std::uint64_t target_len);

}  // namespace quillmar::metadata_writer::id3
