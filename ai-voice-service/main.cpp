// The loopback voice and translation service. Its HTTP interface is not built yet: asked
// for help it prints its command line and succeeds; any other call is a usage error.
#include "core/runtime/process_utils.h"

int main(int argc, char** argv) {
  return quillmar::process_utils::answer_with_usage(
      argc, argv, "usage: quillmar-ai-voice-service [--host HOST] [--port PORT] [--data-root DIR] [--once]\n");
}
