#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace quillmar::fuzz {

void check(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace quillmar::fuzz

// With QUILLMAR_FUZZ_SEEDS_INTO set, the seeds are written into that folder (the corpus
// libFuzzer is about to read) before the run starts.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* folder = std::getenv("QUILLMAR_FUZZ_SEEDS_INTO");
  if (folder == nullptr || *folder == '\0') return 0;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const auto seeds = quillmar::fuzz::fuzz_seeds();
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream out(std::filesystem::path(folder) / ("seed-" + std::to_string(i)), std::ios::binary);
    out.write(seeds[i].data(), static_cast<std::streamsize>(seeds[i].size()));
  }
  return 0;
}
