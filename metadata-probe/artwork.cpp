/*
 * Finds the picture embedded in an audio file and returns its bytes, an empty string when there is
 * none, or an error text when opening, seeking or a windowed read fails. read_artwork_raw chooses
 * a container extractor from the first 12 bytes and the extension. Each extractor opens the file
 * anew as a Source, walks the container's own structure and, if that yields nothing, searches the
 * end of the file for an ID3 tag. The parsers below them work on views into buffers their callers
 * hold, so pictures are copied into strings before those buffers go. A front cover is preferred
 * where the format names a picture type.
 */
#include "metadata-probe/artwork.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "metadata-probe/flac_reader.h"
#include "metadata-probe/id3_reader.h"
#include "metadata-probe/probe_reader_common.h"
#include "metadata-probe/wav_reader.h"

namespace quillmar::artwork {

using probe_reader::ReadResult;

namespace {

// An image, nothing, or the system error text.
using Found = ReadResult<std::optional<std::string>>;

using probe_reader::be32;
using probe_reader::be64;
using probe_reader::byte_at;
using probe_reader::le32;
using probe_reader::le64;
using probe_reader::synchsafe32;
using probe_reader::system_text;

bool is_id_char(unsigned char c) { return probe_reader::is_id3_frame_id_char(c); }

// Folds only ASCII letters, so the result does not depend on the locale; bytes above 0x7F must
// match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// One open file and its size, measured once. Exact reads never allocate more than what is
// left of the file, so a size field in the file cannot make us reserve memory it doesn't back.
class Source {
 public:
  static ReadResult<Source> open(const std::string& path_text) {
    auto file = probe_reader::ProbeFile::open(path_text);
    if (!file) return std::unexpected(system_text(file.error()));
    auto size = (*file)->size();
    if (!size) return std::unexpected(size.error());
    return Source(std::move(*file), *size);
  }

  // The file for helpers that read it directly; they may move its position.
  probe_reader::ProbeFile* get() { return file_.get(); }
  uint64_t size() const { return size_; }

  ReadResult<void> seek(uint64_t offset) { return file_->seek(offset); }
  ReadResult<uint64_t> tell() const { return file_->tell(); }

  // Exactly `count` bytes from the current position; false when the file has fewer left or
  // the read fails.
  bool read_exact(uint64_t count, std::string& out) {
    out.clear();
    return read_exact_append(count, out);
  }

  // The same, appended to `out`.
  bool read_exact_append(uint64_t count, std::string& out) {
    const uint64_t here = file_->tell();
    // Testing the position first keeps the subtraction from wrapping, and comparing with what is
    // left avoids an overflow that here + count could have. If the read below fails after this
    // test, `out` has already grown, so its content must not be used after a false result.
    if (here > size_ || count > size_ - here) return false;
    const std::size_t before = out.size();
    out.resize(before + static_cast<std::size_t>(count));
    return file_->read_exact(out.data() + before, static_cast<std::size_t>(count));
  }

  // One read of up to `count` bytes (callers bound `count` by a window); the system error
  // text when the read fails.
  ReadResult<std::string> read_up_to(uint64_t count) {
    std::string out(static_cast<std::size_t>(count), '\0');
    auto got = file_->read(out.data(), out.size());
    if (!got) return std::unexpected(got.error());
    // A short read near the end of the file is no error: the buffer shrinks to the bytes that
    // came.
    out.resize(*got);
    return out;
  }

 private:
  Source(probe_reader::FileHandle file, uint64_t size) : file_(std::move(file)), size_(size) {}

  probe_reader::FileHandle file_;
  uint64_t size_ = 0;
};

// The first image signature at or after the start, while at least 4 bytes remain, trimmed.
std::optional<std::string> signature_scan(std::string_view bytes) {
  for (std::size_t at = 0; at + 4 <= bytes.size(); ++at) {
    unsigned char c = byte_at(bytes, at);
    // These are the first bytes of the signatures image_kind knows, a cheap test that spares the
    // full comparison at most positions. A new signature there needs its first byte here too, or
    // the scan will pass over it.
    if (c != 0x89 && c != 0xFF && c != 'G' && c != 'R' && c != 'B') continue;
    std::string_view rest = bytes.substr(at);
    if (image_kind(rest)) return trim_image_bytes(rest);
  }
  return std::nullopt;
}

// --- ID3v2 picture frames -------------------------------------------------------------

// The offset after a picture description that starts at `start`: one NUL for the
// single-byte encodings, two NULs at an even distance for the others; npos when missing.
std::size_t after_description(std::string_view frame, std::size_t start, unsigned char encoding) {
  // A description that would start past the end of the frame counts as missing.
  if (start >= frame.size()) return std::string_view::npos;
  if (encoding == 0 || encoding == 3) {
    auto nul = frame.find('\0', start);
    return nul == std::string_view::npos ? nul : nul + 1;
  }
  // Stepping by whole two-byte units from the start keeps the halves of neighbouring characters
  // apart. For the bytes 41 00 00 00 the terminator is found at start + 2 and the data begins at
  // start + 4; a search at every byte would match at start + 1 and begin one byte early.
  for (std::size_t k = start; k + 1 < frame.size(); k += 2) {
    if (frame[k] == '\0' && frame[k + 1] == '\0') return k + 2;
  }
  return std::string_view::npos;
}

// The picture of a frame whose data starts at `data_at` (npos: no data found).
std::optional<std::string> frame_picture(std::string_view frame, std::size_t data_at) {
  // Three attempts, from strict to loose: an image exactly where the fields put it, an image
  // somewhere after that point, then one anywhere in the frame, which also serves frames whose
  // description has no terminator. npos is never below the frame size, so it gives empty data and
  // leads straight to the last attempt.
  std::string_view data = data_at < frame.size() ? frame.substr(data_at) : std::string_view();
  if (image_kind(data)) return trim_image_bytes(data);
  if (auto hit = signature_scan(data)) return hit;
  return signature_scan(frame);
}

// front_cover is set for picture type 3; extract_id3_frames_artwork ends its search on such a
// picture and keeps any other only as a candidate.
struct Picture {
  std::string bytes;
  bool front_cover = false;
};

std::optional<Picture> apic_picture(std::string_view frame) {
  if (frame.size() < 4) return std::nullopt;
  if (frame.size() == 4) {
    // Too short for the frame's fields: only a bare image start counts.
    if (frame.starts_with("\xFF\xD8\xFF") || frame.starts_with("GIF8") || frame.starts_with("BM")) {
      return Picture{trim_image_bytes(frame), false};
    }
    return std::nullopt;
  }
  unsigned char encoding = byte_at(frame, 0);
  std::size_t data_at = std::string_view::npos;
  std::optional<unsigned char> type;
  // The search starts after the encoding byte. With the type "image/png" in bytes 1 to 9, its NUL
  // is at 10, the picture type at 11 and the description at 12; an empty single-byte description
  // ends there and the picture starts at 13.
  auto mime_end = frame.find('\0', 1);
  if (mime_end != std::string_view::npos && mime_end + 1 < frame.size()) {
    type = byte_at(frame, mime_end + 1);
    data_at = after_description(frame, mime_end + 2, encoding);
  }
  auto bytes = frame_picture(frame, data_at);
  if (!bytes) return std::nullopt;
  // Without a terminated MIME text `type` stays empty, which does not equal 3, so a picture found
  // by scanning alone is not taken for a front cover.
  return Picture{std::move(*bytes), type == 3};
}

// The version 2.2 layout has no MIME text: an encoding byte, three letters for the image format,
// the picture type at 4 and the description from 5. A frame of four or five bytes has no room for
// a picture after those fields and is only scanned.
std::optional<Picture> pic_picture(std::string_view frame) {
  if (frame.size() < 4) return std::nullopt;
  std::optional<unsigned char> type;
  if (frame.size() >= 5) type = byte_at(frame, 4);
  std::optional<std::string> bytes;
  if (frame.size() <= 5) {
    bytes = signature_scan(frame);
  } else {
    bytes = frame_picture(frame, after_description(frame, 5, byte_at(frame, 0)));
  }
  if (!bytes) return std::nullopt;
  return Picture{std::move(*bytes), type == 3};
}

// --- ID3v2 tags in files --------------------------------------------------------------

Found extract_id3_from_file(Source& file, uint64_t start, uint64_t end) {
  // Tries the tag that begins exactly at `start` in full, so that a picture running past the
  // window is still whole, and otherwise searches one window of bytes for a tag at any position.
  if (start >= end) return std::nullopt;
  if (auto r = file.seek(start); !r) return std::unexpected(r.error());
  std::string header;
  if (file.read_exact(10, header) && header.starts_with("ID3")) {
    // The size field leaves out the ten-byte header and, when flag 0x10 is set, the ten-byte
    // footer. Size bytes 00 00 02 01 mean 2 * 128 + 1 = 257, so the tag takes 267 bytes, or 277
    // with a footer.
    uint64_t total = 10 + uint64_t{synchsafe32(header, 6)} + ((byte_at(header, 5) & 0x10) ? 10 : 0);
    // The header is already in the buffer, so only the rest is appended. A tag above the limit or
    // cut off by the end of the file is not an error; the window search below still gets its turn.
    if (total <= kTagLimit && file.read_exact_append(total - 10, header)) {
      if (auto image = extract_id3_artwork(header)) return image;
    }
  }
  // The reads above moved the position, so the window needs its own seek.
  if (auto r = file.seek(start); !r) return std::unexpected(r.error());
  auto block = file.read_up_to(std::min(end - start, kTailWindow));
  if (!block) return std::unexpected(block.error());
  return extract_id3_artwork(*block);
}

ReadResult<std::string> extract_id3_from_file_tail(Source& file) {
  const uint64_t size = file.size();
  // A file shorter than the window is searched from byte 0, and an empty one gives an empty range
  // and so no picture.
  auto found = extract_id3_from_file(file, size - std::min(size, kTailWindow), size);
  if (!found) return std::unexpected(found.error());
  // From here on "no picture" is an empty string, the form in which the extractors report it.
  return found->value_or(std::string());
}

// --- FLAC pictures --------------------------------------------------------------------

struct FlacPicture {
  // The same numbering as in ID3 picture frames: 3 is the front cover.
  uint32_t type = 0;
  // Points into the block given to flac_picture; copy it before that block is released.
  std::string_view data;
};

// The fields of a FLAC picture structure, when they all fit and the data is not empty.
std::optional<FlacPicture> flac_picture(std::string_view block) {
  // The fixed fields take 32 bytes: type, MIME length, description length, four image properties
  // and data length. With a nine-byte MIME text and no description, the description length is at
  // 17, the data length at 37 and the data at 41. Each length is checked against what is left
  // before it is used, so no offset leaves the block and no subtraction wraps.
  const uint64_t size = block.size();
  if (size < 32) return std::nullopt;
  const uint64_t mime = be32(block, 4);
  if (mime > size - 32) return std::nullopt;
  const uint64_t description = be32(block, 8 + mime);
  if (description > size - 32 - mime) return std::nullopt;
  const uint64_t data_at = 32 + mime + description;
  const uint64_t length = be32(block, data_at - 4);
  if (length == 0 || length > size - data_at) return std::nullopt;
  return FlacPicture{be32(block, 0), block.substr(data_at, length)};
}

// --- MP4 ------------------------------------------------------------------------------

// A "covr" atom: its first readable "data" child, else a signature scan of the payload.
Found mp4_cover(Source& file, uint64_t start, uint64_t end, std::string& fallback) {
  // Accepts only bytes with a known image signature. The first picture without one goes to
  // `fallback`, which the whole box walk shares, so a recognised picture in a later atom still
  // wins over it.
  auto take = [&](std::string picture) -> std::optional<std::string> {
    if (image_kind(picture)) return picture;
    if (fallback.empty()) fallback = std::move(picture);
    return std::nullopt;
  };
  uint64_t at = start;
  while (at <= end && end - at >= 8) {
    if (auto r = file.seek(at); !r) return std::unexpected(r.error());
    std::string header;
    if (!file.read_exact(8, header)) break;
    const uint64_t size = be32(header, 0);
    // A size below 8 would not even cover the header, and a size of 0 would keep the loop in
    // place.
    if (size < 8 || size > end - at) break;
    // The picture follows 16 bytes, the atom header and eight bytes of type and locale, so 17 is
    // the smallest atom with any picture byte. The upper bound keeps the picture itself within
    // kTagLimit.
    if (header.substr(4, 4) == "data" && size >= 17 && size <= kTagLimit + 16) {
      if (auto r = file.seek(at + 16); !r) return std::unexpected(r.error());
      std::string bytes;
      if (file.read_exact(size - 16, bytes)) {
        if (size >= 20) {
          // A signature further in drops the bytes before it; without a hit the payload stays as
          // stored and can still become the fallback.
          if (auto hit = signature_scan(bytes)) bytes = std::move(*hit);
        }
        // The first data child that can be read settles this atom, recognised or not; its later
        // siblings are not tried.
        return take(std::move(bytes));
      }
    }
    at += size;
  }
  // Reached when no data child could be read. The payload is searched from its start, up to
  // kTagLimit bytes.
  if (auto r = file.seek(start); !r) return std::unexpected(r.error());
  std::string payload;
  if (!file.read_exact(std::min(end - start, kTagLimit), payload)) return std::nullopt;
  if (auto hit = signature_scan(payload)) return take(std::move(*hit));
  return std::nullopt;
}

Found walk_mp4_boxes(Source& file, uint64_t start, uint64_t end, int depth, std::string& fallback,
                     uint32_t& counter) {
  // Comparing start with end comes before the subtraction because a start can lie past its end:
  // for a meta box of only eight bytes the caller passes payload + 4, four bytes beyond the box.
  // `counter` is shared by all levels, so the box limit holds for the whole walk and not for each
  // branch.
  if (depth >= kMp4DepthLimit || start >= end || end - start < 8 || counter >= kMp4BoxLimit) {
    return std::nullopt;
  }
  uint64_t at = start;
  while (end - at >= 8 && counter < kMp4BoxLimit) {
    ++counter;
    if (auto r = file.seek(at); !r) return std::unexpected(r.error());
    std::string header;
    if (!file.read_exact(8, header)) return std::nullopt;
    uint64_t size = be32(header, 0);
    uint64_t header_size = 8;
    // A size of 1 announces a 64-bit size after the type, which makes the header 16 bytes long; a
    // size of 0 means the box reaches to the end of its parent.
    if (size == 1) {
      std::string large;
      if (!file.read_exact(8, large)) return std::nullopt;
      size = be64(large, 0);
      if (size < 16) return std::nullopt;
      header_size = 16;
    } else if (size == 0) {
      size = end - at;
    } else if (size < 8) {
      return std::nullopt;
    }
    // Checked against the room left before it is added, since a 64-bit size could overflow the
    // sum. It also keeps `at` from passing `end`, on which the loop condition relies.
    if (size > end - at) return std::nullopt;
    const uint64_t box_end = at + size;
    const uint64_t payload = at + header_size;
    const std::string_view type = std::string_view(header).substr(4, 4);
    Found found = std::nullopt;
    if (type == "moov" || type == "trak" || type == "udta" || type == "ilst") {
      found = walk_mp4_boxes(file, payload, box_end, depth + 1, fallback, counter);
    } else if (type == "meta") {
      // A meta box has four bytes of version and flags before its children.
      found = walk_mp4_boxes(file, payload + 4, box_end, depth + 1, fallback, counter);
    } else if (type == "covr") {
      found = mp4_cover(file, payload, box_end, fallback);
    }
    // An error or a picture ends the walk at every level. A malformed child only gives nothing,
    // and its parent goes on with the box after it.
    if (!found || *found) return found;
    at = box_end;
  }
  return std::nullopt;
}

// --- Ogg ------------------------------------------------------------------------------

// The picture of one comment packet's comments; nothing also when a Base64 value is
// broken, which abandons the packet.
std::optional<std::string> ogg_packet_picture(std::string_view comments_data) {
  auto comments = parse_vorbis_comments(comments_data);
  if (!comments) return std::nullopt;
  for (const auto& [key, value] : *comments) {
    // This value is a whole FLAC picture structure in Base64. If its fields do not fit together, a
    // scan may still find the image inside; if that fails too, the next comment is tried.
    if (ascii_iequals(key, "METADATA_BLOCK_PICTURE")) {
      auto decoded = decode_base64(value);
      if (!decoded) return std::nullopt;
      if (auto picture = flac_picture(*decoded)) return std::string(picture->data);
      if (auto hit = signature_scan(*decoded)) return hit;
    } else if (ascii_iequals(key, "COVERART")) {
      // This value is the image itself in Base64, perhaps as a data URL: of
      // "data:image/png;base64,AAAA" only "AAAA" is decoded. Text after a second comma is dropped
      // as well.
      std::string_view text = value;
      if (auto comma = text.find(','); comma != std::string_view::npos) {
        text = text.substr(comma + 1);
        text = text.substr(0, text.find(','));
      }
      auto decoded = decode_base64(text);
      if (!decoded) return std::nullopt;
      if (auto hit = signature_scan(*decoded)) return hit;
      // The scan needs four bytes, so this can only match for a payload of two or three that is a
      // bare image start.
      if (image_kind(*decoded)) return decoded;
    }
  }
  return std::nullopt;
}

bool is_wave_header(std::string_view b) {
  return b.size() >= 12 && (b.starts_with("RIFF") || b.starts_with("RF64")) && b.substr(8, 4) == "WAVE";
}
bool is_aiff_header(std::string_view b) {
  return b.size() >= 12 && b.starts_with("FORM") && (b.substr(8, 4) == "AIFF" || b.substr(8, 4) == "AIFC");
}

// Serves files that carry an ID3 tag in front of another container; read_artwork_raw calls it once
// that tag has given no picture. The 12 bytes after the tag tell which extractor to use.
Found extract_after_leading_id3(const std::string& path_text, Source& file) {
  if (auto r = file.seek(0); !r) return std::unexpected(r.error());
  std::string header;
  if (!file.read_exact(10, header) || !header.starts_with("ID3")) return std::nullopt;
  const uint64_t size = file.size();
  const uint64_t end =
      std::min(size, 10 + uint64_t{synchsafe32(header, 6)} + ((byte_at(header, 5) & 0x10) ? 10 : 0));
  // The tag's end was clamped to the file size, so this subtraction cannot wrap; fewer than 12
  // bytes after the tag cannot hold a header to recognise.
  if (end == 0 || size - end < 12) return std::nullopt;
  if (auto r = file.seek(end); !r) return std::unexpected(r.error());
  std::string next;
  if (!file.read_exact(12, next)) return std::nullopt;
  ReadResult<std::string> found;
  if (is_wave_header(next)) found = extract_artwork_wav(path_text);
  else if (is_aiff_header(next)) found = extract_artwork_aiff(path_text);
  else if (next.starts_with("fLaC")) found = extract_artwork_flac(path_text);
  else if (next.substr(4, 4) == "ftyp") found = extract_artwork_mp4(path_text);
  else if (next.starts_with("OggS")) found = extract_artwork_ogg(path_text);
  else return std::nullopt;
  if (!found) return std::unexpected(found.error());
  // Turns the extractor's empty string back into "nothing", so that read_artwork_raw goes on with
  // its own choice by header and extension.
  if (found->empty()) return std::nullopt;
  return std::move(*found);
}

}  // namespace

// --- Image bytes ----------------------------------------------------------------------

std::optional<std::string_view> image_kind(std::string_view bytes) {
  // Looks at signatures only; a match does not mean that the image is complete. The size tests
  // must stay in front, because substr throws when its offset lies beyond the end. The returned
  // names are literals and outlive `bytes`.
  if (bytes.size() >= 8 && bytes.starts_with("\x89PNG\r\n\x1A\n")) return "png";
  if (bytes.size() >= 3 && bytes.starts_with("\xFF\xD8\xFF")) return "jpeg";
  if (bytes.size() >= 4 && bytes.starts_with("GIF8")) return "gif";
  if (bytes.size() >= 13 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "webp";
  if (bytes.size() >= 2 && bytes.starts_with("BM")) return "bmp";
  return std::nullopt;
}

std::string trim_image_bytes(std::string_view bytes) {
  auto kind = image_kind(bytes);
  if (kind == "png") {
    // A PNG ends with its IEND chunk, and these eight bytes are the chunk's name and checksum, so
    // the cut falls right behind them.
    static constexpr std::string_view kIend("IEND\xAE\x42\x60\x82", 8);
    if (auto at = bytes.find(kIend); at != std::string_view::npos) return std::string(bytes.substr(0, at + 8));
  } else if (kind == "jpeg") {
    // The last end marker is taken, not the first, because a thumbnail embedded in a JPEG has an
    // end marker of its own and cutting there would lose the main image. Without a marker the
    // bytes are returned whole.
    if (auto at = bytes.rfind("\xFF\xD9"); at != std::string_view::npos) return std::string(bytes.substr(0, at + 2));
  }
  return std::string(bytes);
}

// --- Base64 and the data URL ----------------------------------------------------------

std::optional<std::string> decode_base64(std::string_view text) {
  // Skips whitespace and supplies missing padding, so "TWE" is read as "TWE=" and gives "Ma". Any
  // other character outside the standard alphabet rejects the whole text, while an empty text
  // decodes successfully to an empty string.
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') continue;
    clean += c;
  }
  if (clean.empty()) return std::string();
  while (clean.size() % 4 != 0) clean += '=';
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // Padding counts as zero so that its group passes the check below; the tests for '=' then keep
    // the padded bytes out of the result.
    if (c == '=') return 0;
    return -1;
  };
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  for (std::size_t i = 0; i < clean.size(); i += 4) {
    int v[4];
    for (int k = 0; k < 4; ++k) {
      v[k] = value(clean[i + k]);
      if (v[k] < 0) return std::nullopt;
    }
    // Four six-bit values make three bytes: all of the first and two bits of the second, then four
    // and four, then two and six.
    out += static_cast<char>((v[0] << 2) | (v[1] >> 4));
    if (clean[i + 2] == '=') continue;
    out += static_cast<char>(((v[1] & 0x0F) << 4) | (v[2] >> 2));
    if (clean[i + 3] != '=') out += static_cast<char>(((v[2] & 0x03) << 6) | v[3]);
  }
  return out;
}

std::string encode_base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of three: four bytes give two groups, thus eight characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint32_t{byte_at(bytes, i)} << 16) | (uint32_t{byte_at(bytes, i + 1)} << 8) | byte_at(bytes, i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left over and are filled up with zero bits: "M" becomes "TQ==" and "Ma"
  // becomes "TWE=".
  if (std::size_t left = bytes.size() - i; left > 0) {
    uint32_t v = uint32_t{byte_at(bytes, i)} << 16;
    if (left == 2) v |= uint32_t{byte_at(bytes, i + 1)} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Only JPEG, PNG and WebP get their own type. Other bytes, including GIF and BMP, which image_kind
// does know, go out under the generic one, and empty input gives no URL at all.
std::optional<std::string> artwork_data_url(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  std::string_view mime = "application/octet-stream";
  if (bytes.size() >= 3 && bytes.starts_with("\xFF\xD8\xFF")) mime = "image/jpeg";
  else if (bytes.size() >= 8 && bytes.starts_with("\x89PNG\r\n\x1A\n")) mime = "image/png";
  else if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") mime = "image/webp";
  return "data:" + std::string(mime) + ";base64," + encode_base64(bytes);
}

// --- ID3v2 search -----------------------------------------------------------------------

std::optional<std::string> extract_id3_frames_artwork(int major_version, std::string_view body) {
  std::optional<std::string> candidate;
  // Returns true only for a front cover, which replaces an earlier candidate and ends the walk.
  // Otherwise the first picture stays: a tag with types 0, 4 and 3 yields the third picture, one
  // with 0 and 4 yields the first.
  auto offer = [&](std::optional<Picture> picture) -> bool {
    if (!picture) return false;
    if (picture->front_cover) {
      candidate = std::move(picture->bytes);
      return true;
    }
    if (!candidate) candidate = std::move(picture->bytes);
    return false;
  };

  // Version 2.2 frames have a six-byte header, a three-letter id and a plain 24-bit size, and no
  // flags.
  if (major_version == 2) {
    std::size_t at = 0;
    while (body.size() - at >= 6) {
      // A zero byte in place of an id is the padding after the last frame.
      if (body[at] == '\0') break;
      if (!is_id_char(byte_at(body, at)) || !is_id_char(byte_at(body, at + 1)) || !is_id_char(byte_at(body, at + 2))) break;
      const uint64_t size = (uint64_t{byte_at(body, at + 3)} << 16) | (uint64_t{byte_at(body, at + 4)} << 8) |
                            byte_at(body, at + 5);
      // An empty or overlong frame ends the walk but keeps the candidate found so far. The check
      // also holds `at` within the body, so the subtraction in the loop condition cannot wrap.
      if (size == 0 || size > body.size() - at - 6) break;
      std::string_view frame = body.substr(at + 6, size);
      if (body.substr(at, 3) == "PIC" && offer(pic_picture(frame))) return candidate;
      at += 6 + size;
    }
    return candidate;
  }
  if (major_version != 3 && major_version != 4) return std::nullopt;

  auto id_at = [&](std::size_t at) {
    return body.size() - at >= 4 && is_id_char(byte_at(body, at)) && is_id_char(byte_at(body, at + 1)) &&
           is_id_char(byte_at(body, at + 2)) && is_id_char(byte_at(body, at + 3));
  };
  std::size_t at = 0;
  while (body.size() - at > 9) {
    if (body[at] == '\0' || !id_at(at)) break;
    // The size is added to `at` below without another check, so the helper must return only sizes
    // that fit in the body. It needs the version because version 4 codes frame sizes synchsafe and
    // version 3 does not.
    const std::optional<uint64_t> frame_size = probe_reader::id3_frame_size(major_version, body, at);
    if (!frame_size) break;
    const uint64_t size = *frame_size;

    const unsigned char format_flags = byte_at(body, at + 9);
    const bool is_apic = body.substr(at, 4) == "APIC";
    std::string_view frame = body.substr(at + 10, static_cast<std::size_t>(size));
    // Advanced before the frame is examined, so that each `continue` below lands on the next
    // frame.
    at += 10 + static_cast<std::size_t>(size);
    if (!is_apic) continue;

    std::string unsynchronised;
    if (major_version == 4) {
      if (format_flags & 0x0C) continue;  // compressed or encrypted
      // A data length indicator puts four bytes and a group identifier one byte before the frame's
      // content; with both flags set, five bytes are passed over.
      const std::size_t skip = ((format_flags & 0x01) ? 4 : 0) + ((format_flags & 0x40) ? 1 : 0);
      if (frame.size() < skip) continue;
      frame.remove_prefix(skip);
      if (format_flags & 0x02) {
        // `frame` becomes a view of this local string, which therefore has to live until
        // apic_picture has copied the picture.
        unsynchronised = probe_reader::unsynchronise_id3_body(frame);
        frame = unsynchronised;
      }
    } else if (format_flags > 0x3F) {
      // In version 3 these are the bits 0x80 and 0x40, the two above 0x3F.
      continue;  // compressed or encrypted
    }
    if (offer(apic_picture(frame))) return candidate;
  }
  return candidate;
}

std::optional<std::string> extract_id3_artwork(std::string_view buffer) {
  if (buffer.size() <= 9) return std::nullopt;
  // Every header found costs up to three passes over its body (frame walk, plain-size walk,
  // signature scan). Headers nested in each other's bodies would make that quadratic in the
  // buffer, so the search stops once the passes add up to several times the buffer: far
  // beyond what a real tag needs.
  uint64_t budget = 8 * uint64_t{buffer.size()} + 65536;
  // Each round handles one header candidate: its frames first, since they tell the picture type,
  // then a scan for a bare signature, and after that the search goes on for the next "ID3".
  std::size_t from = 0;
  for (;;) {
    std::size_t header = std::string_view::npos;
    for (std::size_t at = buffer.find("ID3", from); at != std::string_view::npos && buffer.size() - at >= 10;
         at = buffer.find("ID3", at + 1)) {
      const unsigned char major = byte_at(buffer, at + 3);
      // The three letters can turn up by chance in other data, so a known major version and a
      // revision other than 0xFF are required too.
      if ((major == 2 || major == 3 || major == 4) && byte_at(buffer, at + 4) != 0xFF) {
        header = at;
        break;
      }
    }
    if (header == std::string_view::npos) return std::nullopt;

    const std::string_view tag = buffer.substr(header);
    const int major = byte_at(tag, 3);
    const unsigned char flags = byte_at(tag, 5);
    const uint64_t declared = synchsafe32(tag, 6);
    const uint64_t available = tag.size();
    // Keeps a footer at the end of a cut buffer out of the body. With 300 bytes available, a
    // declared size of 200 ends the body at 210; a declared size of 400 ends it at 300, or at 290
    // with the footer flag. At least ten bytes are available here, so the subtraction holds.
    const uint64_t limit = (flags & 0x10) ? available - 10 : available;
    const std::size_t end = static_cast<std::size_t>(std::min(10 + declared, limit));
    std::size_t start = 10;
    if (flags & 0x40) start = probe_reader::skip_id3_extended_header(major, tag, start, end);
    std::string_view body = start < end ? tag.substr(start, end - start) : std::string_view();
    // The added 10 makes headers with empty bodies use up budget too. A buffer of 1000 bytes
    // starts with 73536, and a body of 990 bytes costs 2980 of it.
    const uint64_t cost = 3 * uint64_t{body.size()} + 10;
    if (cost > budget) return std::nullopt;
    budget -= cost;
    std::string unsynchronised;
    if (flags & 0x80) {
      unsynchronised = probe_reader::unsynchronise_id3_body(body);
      // `unsynchronised` is declared outside this block because `body` is read from it by the
      // searches below.
      body = unsynchronised;
    }
    if (auto image = extract_id3_frames_artwork(major, body)) return image;
    if (major == 4) {
      // A writer that stored the tag size without synchsafe coding.
      const uint64_t plain = be32(tag, 6);
      // Size bytes 00 00 02 01 are 257 synchsafe but 513 as a plain number, so the first walk
      // would have ended 256 bytes early. The second runs only if the plain size is larger and
      // fits in the buffer; the last test keeps the length passed to substr from wrapping.
      if (plain > declared && 10 + plain <= available && start <= 10 + plain) {
        if (auto image = extract_id3_frames_artwork(4, tag.substr(start, static_cast<std::size_t>(10 + plain) - start))) {
          return image;
        }
      }
    }
    if (auto image = signature_scan(body)) return image;
    // Goes on right behind the three letters and not behind the tag, so a header inside this body
    // is found as well.
    from = header + 3;
    if (buffer.size() - from < 10) return std::nullopt;
  }
}

// --- Vorbis comments --------------------------------------------------------------------

std::optional<std::vector<std::pair<std::string, std::string>>> parse_vorbis_comments(std::string_view data) {
  const uint64_t size = data.size();
  if (size < 4) return std::nullopt;
  const uint64_t vendor = le32(data, 0);
  // The vendor text must fit and leave four bytes for the comment count.
  if (vendor > size - 4 || size - 4 - vendor < 4) return std::nullopt;
  uint64_t at = 4 + vendor;
  // The count comes from the file, so it is capped; a list that ends early yields the comments
  // read up to there.
  const uint32_t count = std::min(le32(data, at), kVorbisCommentLimit);
  at += 4;
  std::vector<std::pair<std::string, std::string>> comments;
  for (uint32_t n = 0; n < count; ++n) {
    if (size - at < 4) break;
    const uint64_t length = le32(data, at);
    at += 4;
    if (length > size - at) break;
    std::string text = probe_reader::utf8_lossy(data.substr(at, length));
    at += length;
    // Only the first '=' separates key and value, so Base64 padding survives: "COVERART=TWE="
    // gives the value "TWE=". An entry without '=' is passed over.
    auto equals = text.find('=');
    if (equals == std::string::npos) continue;
    comments.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  return comments;
}

// --- Containers -------------------------------------------------------------------------

ReadResult<std::string> extract_artwork_mp3(const std::string& path_text) {
  auto opened = Source::open(path_text);
  if (!opened) return std::unexpected(opened.error());
  Source& file = *opened;
  // A tag at the start of the file has priority over one at its end.
  auto found = extract_id3_from_file(file, 0, file.size());
  if (!found) return std::unexpected(found.error());
  if (*found) return std::move(**found);
  return extract_id3_from_file_tail(file);
}

ReadResult<std::string> extract_artwork_wav(const std::string& path_text) {
  auto opened = Source::open(path_text);
  if (!opened) return std::unexpected(opened.error());
  Source& file = *opened;
  std::string head;
  if (!file.read_exact(12, head) || !is_wave_header(head)) return extract_id3_from_file_tail(file);
  const bool rf64 = head.starts_with("RF64");
  std::map<std::string, uint64_t, std::less<>> sizes;  // RF64 sizes from ds64

  for (;;) {
    std::string header;
    if (!file.read_exact(8, header)) break;
    const std::string id = header.substr(0, 4);
    uint64_t size = le32(header, 4);
    // In RF64 this value says that the real size is in the ds64 chunk, which has to come earlier
    // in the file for the lookup to succeed. An id not listed there keeps the value as its size.
    if (rf64 && size == 0xFFFFFFFFu) {
      if (auto it = sizes.find(id); it != sizes.end()) size = it->second;
    }
    auto position = file.tell();
    if (!position) return std::unexpected(position.error());

    // The eight bytes just read as a chunk header would be the start of the tag, hence the search
    // from position - 8. Such a tag gives no chunk size to go on from, so without a picture the
    // walk ends.
    if (id.starts_with("ID3") && id != "ID3 ") {
      // A bare ID3v2 tag where a chunk header was expected, or an "ID32" chunk.
      auto found = extract_id3_from_file(file, *position - 8, file.size());
      if (!found) return std::unexpected(found.error());
      if (*found) return std::move(**found);
      break;
    }
    if (!probe_reader::ensure_available(id, file.size(), *position, size)) break;
    if (id == "ID3 " || id == "id3 ") {
      std::string chunk;
      // If the read fails, `chunk` stays empty and the four searches below find nothing.
      if (auto read = probe_reader::read_chunk_limited(file.get(), id, size, kTagLimit)) chunk = std::move(*read);
      if (auto image = extract_id3_artwork(chunk)) return std::move(*image);
      // The chunk may hold frames without a tag header. Both versions are tried because they code
      // frame sizes differently; the bare signature scan comes last, since it knows nothing of
      // picture types.
      if (auto image = extract_id3_frames_artwork(4, chunk)) return std::move(*image);
      if (auto image = extract_id3_frames_artwork(3, chunk)) return std::move(*image);
      if (auto image = signature_scan(chunk)) return std::move(*image);
    } else if (id == "ds64") {
      auto chunk = probe_reader::read_chunk_limited(file.get(), id, size, kTagLimit);
      // Three 64-bit values and the entry count fill the first 28 bytes; the sample count at 16 is
      // not needed here.
      if (chunk && chunk->size() >= 28) {
        sizes["RIFF"] = le64(*chunk, 0);
        sizes["data"] = le64(*chunk, 8);
        // The stated number of entries is limited to those the chunk has room for: 52 bytes hold
        // (52 - 28) / 12 = 2, whatever the count says.
        const uint64_t entries = std::min<uint64_t>(le32(*chunk, 24), (chunk->size() - 28) / 12);
        for (uint64_t i = 0; i < entries; ++i) {
          const std::size_t at = static_cast<std::size_t>(28 + 12 * i);
          sizes[chunk->substr(at, 4)] = le64(*chunk, at + 4);
        }
      }
    }
    uint64_t next = *position + size;  // fits: ensure_available checked it against the file
    // Chunks of odd size are followed by a pad byte, which may be absent after the last chunk of
    // the file.
    if ((size & 1) && next < file.size()) ++next;
    if (!file.seek(std::min(next, file.size()))) break;
  }
  return extract_id3_from_file_tail(file);
}

ReadResult<std::string> extract_artwork_aiff(const std::string& path_text) {
  auto opened = Source::open(path_text);
  if (!opened) return std::unexpected(opened.error());
  Source& file = *opened;
  const uint64_t size = file.size();
  std::string head;
  // Twelve bytes of form header and one chunk header of eight are the least a walk needs.
  if (!file.read_exact(12, head) || !is_aiff_header(head) || size < 20) return extract_id3_from_file_tail(file);

  // An image found only by its signature waits here while later chunks may still offer one from a
  // proper tag.
  std::optional<std::string> candidate;
  uint64_t at = 12;
  for (;;) {
    if (auto r = file.seek(at); !r) return std::unexpected(r.error());
    std::string header;
    if (!file.read_exact(8, header)) break;
    const std::string_view id = std::string_view(header).substr(0, 4);
    const uint64_t chunk_size = be32(header, 4);
    const uint64_t data = at + 8;
    if (id == "ID3 " || id == "id3 ") {
      // The eight header bytes were read, so `data` is at most the file size and the subtraction
      // cannot wrap.
      if (chunk_size > kTagLimit || chunk_size > size - data) break;
      std::string chunk;
      if (!file.read_exact(chunk_size, chunk)) break;
      if (auto image = extract_id3_artwork(chunk)) return std::move(*image);
      if (!candidate) candidate = signature_scan(chunk);
    } else if (id.starts_with("ID3")) {
      // A bare tag in place of a chunk: it starts at the chunk header itself, so the search begins
      // at `at` and not at `data`.
      auto found = extract_id3_from_file(file, at, size);
      if (!found) return std::unexpected(found.error());
      if (*found) return std::move(**found);
    }
    if (chunk_size > size - data) break;
    // An odd chunk is padded to an even length: a chunk at 12 with five bytes has its data at 20
    // and the next chunk at 26.
    at = data + chunk_size + (chunk_size & 1);
    if (at > size || size - at < 8) break;
  }
  if (candidate) return std::move(*candidate);
  return extract_id3_from_file_tail(file);
}

ReadResult<std::string> extract_artwork_flac(const std::string& path_text) {
  auto opened = Source::open(path_text);
  if (!opened) return std::unexpected(opened.error());
  Source& file = *opened;
  const uint64_t size = file.size();
  // On success the position must be at the first metadata block header, because the loop reads on
  // from there.
  if (!probe_reader::seek_flac_stream_start(file.get(), size)) return extract_id3_from_file_tail(file);

  std::optional<std::string> candidate;
  for (;;) {
    std::string header;
    if (!file.read_exact(4, header)) break;
    // The top bit marks the last block, seven bits give the type and three bytes the length: 86 00
    // 01 00 is a last block of type 6, a picture, with 256 bytes.
    const bool last = (byte_at(header, 0) & 0x80) != 0;
    const unsigned type = byte_at(header, 0) & 0x7F;
    const uint64_t length = (uint64_t{byte_at(header, 1)} << 16) | (uint64_t{byte_at(header, 2)} << 8) |
                            byte_at(header, 3);
    auto position = file.tell();
    if (!position) return std::unexpected(position.error());
    // Type 127 is invalid in FLAC, so what follows cannot be relied on as metadata.
    if (type == 127 || *position > size || length > size - *position) break;
    // Reading a picture block leaves the position at the next header; other blocks are passed over
    // with a seek.
    if (type == 6) {
      std::string block;
      if (!file.read_exact(length, block)) break;
      if (auto picture = flac_picture(block)) {
        // A front cover ends the walk; the first other picture is kept, and a block whose fields
        // do not fit is at least scanned for an image.
        if (picture->type == 3) return std::string(picture->data);
        if (!candidate) candidate = std::string(picture->data);
      } else if (!candidate) {
        candidate = signature_scan(block);
      }
    } else if (auto r = file.seek(*position + length); !r) {
      return std::unexpected(r.error());
    }
    if (last) break;
  }
  if (candidate) return std::move(*candidate);
  return extract_id3_from_file_tail(file);
}

ReadResult<std::string> extract_artwork_mp4(const std::string& path_text) {
  auto opened = Source::open(path_text);
  if (!opened) return std::unexpected(opened.error());
  Source& file = *opened;
  std::string fallback;
  uint32_t counter = 0;
  auto found = walk_mp4_boxes(file, 0, file.size(), 0, fallback, counter);
  if (!found) return std::unexpected(found.error());
  if (*found) return std::move(**found);
  // Bytes from a cover atom with no known signature still come before the tail search, so the
  // result need not be an image that image_kind recognises.
  if (!fallback.empty()) return fallback;
  return extract_id3_from_file_tail(file);
}

ReadResult<std::string> extract_artwork_ogg(const std::string& path_text) {
  auto opened = Source::open(path_text);
  if (!opened) return std::unexpected(opened.error());
  Source& file = *opened;
  if (auto r = file.seek(0); !r) return std::unexpected(r.error());
  // Only this first part of the file is examined for Ogg pages; a comment packet that runs beyond
  // it is not used.
  auto window = file.read_up_to(std::min(file.size(), kOggWindow));
  if (!window) return std::unexpected(window.error());
  const std::string_view buffer = *window;
  if (buffer.size() < 27) return extract_id3_from_file_tail(file);

  // Collects data across pages until one of them ends a packet, since a comment packet with a
  // picture is often larger than a page.
  std::string packet;
  std::size_t at = 0;
  while (buffer.size() - at >= 4) {
    if (buffer.substr(at, 4) != "OggS") {
      // Between pages the search moves on byte by byte until the next page marker.
      ++at;
      continue;
    }
    if (buffer.size() - at < 27) break;
    // The fixed page header has 27 bytes; its last one counts the entries of the segment table
    // that follows.
    const std::size_t segments = byte_at(buffer, at + 26);
    const std::size_t table = at + 27;
    if (buffer.size() - table < segments) break;
    std::size_t length = 0;
    bool complete = false;
    for (std::size_t k = 0; k < segments; ++k) {
      const unsigned char lacing = byte_at(buffer, table + k);
      length += lacing;
      // A segment shorter than 255 bytes ends a packet. The table 255, 255, 40 gives 550 bytes and
      // a finished packet, while a table of nothing but 255 means that the packet continues on the
      // next page.
      if (lacing < 255) complete = true;
    }
    const std::size_t data = table + segments;
    if (buffer.size() - data < length) break;
    // The page is added whole, so the start of a following packet may come along. The comment
    // parser goes by its own count and lengths and does not read it.
    packet.append(buffer.substr(data, length));
    at = data + length;
    if (!complete) continue;
    std::string_view view = packet;
    std::optional<std::size_t> comments_at;
    // The comments start behind the marker: eight bytes for Opus, seven for Vorbis, whose marker
    // is a type byte and six letters.
    if (view.size() >= 8 && view.starts_with("OpusTags")) comments_at = 8;
    else if (view.size() >= 8 && view.starts_with("\x03vorbis")) comments_at = 7;
    if (comments_at) {
      if (auto image = ogg_packet_picture(view.substr(*comments_at))) return std::move(*image);
    }
    packet.clear();
  }
  return extract_id3_from_file_tail(file);
}

// --- Dispatch ---------------------------------------------------------------------------

ReadResult<std::string> read_artwork_raw(const std::string& path_text) {
  auto opened = Source::open(path_text);
  if (!opened) return std::unexpected(opened.error());
  Source& file = *opened;
  auto head_read = file.read_up_to(12);
  if (!head_read) return std::unexpected(head_read.error());
  const std::string_view head = *head_read;
  const std::string ext = probe_reader::file_ext(path_text);

  // Tested first because an ID3 tag can stand in front of any of the containers below. If neither
  // the tag nor the data behind it gives a picture, the choice goes on as for other files.
  if (head.size() >= 3 && head.starts_with("ID3")) {
    auto found = extract_id3_from_file(file, 0, file.size());
    if (!found) return std::unexpected(found.error());
    if (*found) return std::move(**found);
    auto after = extract_after_leading_id3(path_text, file);
    if (!after) return std::unexpected(after.error());
    if (*after) return std::move(**after);
  }
  // The extension alone is enough here, so a .flac file goes to the FLAC walk whatever its first
  // bytes are.
  if (ext == "flac" || (head.size() >= 4 && head.starts_with("fLaC"))) return extract_artwork_flac(path_text);
  if (head.size() == 12 && is_wave_header(head)) return extract_artwork_wav(path_text);
  if (head.size() == 12 && is_aiff_header(head)) return extract_artwork_aiff(path_text);
  if (head.size() >= 8 && head.substr(4, 4) == "ftyp") return extract_artwork_mp4(path_text);
  if (head.size() >= 4 && head.starts_with("OggS")) return extract_artwork_ogg(path_text);
  // These are known by extension only, as no signature is tested for them; any remaining file just
  // gets the tail search.
  if (ext == "mp3" || ext == "aac") return extract_artwork_mp3(path_text);
  return extract_id3_from_file_tail(file);
}

ReadResult<std::string> read_artwork(const std::string& path_text) { return read_artwork_raw(path_text); }

}  // namespace quillmar::artwork
