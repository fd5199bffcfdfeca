// The loopback voice and translation service. Its HTTP interface is not built yet; the
// program states its command line and exits.
#include <cstdio>

int main() {
  std::fputs("usage: quillmar-ai-voice-service [--host HOST] [--port PORT] [--data-root DIR] [--once]\n",
             stderr);
  return 2;
}
