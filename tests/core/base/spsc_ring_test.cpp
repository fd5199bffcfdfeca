/*
 * Checks a fixed-capacity queue between one writing and one reading thread. Push and pop move as
 * many items as they can and return that count, so callers must carry on from it. One test steps
 * through wrap-around, full and empty states; the other runs both ends at once and checks order.
 */
#include "core/base/spsc_ring.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

namespace quillmar {
namespace {

TEST(SpscRing, TakesWhatFitsAndGivesWhatWaitsAcrossTheEnd) {
  SpscRing<int> ring(5);
  std::vector<int> in(7);
  std::iota(in.begin(), in.end(), 1);
  EXPECT_EQ(ring.push(std::span<const int>(in).first(3)), 3u);
  std::vector<int> out(2);
  EXPECT_EQ(ring.pop(out), 2u);
  EXPECT_EQ(out, (std::vector<int>{1, 2}));
  // Three slots were written from the start; this run wraps past the end and stops when full.
  EXPECT_EQ(ring.push(std::span<const int>(in).subspan(3)), 4u);
  EXPECT_EQ(ring.size(), 5u);
  EXPECT_EQ(ring.push(std::span<const int>(in).first(1)), 0u);
  // Room for nine, but only the five waiting items are delivered; the return value says how many
  // entries count.
  out.assign(9, 0);
  EXPECT_EQ(ring.pop(out), 5u);
  EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + 5), (std::vector<int>{3, 4, 5, 6, 7}));
  EXPECT_EQ(ring.pop(out), 0u);
}

TEST(SpscRing, TwoThreadsSeeEveryItemOnceInOrder) {
  constexpr int kItems = 1'000'000;
  SpscRing<int> ring(1000);
  std::thread writer([&] {
    std::vector<int> chunk(37);
    for (int next = 0; next < kItems;) {
      const int n = std::min<int>(static_cast<int>(chunk.size()), kItems - next);
      std::iota(chunk.begin(), chunk.begin() + n, next);
      // A full ring takes only part of the chunk, so next moves by the accepted count and the rest
      // is generated again.
      next += static_cast<int>(ring.push(std::span<const int>(chunk).first(static_cast<std::size_t>(n))));
    }
  });
  // Neither 37 nor 53 divides the capacity of 1000, so runs meet the end of the ring at varying
  // offsets.
  std::vector<int> chunk(53);
  int expected = 0;
  while (expected < kItems) {
    const std::size_t n = ring.pop(chunk);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(chunk[i], expected++);
  }
  writer.join();
  EXPECT_EQ(ring.size(), 0u);
}

}  // namespace
}  // namespace quillmar
