
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>

#include "core/base/hash.h"
#include "core/base/bytes.h"
#include "core/base/fatal_error.h"

namespace quillmar::hash {
namespace {

struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

void update(EVP_MD_CTX* context, const void* data, std::size_t size) {
  if (EVP_DigestUpdate(context, data, size) != 1) fatal_error("SHA-256 digest failed");
}

void update_part(EVP_MD_CTX* context, std::string_view part) {
  std::array<unsigned char, 8> length{};
  bytes::write_be64(length.data(), part.size());
  update(context, length.data(), length.size());
  update(context, part.data(), part.size());
}

}  // namespace

Sha256 sha256(std::span<const unsigned char> bytes) {
  Sha256 digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    fatal_error("SHA-256 digest failed");
  }
  return digest;
}

Sha256 sha256(std::string_view bytes) {
  return sha256(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::string hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) { return hex(sha256(bytes)); }

Sha256Stream::Sha256Stream() : context_(EVP_MD_CTX_new()) {
  auto* context = static_cast<EVP_MD_CTX*>(context_);
  if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) fatal_error("SHA-256 digest failed");
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256Stream::update(std::span<const unsigned char> bytes) {
  hash::update(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size());
}

void Sha256Stream::update(std::string_view bytes) {
  hash::update(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size());
}

Sha256 Sha256Stream::finish() {
  Sha256 digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length) != 1 || length != digest.size()) {
    fatal_error("SHA-256 digest failed");
  }
  return digest;
}

std::optional<Sha256> hmac_sha256_if_available(std::span<const unsigned char> key, std::string_view message) {
  Sha256 digest{};
  unsigned int length = 0;
  // OpenSSL wants a non-null key pointer even for an empty key.
  static constexpr unsigned char kNoKey = 0;
  const unsigned char* key_data = key.empty() ? &kNoKey : key.data();
  if (HMAC(EVP_sha256(), key_data, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
           message.size(), digest.data(), &length) == nullptr ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

Sha256 hmac_sha256(std::span<const unsigned char> key, std::string_view message) {
  auto digest = hmac_sha256_if_available(key, message);
  if (!digest) fatal_error("HMAC-SHA256 failed");
  return *digest;
}

std::string parts_sha256_hex(std::string_view prefix, std::span<const std::string_view> parts) {
  std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) fatal_error("SHA-256 digest failed");
  if (!prefix.empty()) update_part(context.get(), prefix);
  for (std::string_view part : parts) update_part(context.get(), part);
  Sha256 digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
    fatal_error("SHA-256 digest failed");
  }
  return hex(digest);
}

std::string parts_sha256_hex(std::string_view prefix, std::initializer_list<std::string_view> parts) {
  return parts_sha256_hex(prefix, std::span(parts.begin(), parts.size()));
}

}  // namespace quillmar::hash
