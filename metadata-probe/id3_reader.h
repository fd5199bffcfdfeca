#pragma once
// Reads ID3v2 tags (versions 2.2 to 2.4) for MP3 and AAC files and the ID3 chunks of WAV
// and AIFF files, with the byte helpers shared with the artwork reader. The reader reports
// no errors: a damaged tag yields the fields read up to the damage.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "metadata-probe/probe_reader.h"

namespace quillmar::probe_reader {

// Adds the fields of a whole tag (header included) to `meta`; later frames replace.
void parse_id3v2(std::string_view body, Meta& meta);

// The interface language by its code ("zh", "en", "ja", "zh-CN", …; any other or empty:
// none), for every reader in the process: of a tag's comments, one in that language is
// taken before the others.
void set_interface_language(std::string_view code);
// Whether an ID3 language code ("eng", "zho", any letter case) is the interface language.
bool is_interface_language(std::string_view id3_language);

// The size of an ID3v1 tag, the last bytes of a file that starts with "TAG".
inline constexpr std::size_t kId3v1TagSize = 128;
// Adds the fields of an ID3v1 tag (the file's last 128 bytes) to `meta` where they have no
// value yet: a version 2 tag of the same file wins.
void parse_id3v1(std::string_view tag, Meta& meta);

// The size of the version 3 or 4 frame whose header starts at `at` in a frame area: the
// size as the version writes it, or the other form (plain in version 4, synchsafe in
// version 3, as some writers get it wrong) when only that one is followed by another
// frame, padding or the end. Nothing when the frame runs past the area.
std::optional<uint64_t> id3_frame_size(int major_version, std::string_view area, std::size_t at);
// A frame identifier character: A to Z or 0 to 9.
bool is_id3_frame_id_char(uint8_t c);

// A genre text with the ID3v1 genre numbers ("13", "(13)", "(13)Pop", "(RX)") in words.
std::string id3_genre_text(std::string_view value);

// Removes every zero byte that directly follows 0xFF.
std::string unsynchronise_id3_body(std::string_view bytes);

// Decodes a text payload (the bytes after the encoding byte, or part of them).
std::string decode_id3_text_payload(uint8_t encoding, std::string_view payload);

// The position after the extended header that starts at `position`; never beyond `end`.
std::size_t skip_id3_extended_header(int major_version, std::string_view tag, std::size_t position,
                                     std::size_t end);

}  // namespace quillmar::probe_reader
