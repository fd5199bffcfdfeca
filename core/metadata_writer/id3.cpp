/*
 * Turns ID3v2.3 or v2.4 tag bytes into a flat list of frames, changes that list, and encodes it as
 * a v2.4 tag without padding. A malformed or unsupported frame ends the parse with an error, so a
 * half-read list does not reach the encoder. Merging works in place on the frame vector and cannot
 * report failure; the synchsafe size limit is checked when the list is encoded or the tag is
 * padded. Padding is a separate last step on the encoded bytes, for a tag that has to fill a slot
 * of known length.
 */
#include "core/base/utf8.h"
#include "core/metadata_writer/id3.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/base/bytes.h"

namespace quillmar::metadata_writer::id3 {

namespace {

constexpr std::uint8_t UTF8_ENCODING = 0x03;
constexpr std::uint8_t FRONT_COVER = 0x03;
// The size field leaves out the 10-byte header, so the longest padded tag is 10 bytes longer than
// the largest synchsafe number: 268435455 + 10 = 268435465.
constexpr std::uint64_t MAX_PADDED_TAG_LEN = std::uint64_t{MAX_SYNCHSAFE} + TAG_HEADER_LEN;
// Frame format flags that change how the body is stored: grouping, compression, encryption,
// unsynchronisation, data-length indicator (v2.4) and compression, encryption, grouping (v2.3).
constexpr std::uint8_t UNSUPPORTED_V24_FORMAT_FLAGS = 0x4F;
constexpr std::uint8_t UNSUPPORTED_V23_FORMAT_FLAGS = 0xE0;

void append(std::vector<std::uint8_t>& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin(), [](char a, std::uint8_t b) {
           return static_cast<std::uint8_t>(a) == b;
         });
}

// Front cover by the picture type: the byte after the NUL that ends the MIME type.
bool is_front_cover(const Id3Frame& frame) {
  if (frame.id_view() != "APIC" || frame.data.empty()) return false;
  // The search starts after the encoding byte, since that byte is 0 for Latin-1 and would be taken
  // for the end of the MIME type.
  auto mime_end = std::find(frame.data.begin() + 1, frame.data.end(), std::uint8_t{0});
  if (mime_end == frame.data.end() || mime_end + 1 == frame.data.end()) return false;
  return *(mime_end + 1) == FRONT_COVER;
}

}  // namespace

std::array<char, 4> frame_id(std::string_view four_chars) {
  std::array<char, 4> id{};
  std::copy_n(four_chars.begin(), std::min<std::size_t>(4, four_chars.size()), id.begin());
  return id;
}

std::uint32_t id3_syncsafe(std::span<const std::uint8_t, 4> bytes) {
  // Seven bits count in each byte: 00 00 02 01 gives (2 << 7) + 1 = 257, where a plain big-endian
  // read would give 513.
  return (std::uint32_t{bytes[0] & 0x7Fu} << 21) | (std::uint32_t{bytes[1] & 0x7Fu} << 14) |
         (std::uint32_t{bytes[2] & 0x7Fu} << 7) | std::uint32_t{bytes[3] & 0x7Fu};
}

// Bits above the 28th are dropped without an error, so the callers here check the range first:
// encode_tag against MAX_SYNCHSAFE, pad_tag_to_len against MAX_PADDED_TAG_LEN.
std::array<std::uint8_t, 4> encode_syncsafe(std::uint32_t value) {
  return {static_cast<std::uint8_t>((value >> 21) & 0x7F), static_cast<std::uint8_t>((value >> 14) & 0x7F),
          static_cast<std::uint8_t>((value >> 7) & 0x7F), static_cast<std::uint8_t>(value & 0x7F)};
}

std::vector<std::uint8_t> text_frame_body(std::string_view value) {
  std::vector<std::uint8_t> body{UTF8_ENCODING};
  append(body, value);
  return body;
}

std::vector<std::uint8_t> txxx_body(std::string_view description, std::string_view value) {
  std::vector<std::uint8_t> body{UTF8_ENCODING};
  append(body, description);
  body.push_back(0);
  append(body, value);
  return body;
}

std::vector<std::uint8_t> apic_body(std::string_view mime, std::span<const std::uint8_t> image) {
  std::vector<std::uint8_t> body{UTF8_ENCODING};
  append(body, mime);
  body.push_back(0);
  body.push_back(FRONT_COVER);
  body.push_back(0);  // empty description
  body.insert(body.end(), image.begin(), image.end());
  return body;
}

Result<void> check_tag_header(std::span<const std::uint8_t> header) {
  if (header.size() < TAG_HEADER_LEN) return err("ID3 tag header is missing");
  const std::uint8_t major = header[3];
  if (major != 3 && major != 4) {
    return err(fmt::format("unsupported ID3v2.{} tag; refusing to overwrite unknown frames", major));
  }
  if ((header[5] & 0x80) != 0) {
    return err("ID3 tag-level unsynchronisation is not supported for safe write-back");
  }
  return ok();
}

Result<std::vector<Id3Frame>> parse_tag_bytes(std::span<const std::uint8_t> tag) {
  if (tag.size() < TAG_HEADER_LEN || !starts_with(tag, "ID3")) return err("ID3 tag header is missing");
  if (auto checked = check_tag_header(tag); !checked) return std::unexpected(checked.error());
  const std::uint8_t major = tag[3];
  const std::uint8_t flags = tag[5];
  const std::size_t size = id3_syncsafe(tag.subspan<6, 4>());
  if (tag.size() - TAG_HEADER_LEN < size) return err("ID3 tag body is truncated");
  const auto body = tag.subspan(TAG_HEADER_LEN, size);

  std::size_t offset = 0;
  if ((flags & 0x40) != 0 && size > 3) {
    // The extended header is skipped, not kept. Its v2.4 size is synchsafe and counts itself,
    // while the v2.3 size is a plain number that leaves out its own four bytes, hence the + 4: a
    // stored 6 skips 10 bytes.
    const std::uint64_t extended =
        major == 4 ? std::uint64_t{id3_syncsafe(body.subspan<0, 4>())} : std::uint64_t{bytes::read_be32(body.data())} + 4;
    // Capping at the body size keeps offset <= size, which the unsigned subtraction in the loop
    // condition relies on.
    offset = static_cast<std::size_t>(std::min<std::uint64_t>(size, extended));
  }

  std::vector<Id3Frame> frames;
  while (size - offset >= 10) {
    const auto header = body.subspan(offset, 10);
    if (header[0] == 0 && header[1] == 0 && header[2] == 0 && header[3] == 0) break;  // padding
    Id3Frame frame;
    std::copy_n(header.begin(), 4, reinterpret_cast<std::uint8_t*>(frame.id.data()));
    // Version 4 frame sizes are synchsafe and version 3 sizes plain big-endian. Reading one as the
    // other goes wrong from 128 bytes on: 00 00 01 00 means 128 in the first and 256 in the
    // second.
    const std::uint64_t frame_size = major == 4 ? id3_syncsafe(header.subspan<4, 4>()) : bytes::read_be32(header.subspan(4, 4).data());
    const std::string id_text = utf8::to_valid(frame.id_view());
    // The sum is made in 64 bits, so a frame size near 2^32 cannot wrap round and pass the test.
    if (offset + 10 + frame_size > size) return err(fmt::format("ID3 frame {} is truncated", id_text));
    const std::uint8_t format_flags = header[9];
    const std::uint8_t unsupported = major == 4 ? UNSUPPORTED_V24_FORMAT_FLAGS : UNSUPPORTED_V23_FORMAT_FLAGS;
    if ((format_flags & unsupported) != 0) {
      return err(fmt::format(
          "ID3 frame {} uses unsupported compression, encryption, grouping, or unsynchronisation flags", id_text));
    }
    const auto data = body.subspan(offset + 10, static_cast<std::size_t>(frame_size));
    frame.data.assign(data.begin(), data.end());
    frames.push_back(std::move(frame));
    offset += 10 + static_cast<std::size_t>(frame_size);
  }
  return frames;
}

void upsert_txxx(std::vector<Id3Frame>& frames, std::string_view description, std::string_view value) {
  std::vector<std::uint8_t> prefix{UTF8_ENCODING};
  append(prefix, description);
  prefix.push_back(0);
  auto body = txxx_body(description, value);
  for (auto& frame : frames) {
    if (frame.id_view() == "TXXX" && frame.data.size() >= prefix.size() &&
        std::equal(prefix.begin(), prefix.end(), frame.data.begin())) {
      frame.data = std::move(body);
      frame.flags = 0;
      return;
    }
  }
  frames.push_back(Id3Frame{frame_id("TXXX"), 0, std::move(body)});
}

void upsert_comment(std::vector<Id3Frame>& frames, std::string_view value) {
  bool found = false;
  for (auto& frame : frames) {
    if (frame.id_view() != "COMM" || frame.data.size() < 4) continue;
    const std::uint8_t encoding = frame.data[0];
    const bool wide = encoding == 1 || encoding == 2;
    // Only a comment without a descriptor: descriptors name other tools' own comments. An
    // empty UTF-16 descriptor may still carry its byte-order mark.
    std::size_t at = 4;
    if (wide && frame.data.size() >= 6 &&
        ((frame.data[4] == 0xFF && frame.data[5] == 0xFE) || (frame.data[4] == 0xFE && frame.data[5] == 0xFF))) {
      at = 6;
    }
    // A bare descriptor is just its terminator, which takes two bytes in the UTF-16 encodings 1
    // and 2. So 01 'eng' FF FE 00 00 passes with at = 6; with one-byte encodings 00 'eng' 00
    // passes and 00 'eng' 'x' 00 does not.
    const bool bare = wide ? frame.data.size() >= at + 2 && frame.data[at] == 0 && frame.data[at + 1] == 0
                           : frame.data.size() >= 5 && frame.data[4] == 0;
    if (!bare) continue;
    // The new body is complete before it is moved over frame.data, as it reads the three language
    // bytes from there. The loop then goes on, so each bare comment gets the value.
    std::vector<std::uint8_t> body{UTF8_ENCODING, frame.data[1], frame.data[2], frame.data[3], 0};
    append(body, value);
    frame.data = std::move(body);
    frame.flags = 0;
    found = true;
  }
  if (found) return;
  std::vector<std::uint8_t> body{UTF8_ENCODING};
  append(body, "eng");
  body.push_back(0);
  append(body, value);
  frames.push_back(Id3Frame{frame_id("COMM"), 0, std::move(body)});
}

void merge_frames(std::vector<Id3Frame>& frames, const FieldMap& fields, const Artwork& artwork) {
  // An empty value counts as absent, so it neither clears nor creates a frame.
  auto value_of = [&](std::string_view key) -> const std::string* {
    auto found = fields.find(std::string(key));
    return found == fields.end() || found->second.empty() ? nullptr : &found->second;
  };

  for (const auto& field : schema::FIELDS) {
    if (!field.id3_frame) continue;
    const std::string* value = value_of(field.key);
    if (value == nullptr) continue;
    // The first frame with the identifier is rewritten in place, which keeps its position in the
    // tag; further frames of the same identifier are left alone.
    auto existing = std::find_if(frames.begin(), frames.end(),
                                 [&](const Id3Frame& frame) { return frame.id_view() == *field.id3_frame; });
    if (existing != frames.end()) {
      existing->data = text_frame_body(*value);
      existing->flags = 0;
    } else {
      frames.push_back(Id3Frame{frame_id(*field.id3_frame), 0, text_frame_body(*value)});
    }
  }

  // Other tools show the comment frame as the sound's description: it says what TIT3 says.
  if (const std::string* description = value_of("Description")) upsert_comment(frames, *description);

  for (const auto& field : schema::FIELDS) {
    if (!field.txxx) continue;
    if (const std::string* value = value_of(field.key)) upsert_txxx(frames, *field.txxx, *value);
  }

  if (artwork) {
    auto first_cover = std::find_if(frames.begin(), frames.end(), is_front_cover);
    // No front cover stands before the first one, so this index is still right after the erase.
    // With TIT2, APIC, TXXX, APIC it is 1, the erase leaves TIT2, TXXX, and the cover goes between
    // them. Without an old cover it equals the length and the insert appends.
    const auto position = static_cast<std::size_t>(first_cover - frames.begin());
    std::erase_if(frames, is_front_cover);
    Id3Frame cover{frame_id("APIC"), 0, apic_body(artwork_mime_type(*artwork), *artwork)};
    frames.insert(frames.begin() + static_cast<std::ptrdiff_t>(std::min(position, frames.size())), std::move(cover));
  }

  // Done last, so the stamp also replaces what a schema field may have written under the same
  // description.
  upsert_txxx(frames, "Embedder", "Quillmar");
}

Result<std::vector<std::uint8_t>> encode_tag(const std::vector<Id3Frame>& frames) {
  std::uint64_t area = 0;
  for (const auto& frame : frames) {
    // Ten header bytes per frame count towards the area. Frames without data are left out here and
    // in the loop below; the two tests must agree or the size field would be wrong.
    if (!frame.data.empty()) area += 10 + frame.data.size();
  }
  // A single frame's size field is synchsafe as well, and no frame outgrows the area.
  if (area > MAX_SYNCHSAFE) return err("ID3v2 tag body exceeds sync-safe u32 max");

  std::vector<std::uint8_t> tag;
  tag.reserve(TAG_HEADER_LEN + static_cast<std::size_t>(area));
  append(tag, "ID3");
  tag.push_back(4);
  tag.push_back(0);
  tag.push_back(0);
  const auto area_size = encode_syncsafe(static_cast<std::uint32_t>(area));
  tag.insert(tag.end(), area_size.begin(), area_size.end());
  for (const auto& frame : frames) {
    if (frame.data.empty()) continue;
    tag.insert(tag.end(), frame.id.begin(), frame.id.end());
    const auto size = encode_syncsafe(static_cast<std::uint32_t>(frame.data.size()));
    tag.insert(tag.end(), size.begin(), size.end());
    tag.push_back(static_cast<std::uint8_t>(frame.flags >> 8));
    tag.push_back(static_cast<std::uint8_t>(frame.flags & 0xFF));
    tag.insert(tag.end(), frame.data.begin(), frame.data.end());
  }
  return tag;
}

Result<std::vector<std::uint8_t>> merge_id3_tag(std::span<const std::uint8_t> existing, const FieldMap& fields,
                                                const Artwork& artwork) {
  auto frames = parse_tag_bytes(existing);
  if (!frames) return std::unexpected(frames.error());
  merge_frames(*frames, fields, artwork);
  return encode_tag(*frames);
}

Result<std::vector<std::uint8_t>> build_id3v24_body_with_artwork(const FieldMap& fields, const Artwork& artwork) {
  std::vector<Id3Frame> frames;
  merge_frames(frames, fields, artwork);
  return encode_tag(frames);
}

Result<std::vector<std::uint8_t>> pad_tag_to_len(std::vector<std::uint8_t> tag, std::uint64_t target_len) {
  if (tag.size() < TAG_HEADER_LEN || !starts_with(tag, "ID3")) return err("ID3 tag header is missing");
  if (target_len < tag.size()) return err("ID3 tag does not fit existing slot");
  if (target_len < TAG_HEADER_LEN || target_len > MAX_PADDED_TAG_LEN) {
    return err("ID3v2 padded body exceeds sync-safe u32 max");
  }
  tag.resize(static_cast<std::size_t>(target_len), 0);
  // A 110-byte tag padded to 138 gets the size 128, stored as 00 00 01 00 at bytes 6 to 9. The
  // parser takes the zeros that follow the frames for their end.
  const auto size = encode_syncsafe(static_cast<std::uint32_t>(target_len - TAG_HEADER_LEN));
  std::copy(size.begin(), size.end(), tag.begin() + 6);
  return tag;
}

}  // namespace quillmar::metadata_writer::id3
