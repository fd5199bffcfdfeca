// The interleaving loops: the channel mapping of every layout the helper meets, at lengths
// that end inside and outside the vector steps, and the peak's rule for NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "plugin-host/interleave.h"

namespace quillmar::plugin_host_test {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Frame i, channel c holds c + i / 1000, so every sample tells where it came from.
std::vector<float> numbered_frames(std::size_t count, std::size_t channels) {
  std::vector<float> frames(count * channels);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t c = 0; c < channels; ++c) frames[i * channels + c] = static_cast<float>(c) + static_cast<float>(i) / 1000.0f;
  }
  return frames;
}

struct Layout {
  std::size_t channels;  // interleaved
  std::size_t planar;    // plug-in buffers
};
const std::vector<Layout> kLayouts = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {3, 2}, {10, 10}};
const std::vector<std::size_t> kCounts = {0, 1, 3, 4, 17, 512};

TEST(PluginHostInterleave, SplitGivesPluginInputKTheLastChannelAtMostK) {
  for (const Layout& layout : kLayouts) {
    for (std::size_t count : kCounts) {
      SCOPED_TRACE(testing::Message() << layout.channels << " channels, " << layout.planar << " buffers, " << count);
      const std::vector<float> frames = numbered_frames(count, layout.channels);
      std::vector<std::vector<float>> planar(layout.planar, std::vector<float>(count + 1, -1.0f));
      std::vector<float*> buffers;
      for (auto& p : planar) buffers.push_back(p.data());
      interleave::split(frames.data(), count, layout.channels, buffers.data(), buffers.size());
      for (std::size_t k = 0; k < layout.planar; ++k) {
        const std::size_t source = std::min(k, layout.channels - 1);
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(planar[k][i], frames[i * layout.channels + source]) << k << " " << i;
        EXPECT_EQ(planar[k][count], -1.0f);  // nothing past the block
      }
    }
  }
}

TEST(PluginHostInterleave, JoinPlacesPluginOutputJOrZeroAndKeepsThePeakOfThePlacedSamples) {
  for (const Layout& layout : kLayouts) {
    for (std::size_t count : kCounts) {
      SCOPED_TRACE(testing::Message() << layout.channels << " channels, " << layout.planar << " buffers, " << count);
      // Output j holds -(j + 1) - i / 1000: magnitudes grow with j, so a buffer that is not
      // placed would show in the peak.
      std::vector<std::vector<float>> planar(layout.planar, std::vector<float>(count));
      std::vector<const float*> buffers;
      for (std::size_t j = 0; j < layout.planar; ++j) {
        for (std::size_t i = 0; i < count; ++i) planar[j][i] = -static_cast<float>(j + 1) - static_cast<float>(i) / 1000.0f;
        buffers.push_back(planar[j].data());
      }
      std::vector<float> frames(count * layout.channels + 1, 7.0f);
      const float peak = interleave::join(frames.data(), count, layout.channels, buffers.data(), buffers.size(), 0.0f);
      for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < layout.channels; ++j) {
          ASSERT_EQ(frames[i * layout.channels + j], j < layout.planar ? planar[j][i] : 0.0f) << i << " " << j;
        }
      }
      EXPECT_EQ(frames.back(), 7.0f);
      const std::size_t placed = std::min(layout.channels, layout.planar);
      EXPECT_EQ(peak, count == 0 ? 0.0f : std::fabs(planar[placed - 1][count - 1]));
    }
  }
}

TEST(PluginHostInterleave, ThePeakLeavesNanOutAndCountsInfinity) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    float before;
    float peak;
  };
  std::vector<float> long_run(37, 0.25f);  // through the vector steps and the rest after them
  auto with = [&](std::vector<std::pair<std::size_t, float>> at) {
    std::vector<float> samples = long_run;
    for (auto [i, value] : at) samples[i] = value;
    return samples;
  };
  const std::vector<Case> cases = {
      {"negative largest in the vector steps", with({{5, -0.75f}}), 0.0f, 0.75f},
      {"largest in the rest", with({{36, 0.5f}}), 0.0f, 0.5f},
      {"NaN in both parts", with({{2, kNan}, {33, kNan}, {20, -0.5f}}), 0.0f, 0.5f},
      {"NaN beside the largest", with({{8, kNan}, {9, 0.625f}}), 0.0f, 0.625f},
      {"NaN after the largest in its vector lane", with({{1, 0.875f}, {17, kNan}}), 0.0f, 0.875f},
      {"infinity", with({{20, -kInf}}), 0.0f, kInf},
      {"only NaN", std::vector<float>(20, kNan), 0.125f, 0.125f},
      {"negative zero", {-0.0f, -0.0f, -0.0f}, 0.0f, 0.0f},
      {"the earlier peak is larger", long_run, 2.0f, 2.0f},
      {"short", {0.1f, kNan, -0.3f}, 0.0f, 0.3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(interleave::peak(c.samples.data(), c.samples.size(), c.before), c.peak);
    // The same samples as the left or the right channel of a stereo join.
    const std::vector<float> quiet(c.samples.size(), 0.0f);
    std::vector<float> frames(2 * c.samples.size());
    for (const auto& pair : {std::vector<const float*>{c.samples.data(), quiet.data()},
                             std::vector<const float*>{quiet.data(), c.samples.data()}}) {
      EXPECT_EQ(interleave::join(frames.data(), c.samples.size(), 2, pair.data(), 2, c.before), c.peak);
    }
  }
}

TEST(PluginHostInterleave, AStereoJoinKeepsTheOtherChannelOfAFrameWithNan) {
  // NaN on the left must not hide the right channel's sample of the same frame.
  for (std::size_t count : {std::size_t{3}, std::size_t{8}}) {
    std::vector<float> left(count, kNan), right(count, 0.0f);
    right[count - 1] = -0.5f;
    const float* planar[2] = {left.data(), right.data()};
    std::vector<float> frames(2 * count);
    EXPECT_EQ(interleave::join(frames.data(), count, 2, planar, 2, 0.0f), 0.5f) << count;
  }
}

}  // namespace
}  // namespace quillmar::plugin_host_test
