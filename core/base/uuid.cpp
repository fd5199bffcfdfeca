#include <openssl/rand.h>

#include <algorithm>
#include <random>
#include <span>

#include "core/base/uuid.h"
#include "core/base/hash.h"

namespace quillmar::uuid {

namespace {

// Bytes from the secure random source; the system's random device when it fails.
void fill_random(std::span<unsigned char> bytes) {
  constexpr size_t kMostPerCall = 1 << 20;
  for (size_t start = 0; start < bytes.size(); start += kMostPerCall) {
    const auto chunk = bytes.subspan(start, std::min(kMostPerCall, bytes.size() - start));
    if (RAND_bytes(chunk.data(), static_cast<int>(chunk.size())) != 1) {
      std::random_device device;
      for (auto& b : chunk) b = static_cast<unsigned char>(device());
    }
  }
}

void mark_v4(std::span<unsigned char, 16> bytes) {
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
}

std::string hyphenated(std::span<const unsigned char, 16> bytes) {
  const std::string digits = hash::hex(bytes);
  return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
         "-" + digits.substr(20);
}

}  // namespace

std::array<unsigned char, 16> random_v4_bytes() {
  std::array<unsigned char, 16> bytes{};
  fill_random(bytes);
  mark_v4(bytes);
  return bytes;
}

std::string random_v4() { return hyphenated(random_v4_bytes()); }

std::vector<std::string> random_v4_many(size_t count) {
  std::vector<unsigned char> bytes(count * 16);
  fill_random(bytes);
  std::vector<std::string> ids;
  ids.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const std::span<unsigned char, 16> one(bytes.data() + i * 16, 16);
    mark_v4(one);
    ids.push_back(hyphenated(one));
  }
  return ids;
}

}  // namespace quillmar::uuid
