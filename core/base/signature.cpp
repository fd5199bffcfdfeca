/*
 * Decodes hex text into fixed-size byte arrays and checks Ed25519 signatures through OpenSSL's EVP
 * interface. Both public parsers use one template and differ only in byte count; the verifier
 * takes the arrays they produce.
 */
#include "core/base/signature.h"

#include <openssl/evp.h>

#include <cstddef>
#include <memory>

#include "core/base/text.h"

namespace quillmar::signature {
namespace {

template <std::size_t N>
std::optional<std::array<unsigned char, N>> parse_hex(std::string_view text) {
  text = text::trim_ascii_space(text);
  // Exactly two digits per byte; this also keeps both indexes below within the text.
  if (text.size() != 2 * N) return std::nullopt;
  std::array<unsigned char, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    const int high = text::hex_digit_value(text[2 * i]);
    const int low = text::hex_digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit is the high half: "a7" gives 10 * 16 + 7 = 167.
    out[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return out;
}

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::optional<Ed25519PublicKey> parse_ed25519_public_key(std::string_view hex_text) { return parse_hex<32>(hex_text); }

std::optional<Ed25519Signature> parse_ed25519_signature(std::string_view hex_text) { return parse_hex<64>(hex_text); }

bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, const Ed25519Signature& signature) {
  std::unique_ptr<EVP_PKEY, KeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 is a match; 0 and negative error results both become false.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace quillmar::signature
