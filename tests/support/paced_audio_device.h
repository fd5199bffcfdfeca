#pragma once
// The fake audio device pulled at a real device's pace: one block of the stream's own size
// (`period_frames`) every period_frames / sample_rate seconds, from its own thread, for as
// long as it lives. A play start waits for the device's first callback, so tests that play
// through the backend need a device that keeps running, and one that never renders faster
// than real time, so a file does not play to its end while the test looks at it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <thread>
#include <utility>

#include "platform/audio_output.h"

namespace quillmar::testing {

class PacedAudioDevice {
 public:
  explicit PacedAudioDevice(std::shared_ptr<platform::FakeAudioHost> host, std::size_t period_frames = 256,
                            std::uint32_t sample_rate = 48000)
      : thread_([host = std::move(host), period_frames, sample_rate](std::stop_token stop) {
          const auto period = std::chrono::microseconds(1'000'000 * period_frames / sample_rate);
          auto next = std::chrono::steady_clock::now();
          while (!stop.stop_requested()) {
            host->render(1);
            next += period;
            std::this_thread::sleep_until(next);
          }
        }) {}

 private:
  std::jthread thread_;
};

}  // namespace quillmar::testing
