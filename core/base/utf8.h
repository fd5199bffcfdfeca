#pragma once
// UTF-8 text of the whole core: decoding one character, validity, and turning arbitrary
// bytes into valid UTF-8. The decoding rules (no overlong forms, no surrogates, nothing
// above U+10FFFF) live in the metadata probe, which may include nothing of ours; this is
// the core's one way to them, so every floor reads bytes the same way.
#include <bitset>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::utf8 {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

struct Decoded {
  char32_t code_point;  // U+FFFD when not valid
  std::size_t length;   // bytes taken; an invalid sequence takes its maximal invalid subpart
  bool valid;
};

// The character starting at `text[i]` (i < text.size()).
Decoded decode_at(std::string_view text, std::size_t i);

bool is_valid(std::string_view bytes);

// What becomes of invalid bytes when text is made valid. Both keep every valid character.
enum class Invalid {
  replace_subpart,  // one U+FFFD per maximal invalid subpart (path texts, file fields)
  replace_byte,     // one U+FFFD per invalid byte (the log lines)
};

std::string to_valid(std::string_view bytes, Invalid mode = Invalid::replace_subpart);

// Appends the encoding of a Unicode scalar value.
void append(std::string& out, char32_t code_point);

inline bool is_continuation_byte(unsigned char c) { return (c & 0xC0) == 0x80; }

// Characters of valid UTF-8 text (bytes that do not continue a sequence).
std::size_t char_count(std::string_view text);
// The first `limit` characters of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t limit);
// The longest prefix of at most `max_bytes` bytes that splits no character: a character
// straddling the cut is dropped whole.
std::string_view prefix_within(std::string_view text, std::size_t max_bytes);

// The characters beyond ASCII that texts use, each once (what a font bake needs of them).
// Invalid bytes are skipped.
class CharacterSet {
 public:
  CharacterSet() : seen_(std::make_unique<std::bitset<0x110000>>()) {}
  void note(std::string_view text);
  // In code point order.
  std::vector<char32_t> characters() const;

 private:
  std::unique_ptr<std::bitset<0x110000>> seen_;  // 136 KiB: on the heap
};

}  // namespace quillmar::utf8
