#pragma once
// Ed25519 signatures checked against a public key the program was configured with. Keys
// and signatures travel as hex text (64 and 128 digits, either case, blanks at the ends
// ignored) so they fit a settings line and a small file beside what they sign.
#include <array>
#include <optional>
#include <string_view>

namespace quillmar::signature {

using Ed25519PublicKey = std::array<unsigned char, 32>;
using Ed25519Signature = std::array<unsigned char, 64>;

// Nothing when the text is not exactly 64 hex digits.
std::optional<Ed25519PublicKey> parse_ed25519_public_key(std::string_view hex_text);
// Nothing when the text is not exactly 128 hex digits.
std::optional<Ed25519Signature> parse_ed25519_signature(std::string_view hex_text);

// True only when `signature` is a valid signature of exactly `message` under `key`.
bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, const Ed25519Signature& signature);

}  // namespace quillmar::signature
