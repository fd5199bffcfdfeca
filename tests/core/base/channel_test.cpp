#include "core/base/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <optional>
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

TEST(Channel, RunSenderRefillsOnlyOnceHalfTheChannelHasDrained) {
  auto [tx, rx] = bounded_channel<int>(4);
  for (int i = 1; i <= 4; ++i) ASSERT_FALSE(tx.try_send(i).has_value());
  std::atomic<bool> queued = false;
  std::thread producer([&, sender = tx] {
    int value = 5;
    EXPECT_FALSE(sender.send_timeout_in_runs(value, std::chrono::seconds(30)).has_value());
    queued = true;
  });
  while (tx.waiting_for_runs() == 0) std::this_thread::yield();
  EXPECT_EQ(*rx.recv(), 1);
  // Three queued: room for one, but the sender waits for the channel to be half empty.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(queued.load());
  EXPECT_EQ(tx.waiting_for_runs(), 1u);
  EXPECT_EQ(*rx.recv(), 2);
  producer.join();
  EXPECT_TRUE(queued.load());
  for (int expected : {3, 4, 5}) EXPECT_EQ(*rx.try_recv(), expected);

  // Room left: queued at once. Full and never drained: Full, the value still the caller's.
  int value = 6;
  EXPECT_FALSE(tx.send_timeout_in_runs(value, std::chrono::milliseconds(1)).has_value());
  for (int i = 7; i <= 9; ++i) ASSERT_FALSE(tx.try_send(i).has_value());
  int late = 10;
  EXPECT_EQ(tx.send_timeout_in_runs(late, std::chrono::milliseconds(5)), SendError::Full);
  EXPECT_EQ(late, 10);

  // A receiver that goes while the sender waits ends the wait.
  std::thread closer([&rx] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rx.close();
  });
  EXPECT_EQ(tx.send_timeout_in_runs(late, std::chrono::seconds(30)), SendError::Disconnected);
  closer.join();
}

TEST(Channel, RunReceiverTakesWhatCameWhenItsWaitEnds) {
  auto [tx, rx] = unbounded_channel<int>();
  std::deque<int> out;
  EXPECT_EQ(rx.recv_run_timeout(out, 8, std::chrono::milliseconds(5)).error(), RecvError::Timeout);
  for (int i = 1; i <= 3; ++i) ASSERT_FALSE(tx.try_send(i).has_value());
  EXPECT_EQ(*rx.recv_run_timeout(out, 8, std::chrono::milliseconds(5)), 3u);
  EXPECT_EQ(out, (std::deque<int>{1, 2, 3}));

  // The run's length wakes the receiver long before its wait would end; later values are
  // appended after those still held.
  std::thread sender([tx] {
    for (int i = 4; i <= 11; ++i) ASSERT_FALSE(tx.try_send(i).has_value());
  });
  std::size_t taken = 0;
  while (taken < 8) taken += *rx.recv_run_timeout(out, 8, std::chrono::seconds(30));
  sender.join();
  EXPECT_EQ(out.size(), 11u);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], i + 1);

  // The last sender going ends the wait at once: what is queued, then the close.
  ASSERT_FALSE(tx.try_send(12).has_value());
  std::thread dropper([sender = std::move(tx)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sender = Sender<int>();
  });
  out.clear();
  EXPECT_EQ(*rx.recv_run_timeout(out, 8, std::chrono::seconds(30)), 1u);
  dropper.join();
  EXPECT_EQ(rx.recv_run_timeout(out, 8, std::chrono::seconds(30)).error(), RecvError::Disconnected);
}

TEST(Channel, RunReceiverNeverWaitsForMoreThanTheBoundHolds) {
  auto [tx, rx] = bounded_channel<int>(2);
  std::thread sender([tx] {
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(tx.send(i));
  });
  // Only the thread's copy is left, so the last value comes with the close, not the wait's end.
  tx = Sender<int>();
  std::deque<int> out;
  while (out.size() < 3) ASSERT_TRUE(rx.recv_run_timeout(out, 100, std::chrono::seconds(30)).has_value());
  sender.join();
  EXPECT_EQ(out, (std::deque<int>{1, 2, 3}));
}

TEST(Channel, AValueReachesAPlainReceiverWaitingBesideARunReceiver) {
  auto [tx, rx] = unbounded_channel<int>();
  std::optional<int> plain;
  std::thread plain_receiver([&] { plain = rx.recv(); });
  std::deque<int> run;
  std::thread run_receiver([&] { (void)rx.recv_run_timeout(run, 100, std::chrono::seconds(30)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(tx.try_send(7).has_value());
  // A lost wake-up leaves the plain receiver asleep while the value waits in the channel.
  plain_receiver.join();
  tx = Sender<int>();
  run_receiver.join();
  EXPECT_EQ(plain, 7);
  EXPECT_TRUE(run.empty());
}

}  // namespace
}  // namespace quillmar
