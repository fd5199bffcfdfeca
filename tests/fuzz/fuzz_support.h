#pragma once
// What the fuzz targets of the window's stored documents share. Each target defines
// LLVMFuzzerTestOneInput and `fuzz_seeds` (documents of every shape its reader knows, the
// corpus a run starts from). Built with clang's libFuzzer (QUILLMAR_FUZZ=ON, see
// scripts/fuzz.sh) or, in every other build, with fuzz_main.cpp, which runs the seeds or
// the given inputs once each.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::fuzz {

// The target's seed inputs.
std::vector<std::string> fuzz_seeds();

// Ends the run with `what` when `holds` is false: a reader that broke its own promise (a
// limit, a normalisation, a round trip) is a finding like a crash.
void check(bool holds, std::string_view what);

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace quillmar::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
