/*
 * Rewrites the metadata blocks of a FLAC file while copying its audio unchanged. Parsing walks the
 * block chain once and yields a plan: an ordered list of blocks to copy from the source, the place
 * of the comment block, and new picture data, plus the offset where audio starts. The comments are
 * edited in memory, then the plan is streamed to a temporary output that atomic replacement puts
 * in place. The plan stores offsets instead of bodies, so it only fits the exact file it was
 * parsed from. The check for an already matching file reuses the same parsing and editing but
 * writes nothing.
 */
#include "core/base/utf8.h"
#include "core/metadata_writer/flac.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "core/base/bytes.h"
#include "core/base/file_handle.h"
#include "core/base/text.h"
#include "core/metadata_writer/atomic.h"

// The decoder is private to this file (static functions), so no other user of stb_image
// in the program can clash with it. Only the formats cover art comes in are compiled.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#include <stb/stb_image.h>

namespace quillmar::metadata_writer::flac {

namespace {

constexpr std::size_t IO_CHUNK = 1 << 20;  // buffers and copy chunks: 1 MiB
constexpr std::string_view SHORT_READ = "unexpected end of file";
// A decoded image larger than this is refused rather than allocated.
constexpr std::uint64_t MAX_DECODED_IMAGE_BYTES = 512ull << 20;

using text::errno_text;

// A read-only file read at explicit offsets.
class Source {
 public:
  Source() = default;

  // Empty on success, else the system error text.
  std::string open(const std::filesystem::path& path) {
    fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd_.valid() ? std::string() : errno_text(errno);
  }
  // Gives no value when fstat fails. The parser turns that into length 0, after which its bounds
  // check refuses the first block it meets.
  std::optional<std::uint64_t> length() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  }
  // Reads exactly `size` bytes at `offset`: empty on success, else the error text (a file
  // that ends first reports SHORT_READ).
  std::string read_at(std::uint64_t offset, void* out, std::size_t size) const {
    auto* bytes = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < size) {
      // pread may deliver less than asked, so the loop goes on from the bytes already done. It
      // takes an explicit offset and leaves the file position alone, so calls can come in any
      // order.
      const ssize_t n = ::pread(fd_.get(), bytes + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno_text(errno);
      }
      if (n == 0) return std::string(SHORT_READ);
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

 private:
  UniqueFd fd_;
};

// The output file behind a 1 MiB buffer; the descriptor stays its owner's.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) { buffer_.reserve(IO_CHUNK); }

  // Gathers small writes and passes large ones straight through, with the byte order kept. With 4
  // bytes waiting, a full 1 MiB chunk first forces a flush of those 4 and is then written
  // directly. With nothing waiting, the same chunk skips the flush. The buffer therefore never
  // grows beyond its reserved size.
  std::string write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (buffer_.size() + size > IO_CHUNK) {
      if (auto e = flush(); !e.empty()) return e;
    }
    if (size >= IO_CHUNK) return write_all(bytes, size);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    return {};
  }
  // Must be called after the last write: there is no destructor that does it, so bytes still in
  // the buffer would otherwise never reach the file. The buffer is emptied even when the write
  // fails, so a failed flush cannot be repeated.
  std::string flush() {
    auto e = write_all(buffer_.data(), buffer_.size());
    buffer_.clear();
    return e;
  }

 private:
  std::string write_all(const unsigned char* data, std::size_t size) {
    while (size > 0) {
      // The kernel may accept only part of the data; the pointer and the remaining size move on by
      // what it took, and an interrupted call is simply repeated.
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno_text(errno);
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return {};
  }

  int fd_;
  std::vector<unsigned char> buffer_;
};

// Width, height and colour depth of an image.
struct ImageInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t depth = 0;
};

// WebP images are checked by their frame header (stb_image has no WebP decoder): the
// canvas size and whether an alpha channel is used.
Result<ImageInfo> webp_info(std::span<const std::uint8_t> bytes) {
  auto fail = [] { return err(std::string("corrupt WebP header")); };
  // The 20 bytes are the 12-byte RIFF header plus the tag and length of the first chunk. That
  // chunk's kind decides where the dimensions are, and its claimed length must fit in the
  // remaining bytes before any field is read.
  if (bytes.size() < 20) return fail();
  const std::string_view fourcc(reinterpret_cast<const char*>(bytes.data()) + 12, 4);
  const std::uint32_t chunk_len = bytes::read_le32(bytes.data() + 16);
  const std::span<const std::uint8_t> data = bytes.subspan(20);
  if (chunk_len > data.size()) return fail();
  ImageInfo info;
  if (fourcc == "VP8 ") {
    // Frame tag (key frame when bit 0 is clear), start code, 14-bit width and height.
    if (chunk_len < 10 || (data[0] & 1) != 0 || data[3] != 0x9D || data[4] != 0x01 || data[5] != 0x2A) {
      return fail();
    }
    // The upper two bits of each 16-bit value are a scaling hint and not part of the size, so the
    // mask drops them.
    info.width = bytes::read_le16(data.data() + 6) & 0x3FFF;
    info.height = bytes::read_le16(data.data() + 8) & 0x3FFF;
    info.depth = 24;
  } else if (fourcc == "VP8L") {
    if (chunk_len < 5 || data[0] != 0x2F) return fail();
    const std::uint32_t bits = bytes::read_le32(data.data() + 1);
    if ((bits >> 29) != 0) return fail();  // version must be 0
    // Lossless WebP packs width and height, each less one, into 14-bit fields next to each other:
    // a stored 799 means 800 pixels. Bit 28 tells whether alpha is used.
    info.width = (bits & 0x3FFF) + 1;
    info.height = ((bits >> 14) & 0x3FFF) + 1;
    info.depth = ((bits >> 28) & 1) ? 32 : 24;
  } else if (fourcc == "VP8X") {
    if (chunk_len < 10) return fail();
    // The extended header stores the canvas size less one in 24 bits each, after a flag byte and
    // three reserved bytes. Alpha is bit 0x10 of the flags.
    info.width = bytes::read_le24(data.data() + 4) + 1;
    info.height = bytes::read_le24(data.data() + 7) + 1;
    info.depth = (data[0] & 0x10) ? 32 : 24;
  } else {
    return fail();
  }
  if (info.width == 0 || info.height == 0) return fail();
  return info;
}

std::string decoder_error() {
  // The decoder's reason can be null, and building a std::string from a null pointer is undefined,
  // hence the fallback text.
  const char* reason = stbi_failure_reason();
  return reason != nullptr ? reason : "unknown image error";
}

// Checks that the artwork is a usable image and finds the numbers a PICTURE block needs. WebP goes
// by its header alone; the other formats are measured from the header first and then decoded in
// full.
Result<ImageInfo> decode_image_info(std::span<const std::uint8_t> bytes) {
  if (artwork_mime_type(bytes) == "image/webp") return webp_info(bytes);
  // stb_image takes the length as an int, so a larger size would not survive the cast below.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return err(std::string("image too large"));
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(data, len, &width, &height, &channels)) return err(decoder_error());
  const int bits = stbi_is_16_bit_from_memory(data, len) ? 16 : 8;
  // Counts four channels whatever the image has, which gives an upper bound before anything is
  // allocated. At 8 bits, 10000 x 10000 comes to 400,000,000 bytes and passes the limit of
  // 536,870,912; at 16 bits the same image comes to 800,000,000 and is refused. The 64-bit casts
  // keep the product from overflowing an int.
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4u * (bits / 8) >
      MAX_DECODED_IMAGE_BYTES) {
    return err(std::string("image too large to decode"));
  }
  // Decoding the whole image proves the bytes are a picture, not just a plausible header.
  stbi_uc* pixels = stbi_load_from_memory(data, len, &width, &height, &channels, 0);
  if (pixels == nullptr) return err(decoder_error());
  stbi_image_free(pixels);
  // Depth is bits per pixel over all channels: 8-bit RGB gives 3 * 8 = 24, and 16-bit RGBA gives
  // 64.
  return ImageInfo{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                   static_cast<std::uint32_t>(channels * bits)};
}

// Copies `len` bytes of `source` from `offset` to `out` through the 1 MiB chunk buffer.
Result<void> copy_range(const Source& source, Output& out, std::vector<std::uint8_t>& chunk, std::uint64_t offset,
                        std::uint64_t len, std::string_view read_error, std::string_view write_error) {
  while (len > 0) {
    // The chunk's size sets the step, so it must not be empty or the loop would never advance. A
    // range of 2.5 MiB takes three rounds, the last with 0.5 MiB. A length of 0 copies nothing and
    // succeeds.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, chunk.size()));
    if (auto e = source.read_at(offset, chunk.data(), n); !e.empty()) return err(std::string(read_error) + e);
    if (auto e = out.write(chunk.data(), n); !e.empty()) return err(std::string(write_error) + e);
    offset += n;
    len -= n;
  }
  return ok();
}

// Packs the last-block flag into the top bit, the type into the other seven and the length into
// three big-endian bytes. Type 4, last, length 300 becomes 84 00 01 2C in hex. A length above 24
// bits would lose its top byte, so callers with newly built bodies check it first.
std::array<std::uint8_t, 4> block_header(std::uint8_t type, bool last, std::uint32_t len) {
  return {static_cast<std::uint8_t>((type & 0x7F) | (last ? 0x80 : 0)), static_cast<std::uint8_t>(len >> 16),
          static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
}

// Streams one copied block: its rebuilt header, then its body from the source.
Result<void> emit_block(const Source& source, Output& out, std::vector<std::uint8_t>& chunk, const CopyBlock& block,
                        bool last) {
  // The header is rebuilt because a block that was last in the source may no longer be last in the
  // output, or the reverse. The length needs no check, as it was read from a 24-bit field.
  const auto header = block_header(block.block_type, last, block.body_len);
  if (auto e = out.write(header.data(), header.size()); !e.empty()) {
    return err("failed to write FLAC block header: " + e);
  }
  return copy_range(source, out, chunk, block.body_offset, block.body_len, "failed to stream FLAC block: ",
                    "failed to write FLAC block: ");
}

}  // namespace

Result<std::vector<std::uint8_t>> build_picture_body(std::span<const std::uint8_t> artwork) {
  auto info = decode_image_info(artwork);
  if (!info) return err("failed to decode artwork for FLAC PICTURE: " + info.error());
  const std::string_view mime = artwork_mime_type(artwork);
  std::vector<std::uint8_t> body;
  // The 32 covers the eight 4-byte fields around the MIME text and the image. They are big-endian,
  // unlike the little-endian lengths inside a Vorbis comment body.
  body.reserve(32 + mime.size() + artwork.size());
  bytes::append_be32(body, 3);  // front cover
  bytes::append_be32(body, static_cast<std::uint32_t>(mime.size()));
  body.insert(body.end(), mime.begin(), mime.end());
  bytes::append_be32(body, 0);  // no description
  bytes::append_be32(body, info->width);
  bytes::append_be32(body, info->height);
  bytes::append_be32(body, info->depth);
  bytes::append_be32(body, 0);  // not indexed
  // Longer artwork cannot be stored anyway: the block's 24-bit length refuses it later.
  bytes::append_be32(body, static_cast<std::uint32_t>(std::min<std::size_t>(artwork.size(), UINT32_MAX)));
  body.insert(body.end(), artwork.begin(), artwork.end());
  return body;
}

// Turns the block chain into the plan for the output. Passing a picture makes it take the place of
// the first front cover; passing none leaves every picture as a copy, which the check for an
// existing cover relies on.
Result<FlacPlan> parse(const std::filesystem::path& path, const std::optional<std::vector<std::uint8_t>>& new_picture) {
  Source source;
  if (auto e = source.open(path); !e.empty()) return err("failed to open FLAC: " + e);
  FlacPlan plan;
  plan.file_len = source.length().value_or(0);

  unsigned char magic[4];
  if (auto e = source.read_at(0, magic, sizeof magic); !e.empty()) return err("failed to read FLAC magic: " + e);
  if (std::memcmp(magic, "fLaC", 4) != 0) return err(std::string("not a FLAC file (missing fLaC magic)"));

  bool picture_placed = false;
  std::uint64_t position = 4;
  for (;;) {
    unsigned char header[4];
    if (!source.read_at(position, header, sizeof header).empty()) break;  // the metadata section ends here
    const bool last = (header[0] & 0x80) != 0;
    const std::uint8_t type = header[0] & 0x7F;
    const std::uint32_t len = bytes::read_be24(header + 1);
    // Without a last-block flag the walk runs into the first audio frame, whose sync byte
    // reads as type 127; writing blocks behind it would bury them inside the audio.
    if (type == 127) return err(std::string("Invalid FLAC metadata block type: 127"));
    const std::uint64_t body_offset = position + 4;
    // Tested before the body is allocated or planned, so every copied range lies within the file
    // length measured at the start.
    if (body_offset + len > plan.file_len) return err(std::string("FLAC metadata block extends past end of file"));

    if (type == BLOCK_VORBIS_COMMENT) {
      std::vector<std::uint8_t> body(len);
      if (auto e = source.read_at(body_offset, body.data(), body.size()); !e.empty()) {
        return err("failed to read Vorbis block: " + e);
      }
      plan.vorbis_body = std::move(body);
      // Only the position is recorded here. The old body is kept apart for editing, and the new
      // one is handed over when the output is written.
      plan.blocks.emplace_back(VorbisBlock{});
    } else if (type == BLOCK_PICTURE && new_picture && len > 3) {
      unsigned char picture_type[4];
      if (auto e = source.read_at(body_offset, picture_type, sizeof picture_type); !e.empty()) {
        return err("failed to read FLAC picture type: " + e);
      }
      // Picture type 3 is the front cover. The first one is replaced where it stands, while
      // further front covers and other picture types are copied, so the block order does not
      // change.
      if (bytes::read_be32(picture_type) == 3 && !picture_placed) {
        plan.blocks.emplace_back(DataBlock{*new_picture, BLOCK_PICTURE});
        picture_placed = true;
      } else {
        plan.blocks.emplace_back(CopyBlock{body_offset, len, type});
      }
    } else {
      plan.blocks.emplace_back(CopyBlock{body_offset, len, type});
    }

    position = body_offset + len;
    if (last) break;
  }
  // Everything from here on is copied as audio. For a file holding only the "fLaC" magic this is
  // 4, equal to the file length, and no audio is copied.
  plan.audio_start = position;

  // A file without a comment block gets one after the existing blocks, followed by the new cover
  // if there was none to replace. Neither needs a last-block flag here, since the writer derives
  // that from the position in the list.
  if (!plan.vorbis_body) plan.blocks.emplace_back(VorbisBlock{});
  if (new_picture && !picture_placed) plan.blocks.emplace_back(DataBlock{*new_picture, BLOCK_PICTURE});
  return plan;
}

// Leaves exactly one entry of this name, at the place of the first match or at the end if there is
// none. From title=A, ARTIST=B, Title=C, setting TITLE to D gives TITLE=D, ARTIST=B.
void upsert_entry(std::vector<CommentEntry>& entries, std::string_view name, std::string_view value) {
  std::string upper(name);
  for (char& c : upper) c = text::ascii_upper(c);
  auto first = std::find_if(entries.begin(), entries.end(),
                            [&](const CommentEntry& e) { return text::eq_ignore_ascii_case(e.first, upper); });
  if (first == entries.end()) {
    entries.emplace_back(std::move(upper), std::string(value));
    return;
  }
  first->first = std::move(upper);
  first->second = std::string(value);
  // Later entries of the same name would survive the edit, and readers that keep the last
  // one would still show the old value: drop them so exactly the new value remains.
  entries.erase(std::remove_if(std::next(first), entries.end(),
                               [&](const CommentEntry& e) { return text::eq_ignore_ascii_case(e.first, first->first); }),
                entries.end());
}

// Reads as much of a comment body as is intact. No body at all gives the program's own vendor
// text, while a body whose vendor does not fit gives an empty vendor and no entries. Damage
// further on keeps the entries read before it.
VorbisComments read_vorbis_comments(const std::optional<std::vector<std::uint8_t>>& body) {
  if (!body) return {"Quillmar", {}};
  const std::vector<std::uint8_t>& b = *body;
  if (b.size() < 4) return {};
  const std::uint64_t vendor_len = bytes::read_le32(b.data());
  if (vendor_len + 4 > b.size()) return {};

  VorbisComments out;
  out.vendor = utf8::to_valid(std::string_view(reinterpret_cast<const char*>(b.data()) + 4, vendor_len));
  if (b.size() < vendor_len + 8) return out;
  const std::uint32_t count = bytes::read_le32(b.data() + vendor_len + 4);
  std::uint64_t offset = vendor_len + 8;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The stored count is not relied on: the walk stops at the first entry that does not fit into
    // the body, however many are claimed. Offsets are 64-bit, so adding a 32-bit length cannot
    // wrap around.
    if (offset + 4 > b.size()) break;
    const std::uint64_t len = bytes::read_le32(b.data() + offset);
    offset += 4;
    if (offset + len > b.size()) break;
    const std::string text =
        utf8::to_valid(std::string_view(reinterpret_cast<const char*>(b.data()) + offset, static_cast<std::size_t>(len)));
    offset += len;
    // Only the first '=' separates name and value, so "COMMENT=a=b" yields the value "a=b". Text
    // without one is skipped; the offset has already moved on, so the next entry is still read
    // correctly.
    const auto eq = text.find('=');
    if (eq == std::string::npos) continue;
    out.entries.emplace_back(text.substr(0, eq), text.substr(eq + 1));
  }
  return out;
}

std::vector<std::uint8_t> serialize_vorbis_comments(std::string_view vendor, const std::vector<CommentEntry>& entries) {
  std::vector<std::uint8_t> out;
  bytes::append_le32(out, static_cast<std::uint32_t>(vendor.size()));
  out.insert(out.end(), vendor.begin(), vendor.end());
  bytes::append_le32(out, static_cast<std::uint32_t>(entries.size()));
  for (const auto& [name, value] : entries) {
    // The length covers name, '=' and value: TITLE with "Song" gives 5 + 1 + 4 = 10. FLAC leaves
    // out the closing framing bit that Vorbis comments carry in Ogg, so nothing follows the last
    // entry.
    bytes::append_le32(out, static_cast<std::uint32_t>(name.size() + 1 + value.size()));
    out.insert(out.end(), name.begin(), name.end());
    out.push_back('=');
    out.insert(out.end(), value.begin(), value.end());
  }
  return out;
}

// Carries out a plan: magic, blocks in list order, then audio. The source is opened again by path,
// so the offsets only hold while that path still names the file that was parsed.
Result<void> write_output(const std::filesystem::path& source_path, int output, const FlacPlan& plan,
                          std::span<const std::uint8_t> vorbis_body) {
  Source source;
  if (auto e = source.open(source_path); !e.empty()) return err("failed to open source: " + e);
  Output out(output);
  std::vector<std::uint8_t> chunk(IO_CHUNK);

  if (auto e = out.write("fLaC", 4); !e.empty()) return err("failed to write FLAC magic: " + e);
  for (std::size_t i = 0; i < plan.blocks.size(); ++i) {
    // The flag goes by the place in the new list, so exactly one block carries it. Without it a
    // reader would take the audio for further blocks.
    const bool last = i + 1 == plan.blocks.size();
    const PlannedBlock& block = plan.blocks[i];
    if (const auto* copy = std::get_if<CopyBlock>(&block)) {
      if (auto r = emit_block(source, out, chunk, *copy, last); !r) return r;
    } else if (std::holds_alternative<VorbisBlock>(block)) {
      // Comment and picture bodies are built in memory and can outgrow the 24-bit length field, so
      // they are refused here instead of being written with a truncated length.
      if (vorbis_body.size() > MAX_BLOCK_LEN) {
        return err(std::string("Vorbis Comment block exceeds 24-bit FLAC block length"));
      }
      const auto header = block_header(BLOCK_VORBIS_COMMENT, last, static_cast<std::uint32_t>(vorbis_body.size()));
      if (auto e = out.write(header.data(), header.size()); !e.empty()) {
        return err("failed to write Vorbis block header: " + e);
      }
      if (auto e = out.write(vorbis_body.data(), vorbis_body.size()); !e.empty()) {
        return err("failed to write Vorbis block body: " + e);
      }
    } else {
      const auto& data = std::get<DataBlock>(block);
      if (data.body.size() > MAX_BLOCK_LEN) {
        return err(std::string("FLAC metadata block exceeds 24-bit block length"));
      }
      const auto header = block_header(data.block_type, last, static_cast<std::uint32_t>(data.body.size()));
      std::string e = out.write(header.data(), header.size());
      if (e.empty()) e = out.write(data.body.data(), data.body.size());
      if (!e.empty()) return err("failed to write FLAC metadata block: " + e);
    }
  }

  const std::uint64_t audio_len = plan.file_len > plan.audio_start ? plan.file_len - plan.audio_start : 0;
  if (auto r = copy_range(source, out, chunk, plan.audio_start, audio_len, "failed to stream audio: ",
                          "failed to write audio: ");
      !r) {
    return r;
  }
  if (std::string e = out.flush(); !e.empty()) return err("failed to flush FLAC: " + e);
  return ok();
}

namespace {

Result<void> write_with_artwork_impl(const std::filesystem::path& path, const FieldMap& fields,
                                     const Artwork& artwork, const atomic::ReplaceOps* ops) {
  std::optional<std::vector<std::uint8_t>> picture;
  if (artwork) {
    auto body = build_picture_body(*artwork);
    // Building the picture comes first, so artwork that cannot be decoded ends the write before
    // the FLAC is opened.
    if (!body) return std::unexpected(body.error());
    picture = std::move(*body);
  }
  // Taken before the plan: the replacement only goes ahead while the file is still this
  // one. A missing file is reported by the plan in its own words.
  auto read = atomic::stamp_of(path);
  auto plan = parse(path, picture);
  if (!plan) return std::unexpected(plan.error());
  // A file the plan could read but not stamp has just appeared: not the file planned from.
  if (!read) return std::unexpected(read.error());

  VorbisComments comments = read_vorbis_comments(plan->vorbis_body);
  for (const FieldSpec& field : schema::FIELDS) {
    if (!field.vorbis) continue;
    auto it = fields.find(std::string(field.key));
    if (it == fields.end() || it->second.empty()) continue;  // never deletes an old comment
    upsert_entry(comments.entries, *field.vorbis, it->second);
  }
  // Set after the fields, so this value stands even if a field maps to the same name.
  upsert_entry(comments.entries, "EMBEDDER", "Quillmar");
  const std::vector<std::uint8_t> body = serialize_vorbis_comments(comments.vendor, comments.entries);

  // The step refers to the local plan, comment body and path instead of copying them, so it must
  // not be run after this function has returned.
  const atomic::WriteStep step = [&](int output) { return write_output(path, output, *plan, body); };
  return ops ? atomic::write_temporary_output(path, *read, step, *ops)
             : atomic::write_temporary_output(path, *read, step);
}

// Whether the file's first front cover is `picture` byte for byte.
Result<bool> front_cover_is(const std::filesystem::path& path, const FlacPlan& plan,
                            const std::vector<std::uint8_t>& picture) {
  Source source;
  if (auto e = source.open(path); !e.empty()) return err("failed to open FLAC: " + e);
  for (const PlannedBlock& block : plan.blocks) {
    const auto* copy = std::get_if<CopyBlock>(&block);
    // The plan must come from a parse without a new picture, as only copied blocks are looked at.
    // Bodies under 4 bytes cannot hold a picture type.
    if (copy == nullptr || copy->block_type != BLOCK_PICTURE || copy->body_len < 4) continue;
    std::vector<std::uint8_t> body(copy->body_len);
    if (auto e = source.read_at(copy->body_offset, body.data(), body.size()); !e.empty()) {
      return err("failed to read FLAC picture: " + e);
    }
    if (bytes::read_be32(body.data()) != 3) continue;
    // The whole block body is compared, including MIME type, description and dimensions. The same
    // image stored with a description therefore counts as different. The first front cover settles
    // the answer, even when a later one would match.
    return body == picture;
  }
  return false;
}

// The comments as a reader tells them apart: names in any case, without the program's own
// stamp, which alone is no reason to rewrite a file.
std::vector<CommentEntry> as_read(std::vector<CommentEntry> entries) {
  std::erase_if(entries, [](const CommentEntry& e) { return text::eq_ignore_ascii_case(e.first, "EMBEDDER"); });
  for (CommentEntry& e : entries) {
    for (char& c : e.first) c = text::ascii_upper(c);
  }
  return entries;
}

}  // namespace

// Answers whether a write would change anything a reader sees, by applying the edits to a copy of
// the comments and comparing. Without artwork the pictures are not looked at.
Result<bool> holds_already(const std::filesystem::path& path, const FieldMap& fields, const Artwork& artwork) {
  auto plan = parse(path, std::nullopt);
  if (!plan) return std::unexpected(plan.error());
  if (artwork) {
    auto picture = build_picture_body(*artwork);
    if (!picture) return std::unexpected(picture.error());
    auto same = front_cover_is(path, *plan, *picture);
    // Passes on either the error or the plain "no"; only a matching cover goes on to the comments.
    if (!same || !*same) return same;
  }
  const VorbisComments before = read_vorbis_comments(plan->vorbis_body);
  VorbisComments after = before;
  for (const FieldSpec& field : schema::FIELDS) {
    if (!field.vorbis) continue;
    auto it = fields.find(std::string(field.key));
    // Skips the same fields as the write does, and the two loops must stay in step, or this check
    // would judge a different edit from the one carried out.
    if (it == fields.end() || it->second.empty()) continue;
    upsert_entry(after.entries, *field.vorbis, it->second);
  }
  // Both lists are compared in order. A second TITLE in the file makes them differ even if the
  // first already has the wanted value, because the edit would drop it; a mere difference in the
  // case of a name does not.
  return as_read(before.entries) == as_read(after.entries);
}

Result<void> write_with_artwork(const std::filesystem::path& path, const FieldMap& fields, const Artwork& artwork) {
  return write_with_artwork_impl(path, fields, artwork, nullptr);
}

Result<void> write_with_artwork(const std::filesystem::path& path, const FieldMap& fields, const Artwork& artwork,
                                const atomic::ReplaceOps& ops) {
  return write_with_artwork_impl(path, fields, artwork, &ops);
}

}  // namespace quillmar::metadata_writer::flac
