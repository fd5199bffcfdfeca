#pragma once
// SHA-256, its keyed form HMAC-SHA256, and the hex texts built from them. Digests are written in lower-case hex. A
// failing digest means the crypto library is unusable, which ends the program.
#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmar::hash {

using Sha256 = std::array<unsigned char, 32>;

Sha256 sha256(std::span<const unsigned char> bytes);
Sha256 sha256(std::string_view bytes);

// Two lower-case hex digits per byte.
std::string hex(std::span<const unsigned char> bytes);

std::string sha256_hex(std::string_view bytes);

// SHA-256 fed piece by piece, for files too large to hold (model packs): update with each
// chunk, then finish once.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::span<const unsigned char> bytes);
  void update(std::string_view bytes);
  // The digest of everything fed; the stream is spent afterwards.
  Sha256 finish();

 private:
  void* context_;
};

// HMAC-SHA256 (RFC 2104) of `message` under `key`; any key length, the empty key included.
Sha256 hmac_sha256(std::span<const unsigned char> key, std::string_view message);
// The same, or nothing where OpenSSL can no longer give it (torn down while the process
// exits); for callers that can go without, such as a log line's keyed hash.
std::optional<Sha256> hmac_sha256_if_available(std::span<const unsigned char> key, std::string_view message);

// The SHA-256, in hex, of each part preceded by its length as 8 bytes big-endian, so no
// two different lists of parts hash alike. A non-empty `prefix` (a version tag of the
// hashed form) is hashed as the first part the same way.
std::string parts_sha256_hex(std::string_view prefix, std::span<const std::string_view> parts);
std::string parts_sha256_hex(std::string_view prefix, std::initializer_list<std::string_view> parts);

}  // namespace quillmar::hash
