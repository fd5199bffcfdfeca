// The entry of a fuzz target built without libFuzzer: each file given (or each file of a
// folder given) is one input; without arguments the target's seeds are run. Exits 0 when
// every input passed, so a corpus or a finding can be replayed under any compiler.
//
//   build/tests/quillmar_session_document_fuzz [FILE|FOLDER]...
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

void run(const std::string& input) {
  (void)LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  (void)LLVMFuzzerInitialize(&argc, &argv);
  std::size_t inputs = 0;
  if (argc < 2) {
    for (const auto& seed : quillmar::fuzz::fuzz_seeds()) {
      run(seed);
      ++inputs;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path path(argv[i]);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else {
      files.push_back(path);
    }
    for (const auto& file : files) {
      run(read_file(file));
      ++inputs;
    }
  }
  std::printf("%zu inputs passed\n", inputs);
  return 0;
}
