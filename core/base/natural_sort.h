#pragma once
// Natural order of names: runs of ASCII digits compare as numbers and ASCII letters
// compare without regard to case, so "Take 2" sorts before "Take 10". The same
// comparison backs the NATURALNOCASE collation of the library database and the
// in-memory sorts, so both order names identically.
#include <compare>
#include <cstddef>
#include <string_view>

namespace quillmar::natural_sort {

// Walks UTF-8 text one character at a time with one character of lookahead. Each
// maximal invalid byte sequence reads as one U+FFFD, so invalid text needs no repaired
// copy. Nothing is allocated.
class CharCursor {
 public:
  explicit CharCursor(std::string_view text) : text_(text) { decode(); }

  bool at_end() const { return pos_ >= text_.size(); }
  // The character under the cursor; only meaningful when not at the end.
  char32_t peek() const { return current_; }
  void advance() {
    pos_ += length_;
    decode();
  }
  bool at_ascii_digit() const { return !at_end() && current_ >= U'0' && current_ <= U'9'; }
  // The bytes of the character under the cursor, as they stand in the text.
  std::string_view current_bytes() const { return text_.substr(pos_, length_); }

 private:
  void decode();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t length_ = 0;
  char32_t current_ = 0;
};

// Less, equal or greater in natural order ignoring ASCII case. Digit runs of any length
// compare by value without conversion to a machine integer; on equal values the run
// with more leading zeros is less, and that decides at once.
std::strong_ordering natural_nocase_cmp(std::string_view a, std::string_view b);

// Consumes the zero digits at the cursor and returns how many there were.
std::size_t consume_leading_ascii_zeros(CharCursor& cursor);
// Consumes the run of ASCII digits at the cursor.
void consume_ascii_digits(CharCursor& cursor);

}  // namespace quillmar::natural_sort
