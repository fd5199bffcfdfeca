/*
 * Maps result rows to asset records by fixed column position and writes those records as JSON. One
 * template reads the columns for both record kinds: it copies texts for the plain record, and for
 * the in-memory index it leaves them in the statement as views. Type checks sit in a small reader,
 * and the first failed check ends the mapping with its text. Views live only until the statement
 * moves on, so a row that is to be kept goes through to_asset_memory_row, which copies it.
 */
#include "core/base/utf8.h"
#include "core/query/asset_rows.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/annotations/artwork_rows.h"  // blob_to_data_url

namespace quillmar::db {
namespace {

using nlohmann::ordered_json;

// Serves the error text of RowReader::check. SQLITE_NULL has no case of its own and takes the
// default.
std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// Typed reads of one result row. Each refuses every storage class but its own (NULL
// only for the optional reads); nothing is converted or defaulted.
class RowReader {
 public:
  // The reader keeps a reference to the statement and reads the column count once, so it must not
  // outlive the statement.
  explicit RowReader(const Statement& row) : row_(row), count_(row.column_count()) {}

  // SQLite leaves reads outside the column range undefined, so this test has to come before each
  // access to a column.
  bool has_column(int column) const { return column >= 0 && column < count_; }

  // The text in place, valid until the statement steps.
  Result<std::string_view> text_view(int column) const {
    // The type has to be checked before sqlite3_column_text, which converts a number to text and
    // would hide the mismatch.
    if (auto checked = check(column, SQLITE_TEXT); !checked) return err(checked.error());
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(row_.get(), column));
    // The length comes from sqlite3_column_bytes, so a text with an embedded NUL keeps its full
    // length. The call has to follow sqlite3_column_text, so that it counts the bytes of the UTF-8
    // form.
    const std::string_view value(bytes == nullptr ? "" : bytes,
                                 static_cast<std::size_t>(sqlite3_column_bytes(row_.get(), column)));
    // SQLite stores text without checking its encoding. Bad bytes are refused here because the
    // JSON library by default throws on them when a record is dumped.
    if (!utf8::is_valid(value)) {
      return err(fmt::format("invalid UTF-8 text at index {}, name: {}", column, row_.column_name(column)));
    }
    return value;
  }

  // Only a NULL in an existing column counts as absent. A column out of range falls through to
  // text_view, which reports the invalid index.
  Result<std::optional<std::string_view>> optional_text_view(int column) const {
    if (has_column(column) && row_.is_null(column)) return std::optional<std::string_view>();
    auto value = text_view(column);
    if (!value) return err(value.error());
    return std::optional<std::string_view>(*value);
  }

  Result<std::string> text(int column) const {
    auto value = text_view(column);
    if (!value) return err(value.error());
    return std::string(*value);
  }

  // Two layers are unwrapped in turn: the Result for a failed read, then the optional for NULL. An
  // empty text stays a present, empty string.
  Result<std::optional<std::string>> optional_text(int column) const {
    auto value = optional_text_view(column);
    if (!value) return err(value.error());
    if (!*value) return std::optional<std::string>();
    return std::optional<std::string>(std::string(**value));
  }

  // A Real is refused even when it is whole: 44100.0 gives an invalid column type error and is not
  // converted.
  Result<int64_t> integer(int column) const {
    if (auto checked = check(column, SQLITE_INTEGER); !checked) return err(checked.error());
    return row_.column_i64(column);
  }

  Result<std::optional<int64_t>> optional_integer(int column) const {
    if (has_column(column) && row_.is_null(column)) return std::optional<int64_t>();
    auto value = integer(column);
    if (!value) return err(value.error());
    return std::optional<int64_t>(*value);
  }

 private:
  // The index is tested first because the type and the name of a column can be asked for only when
  // it exists.
  Result<void> check(int column, int expected) const {
    if (!has_column(column)) return err(fmt::format("invalid column index: {}", column));
    const int type = row_.column_type(column);
    if (type != expected) {
      return err(fmt::format("invalid column type {} at index {}, name: {}", storage_class_name(type), column,
                             row_.column_name(column)));
    }
    return ok();
  }

  const Statement& row_;
  int count_;
};

// Assigns a read value to a field, or returns its error from the enclosing function.
#define QUILLMAR_READ_INTO(target, expression) \
  do {                                         \
    auto read_value_ = (expression);           \
    if (!read_value_) return err(read_value_.error()); \
    (target) = std::move(*read_value_);        \
  } while (false)

// Nothing here fails the row: a missing column, a NULL or a text in position 21 gives no artwork.
// Only a blob goes on to blob_to_data_url.
std::optional<std::string> lenient_artwork_data(const RowReader& reader, const Statement& row) {
  constexpr int kColumn = 21;
  if (!reader.has_column(kColumn) || row.column_type(kColumn) != SQLITE_BLOB) return std::nullopt;
  const std::vector<unsigned char> bytes = row.column_blob(kColumn);
  return blob_to_data_url(bytes);
}

// Reads positions 0 to 31 into `out` (an AssetRowDto, or with `kInPlace` an
// AssetMemoryRowRef whose texts stay in the statement row) in the documented order.
template <bool kInPlace, typename Row>
Result<void> read_asset_columns(const RowReader& reader, const Statement& row, Row& out) {
  // The two helpers choose between view and copy at compile time. A plain if would give the lambda
  // two different return types; with if constexpr the unused branch is dropped.
  const auto text = [&reader](int column) {
    if constexpr (kInPlace) {
      return reader.text_view(column);
    } else {
      return reader.text(column);
    }
  };
  const auto optional_text = [&reader](int column) {
    if constexpr (kInPlace) {
      return reader.optional_text_view(column);
    } else {
      return reader.optional_text(column);
    }
  };
  // The artwork columns first: a statement may leave them out or fill them oddly, and the
  // row is still useful without them.
  out.artwork_data = lenient_artwork_data(reader, row);
  // An error in the hash is swallowed and the field keeps its default, unlike the reads below,
  // which end the mapping.
  if (auto hash = optional_text(23)) out.artwork_hash = *hash;

  // From here on the first failure returns and leaves `out` partly filled, so callers must discard
  // it. The order decides which error is seen: the required texts come first, so with wrong types
  // in positions 3 and 22, position 22 is reported.
  QUILLMAR_READ_INTO(out.id, text(0));
  QUILLMAR_READ_INTO(out.path, text(1));
  QUILLMAR_READ_INTO(out.filename, text(2));
  QUILLMAR_READ_INTO(out.imported_at, text(22));
  QUILLMAR_READ_INTO(out.audio_filetype, optional_text(3));
  // The duration of this record is a text. The integer duration_ms is position 32, which only the
  // in-memory mapping reads.
  QUILLMAR_READ_INTO(out.duration, optional_text(4));
  QUILLMAR_READ_INTO(out.sample_rate, reader.optional_integer(5));
  QUILLMAR_READ_INTO(out.bit_depth, reader.optional_integer(6));
  QUILLMAR_READ_INTO(out.channels, reader.optional_integer(7));
  QUILLMAR_READ_INTO(out.library, optional_text(8));
  QUILLMAR_READ_INTO(out.category, optional_text(9));
  QUILLMAR_READ_INTO(out.subcategory, optional_text(10));
  QUILLMAR_READ_INTO(out.description, optional_text(11));
  QUILLMAR_READ_INTO(out.keywords, optional_text(12));
  QUILLMAR_READ_INTO(out.super_tag, optional_text(13));
  QUILLMAR_READ_INTO(out.mark_color, optional_text(14));
  QUILLMAR_READ_INTO(out.artwork_len, reader.integer(15));
  QUILLMAR_READ_INTO(out.rating, reader.integer(16));
  QUILLMAR_READ_INTO(out.play_count, reader.integer(17));
  QUILLMAR_READ_INTO(out.last_played_at, optional_text(18));
  // Read as an integer first, since the column has no boolean type: 0 is false and another value,
  // such as 2, is true. NULL is refused.
  int64_t favorite = 0;
  QUILLMAR_READ_INTO(favorite, reader.integer(19));
  out.is_favorite = favorite != 0;
  QUILLMAR_READ_INTO(out.parse_status, text(20));
  QUILLMAR_READ_INTO(out.fx_name, optional_text(24));
  QUILLMAR_READ_INTO(out.description_tr, optional_text(25));
  QUILLMAR_READ_INTO(out.filename_tr, optional_text(26));
  QUILLMAR_READ_INTO(out.keywords_tr, optional_text(27));
  QUILLMAR_READ_INTO(out.fx_name_tr, optional_text(28));
  QUILLMAR_READ_INTO(out.publisher, optional_text(29));
  QUILLMAR_READ_INTO(out.artist, optional_text(30));
  QUILLMAR_READ_INTO(out.url, optional_text(31));
  return ok();
}

// Copies a borrowed text into an owned one. Absent stays absent and does not turn into an empty
// string.
template <typename T>
std::optional<std::string> owned(const std::optional<T>& text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// An absent value becomes JSON null, so its key still appears in the output.
template <typename T>
ordered_json optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

// The pointer refers into `object` and is valid only while that object lives unchanged. A key
// holding null counts as found; the type tests of the callers then refuse it.
Result<const nlohmann::json*> json_field(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return err("invalid type: expected a map");
  const auto it = object.find(key);
  if (it == object.end()) return err(fmt::format("missing field `{}`", key));
  return &*it;
}

Result<std::string> json_string(const nlohmann::json& object, const char* key) {
  auto value = json_field(object, key);
  if (!value) return err(value.error());
  if (!(*value)->is_string()) return err(fmt::format("invalid type for field `{}`: expected a string", key));
  return (*value)->get<std::string>();
}

// The JSON library parses non-negative integers as unsigned and negative ones as signed, hence two
// branches: 5 takes the first and -5 the second. A real such as 5.0 fits neither and is refused.
Result<int64_t> json_i64(const nlohmann::json& object, const char* key) {
  auto value = json_field(object, key);
  if (!value) return err(value.error());
  const nlohmann::json& v = **value;
  // The limit is tested before the cast, which would otherwise wrap: 9223372036854775808 is one
  // above INT64_MAX and ends in the error.
  if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    return static_cast<int64_t>(v.get<uint64_t>());
  }
  // is_number_integer is also true for unsigned values, so they have to be excluded here, or a
  // number refused above would slip through and turn negative.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  return err(fmt::format("invalid type for field `{}`: expected i64", key));
}

}  // namespace

// Columns after position 31 are ignored. metadata_fields is not filled from the row; the statement
// runner loads it afterwards on request.
Result<AssetRowDto> map_asset_row(const Statement& row) {
  AssetRowDto dto;
  if (auto read = read_asset_columns<false>(RowReader(row), row, dto); !read) return err(read.error());
  return dto;
}

// The texts of the result point into the statement's current row and become invalid when it steps,
// resets or is finalised. Tags and metadata fields are not set here.
Result<AssetMemoryRowRef> map_asset_memory_row_ref(const Statement& row) {
  const RowReader reader(row);
  AssetMemoryRowRef ref;
  // The id is read first, so a statement with just the 32 plain columns fails at once with
  // "invalid column index: 33".
  QUILLMAR_READ_INTO(ref.local_id, reader.integer(33));
  if (auto read = read_asset_columns<true>(reader, row, ref); !read) return err(read.error());
  QUILLMAR_READ_INTO(ref.duration_ms, reader.optional_integer(32));
  return ref;
}

// Goes through the borrowed form, so both mappings accept and refuse the same rows. The copy is
// made before the caller can step the statement.
Result<AssetMemoryRow> map_asset_memory_row(const Statement& row) {
  auto ref = map_asset_memory_row_ref(row);
  if (!ref) return err(ref.error());
  return to_asset_memory_row(*ref);
}

// Copies field by field, and the compiler does not notice a forgotten one. A new field of the row
// has to be added here, in asset_memory_row_ref, in read_asset_columns and in to_json.
AssetMemoryRow to_asset_memory_row(const AssetMemoryRowRef& ref) {
  AssetMemoryRow memory_row;
  AssetRowDto& dto = memory_row.row;
  dto.id = std::string(ref.id);
  dto.path = std::string(ref.path);
  dto.filename = std::string(ref.filename);
  dto.audio_filetype = owned(ref.audio_filetype);
  dto.duration = owned(ref.duration);
  dto.sample_rate = ref.sample_rate;
  dto.bit_depth = ref.bit_depth;
  dto.channels = ref.channels;
  dto.library = owned(ref.library);
  dto.category = owned(ref.category);
  dto.subcategory = owned(ref.subcategory);
  dto.description = owned(ref.description);
  dto.keywords = owned(ref.keywords);
  dto.super_tag = owned(ref.super_tag);
  dto.mark_color = owned(ref.mark_color);
  dto.artwork_len = ref.artwork_len;
  dto.rating = ref.rating;
  dto.play_count = ref.play_count;
  dto.last_played_at = owned(ref.last_played_at);
  dto.is_favorite = ref.is_favorite;
  dto.parse_status = std::string(ref.parse_status);
  dto.artwork_data = ref.artwork_data;
  dto.imported_at = std::string(ref.imported_at);
  dto.artwork_hash = owned(ref.artwork_hash);
  dto.fx_name = owned(ref.fx_name);
  dto.description_tr = owned(ref.description_tr);
  dto.filename_tr = owned(ref.filename_tr);
  dto.keywords_tr = owned(ref.keywords_tr);
  dto.fx_name_tr = owned(ref.fx_name_tr);
  dto.publisher = owned(ref.publisher);
  dto.artist = owned(ref.artist);
  dto.url = owned(ref.url);
  memory_row.duration_ms = ref.duration_ms;
  memory_row.local_id = ref.local_id;
  memory_row.tags.assign(ref.tags.begin(), ref.tags.end());
  // A null pointer means that no metadata was attached, and the list of the new row keeps its
  // default.
  if (ref.metadata_fields != nullptr) memory_row.metadata_fields = *ref.metadata_fields;
  return memory_row;
}

// The reverse of to_asset_memory_row, without copying the texts into new strings. The result
// borrows from memory_row, so the row must outlive it and must not be changed or moved meanwhile;
// passing a temporary would leave the views dangling.
AssetMemoryRowRef asset_memory_row_ref(const AssetMemoryRow& memory_row) {
  const AssetRowDto& row = memory_row.row;
  AssetMemoryRowRef ref;
  ref.id = row.id;
  ref.path = row.path;
  ref.filename = row.filename;
  ref.imported_at = row.imported_at;
  ref.parse_status = row.parse_status;
  ref.audio_filetype = row.audio_filetype;
  ref.duration = row.duration;
  ref.library = row.library;
  ref.category = row.category;
  ref.subcategory = row.subcategory;
  ref.description = row.description;
  ref.keywords = row.keywords;
  ref.super_tag = row.super_tag;
  ref.mark_color = row.mark_color;
  ref.last_played_at = row.last_played_at;
  ref.artwork_hash = row.artwork_hash;
  ref.fx_name = row.fx_name;
  ref.description_tr = row.description_tr;
  ref.filename_tr = row.filename_tr;
  ref.keywords_tr = row.keywords_tr;
  ref.fx_name_tr = row.fx_name_tr;
  ref.publisher = row.publisher;
  ref.artist = row.artist;
  ref.url = row.url;
  ref.artwork_data = row.artwork_data;
  ref.sample_rate = row.sample_rate;
  ref.bit_depth = row.bit_depth;
  ref.channels = row.channels;
  ref.duration_ms = memory_row.duration_ms;
  ref.artwork_len = row.artwork_len;
  ref.rating = row.rating;
  ref.play_count = row.play_count;
  ref.local_id = memory_row.local_id;
  ref.is_favorite = row.is_favorite;
  ref.tags.assign(memory_row.tags.begin(), memory_row.tags.end());
  // Points at the row's own list, so it is set even when that list is empty.
  ref.metadata_fields = &memory_row.metadata_fields;
  return ref;
}

#undef QUILLMAR_READ_INTO

// The JSON library finds this overload by argument type when a field is pushed into the array of
// an asset record.
void to_json(ordered_json& out, const AssetMetadataFieldDto& dto) {
  out = ordered_json::object();
  out["key"] = dto.key;
  out["value"] = dto.value;
}

// ordered_json keeps insertion order, so the order of these assignments is the key order of the
// output.
void to_json(ordered_json& out, const AssetRowDto& dto) {
  out = ordered_json::object();
  out["id"] = dto.id;
  out["path"] = dto.path;
  out["filename"] = dto.filename;
  out["audio_filetype"] = optional_json(dto.audio_filetype);
  out["duration"] = optional_json(dto.duration);
  out["sample_rate"] = optional_json(dto.sample_rate);
  out["bit_depth"] = optional_json(dto.bit_depth);
  out["channels"] = optional_json(dto.channels);
  out["library"] = optional_json(dto.library);
  out["category"] = optional_json(dto.category);
  out["subcategory"] = optional_json(dto.subcategory);
  out["description"] = optional_json(dto.description);
  out["keywords"] = optional_json(dto.keywords);
  out["super_tag"] = optional_json(dto.super_tag);
  out["mark_color"] = optional_json(dto.mark_color);
  out["artwork_len"] = dto.artwork_len;
  out["rating"] = dto.rating;
  out["play_count"] = dto.play_count;
  out["last_played_at"] = optional_json(dto.last_played_at);
  out["is_favorite"] = dto.is_favorite;
  out["parse_status"] = dto.parse_status;
  out["artwork_data"] = optional_json(dto.artwork_data);
  out["imported_at"] = dto.imported_at;
  out["artwork_hash"] = optional_json(dto.artwork_hash);
  out["fx_name"] = optional_json(dto.fx_name);
  out["description_tr"] = optional_json(dto.description_tr);
  out["filename_tr"] = optional_json(dto.filename_tr);
  out["keywords_tr"] = optional_json(dto.keywords_tr);
  out["fx_name_tr"] = optional_json(dto.fx_name_tr);
  out["publisher"] = optional_json(dto.publisher);
  out["artist"] = optional_json(dto.artist);
  out["url"] = optional_json(dto.url);
  // Built as an array before the loop, so a record without metadata gives [] and not null.
  ordered_json fields = ordered_json::array();
  for (const auto& field : dto.metadata_fields) fields.push_back(field);
  out["metadata_fields"] = std::move(fields);
}

// The keys must match those that asset_directory_from_json looks up, so that a written record can
// be read back.
void to_json(ordered_json& out, const AssetDirectoryDto& dto) {
  out = ordered_json::object();
  out["path"] = dto.path;
  out["asset_count"] = dto.asset_count;
}

// Both fields are required and the path is checked first, so {} reports the missing path and not
// the count. Other keys are ignored.
Result<AssetDirectoryDto> asset_directory_from_json(const nlohmann::json& value) {
  AssetDirectoryDto dto;
  auto path = json_string(value, "path");
  if (!path) return err(path.error());
  auto count = json_i64(value, "asset_count");
  if (!count) return err(count.error());
  dto.path = std::move(*path);
  dto.asset_count = *count;
  return dto;
}

}  // namespace quillmar::db
