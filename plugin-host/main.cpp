// The VST3 helper program. Until its sub-commands exist it answers every call as a
// usage error, which is what callers expect of an unknown sub-command; asked for help,
// it prints the usage and succeeds.
#include "core/runtime/process_utils.h"

int main(int argc, char** argv) {
  return quillmar::process_utils::answer_with_usage(
      argc, argv, "usage: quillmar-plugin-host <scan|probe|render-test|edit|process-file|stream> <plugin> [args...]\n");
}
