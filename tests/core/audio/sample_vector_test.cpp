#include "core/audio/sample_vector.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace quillmar::audio_convert {
namespace {

// Faulting a block in beside its writer leaves every value the writer wrote, whether the
// writer runs ahead of the faulting thread or behind it, and whether it stops early.
TEST(BackgroundPopulate, KeepsWhatTheWriterWritesBesideIt) {
  struct Case {
    const char* name;
    std::size_t floats;
    bool stop_halfway;
  };
  const Case cases[] = {
      {"small block, faulted at once", 1000, false},
      {"large block, written to the end", (std::size_t{64} << 20) / sizeof(float), false},
      {"large block, stopped halfway", (std::size_t{64} << 20) / sizeof(float), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleVector samples;
    samples.reserve(c.floats);
    sample_memory::BackgroundPopulate prefault;
    prefault.start(samples.data(), samples.capacity() * sizeof(float));
    for (std::size_t i = 0; i < c.floats; ++i) {
      if (c.stop_halfway && i == c.floats / 2) prefault.stop();
      samples.push_back(static_cast<float>(i % 4093));
    }
    prefault.stop();
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < c.floats; ++i) wrong += samples[i] != static_cast<float>(i % 4093);
    EXPECT_EQ(wrong, 0u);
  }
}

}  // namespace
}  // namespace quillmar::audio_convert
