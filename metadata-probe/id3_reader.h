#pragma once
// Reads ID3v2 tags: the full reader for id3 chunks of WAV files, the quick text-frame
// walker for MP3/AAC files, and the byte helpers shared with the artwork reader.
// Neither reader reports errors: a damaged tag yields the fields read up to the damage.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "metadata-probe/probe_reader.h"

namespace quillmar::probe_reader {

// Adds the fields of a whole tag (header included) to `meta`; later frames replace.
void parse_id3v2(std::string_view body, Meta& meta);

// Adds the ten common text frames of a frame area (tag body without its header and
// extended header, already un-synchronised) to `meta`; never replaces a value.
void read_id3_text_frames(int major_version, std::string_view frame_area, Meta& meta);

// Removes every zero byte that directly follows 0xFF.
std::string unsynchronise_id3_body(std::string_view bytes);

// Decodes a text payload (the bytes after the encoding byte, or part of them).
std::string decode_id3_text_payload(uint8_t encoding, std::string_view payload);

// The position after the extended header that starts at `position`; never beyond `end`.
std::size_t skip_id3_extended_header(int major_version, std::string_view tag, std::size_t position,
                                     std::size_t end);

}  // namespace quillmar::probe_reader
