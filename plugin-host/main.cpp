// The VST3 helper program. Until its sub-commands exist it answers every call as a
// usage error, which is what callers expect of an unknown sub-command; asked for help,
// it prints the usage and succeeds.
#include <cstdio>
#include <string_view>

namespace {
constexpr std::string_view kUsage =
    "usage: quillmar-plugin-host <scan|probe|render-test|edit|process-file|stream> <plugin> [args...]\n";
constexpr int kUsageError = 2;
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  std::fputs(kUsage.data(), stderr);
  return kUsageError;
}
