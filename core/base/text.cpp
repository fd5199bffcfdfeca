#include "core/base/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <system_error>

#include "core/base/system_errors.h"
#include "core/base/utf8.h"
#include "metadata-probe/probe_reader_common.h"

namespace quillmar::text {

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// One table for the whole program: the probe's (it may include nothing of ours).
bool is_unicode_white_space(char32_t code_point) { return probe_reader::is_unicode_white_space(code_point); }

std::string_view trim_unicode_white_space(std::string_view text) {
  // Most texts start and end with a plain ASCII character: nothing to decode then.
  const auto solid_ascii = [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && !is_unicode_white_space(static_cast<unsigned char>(c));
  };
  if (!text.empty() && solid_ascii(text.front()) && solid_ascii(text.back())) return text;
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = utf8::decode_at(text, i);
    if (!c.valid || !is_unicode_white_space(c.code_point)) {
      begin = std::min(begin, i);
      end = i + c.length;
    }
    i += c.length;
  }
  if (begin >= end) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split_skipping_empty(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto at = text.find(separator, start);
    const auto end = at == std::string_view::npos ? text.size() : at;
    if (end > start) parts.push_back(text.substr(start, end - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

std::string unicode_lowercase(std::string_view text) {
  icu::UnicodeString value =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  value.toLower(icu::Locale::getRoot());
  std::string out;
  value.toUTF8String(out);
  return out;
}

std::string errno_text(int error) { return system_errors::errno_text(error); }

}  // namespace quillmar::text
