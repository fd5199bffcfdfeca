#pragma once
// Random version-4 UUIDs (RFC 4122 variant) from the system's secure random source.
#include <array>
#include <string>

namespace quillmar::uuid {

std::array<unsigned char, 16> random_v4_bytes();

// Hyphenated lower case: xxxxxxxx-xxxx-4xxx-Nxxx-xxxxxxxxxxxx.
std::string random_v4();

}  // namespace quillmar::uuid
