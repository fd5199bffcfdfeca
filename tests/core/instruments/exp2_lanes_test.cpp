// The eight-lane 2^x against the double-precision library: within one float step
// everywhere, the library's own answers past the range and for NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/instruments/exp2_lanes.h"

namespace quillmar::instruments {
namespace {

// Float steps between two finite floats of the same sign.
std::int64_t steps_apart(float a, float b) {
  std::int32_t ia, ib;
  // Reading the bits as integers makes neighbouring floats of one sign differ by exactly 1, so
  // subtracting them counts representable values.
  std::memcpy(&ia, &a, sizeof ia);
  std::memcpy(&ib, &b, sizeof ib);
  // Widened before subtracting, because the difference of two 32-bit patterns can overflow 32
  // bits.
  return std::llabs(std::int64_t{ia} - std::int64_t{ib});
}

// The length of x must be a multiple of 8: each pass copies eight whole floats, so a shorter tail
// would be read and written past the vectors' ends.
std::vector<float> exp2_of(const std::vector<float>& x) {
  std::vector<float> out(x.size());
  for (std::size_t i = 0; i < x.size(); i += 8) {
    Float8 in{}, result;
    std::memcpy(&in, x.data() + i, sizeof in);
    exp2_lanes(in, result);
    std::memcpy(out.data() + i, &result, sizeof result);
  }
  return out;
}

TEST(Exp2Lanes, WithinOneStepOfTheExactPowerAcrossTheRange) {
  std::vector<float> x;
  for (int k = -150 * 256; k < 128 * 256; k += 7) x.push_back(static_cast<float>(k) / 256.0f + 0.001f);
  // Trims to whole groups of eight for exp2_of: 10167 inputs become 10160, the last one near
  // 127.79.
  x.resize(x.size() / 8 * 8);
  const auto y = exp2_of(x);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const auto exact = static_cast<float>(std::exp2(static_cast<double>(x[i])));
    ASSERT_LE(steps_apart(y[i], exact), 1) << x[i];
  }
}

TEST(Exp2Lanes, EdgesAndMixedLanesKeepTheLibrarysAnswers) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> x = {0.0f, -0.0f, 1.0f, -1.0f, 128.0f, 200.0f, -150.0f, -1000.0f,
                                inf, -inf, 127.99f, -149.5f, 0.5f, 1e-30f, -126.0f, 3.25f};
  const auto y = exp2_of(x);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const float expected = std::exp2(x[i]);
    // At 128 and above the result is infinite, where counting steps means nothing, so these lanes
    // must match exactly.
    if (std::fabs(x[i]) >= 128.0f) {
      EXPECT_EQ(y[i], expected) << x[i];
    } else {
      EXPECT_LE(steps_apart(y[i], expected), 1) << x[i];
    }
  }
  EXPECT_EQ(y[0], 1.0f);
  EXPECT_EQ(y[2], 2.0f);
  EXPECT_EQ(y[3], 0.5f);
  const std::vector<float> nan = {std::nanf(""), 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};
  const auto z = exp2_of(nan);
  EXPECT_TRUE(std::isnan(z[0]));
  // A NaN in lane 0 must not disturb its neighbours: lane 7 still gives 2^7.
  EXPECT_EQ(z[7], 128.0f);
}

}  // namespace
}  // namespace quillmar::instruments
