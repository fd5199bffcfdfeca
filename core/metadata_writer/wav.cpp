#include "core/metadata_writer/wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/base/bytes.h"
#include "core/base/file_handle.h"
#include "core/base/utf8.h"
#include "core/metadata_writer/clone_patch.h"
#include "core/metadata_writer/id3.h"
#include "core/metadata_writer/ixml.h"
#include "core/metadata_writer/wav_io.h"
#include "metadata-probe/chunk_limits.h"

namespace quillmar::metadata_writer::wav {

namespace fs = std::filesystem;

namespace {

// Read size of the copy where the kernel cannot copy between the two files.
constexpr std::size_t COPY_BUFFER_LEN = 8 * IO_BUFFER_LEN;
// Bodies below this size are copied through the output buffer rather than by the kernel.
constexpr std::uint64_t SMALL_COPY_LEN = 65'536;
constexpr std::uint32_t RF64_SIZE_MARKER = 0xFFFFFFFFu;

std::uint64_t le64(std::string_view b, std::size_t at) {
  return static_cast<std::uint64_t>(le32(b, at)) | (static_cast<std::uint64_t>(le32(b, at + 4)) << 32);
}

std::string id_text(std::string_view id) { return utf8::to_valid(id, utf8::Invalid::replace_byte); }

std::uint64_t padded(std::uint64_t size) { return size + (size & 1); }

Result<std::string> read_string_at(int fd, std::uint64_t offset, std::uint64_t len) {
  std::string bytes(static_cast<std::size_t>(len), '\0');
  if (auto r = read_at(fd, offset, bytes.data(), bytes.size()); !r) return std::unexpected(r.error());
  return bytes;
}

// Where the source's next data (not a hole) starts at or after `pos`, and where that data
// ends; file systems without hole support report everything as data.
std::pair<std::uint64_t, std::uint64_t> next_data_extent(int fd, std::uint64_t pos, std::uint64_t end) {
  off_t data = ::lseek(fd, static_cast<off_t>(pos), SEEK_DATA);
  if (data < 0) return errno == ENXIO ? std::pair{end, end} : std::pair{pos, end};
  auto start = std::min<std::uint64_t>(static_cast<std::uint64_t>(data), end);
  off_t hole = ::lseek(fd, static_cast<off_t>(start), SEEK_HOLE);
  auto stop = hole < 0 ? end : std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), end);
  return {start, std::max(start, stop)};
}

// Errors meaning "no in-kernel copy between these two files", not a failed copy.
bool kernel_copy_unsupported(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP;
}

// Copies source bytes [`pos`, `end`) to the output's current position. In the kernel while
// it can (no trip through user space); the rest through a buffer, which also reports a
// short source as "unexpected end of file".
Result<void> copy_range(int in, BufferedOut& writer, std::uint64_t pos, std::uint64_t end, bool& kernel_copy,
                        std::string& piece) {
  // Small bodies (fmt, cue, ...) join the output buffer: cheaper than a flush and a copy call.
  if (end - pos < SMALL_COPY_LEN) {
    piece.resize(static_cast<std::size_t>(end - pos));
    if (auto r = read_at(in, pos, piece.data(), piece.size()); !r) return err("failed to stream chunk body: " + r.error());
    if (auto r = writer.write(piece); !r) return err("failed to write chunk body: " + r.error());
    return ok();
  }
  if (auto r = writer.flush(); !r) return err("failed to write chunk body: " + r.error());
  while (kernel_copy && pos < end) {
    auto in_off = static_cast<off_t>(pos);
    ssize_t n = ::copy_file_range(in, &in_off, writer.fd(), nullptr, static_cast<std::size_t>(end - pos), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (!kernel_copy_unsupported(errno)) return err("failed to copy chunk body: " + errno_text(errno));
      kernel_copy = false;
    } else if (n == 0) {
      break;  // the buffered copy below finds out why
    } else {
      pos += static_cast<std::uint64_t>(n);
    }
  }
  while (pos < end) {
    std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(COPY_BUFFER_LEN, end - pos));
    piece.resize(len);
    if (auto r = read_at(in, pos, piece.data(), len); !r) return err("failed to stream chunk body: " + r.error());
    if (auto r = writer.write_direct(piece); !r) return err("failed to write chunk body: " + r.error());
    pos += len;
  }
  return ok();
}

// Copies `size` source bytes from `offset`, keeping holes as holes: only data extents are
// copied, each in one piece.
Result<void> copy_body(int in, BufferedOut& writer, std::uint64_t offset, std::uint64_t size, bool& kernel_copy,
                       std::string& piece) {
  const std::uint64_t end = offset + size;
  for (std::uint64_t pos = offset; pos < end;) {
    auto [data_start, data_end] = next_data_extent(in, pos, end);
    if (data_start > pos) {
      if (auto r = writer.skip(data_start - pos); !r) return err("failed to write chunk body: " + r.error());
      pos = data_start;
      continue;
    }
    if (auto r = copy_range(in, writer, pos, data_end, kernel_copy, piece); !r) return r;
    pos = data_end;
  }
  return ok();
}

std::string chunk_header(std::string_view id, std::uint32_t size) {
  std::string header(id.substr(0, 4));
  bytes::append_le32(header, size);
  return header;
}

bool has_value(const FieldMap& fields, std::string_view key) {
  auto it = fields.find(std::string(key));
  return it != fields.end() && !it->second.empty();
}

const std::string* value_of(const FieldMap& fields, std::string_view key) {
  auto it = fields.find(std::string(key));
  return it != fields.end() && !it->second.empty() ? &it->second : nullptr;
}

// The size of the ds64 body that write_output generates for the plan.
std::uint64_t regenerated_ds64_size(const WritePlan& plan) { return 28 + 12 * plan.ds64_table.size(); }

bool regenerates_ds64(const WritePlan& plan, const PlannedChunk& chunk) {
  return plan.rf64 && chunk.kind == ChunkKind::Copy && chunk.id == "ds64";
}

std::string ds64_body(const WritePlan& plan, std::uint64_t riff_size) {
  std::uint64_t data_size = 0;
  for (const auto& chunk : plan.chunks) {
    if (chunk.id == "data") {
      data_size = chunk.output_size();
      break;
    }
  }
  std::string body;
  bytes::append_le64(body, riff_size);
  bytes::append_le64(body, data_size);
  bytes::append_le64(body, plan.ds64_sample_count);
  bytes::append_le32(body, static_cast<std::uint32_t>(plan.ds64_table.size()));
  for (const auto& [id, size] : plan.ds64_table) {
    body += id;
    bytes::append_le64(body, size);
  }
  return body;
}

// The largest body the reader accepts for an owned chunk id.
std::uint64_t read_limit(std::string_view id) {
  return id == "id3 " || id == "ID3 " ? probe_reader::kId3ChunkLimit : probe_reader::kWavMetadataChunkLimit;
}

Result<std::string> read_owned_body(int fd, std::string_view id, std::uint64_t offset, std::uint64_t size,
                                    std::string_view what) {
  if (size > read_limit(id)) return err(fmt::format("WAV metadata chunk too large: {}", id_text(id)));
  auto body = read_string_at(fd, offset, size);
  if (!body) return err(fmt::format("failed to read {} body: {}", what, body.error()));
  return body;
}

std::string to_bytes(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::span<const std::uint8_t> as_span(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// A metadata chunk the reader would refuse as too large is never written.
Result<void> check_new_body(std::string_view id, const std::string& body) {
  if (body.size() > read_limit(id)) {
    return err(fmt::format("new {} chunk of {} bytes exceeds the {} byte limit for WAV metadata chunks",
                           id_text(id), body.size(), read_limit(id)));
  }
  return ok();
}

}  // namespace

bool needs_id3(const FieldMap& fields, const Artwork& artwork) {
  if (artwork.has_value()) return true;
  for (const auto& row : schema::FIELDS) {
    if ((row.id3_frame || row.txxx) && has_value(fields, row.key)) return true;
  }
  return false;
}

std::optional<std::string> build_bext(const FieldMap* fields, const std::optional<std::string>& existing) {
  struct Slot {
    BextSlot slot;
    std::size_t offset;
    std::size_t width;
    const std::string* value = nullptr;
  };
  Slot slots[] = {{BextSlot::Description, 0, 256},
                  {BextSlot::Originator, 256, 32},
                  {BextSlot::OriginatorReference, 288, 32}};
  bool any = false;
  if (fields != nullptr) {
    for (auto& slot : slots) {
      slot.value = schema::bext_slot_value(*fields, slot.slot);
      any = any || slot.value != nullptr;
    }
  }
  if (!existing && !any) return std::nullopt;
  std::string body = existing.value_or(std::string());
  if (body.size() < BEXT_MIN_LEN) body.resize(BEXT_MIN_LEN, '\0');
  for (const auto& slot : slots) {
    if (slot.value == nullptr) continue;
    // Cut on a character boundary so the slot always holds valid UTF-8.
    std::string_view text = utf8::prefix_within(*slot.value, slot.width);
    std::fill_n(body.begin() + static_cast<std::ptrdiff_t>(slot.offset), slot.width, '\0');
    std::copy(text.begin(), text.end(), body.begin() + static_cast<std::ptrdiff_t>(slot.offset));
  }
  return body;
}

Result<std::optional<std::string>> build_list(const FieldMap* fields, const std::optional<std::string>& existing) {
  std::vector<std::pair<std::string, std::string>> items;
  if (existing) {
    std::string_view body = *existing;
    if (body.size() < 4 || body.substr(0, 4) != "INFO") return err("LIST chunk is not an INFO list");
    std::size_t at = 4;
    while (body.size() - at >= 8) {
      std::string_view id = body.substr(at, 4);
      std::uint32_t size = bytes::read_le32(body, at + 4);
      std::size_t data_at = at + 8;
      // A damaged list is refused: rebuilding it would silently lose the items after the damage.
      if (size > body.size() - data_at) return err(fmt::format("malformed LIST INFO item {}", id_text(id)));
      items.emplace_back(std::string(id), std::string(body.substr(data_at, size)));
      at = data_at + size;
      if (size % 2 == 1) {
        if (at >= body.size() || body[at] != '\0') {
          return err(fmt::format("malformed LIST INFO item padding {}", id_text(id)));
        }
        ++at;
      }
    }
    std::string_view rest = body.substr(at);
    if (std::any_of(rest.begin(), rest.end(), [](char c) { return c != '\0'; })) {
      return err("malformed LIST INFO list: trailing bytes");
    }
  }
  bool applied = false;
  if (fields != nullptr) {
    for (const auto& row : schema::FIELDS) {
      if (!row.info_id) continue;
      const std::string* value = value_of(*fields, row.key);
      if (value == nullptr) continue;
      std::string data = *value;
      data.push_back('\0');
      auto it = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.first == *row.info_id; });
      if (it != items.end()) it->second = std::move(data);
      else items.emplace_back(std::string(*row.info_id), std::move(data));
      applied = true;
    }
  }
  if (!existing && !applied) return std::optional<std::string>();
  std::string out = "INFO";
  for (const auto& [id, data] : items) {
    out += chunk_header(id, static_cast<std::uint32_t>(data.size()));
    out += data;
    if (data.size() % 2 == 1) out.push_back('\0');
  }
  return std::optional<std::string>(std::move(out));
}

Result<std::optional<std::string>> build_ixml(const FieldMap& fields, const std::optional<std::string>& existing) {
  bool has_field = false;
  for (const auto& [key, value] : fields) {
    const FieldSpec* row = schema::find_field(key);
    if (row != nullptr && (row->ixml_element || row->ixml_bext || row->steinberg || row->aswg || row->ixml_user)) {
      has_field = true;
      break;
    }
  }
  if (!has_field && !existing) return std::optional<std::string>();
  std::string_view text;
  if (existing) {
    text = *existing;
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    // Another decoding could garble the old document; refusing keeps it intact.
    if (!utf8::is_valid(text)) return err("iXML chunk is not valid UTF-8; refusing to rewrite it");
  }
  auto table = ixml::IXmlTable::parse(text);
  if (!table) return std::unexpected(table.error());
  table->merge(fields);
  return std::optional<std::string>(table->serialize());
}

namespace {

// Walk state of one plan: the source, the write's inputs, the plan so far and what the
// source was found to hold.
struct PlanWalk {
  PlanWalk(int source, std::uint64_t size, const FieldMap& write_fields, const Artwork& write_artwork, bool rf64)
      : fd(source), file_size(size), fields(write_fields), artwork(write_artwork),
        id3_needed(needs_id3(write_fields, write_artwork)) {
    plan.rf64 = rf64;
  }

  int fd;
  std::uint64_t file_size;
  const FieldMap& fields;
  const Artwork& artwork;
  bool id3_needed;
  WritePlan plan;
  bool bext_seen = false;
  bool info_seen = false;
  bool ixml_seen = false;
  bool id3_seen = false;
  bool ds64_seen = false;
  std::uint64_t ds64_data_size = 0;
  std::map<std::string, std::uint64_t> ds64_sizes;
};

// The file size once the 12-byte header is a WAVE form of the detected kind.
Result<std::uint64_t> check_wave_header(int fd, bool rf64) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 11) return err("file too small to be a valid WAV/RF64");
  auto header = read_string_at(fd, 0, 12);
  if (!header) return err("failed to read RIFF/RF64 header: " + header.error());
  std::string_view form = std::string_view(*header).substr(0, 4);
  if ((form != "RIFF" && form != "RF64") || header->substr(8, 4) != "WAVE") return err("not a RIFF/RF64 WAVE file");
  // The detection ran on these bytes; a file changed since then is not written blind.
  if ((form == "RF64") != rf64) return err("WAV header does not match the detected format");
  return static_cast<std::uint64_t>(st.st_size);
}

// The body size of a chunk; in RF64 a 0xFFFFFFFF size is taken from ds64.
Result<std::uint64_t> body_size(const PlanWalk& walk, const std::string& id, std::uint32_t size32) {
  if (!walk.plan.rf64 || size32 != RF64_SIZE_MARKER) return size32;
  if (id == "data" && walk.ds64_seen) return walk.ds64_data_size;
  if (auto it = walk.ds64_sizes.find(id); it != walk.ds64_sizes.end()) return it->second;
  return err(fmt::format("RF64 chunk {} has no size in ds64", id_text(id)));
}

// One planner per owned chunk kind: reads the old body and makes `chunk` a Replace with
// the new one, or leaves it a Copy.
using ChunkPlanner = Result<void> (*)(PlanWalk&, PlannedChunk&);

Result<std::string> read_old_body(const PlanWalk& walk, const PlannedChunk& chunk, std::string_view what) {
  return read_owned_body(walk.fd, chunk.id, chunk.body_offset, chunk.size, what);
}

void replace_body(PlannedChunk& chunk, std::string body) {
  chunk.kind = ChunkKind::Replace;
  chunk.body = std::move(body);
}

// The RF64 sizes; the chunk itself is copied (write_output regenerates it).
Result<void> plan_ds64(PlanWalk& walk, PlannedChunk& chunk) {
  if (walk.ds64_seen) return err("duplicate ds64 chunk");
  auto body = read_old_body(walk, chunk, "ds64");
  if (!body) return std::unexpected(body.error());
  if (body->size() < 28) return err("ds64 chunk too small");
  std::uint64_t count = le32(*body, 24);
  if (body->size() < 28 + 12 * count) return err("ds64 table truncated");
  walk.ds64_seen = true;
  walk.ds64_data_size = le64(*body, 8);
  walk.plan.ds64_sample_count = le64(*body, 16);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::size_t at = static_cast<std::size_t>(28 + 12 * i);
    std::string entry_id = body->substr(at, 4);
    std::uint64_t entry_size = le64(*body, at + 4);
    walk.plan.ds64_table.emplace_back(entry_id, entry_size);
    walk.ds64_sizes.emplace(entry_id, entry_size);
  }
  return ok();
}

Result<void> plan_bext(PlanWalk& walk, PlannedChunk& chunk) {
  auto body = read_old_body(walk, chunk, "bext");
  if (!body) return std::unexpected(body.error());
  replace_body(chunk, *build_bext(&walk.fields, *body));
  walk.bext_seen = true;
  return ok();
}

// Only a list of type INFO is owned; any other LIST is copied.
Result<void> plan_list(PlanWalk& walk, PlannedChunk& chunk) {
  if (chunk.size < 4) return ok();
  auto type = read_string_at(walk.fd, chunk.body_offset, 4);
  if (!type) return err("failed to read LIST type: " + type.error());
  if (*type != "INFO") return ok();
  auto body = read_old_body(walk, chunk, "LIST INFO");
  if (!body) return std::unexpected(body.error());
  auto list = build_list(&walk.fields, *body);
  if (!list) return std::unexpected(list.error());
  replace_body(chunk, std::move(**list));
  walk.info_seen = true;
  return ok();
}

Result<void> plan_ixml(PlanWalk& walk, PlannedChunk& chunk) {
  auto body = read_old_body(walk, chunk, "iXML");
  if (!body) return std::unexpected(body.error());
  auto document = build_ixml(walk.fields, *body);
  if (!document) return std::unexpected(document.error());
  replace_body(chunk, std::move(**document));
  walk.ixml_seen = true;
  return ok();
}

// An old tag stays untouched unless the write has something for ID3.
Result<void> plan_id3(PlanWalk& walk, PlannedChunk& chunk) {
  walk.id3_seen = true;
  if (!walk.id3_needed) return ok();
  auto body = read_old_body(walk, chunk, "WAV ID3");
  if (!body) return std::unexpected(body.error());
  auto tag = id3::merge_id3_tag(as_span(*body), walk.fields, walk.artwork);
  if (!tag) return std::unexpected(tag.error());
  replace_body(chunk, to_bytes(*tag));
  return ok();
}

ChunkPlanner planner_for(std::string_view id) {
  static constexpr std::pair<std::string_view, ChunkPlanner> PLANNERS[] = {
      {"ds64", plan_ds64}, {"bext", plan_bext}, {"LIST", plan_list}, {"iXML", plan_ixml},
      {"ixml", plan_ixml}, {"id3 ", plan_id3},  {"ID3 ", plan_id3},
  };
  for (const auto& [owned, planner] : PLANNERS) {
    if (id == owned) return planner;
  }
  return nullptr;
}

// A pad byte that is not zero means the chunk sizes do not describe the file (the reader
// refuses such a file too); rewriting it would drop that byte.
Result<void> check_pad_byte(const PlanWalk& walk, const PlannedChunk& chunk) {
  if (chunk.size % 2 == 0 || chunk.body_offset + chunk.size >= walk.file_size) return ok();
  char pad = 0;
  if (auto r = read_at(walk.fd, chunk.body_offset + chunk.size, &pad, 1); !r) {
    return err("failed to seek chunk: " + r.error());
  }
  if (pad != '\0') return err(fmt::format("malformed WAV chunk padding after {}", id_text(chunk.id)));
  return ok();
}

// Plans the chunk whose header is at `offset`; returns the offset of the next header.
Result<std::uint64_t> plan_chunk(PlanWalk& walk, std::uint64_t offset) {
  auto chunk_head = read_string_at(walk.fd, offset, 8);
  if (!chunk_head) return err("failed to seek chunk: " + chunk_head.error());
  PlannedChunk chunk;
  chunk.id = chunk_head->substr(0, 4);
  auto size = body_size(walk, chunk.id, le32(*chunk_head, 4));
  if (!size) return std::unexpected(size.error());
  chunk.header_offset = offset;
  chunk.body_offset = offset + 8;
  chunk.size = *size;
  if (chunk.size > walk.file_size - chunk.body_offset) {
    return err(fmt::format("chunk {} extends past end of file", id_text(chunk.id)));
  }
  if (ChunkPlanner planner = planner_for(chunk.id)) {
    if (auto r = planner(walk, chunk); !r) return std::unexpected(r.error());
  }
  if (chunk.kind == ChunkKind::Replace) {
    if (auto fits = check_new_body(chunk.id, chunk.body); !fits) return std::unexpected(fits.error());
  }
  if (auto pad = check_pad_byte(walk, chunk); !pad) return std::unexpected(pad.error());
  const std::uint64_t next = chunk.body_offset + padded(chunk.size);
  walk.plan.chunks.push_back(std::move(chunk));
  return next;
}

// Fewer than 8 bytes after the last chunk: zero padding is dropped, anything else is a
// truncated chunk that a rewrite would lose.
Result<void> check_trailing_bytes(const PlanWalk& walk, std::uint64_t offset) {
  if (offset >= walk.file_size) return ok();
  auto rest = read_string_at(walk.fd, offset, walk.file_size - offset);
  if (!rest) return err("failed to seek chunk: " + rest.error());
  if (std::any_of(rest->begin(), rest->end(), [](char c) { return c != '\0'; })) {
    return err("truncated chunk header at end of file");
  }
  return ok();
}

// One builder per metadata chunk kind the source lacks: the new body, or nothing when
// the write has no value for it (or the source already has the chunk).
using NewChunkBuilder = Result<std::optional<std::string>> (*)(const PlanWalk&);

Result<std::optional<std::string>> new_bext(const PlanWalk& walk) {
  if (walk.bext_seen) return std::nullopt;
  return build_bext(&walk.fields, std::nullopt);
}

Result<std::optional<std::string>> new_list(const PlanWalk& walk) {
  if (walk.info_seen) return std::nullopt;
  return build_list(&walk.fields, std::nullopt);
}

Result<std::optional<std::string>> new_ixml(const PlanWalk& walk) {
  if (walk.ixml_seen) return std::nullopt;
  return build_ixml(walk.fields, std::nullopt);
}

Result<std::optional<std::string>> new_id3(const PlanWalk& walk) {
  if (walk.id3_seen || !walk.id3_needed) return std::nullopt;
  auto tag = id3::build_id3v24_body_with_artwork(walk.fields, walk.artwork);
  if (!tag) return std::unexpected(tag.error());
  return to_bytes(*tag);
}

// The new metadata chunks, in the order they go before `data`.
Result<std::vector<PlannedChunk>> plan_new_chunks(const PlanWalk& walk) {
  static constexpr std::pair<std::string_view, NewChunkBuilder> BUILDERS[] = {
      {"bext", new_bext}, {"LIST", new_list}, {"iXML", new_ixml}, {"id3 ", new_id3}};
  std::vector<PlannedChunk> added;
  for (const auto& [id, build] : BUILDERS) {
    auto body = build(walk);
    if (!body) return std::unexpected(body.error());
    if (!*body) continue;
    if (auto fits = check_new_body(id, **body); !fits) return std::unexpected(fits.error());
    PlannedChunk chunk;
    chunk.kind = ChunkKind::New;
    chunk.id = std::string(id);
    chunk.body = std::move(**body);
    added.push_back(std::move(chunk));
  }
  return added;
}

}  // namespace

std::uint64_t planned_content_size(const WritePlan& plan) {
  std::uint64_t total = 0;
  for (const auto& chunk : plan.chunks) {
    std::uint64_t size = regenerates_ds64(plan, chunk) ? regenerated_ds64_size(plan) : chunk.output_size();
    total += 8 + padded(size);
  }
  return total;
}

Result<WritePlan> plan_write(const fs::path& path, const FieldMap& fields, MetadataFormat format,
                             const Artwork& artwork) {
  if (format != MetadataFormat::Wav && format != MetadataFormat::Rf64) {
    return err(fmt::format("unsupported format for WAV writer: {}", display_name(format)));
  }
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return err("failed to open WAV: " + errno_text(errno));
  const bool rf64 = format == MetadataFormat::Rf64;
  auto file_size = check_wave_header(file.get(), rf64);
  if (!file_size) return std::unexpected(file_size.error());

  PlanWalk walk(file.get(), *file_size, fields, artwork, rf64);
  std::uint64_t offset = 12;
  while (offset + 8 <= walk.file_size) {
    auto next = plan_chunk(walk, offset);
    if (!next) return std::unexpected(next.error());
    offset = *next;
  }
  if (auto rest = check_trailing_bytes(walk, offset); !rest) return std::unexpected(rest.error());

  auto added = plan_new_chunks(walk);
  if (!added) return std::unexpected(added.error());
  auto& chunks = walk.plan.chunks;
  auto data_at = std::find_if(chunks.begin(), chunks.end(), [](const auto& c) { return c.id == "data"; });
  chunks.insert(data_at, std::make_move_iterator(added->begin()), std::make_move_iterator(added->end()));
  return std::move(walk.plan);
}

Result<void> write_output(const fs::path& source, int output, const WritePlan& plan) {
  const std::uint64_t content = planned_content_size(plan);
  if (!plan.rf64 && content + 12 >= U32_LIMIT) return err(std::string(RIFF_4GIB_ERROR));
  const std::uint64_t riff_size = content + 4;

  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return err("failed to open source: " + errno_text(errno));
  BufferedOut writer(output);

  std::string header = plan.rf64 ? chunk_header("RF64", RF64_SIZE_MARKER)
                                 : chunk_header("RIFF", static_cast<std::uint32_t>(riff_size));
  header += "WAVE";
  if (auto r = writer.write(header); !r) return err("failed to write chunk header: " + r.error());

  std::string piece;
  bool kernel_copy = true;
  for (const auto& chunk : plan.chunks) {
    if (regenerates_ds64(plan, chunk)) {
      std::string body = ds64_body(plan, riff_size);
      if (auto r = writer.write(chunk_header("ds64", static_cast<std::uint32_t>(body.size())) + body); !r) {
        return err("failed to write ds64: " + r.error());
      }
      if (body.size() % 2 == 1) {
        if (auto r = writer.write(std::string_view("\0", 1)); !r) return err("failed to pad ds64: " + r.error());
      }
      continue;
    }
    if (chunk.kind == ChunkKind::Copy) {
      std::uint32_t size32 = chunk.size >= U32_LIMIT ? RF64_SIZE_MARKER : static_cast<std::uint32_t>(chunk.size);
      if (auto r = writer.write(chunk_header(chunk.id, size32)); !r) return err("failed to write chunk header: " + r.error());
      if (auto r = copy_body(in.get(), writer, chunk.body_offset, chunk.size, kernel_copy, piece); !r) return r;
      if (chunk.size % 2 == 1) {
        if (auto r = writer.write(std::string_view("\0", 1)); !r) return err("failed to pad chunk: " + r.error());
      }
      continue;
    }
    if (auto r = writer.write(chunk_header(chunk.id, static_cast<std::uint32_t>(chunk.body.size())) + chunk.body); !r) {
      return err("failed to write chunk: " + r.error());
    }
    if (chunk.body.size() % 2 == 1) {
      if (auto r = writer.write(std::string_view("\0", 1)); !r) return err("failed to pad chunk: " + r.error());
    }
  }
  if (auto r = writer.finish(); !r) return err("failed to flush WAV: " + r.error());
  return ok();
}

Result<void> write_with_artwork(const fs::path& path, const FieldMap& fields, MetadataFormat format,
                                const Artwork& artwork) {
  return write_with_artwork(path, fields, format, artwork, atomic::system_replace_ops());
}

Result<void> write_with_artwork(const fs::path& path, const FieldMap& fields, MetadataFormat format,
                                const Artwork& artwork, const atomic::ReplaceOps& ops) {
  // Taken before the plan: the replacement only goes ahead while the file is still this
  // one. A missing file is reported by the plan in its own words.
  auto read = atomic::stamp_of(path);
  auto plan = plan_write(path, fields, format, artwork);
  if (!plan) return std::unexpected(plan.error());
  // A file the plan could read but not stamp has just appeared: not the file planned from.
  if (!read) return std::unexpected(read.error());
  if (!plan->rf64) {
    // Refused here already so a clone attempt never precedes the certain refusal.
    if (planned_content_size(*plan) + 12 >= U32_LIMIT) return err(std::string(RIFF_4GIB_ERROR));
    auto outcome = try_clone_update(path, *read, fields, *plan, ops);
    if (!outcome) return std::unexpected(outcome.error());
    if (*outcome == atomic::CloneOutcome::Applied) return ok();
  }
  return atomic::write_temporary_output(
      path, *read, [&](int output) { return write_output(path, output, *plan); }, ops);
}

}  // namespace quillmar::metadata_writer::wav
