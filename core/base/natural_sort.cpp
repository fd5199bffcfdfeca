#include "core/base/natural_sort.h"

namespace quillmar::natural_sort {

namespace {

bool is_continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return byte >= low && byte <= high;
}

char32_t fold_ascii(char32_t c) { return (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c; }

// Both cursors stand at a digit. Equal when the numbers and their leading zeros match;
// the cursors then stand after both runs.
std::strong_ordering compare_digit_runs(CharCursor& a, CharCursor& b) {
  const std::size_t zeros_a = consume_leading_ascii_zeros(a);
  const std::size_t zeros_b = consume_leading_ascii_zeros(b);
  const bool digit_a = a.at_ascii_digit();
  const bool digit_b = b.at_ascii_digit();
  if (digit_a && !digit_b) return std::strong_ordering::greater;
  if (!digit_a && digit_b) return std::strong_ordering::less;
  if (digit_a && digit_b) {
    // The longer run of significant digits is the larger number; with equal lengths the
    // first differing digit decides.
    auto first_difference = std::strong_ordering::equal;
    while (true) {
      const bool more_a = a.at_ascii_digit();
      const bool more_b = b.at_ascii_digit();
      if (!more_a && !more_b) break;
      if (!more_a) return std::strong_ordering::less;
      if (!more_b) return std::strong_ordering::greater;
      if (first_difference == std::strong_ordering::equal) first_difference = a.peek() <=> b.peek();
      a.advance();
      b.advance();
    }
    if (first_difference != std::strong_ordering::equal) return first_difference;
  }
  if (zeros_a != zeros_b) return zeros_a > zeros_b ? std::strong_ordering::less : std::strong_ordering::greater;
  return std::strong_ordering::equal;
}

}  // namespace

void CharCursor::decode() {
  if (pos_ >= text_.size()) {
    length_ = 0;
    current_ = 0;
    return;
  }
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[pos_ + i]); };
  const std::size_t available = text_.size() - pos_;
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) {
    current_ = b0;
    length_ = 1;
    return;
  }
  std::size_t need = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t value = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    current_ = 0xFFFD;
    length_ = 1;
    return;
  }
  // The valid prefix of a broken sequence is consumed with it as one replacement.
  for (std::size_t i = 1; i <= need; ++i) {
    const bool ok = i < available && (i == 1 ? is_continuation(byte(i), low, high) : is_continuation(byte(i)));
    if (!ok) {
      current_ = 0xFFFD;
      length_ = i;
      return;
    }
    value = (value << 6) | (byte(i) & 0x3F);
  }
  current_ = value;
  length_ = need + 1;
}

std::size_t consume_leading_ascii_zeros(CharCursor& cursor) {
  std::size_t count = 0;
  while (!cursor.at_end() && cursor.peek() == U'0') {
    cursor.advance();
    ++count;
  }
  return count;
}

void consume_ascii_digits(CharCursor& cursor) {
  while (cursor.at_ascii_digit()) cursor.advance();
}

std::strong_ordering natural_nocase_cmp(std::string_view a, std::string_view b) {
  CharCursor left(a);
  CharCursor right(b);
  while (true) {
    if (left.at_end() && right.at_end()) return std::strong_ordering::equal;
    if (left.at_end()) return std::strong_ordering::less;
    if (right.at_end()) return std::strong_ordering::greater;
    if (left.at_ascii_digit() && right.at_ascii_digit()) {
      const auto order = compare_digit_runs(left, right);
      if (order != std::strong_ordering::equal) return order;
      continue;
    }
    const char32_t folded_left = fold_ascii(left.peek());
    const char32_t folded_right = fold_ascii(right.peek());
    if (folded_left != folded_right) return folded_left <=> folded_right;
    left.advance();
    right.advance();
  }
}

}  // namespace quillmar::natural_sort
