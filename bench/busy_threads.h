#pragma once
// The benchmarks' load generator: threads that spin on arithmetic beside the measured work,
// started and stopped by the bench itself. They inherit the process's CPU affinity, so
// under `taskset -c 0,1` they share those two cores with what is measured.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <thread>
#include <vector>

namespace quillmar::bench {

class BusyThreads {
 public:
  // `on_start`, when given, runs first on each thread (to place it as some work of the
  // program's own is placed).
  explicit BusyThreads(std::size_t count, void (*on_start)() = nullptr) {
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      threads_.emplace_back([this, on_start] {
        if (on_start != nullptr) on_start();
        double x = 1.0;
        while (!stop_.load(std::memory_order_relaxed)) {
          for (int k = 0; k < 1000; ++k) x = std::sqrt(x + 1.0);
        }
        sink_.store(x, std::memory_order_relaxed);
      });
    }
  }
  ~BusyThreads() {
    stop_.store(true);
    for (std::thread& thread : threads_) thread.join();
  }
  BusyThreads(const BusyThreads&) = delete;
  BusyThreads& operator=(const BusyThreads&) = delete;

  std::size_t size() const { return threads_.size(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> sink_{0.0};
  std::vector<std::thread> threads_;
};

}  // namespace quillmar::bench
