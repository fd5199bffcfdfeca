#pragma once
// Random version-4 UUIDs (RFC 4122 variant) from the system's secure random source.
#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace quillmar::uuid {

std::array<unsigned char, 16> random_v4_bytes();

// Hyphenated lower case: xxxxxxxx-xxxx-4xxx-Nxxx-xxxxxxxxxxxx.
std::string random_v4();

// `count` of them as `random_v4` gives them, from one read of the random source: each
// read costs far more than its 16 bytes, which a caller needing many at once (a batch
// of new assets) pays once.
std::vector<std::string> random_v4_many(size_t count);

}  // namespace quillmar::uuid
