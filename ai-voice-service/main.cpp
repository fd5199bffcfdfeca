// The loopback voice and translation service. Its HTTP interface is not built yet: asked
// for help it prints its command line and succeeds; any other call is a usage error.
#include <cstdio>
#include <string_view>

namespace {
constexpr std::string_view kUsage =
    "usage: quillmar-ai-voice-service [--host HOST] [--port PORT] [--data-root DIR] [--once]\n";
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
