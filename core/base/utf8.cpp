

#include "core/base/utf8.h"

#include <cstdint>
#include <cstring>

#include "metadata-probe/probe_reader_common.h"

namespace quillmar::utf8 {

Decoded decode_at(std::string_view text, std::size_t i) {
  const std::size_t start = i;
  std::size_t bad = 1;
  if (auto cp = probe_reader::decode_utf8_at(text, i, &bad)) return {*cp, i - start, true};
  return {REPLACEMENT_CHARACTER, bad, false};
}

bool is_valid(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // Runs of ASCII, the common case, are passed eight bytes at a time.
    if (i + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (!probe_reader::decode_utf8_at(bytes, i)) return false;
  }
  return true;
}

std::string to_valid(std::string_view bytes, Invalid mode) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  // Most texts are valid already: one word-at-a-time check and one copy.
  if (is_valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded c = decode_at(bytes, i);
    if (c.valid) {
      out.append(bytes.substr(i, c.length));
      i += c.length;
    } else {
      out.append(kReplacement);
      i += mode == Invalid::replace_byte ? 1 : c.length;
    }
  }
  return out;
}

void append(std::string& out, char32_t code_point) { probe_reader::append_utf8(out, code_point); }

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if (!is_continuation_byte(static_cast<unsigned char>(c))) ++count;
  }
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation_byte(static_cast<unsigned char>(text[i]))) continue;
    if (chars == limit) return text.substr(0, i);
    ++chars;
  }
  return text;
}

std::string_view prefix_within(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && is_continuation_byte(static_cast<unsigned char>(text[cut]))) --cut;
  return text.substr(0, cut);
}

void CharacterSet::note(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decode_at(text, i);
    i += d.length == 0 ? 1 : d.length;
    if (d.valid) seen_->set(d.code_point);
  }
}

std::vector<char32_t> CharacterSet::characters() const {
  std::vector<char32_t> out;
  for (char32_t c = 0x80; c < seen_->size(); ++c) {
    if (seen_->test(c)) out.push_back(c);
  }
  return out;
}

}  // namespace quillmar::utf8
