#pragma once
// Unpadded URL-safe Base64 (RFC 4648 section 5, "-" and "_"), the form of every key, nonce,
// sealed text and signature the account client stores or sends.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::auth_commands {

std::string base64url_encode(std::span<const unsigned char> bytes);
std::string base64url_encode(std::string_view bytes);
// Nothing for a text with "=", a character outside the alphabet, a length of 1 mod 4, or
// non-zero bits after the last whole byte (so every byte string has exactly one text).
std::optional<std::vector<unsigned char>> base64url_decode(std::string_view text);

}  // namespace quillmar::auth_commands
