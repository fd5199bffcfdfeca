#pragma once
// A strict JSON reader for request bodies and stored records whose readers must name the
// first problem with its line and column ("EOF while parsing a list at line 1 column 5",
// "missing field `src` at line 3 column 1"). It keeps every member of an object, repeats
// included, and where each value ends, so a record reader can refuse a repeated field and
// say where; nlohmann's parser keeps only the last member and no positions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::strict_json {

// 1-based line and column (columns count bytes) of the last byte a reader looked at.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

struct Member;

struct Node {
  enum class Kind { Null, Boolean, Unsigned, Signed, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;  // negative integers only
  double float_value = 0;
  std::string text;
  std::vector<Node> items;
  std::vector<Member> members;  // in text order, repeated names kept
  Position end;                 // the value's last byte
};

struct Member {
  std::string key;
  Position key_end;  // the key's closing quotation mark
  Node value;
};

// The whole text as one JSON value with only white space around it. Objects nest at most
// 128 deep. The error is the first problem "at line {} column {}".
Result<Node> parse(std::string_view text);

// "{message} at line {} column {}".
std::string error_at(std::string_view message, Position at);

// How an error names a value that came instead of the expected one: "null",
// "boolean `true`", "integer `7`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Node& value);

// "invalid type: {described value}, expected {expected}" at the value's end.
std::string invalid_type(const Node& value, std::string_view expected);

// The fields of one record, from an object by key or from an array by position: in an
// object unknown keys are ignored and a known key given twice is refused ("duplicate
// field `{}`"); an array must hold exactly one element per field. Each field is null when
// absent; `end` is the record's last byte, where a missing field is reported.
struct RecordFields {
  std::vector<const Node*> fields;
  Position end;
};

Result<RecordFields> record_fields(const Node& value, std::span<const std::string_view> keys,
                                   std::string_view record_name);

// Typed fields. A required field that is absent gives "missing field `{}`" at the record's
// end; null counts as absent only for the optional forms.
Result<std::string> required_string(const RecordFields& record, std::size_t index, std::string_view key);
Result<std::optional<std::string>> optional_string(const RecordFields& record, std::size_t index);
Result<std::optional<bool>> optional_bool(const RecordFields& record, std::size_t index);
Result<std::optional<std::uint32_t>> optional_u32(const RecordFields& record, std::size_t index);
Result<std::optional<double>> optional_f64(const RecordFields& record, std::size_t index);
Result<std::optional<std::vector<double>>> optional_f64_list(const RecordFields& record, std::size_t index);

// The one error a record reader reports when several of its fields fail, as a reader that
// walks the text would meet them: the first failing field present in the text, in text
// order; failing that, the first missing field in field order. `errors` holds each field's
// error (empty when it was read).
std::optional<std::string> first_record_error(const RecordFields& record, std::span<const std::string> errors);

// A number node as a 64-bit float (integers converted), else nothing.
std::optional<double> as_f64(const Node& value);

}  // namespace quillmar::strict_json
