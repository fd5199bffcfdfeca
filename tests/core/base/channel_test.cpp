#include "core/base/channel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace quillmar {
namespace {

TEST(Channel, KeepsOrderPerSenderAcrossThreads) {
  auto [tx, rx] = unbounded_channel<std::pair<int, int>>();
  constexpr int kThreads = 4, kPerThread = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([sender = tx, t] {
      for (int i = 0; i < kPerThread; ++i) ASSERT_FALSE(sender.try_send({t, i}).has_value());
    });
  }
  tx = Sender<std::pair<int, int>>();  // only the threads' copies remain
  std::vector<int> next(kThreads, 0);
  int received = 0;
  while (auto item = rx.recv()) {
    EXPECT_EQ(item->second, next[item->first]++);
    ++received;
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(received, kThreads * kPerThread);
}

TEST(Channel, BoundedRefusesWhenFullAndTimesOut) {
  auto [tx, rx] = bounded_channel<int>(2);
  EXPECT_FALSE(tx.try_send(1).has_value());
  EXPECT_FALSE(tx.try_send(2).has_value());
  EXPECT_EQ(tx.try_send(3), SendError::Full);
  EXPECT_EQ(*rx.try_recv(), 1);
  EXPECT_FALSE(tx.try_send(3).has_value());
  EXPECT_EQ(*rx.recv_timeout(std::chrono::milliseconds(1)), 2);
  EXPECT_EQ(*rx.recv_timeout(std::chrono::milliseconds(1)), 3);
  EXPECT_EQ(rx.recv_timeout(std::chrono::milliseconds(5)).error(), RecvError::Timeout);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
}

TEST(Channel, ReportsClosedEnds) {
  auto [tx, rx] = unbounded_channel<std::string>();
  ASSERT_FALSE(tx.try_send("queued").has_value());
  {
    auto moved = std::move(tx);
  }
  // Values sent before the last sender went are still delivered, then the close shows.
  EXPECT_EQ(*rx.try_recv(), "queued");
  EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
  EXPECT_EQ(rx.recv_timeout(std::chrono::seconds(5)).error(), RecvError::Disconnected);

  auto [tx2, rx2] = unbounded_channel<std::string>();
  rx2.close();
  EXPECT_FALSE(tx2.is_connected());
  EXPECT_EQ(tx2.try_send("lost"), SendError::Disconnected);
  std::optional<std::string> returned;
  EXPECT_FALSE(tx2.send("back", &returned));
  EXPECT_EQ(returned, "back");
}

TEST(Channel, BlockingSendWaitsForRoom) {
  auto [tx, rx] = bounded_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  std::thread producer([sender = tx]() mutable { EXPECT_TRUE(sender.send(2)); });
  EXPECT_EQ(*rx.recv(), 1);
  EXPECT_EQ(*rx.recv(), 2);
  producer.join();
}

TEST(Channel, TimedSendKeepsTheValueUnlessQueued) {
  auto [tx, rx] = bounded_channel<std::string>(1);
  std::string first = "first", second = "second";
  EXPECT_FALSE(tx.send_timeout(first, std::chrono::milliseconds(1)).has_value());
  EXPECT_EQ(tx.send_timeout(second, std::chrono::milliseconds(5)), SendError::Full);
  EXPECT_EQ(second, "second");  // still the caller's, for the next attempt

  // Room made while it waits: queued at once, not after the whole wait.
  std::thread worker([&rx] { EXPECT_EQ(*rx.recv(), "first"); });
  EXPECT_FALSE(tx.send_timeout(second, std::chrono::seconds(30)).has_value());
  worker.join();
  EXPECT_EQ(*rx.try_recv(), "second");

  std::string lost = "lost";
  rx.close();
  EXPECT_EQ(tx.send_timeout(lost, std::chrono::seconds(30)), SendError::Disconnected);
  EXPECT_EQ(lost, "lost");
}

}  // namespace
}  // namespace quillmar
