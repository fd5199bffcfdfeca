// Prints the acoustic vector of a file, one component a line, for the NumPy check
// (acoustic_vector_check.py): `vector_tool FILE [START [DURATION]]`.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/similarity/ai_search_encoder.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [START [DURATION]]\n", argv[0]);
    return 2;
  }
  const float start = argc > 2 ? std::strtof(argv[2], nullptr) : 0.0f;
  std::optional<float> duration;
  if (argc > 3) duration = std::strtof(argv[3], nullptr);
  auto vector = quillmar::ai_search_encoder::embed_audio_region(argv[1], start, duration);
  if (!vector) {
    std::fprintf(stderr, "%s\n", vector.error().c_str());
    return 1;
  }
  for (float c : *vector) std::printf("%.9g\n", static_cast<double>(c));
  return 0;
}
