#pragma once
// The one table that decides what the metadata writers put into audio files (which stored
// fields are writable, how long a value may be, and under which name each container
// stores it), and the types every writer shares. It knows no writer: the hand-over of a
// file to the writer of its format is dispatch.h.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmar::metadata_writer {

// Field key -> value, ordered by key byte for byte, one value per key. Every writer
// receives it read-only.
using FieldMap = std::map<std::string, std::string>;

// The optional bytes of a cover image (JPEG, PNG, ...). Absent and empty are different:
// an absent image is not written at all.
using Artwork = std::optional<std::span<const std::uint8_t>>;

// The broadcast-wave `bext` text field a value fills.
enum class BextSlot { Description, Originator, OriginatorReference, None };

// One row of the field table; each writer reads its own columns.
struct FieldSpec {
  std::optional<std::size_t> max_len;  // largest value length in UTF-8 bytes; absent: no cap
  std::string_view key;                // the key as the library stores it (case-sensitive)
  std::optional<std::string_view> info_id;       // RIFF LIST/INFO sub-chunk id (4 bytes)
  std::optional<std::string_view> ixml_element;  // simple element under the iXML root
  std::optional<std::string_view> ixml_bext;     // element inside the iXML BEXT block
  std::optional<std::string_view> steinberg;     // attribute name in the iXML STEINBERG list
  std::optional<std::string_view> aswg;          // element inside the iXML ASWG block
  std::optional<std::string_view> id3_frame;     // ID3v2 text frame id (4 bytes)
  std::optional<std::string_view> txxx;          // description of an ID3v2 TXXX frame
  std::optional<std::string_view> vorbis;        // Vorbis comment name
  bool ixml_user = false;                        // also written as iXML USER/<key>
  BextSlot bext_slot = BextSlot::None;
};

namespace schema {

// The 54 writable fields, in the order the writers walk them (new INFO sub-chunks, ID3
// frames and Vorbis comments are appended in this order; the first row with a value
// wins a bext slot).
extern const std::array<FieldSpec, 54> FIELDS;

// The row whose key equals `key` exactly; none for any other text.
const FieldSpec* find_field(std::string_view key);

// The value that fills `slot` of the bext chunk: that of the first row of the slot with a
// non-empty value; none when no row has one.
const std::string* bext_slot_value(const FieldMap& fields, BextSlot slot);
// The iXML BEXT element that mirrors `slot` of the bext chunk.
std::optional<std::string_view> ixml_bext_element(BextSlot slot);

// Shortens each capped value longer than its cap to the longest prefix of at most cap
// bytes that ends on a UTF-8 character boundary. Uncapped and unknown keys stay as they are.
void apply_length_caps(FieldMap& fields);

}  // namespace schema

// The container of a file, with the codes the write log uses.
enum class MetadataFormat : std::uint8_t {
  Wav = 0,   // RIFF/WAVE
  Rf64 = 1,  // RF64/WAVE
  Aiff = 2,
  Aifc = 3,
  Flac = 4,
  Mp3 = 5,
  Mp4 = 6,
  Unknown = 7,
};

// "WAV", "RF64", "AIFF", "AIFC", "FLAC", "MP3", "MP4", "Unknown".
std::string_view display_name(MetadataFormat format);

// The MIME type of image bytes by their signature; "application/octet-stream" when unknown.
std::string_view artwork_mime_type(std::span<const std::uint8_t> bytes);

}  // namespace quillmar::metadata_writer
