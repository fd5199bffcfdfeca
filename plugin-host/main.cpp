// The VST3 helper program. Until its sub-commands exist it answers every call as a
// usage error, which is what callers expect of an unknown sub-command.
#include <cstdio>
#include <string_view>

namespace {
constexpr std::string_view kUsage =
    "usage: quillmar-plugin-host <scan|probe|render-test|edit|process-file|stream> <plugin> [args...]\n";
}

int main(int argc, char** argv) {
  (void)argv;
  std::fputs(kUsage.data(), stderr);
  return argc < 2 ? 2 : 2;
}
