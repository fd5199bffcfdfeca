/*
 * Copies the listed ASCII characters and escapes the others byte by byte, so a UTF-8 character
 * becomes several escapes: "é" gives \xc3\xa9.
 */
#include "tests/support/printable.h"

namespace quillmar::testing {

std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is not in the list and becomes \x5c, so a backslash in the result is the start
    // of an escape.
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        byte == ' ' || byte == '.' || byte == '_' || byte == '/' || byte == '-' || byte == '+' || byte == ':') {
      out.push_back(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

}  // namespace quillmar::testing
