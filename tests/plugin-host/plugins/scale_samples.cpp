// The test plug-ins' per-sample multiply, compiled on its own at -O3 (CMakeLists.txt beside
// this file): the gain stands in for a real plug-in in the process-file benchmark, and a real
// plug-in's compiler makes such loops vector code, which GCC at -O2 does not.
#include <cstdint>

namespace qm_test {

// `to` may be `from` (a host may process in place).
void scale_samples(const float* from, float* to, std::int32_t count, float gain) {
  for (std::int32_t i = 0; i < count; ++i) to[i] = from[i] * gain;
}

}  // namespace qm_test
