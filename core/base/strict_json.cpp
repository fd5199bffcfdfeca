/*
 * Parses JSON text by recursive descent into a tree of Node values, then reads records out of that
 * tree. A Parser goes through the bytes from front to back, and the first failure ends the parse
 * with a message naming line and column. Nodes keep the position where they ended, so later type
 * checks can still point into the text once the parser is gone. record_fields() turns an object or
 * a positional array into pointers by key index, and the required and optional readers take that
 * result with the same index.
 */
#include "core/base/strict_json.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/base/utf8.h"

namespace quillmar::strict_json {
namespace {

// Nested arrays and objects recurse through value(), so this bounds the call stack: 128 open
// brackets parse, the 129th is refused.
constexpr int kMaxDepth = 128;

// Holds the text and a single read position. A successful read leaves the cursor just past what it
// read; after a failure the cursor and the half-filled node stay as they are, since the whole
// result is dropped.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<Node> document() {
    Node root;
    if (auto parsed = value(root); !parsed) return std::unexpected(parsed.error());
    skip_space();
    if (i_ < s_.size()) return fail("trailing characters");
    return root;
  }

 private:
  using Step = Result<void>;

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }
  // The byte being looked at, or at the end the last byte read.
  Position here() const { return {line_, (at_end() ? i_ : i_ + 1) - line_start_}; }
  // The last byte consumed, so it must be taken right after a token and before white space is
  // skipped. After `true` at the start of a text i_ is 4, which gives column 4, the `e`.
  Position last() const { return {line_, i_ - line_start_}; }
  // Keeps the line count as it steps. A byte that may be a line feed has to be passed through
  // here, or later positions would be wrong.
  void advance() {
    if (s_[i_] == '\n') {
      ++line_;
      line_start_ = i_ + 1;
    }
    ++i_;
  }
  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
  }
  std::unexpected<std::string> fail(std::string_view message) const { return err(error_at(message, here())); }

  Step value(Node& out) {
    skip_space();
    if (at_end()) return fail("EOF while parsing a value");
    switch (peek()) {
      case 'n': out.kind = Node::Kind::Null; return literal("null", out);
      case 't': out.kind = Node::Kind::Boolean; out.boolean = true; return literal("true", out);
      case 'f': out.kind = Node::Kind::Boolean; return literal("false", out);
      case '"': out.kind = Node::Kind::String; return string(out.text, out.end);
      case '[': return array(out);
      case '{': return object(out);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(out);
        return fail("expected value");
    }
  }

  // Compares byte by byte so that the error lands on the first wrong one: `nulx` fails at column
  // 4. What follows the word is left to the caller; at the top level `nullx` fails as trailing
  // characters.
  Step literal(std::string_view word, Node& out) {
    for (char c : word) {
      if (at_end()) return fail("EOF while parsing a value");
      if (peek() != c) return fail("expected ident");
      advance();
    }
    out.end = last();
    return {};
  }

  // Insists on at least one digit, which refuses `1.`, `1e+` and `-x`.
  Step digits_required() {
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() < '0' || peek() > '9') return fail("invalid number");
    while (!at_end() && peek() >= '0' && peek() <= '9') advance();
    return {};
  }

  Step number(Node& out) {
    const std::size_t start = i_;
    const bool negative = peek() == '-';
    if (negative) advance();
    if (at_end()) return fail("EOF while parsing a value");
    // A leading zero must stand alone: `0`, `-0` and `0.5` pass, `01` does not.
    if (peek() == '0') {
      advance();
      if (!at_end() && peek() >= '0' && peek() <= '9') return fail("invalid number");
    } else if (auto d = digits_required(); !d) {
      return d;
    }
    bool integral = true;
    if (!at_end() && peek() == '.') {
      integral = false;
      advance();
      if (auto d = digits_required(); !d) return d;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integral = false;
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (auto d = digits_required(); !d) return d;
    }
    // Set before the conversion, because number_value() reports an overflow at this position.
    out.end = last();
    return number_value(std::string(s_.substr(start, i_ - start)), negative, integral, out);
  }

  // Chooses the kind from the value: `7` is Unsigned, `-7` is Signed and `-0` becomes Unsigned 0.
  // On overflow strtoll and strtoull return a limit that is also a valid value, so only errno
  // tells the two apart and it must be cleared first. 18446744073709551616 overflows and falls
  // through to the double.
  Step number_value(const std::string& text, bool negative, bool integral, Node& out) {
    if (integral) {
      errno = 0;
      char* stop = nullptr;
      if (negative) {
        const long long v = std::strtoll(text.c_str(), &stop, 10);
        if (errno == 0) {
          out.kind = v < 0 ? Node::Kind::Signed : Node::Kind::Unsigned;
          out.signed_value = v;
          out.unsigned_value = v < 0 ? 0 : static_cast<std::uint64_t>(v);
          return {};
        }
      } else {
        const unsigned long long v = std::strtoull(text.c_str(), &stop, 10);
        if (errno == 0) {
          out.kind = Node::Kind::Unsigned;
          out.unsigned_value = v;
          return {};
        }
      }
    }
    // Integers beyond 64 bits are read as floats, as are fractions and exponents.
    const double v = std::strtod(text.c_str(), nullptr);
    // Only overflow is refused, as with `1e999`; for a number too small for a double, whatever
    // strtod returns is kept.
    if (std::isinf(v)) return err(error_at("number out of range", out.end));
    out.kind = Node::Kind::Float;
    out.float_value = v;
    return {};
  }

  // Builds the value four bits at a time: `00e9` goes through 0, 0, 14 and 233.
  Result<std::uint32_t> hex4() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return fail("EOF while parsing a string");
      const char c = peek();
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return fail("invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(digit);
      advance();
    }
    return v;
  }

  Step unicode_escape(std::string& out) {
    auto first = hex4();
    if (!first) return std::unexpected(first.error());
    char32_t code = *first;
    // A trailing surrogate cannot come first. The digits are already consumed, so last() points at
    // the final one.
    if (code >= 0xDC00 && code <= 0xDFFF) return err(error_at("invalid unicode code point", last()));
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (at_end()) return fail("EOF while parsing a string");
      if (peek() != '\\') return fail("lone leading surrogate in hex escape");
      advance();
      if (at_end()) return fail("EOF while parsing a string");
      if (peek() != 'u') return fail("unexpected end of hex escape");
      advance();
      auto second = hex4();
      if (!second) return std::unexpected(second.error());
      if (*second < 0xDC00 || *second > 0xDFFF) return err(error_at("invalid unicode code point", last()));
      code = 0x10000 + ((code - 0xD800) << 10) + (*second - 0xDC00);
    }
    utf8::append(out, code);
    return {};
  }

  Step escape(std::string& out) {
    advance();  // the backslash
    if (at_end()) return fail("EOF while parsing a string");
    const char c = peek();
    switch (c) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      // Returns directly because unicode_escape() consumes the digits itself; the shared advance
      // below would swallow one byte too many.
      case 'u': advance(); return unicode_escape(out);
      default: return fail("invalid escape");
    }
    advance();
    return {};
  }

  // Serves keys and string values alike. Decoded text is appended to `out`, and `end` becomes the
  // position of the closing quotation mark.
  Step string(std::string& out, Position& end) {
    advance();  // the opening quotation mark
    for (;;) {
      if (at_end()) return fail("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        advance();
        end = last();
        return {};
      }
      if (c == '\\') {
        if (auto e = escape(out); !e) return e;
        continue;
      }
      // Raw line feeds are refused here as well, so a string cannot span lines in the text.
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c < 0x80) {
        out += static_cast<char>(c);
        advance();
        continue;
      }
      // A multi-byte character is copied as its original bytes once decode_at() accepts it.
      const auto decoded = utf8::decode_at(s_, i_);
      if (!decoded.valid) return fail("invalid unicode code point");
      out.append(s_.substr(i_, decoded.length));
      i_ += decoded.length;  // never a line feed
    }
  }

  // Counts one nesting level, then passes the opening bracket and white space so the caller can
  // test for an empty array or object at once. The count is lowered only on success; a failure
  // ends the whole parse, so it is not needed again.
  Step enter() {
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
    advance();
    skip_space();
    return {};
  }

  Step array(Node& out) {
    out.kind = Node::Kind::Array;
    if (auto e = enter(); !e) return e;
    if (at_end()) return fail("EOF while parsing a list");
    if (peek() != ']') {
      for (;;) {
        // The reference stays good during the nested call, which adds to the new item's own lists
        // and not to out.items.
        Node& item = out.items.emplace_back();
        if (auto v = value(item); !v) return v;
        skip_space();
        if (at_end()) return fail("EOF while parsing a list");
        if (peek() == ']') break;
        if (peek() != ',') return fail("expected `,` or `]`");
        advance();
        skip_space();
        // If the text ends after the comma, this is passed over and value() reports the EOF on the
        // next round.
        if (!at_end() && peek() == ']') return fail("trailing comma");
      }
    }
    advance();
    --depth_;
    out.end = last();
    return {};
  }

  // Members are kept in text order, repeated keys included. key_end lets a later duplicate error
  // point at the key instead of its value.
  Step member(Node& out) {
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() != '"') return fail("key must be a string");
    Member& m = out.members.emplace_back();
    if (auto k = string(m.key, m.key_end); !k) return k;
    skip_space();
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() != ':') return fail("expected `:`");
    advance();
    return value(m.value);
  }

  Step object(Node& out) {
    out.kind = Node::Kind::Object;
    if (auto e = enter(); !e) return e;
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() != '}') {
      for (;;) {
        if (auto m = member(out); !m) return m;
        skip_space();
        if (at_end()) return fail("EOF while parsing an object");
        if (peek() == '}') break;
        if (peek() != ',') return fail("expected `,` or `}`");
        advance();
        skip_space();
        if (at_end()) return fail("EOF while parsing a value");
        if (peek() == '}') return fail("trailing comma");
      }
    }
    advance();
    --depth_;
    out.end = last();
    return {};
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  // Offset of the current line's first byte; columns are counted from it in bytes, not characters.
  std::size_t line_start_ = 0;
  int depth_ = 0;
};

// Folds a missing key and a JSON null into one null pointer, so the optional readers treat both as
// nothing.
const Node* field(const RecordFields& record, std::size_t index) {
  const Node* node = record.fields[index];
  return node != nullptr && node->kind != Node::Kind::Null ? node : nullptr;
}

}  // namespace

// Decoded strings are copies, so the tree does not depend on `text` afterwards.
Result<Node> parse(std::string_view text) { return Parser(text).document(); }

std::string error_at(std::string_view message, Position at) {
  return fmt::format("{} at line {} column {}", message, at.line, at.column);
}

std::string describe(const Node& value) {
  switch (value.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Boolean: return fmt::format("boolean `{}`", value.boolean);
    case Node::Kind::Unsigned: return fmt::format("integer `{}`", value.unsigned_value);
    case Node::Kind::Signed: return fmt::format("integer `{}`", value.signed_value);
    case Node::Kind::Float: return fmt::format("floating point `{}`", value.float_value);
    case Node::Kind::String: return fmt::format("string \"{}\"", value.text);
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
  }
  return "value";
}

std::string invalid_type(const Node& value, std::string_view expected) {
  return error_at(fmt::format("invalid type: {}, expected {}", describe(value), expected), value.end);
}

// Fills fields[k] with the value for keys[k], or null where an object lacks that key. Objects
// match by name and unknown keys are ignored; arrays match by position and need exactly as many
// items as there are keys. The pointers refer into `value`, which must outlive the result and stay
// unchanged.
Result<RecordFields> record_fields(const Node& value, std::span<const std::string_view> keys,
                                   std::string_view record_name) {
  RecordFields record{std::vector<const Node*>(keys.size(), nullptr), value.end};
  if (value.kind == Node::Kind::Object) {
    for (const Member& m : value.members) {
      for (std::size_t k = 0; k < keys.size(); ++k) {
        if (m.key != keys[k]) continue;
        // A filled slot means a repeated key, even if its first value was null. Repeats of unknown
        // keys match no slot and pass.
        if (record.fields[k] != nullptr) return err(error_at(fmt::format("duplicate field `{}`", m.key), m.key_end));
        record.fields[k] = &m.value;
      }
    }
    return record;
  }
  if (value.kind == Node::Kind::Array) {
    if (value.items.size() != keys.size()) {
      // With three keys, four items give "invalid length 4, expected fewer elements in array",
      // while two items name the struct and its 3 elements.
      const std::string expected = value.items.size() > keys.size()
                                       ? std::string("fewer elements in array")
                                       : fmt::format("struct {} with {} elements", record_name, keys.size());
      return err(error_at(fmt::format("invalid length {}, expected {}", value.items.size(), expected), value.end));
    }
    for (std::size_t k = 0; k < keys.size(); ++k) record.fields[k] = &value.items[k];
    return record;
  }
  return err(invalid_type(value, fmt::format("struct {}", record_name)));
}

// A missing key has no value to point at, so its error carries the end of the whole record. A null
// counts as present and fails as a wrong type.
Result<std::string> required_string(const RecordFields& record, std::size_t index, std::string_view key) {
  const Node* node = record.fields[index];
  if (node == nullptr) return err(error_at(fmt::format("missing field `{}`", key), record.end));
  if (node->kind != Node::Kind::String) return err(invalid_type(*node, "a string"));
  return node->text;
}

Result<std::optional<std::string>> optional_string(const RecordFields& record, std::size_t index) {
  const Node* node = field(record, index);
  if (node == nullptr) return std::optional<std::string>();
  if (node->kind != Node::Kind::String) return err(invalid_type(*node, "a string"));
  return std::optional<std::string>(node->text);
}

Result<std::optional<bool>> optional_bool(const RecordFields& record, std::size_t index) {
  const Node* node = field(record, index);
  if (node == nullptr) return std::optional<bool>();
  if (node->kind != Node::Kind::Boolean) return err(invalid_type(*node, "a boolean"));
  return std::optional<bool>(node->boolean);
}

Result<std::optional<std::uint32_t>> optional_u32(const RecordFields& record, std::size_t index) {
  const Node* node = field(record, index);
  if (node == nullptr) return std::optional<std::uint32_t>();
  // An integer that does not fit, such as -1 or 4294967296, is an invalid value; a float such as
  // 3.0 is an invalid type.
  const bool too_large =
      node->kind == Node::Kind::Unsigned && node->unsigned_value > std::numeric_limits<std::uint32_t>::max();
  if (node->kind == Node::Kind::Signed || too_large) {
    return err(error_at(fmt::format("invalid value: {}, expected u32", describe(*node)), node->end));
  }
  if (node->kind != Node::Kind::Unsigned) return err(invalid_type(*node, "u32"));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(node->unsigned_value));
}

// Takes one error text per field, by the same index, where an empty text means no error. Among
// present fields the one that ends earliest in the text wins, whatever its index: field 2 at
// column 12 beats field 0 at column 30. A missing field's error is returned only if no present
// field has one, lowest index first.
std::optional<std::string> first_record_error(const RecordFields& record, std::span<const std::string> errors) {
  std::optional<std::size_t> present;
  std::optional<std::size_t> absent;
  const auto before = [](const Position& a, const Position& b) {
    return a.line < b.line || (a.line == b.line && a.column < b.column);
  };
  for (std::size_t i = 0; i < errors.size() && i < record.fields.size(); ++i) {
    if (errors[i].empty()) continue;
    if (record.fields[i] == nullptr) {
      if (!absent) absent = i;
    } else if (!present || before(record.fields[i]->end, record.fields[*present]->end)) {
      present = i;
    }
  }
  if (present) return errors[*present];
  if (absent) return errors[*absent];
  return std::nullopt;
}

// Integers count as numbers too, so `1` suits a double; beyond 2^53 they may be rounded.
std::optional<double> as_f64(const Node& value) {
  switch (value.kind) {
    case Node::Kind::Unsigned: return static_cast<double>(value.unsigned_value);
    case Node::Kind::Signed: return static_cast<double>(value.signed_value);
    case Node::Kind::Float: return value.float_value;
    default: return std::nullopt;
  }
}

Result<std::optional<double>> optional_f64(const RecordFields& record, std::size_t index) {
  const Node* node = field(record, index);
  if (node == nullptr) return std::optional<double>();
  const auto v = as_f64(*node);
  if (!v) return err(invalid_type(*node, "f64"));
  return std::optional<double>(*v);
}

Result<std::optional<std::vector<double>>> optional_f64_list(const RecordFields& record, std::size_t index) {
  const Node* node = field(record, index);
  if (node == nullptr) return std::optional<std::vector<double>>();
  if (node->kind != Node::Kind::Array) return err(invalid_type(*node, "a sequence"));
  std::vector<double> values;
  values.reserve(node->items.size());
  for (const Node& item : node->items) {
    // Null stands for nothing as the whole list but is an error as an item: `[1, null]` fails at
    // the null.
    const auto v = as_f64(item);
    if (!v) return err(invalid_type(item, "f64"));
    values.push_back(*v);
  }
  return std::optional<std::vector<double>>(std::move(values));
}

}  // namespace quillmar::strict_json
