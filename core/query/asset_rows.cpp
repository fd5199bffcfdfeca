#include "core/base/utf8.h"
#include "core/query/asset_rows.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/annotations/artwork_rows.h"  // blob_to_data_url

namespace quillmar::db {
namespace {

using nlohmann::ordered_json;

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
  explicit RowReader(const Statement& row) : row_(row), count_(row.column_count()) {}

  bool has_column(int column) const { return column >= 0 && column < count_; }

  Result<std::string> text(int column) const {
    if (auto checked = check(column, SQLITE_TEXT); !checked) return err(checked.error());
    std::string value = row_.column_text(column);
    if (!utf8::is_valid(value)) {
      return err(fmt::format("invalid UTF-8 text at index {}, name: {}", column, row_.column_name(column)));
    }
    return value;
  }

  Result<std::optional<std::string>> optional_text(int column) const {
    if (has_column(column) && row_.is_null(column)) return std::optional<std::string>();
    auto value = text(column);
    if (!value) return err(value.error());
    return std::optional<std::string>(std::move(*value));
  }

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

std::optional<std::string> lenient_artwork_data(const RowReader& reader, const Statement& row) {
  constexpr int kColumn = 21;
  if (!reader.has_column(kColumn) || row.column_type(kColumn) != SQLITE_BLOB) return std::nullopt;
  const std::vector<unsigned char> bytes = row.column_blob(kColumn);
  return blob_to_data_url(bytes);
}

std::optional<std::string> lenient_artwork_hash(const RowReader& reader) {
  auto hash = reader.optional_text(23);
  if (!hash) return std::nullopt;
  return std::move(*hash);
}

template <typename T>
ordered_json optional_json(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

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

Result<int64_t> json_i64(const nlohmann::json& object, const char* key) {
  auto value = json_field(object, key);
  if (!value) return err(value.error());
  const nlohmann::json& v = **value;
  if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    return static_cast<int64_t>(v.get<uint64_t>());
  }
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  return err(fmt::format("invalid type for field `{}`: expected i64", key));
}

}  // namespace

Result<AssetRowDto> map_asset_row(const Statement& row) {
  const RowReader reader(row);
  AssetRowDto dto;
  // The artwork columns first: a statement may leave them out or fill them oddly, and the
  // row is still useful without them.
  dto.artwork_data = lenient_artwork_data(reader, row);
  dto.artwork_hash = lenient_artwork_hash(reader);

  QUILLMAR_READ_INTO(dto.id, reader.text(0));
  QUILLMAR_READ_INTO(dto.path, reader.text(1));
  QUILLMAR_READ_INTO(dto.filename, reader.text(2));
  QUILLMAR_READ_INTO(dto.imported_at, reader.text(22));
  QUILLMAR_READ_INTO(dto.audio_filetype, reader.optional_text(3));
  QUILLMAR_READ_INTO(dto.duration, reader.optional_text(4));
  QUILLMAR_READ_INTO(dto.sample_rate, reader.optional_integer(5));
  QUILLMAR_READ_INTO(dto.bit_depth, reader.optional_integer(6));
  QUILLMAR_READ_INTO(dto.channels, reader.optional_integer(7));
  QUILLMAR_READ_INTO(dto.library, reader.optional_text(8));
  QUILLMAR_READ_INTO(dto.category, reader.optional_text(9));
  QUILLMAR_READ_INTO(dto.subcategory, reader.optional_text(10));
  QUILLMAR_READ_INTO(dto.description, reader.optional_text(11));
  QUILLMAR_READ_INTO(dto.keywords, reader.optional_text(12));
  QUILLMAR_READ_INTO(dto.super_tag, reader.optional_text(13));
  QUILLMAR_READ_INTO(dto.mark_color, reader.optional_text(14));
  QUILLMAR_READ_INTO(dto.artwork_len, reader.integer(15));
  QUILLMAR_READ_INTO(dto.rating, reader.integer(16));
  QUILLMAR_READ_INTO(dto.play_count, reader.integer(17));
  QUILLMAR_READ_INTO(dto.last_played_at, reader.optional_text(18));
  int64_t favorite = 0;
  QUILLMAR_READ_INTO(favorite, reader.integer(19));
  dto.is_favorite = favorite != 0;
  QUILLMAR_READ_INTO(dto.parse_status, reader.text(20));
  QUILLMAR_READ_INTO(dto.fx_name, reader.optional_text(24));
  QUILLMAR_READ_INTO(dto.description_tr, reader.optional_text(25));
  QUILLMAR_READ_INTO(dto.filename_tr, reader.optional_text(26));
  QUILLMAR_READ_INTO(dto.keywords_tr, reader.optional_text(27));
  QUILLMAR_READ_INTO(dto.fx_name_tr, reader.optional_text(28));
  QUILLMAR_READ_INTO(dto.publisher, reader.optional_text(29));
  QUILLMAR_READ_INTO(dto.artist, reader.optional_text(30));
  QUILLMAR_READ_INTO(dto.url, reader.optional_text(31));
  return dto;
}

Result<AssetMemoryRow> map_asset_memory_row(const Statement& row) {
  const RowReader reader(row);
  AssetMemoryRow memory_row;
  QUILLMAR_READ_INTO(memory_row.local_id, reader.integer(33));
  QUILLMAR_READ_INTO(memory_row.row, map_asset_row(row));
  QUILLMAR_READ_INTO(memory_row.duration_ms, reader.optional_integer(32));
  return memory_row;
}

#undef QUILLMAR_READ_INTO

void to_json(ordered_json& out, const AssetMetadataFieldDto& dto) {
  out = ordered_json::object();
  out["key"] = dto.key;
  out["value"] = dto.value;
}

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
  ordered_json fields = ordered_json::array();
  for (const auto& field : dto.metadata_fields) fields.push_back(field);
  out["metadata_fields"] = std::move(fields);
}

void to_json(ordered_json& out, const AssetDirectoryDto& dto) {
  out = ordered_json::object();
  out["path"] = dto.path;
  out["asset_count"] = dto.asset_count;
}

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
