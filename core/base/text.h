#pragma once
// Small text helpers of every floor: ASCII case, white space and trimming. ASCII case
// never touches bytes outside A-Z/a-z, so it is safe on any UTF-8 (or non-UTF-8) text.
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::text {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// The value of one hexadecimal digit in either case; -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
// An errno value's cause in words a user acts on: the sentence of its class ("磁盘已满。")
// or the system's description (system_errors.h).
std::string errno_text(int error);

std::string ascii_lowercase(std::string_view text);
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// `text` without Unicode white space at both ends; an invalid UTF-8 sequence is not
// white space and stays.
std::string_view trim_unicode_white_space(std::string_view text);
// The same, as a string of its own.
inline std::string trimmed(std::string_view text) { return std::string(trim_unicode_white_space(text)); }

// Full Unicode lower-casing (root locale; "ẞ" and "Σ" as Unicode says), for matching
// user-typed text case-insensitively.
std::string unicode_lowercase(std::string_view text);

// Space, tab, carriage return and line feed.
constexpr bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
std::string_view trim_ascii_space(std::string_view text);

// The non-empty pieces between `separator`s (a path's components: "a//b/" gives "a", "b").
std::vector<std::string_view> split_skipping_empty(std::string_view text, char separator);

}  // namespace quillmar::text
