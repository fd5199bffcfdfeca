// The loopback voice and translation service: see server.h.
#include <string>
#include <vector>

#include "ai-voice-service/server.h"

int main(int argc, char** argv) {
  return quillmar::ai_voice_service::service_main(std::vector<std::string>(argv + 1, argv + argc));
}
