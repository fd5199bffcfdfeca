#pragma once
// The reading side of the audio metadata probe: the field list every format reader
// fills, its two text encodings, and the small text helpers the readers share.
// Standard library only, so the readers can be fuzzed on their own.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "metadata-probe/probe_file.h"

namespace quillmar::probe_reader {

using Field = std::pair<std::string, std::string>;
using FieldList = std::vector<Field>;

// Reader results: the value, or the reader's error text.
template <typename T>
using ReadResult = std::expected<T, std::string>;

// The field list under construction: keys are unique, order is first-set order, and no
// value is ever empty.
class Meta {
 public:
  // Room for a tagged file's fields from the start: growing the list one doubling at a
  // time moved every field's strings again at each step.
  Meta() { entries_.reserve(kReservedFields); }

  // Replaces the value in place (keeping the position) or appends; empty values are dropped.
  void set(std::string_view key, std::string_view value);
  // Only when the key is not there yet; empty values are dropped.
  void set_if_empty(std::string_view key, std::string_view value);
  // Adds `value` after the current one, joined by `separator` (a repeated field keeps every
  // value); sets it when the key is new. Empty values are dropped.
  void append(std::string_view key, std::string_view value, std::string_view separator = "; ");

  bool contains(std::string_view key) const;
  // The current value, or nothing.
  std::optional<std::string_view> get(std::string_view key) const;

  const FieldList& entries() const { return entries_; }
  FieldList take() { return std::move(entries_); }

 private:
  // Looks keys up as they are given, without a temporary string per call.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };

  static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);
  // A file's few dozen fields are found by walking the list; a longer list (a tag with
  // hundreds of frames) gets the table, built once it is this long.
  static constexpr std::size_t kIndexedFrom = 48;
  static constexpr std::size_t kReservedFields = 32;

  std::size_t find(std::string_view key) const;  // the entry's position, or kNotFound

  FieldList entries_;
  std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index_;  // empty while short
};

// Encodings of a field list.
std::string fields_to_json(const FieldList& fields);
std::string fields_to_compact(const FieldList& fields);
std::string json_escape(std::string_view text);
void compact_append_escaped(std::string& out, std::string_view text);
// Reverses fields_to_compact (used by the import and by tests).
FieldList fields_from_compact(std::string_view text);

// Shared text helpers.
std::string safe_str(std::string_view bytes);
std::string strip_control_chars(std::string_view text);
std::string bytes_hex(std::string_view bytes);
std::string fmt_dur(double seconds);
std::optional<uint32_t> parse_u32_decimal(std::string_view text);
// "{:.2} {}  ({} bytes)" with units B, KB, MB, GB, TB.
std::string file_size_text(uint64_t size);
std::string file_ext(std::string_view path_text);
// A count with thousands separators: 62207 gives "62,207".
std::string grouped_number(uint64_t value);
// Every byte printable ASCII, as the identifiers of real chunks are.
bool is_printable_id(std::string_view id);
// A four-byte identifier as shown in messages: as it is when every byte is printable ASCII,
// else each byte in hexadecimal ("0x00 0x61 0x74 0x60").
std::string chunk_id_text(std::string_view id);
// "Truncated <container> chunk <id> at byte <header>: declares <size> bytes, <n> remain",
// the text every chunk walker gives for a chunk that runs past the end of the file.
std::string truncated_chunk_text(std::string_view container, std::string_view id, uint64_t header_offset,
                                 uint64_t declared, uint64_t remaining);

// An open file that closes itself.
using FileHandle = std::unique_ptr<ProbeFile>;
// Opens read-only; "Cannot open: " and the system error text on failure. A path text with
// a NUL byte is refused rather than silently cut short.
ReadResult<FileHandle> open_for_reading(const std::string& path_text);
// The start every container walk shares: the file opened, its size measured, `FileSize`
// and `Index` set in `meta`, and the first `header_size` bytes read ("File too small" when
// the file is shorter).
struct OpenedContainer {
  FileHandle file;
  uint64_t size = 0;
  std::string header;
};
ReadResult<OpenedContainer> open_container(const std::string& path_text, Meta& meta, std::size_t header_size);
// The same for a file already open, read from its start.
ReadResult<OpenedContainer> open_container(FileHandle file, Meta& meta, std::size_t header_size);
// Reads a file in blocks: a view of bytes comes from the block in memory when it holds
// them, else one positioned read loads a new block there. Walks that look at many small
// pieces far apart go through this.
class BlockReader {
 public:
  BlockReader(ProbeFile* file, uint64_t file_size, std::size_t block_size = 16384)
      : file_(file), file_size_(file_size), block_size_(block_size) {}
  // Up to `size` bytes from `offset` (fewer at the end of the file); valid until the next
  // call. The system error text on a failed read.
  ReadResult<std::string_view> view(uint64_t offset, std::size_t size);
  uint64_t file_size() const { return file_size_; }

 private:
  ProbeFile* file_;
  uint64_t file_size_;
  std::size_t block_size_;
  uint64_t block_start_ = 0;
  std::string block_;
};

// Up to `size` bytes from `offset` (fewer at the end of the file); the system error text on a
// failed seek or read.
ReadResult<std::string> read_at(ProbeFile* file, uint64_t offset, std::size_t size);

// Decoding helpers shared by the readers.
bool is_valid_utf8(std::string_view bytes);
// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Each byte becomes the character of the same number.
std::string latin1_to_utf8(std::string_view bytes);
// Trims Unicode white space at both ends of UTF-8 text.
std::string trim_unicode_whitespace(std::string_view text);

// The dispatch: the field list of the file at `path_text`, or the reader's error text.
ReadResult<FieldList> read_metadata_fields(const std::string& path_text);

}  // namespace quillmar::probe_reader
