#pragma once
// The audio side of one playback's fast-effects rack. Control threads hand it every new
// rack state through a bounded lock-free queue; the output callback drains that queue at
// the top of each block, keeps its effect chain in step (a value change reaches the running
// nodes, a structural change rebuilds the chain behind a 5 ms crossfade from the last output
// frame), reports errors back through a second queue and times every block. The callback
// takes no lock and, in the steady state, allocates nothing.
//
// Building some nodes takes longer than a block (the pitch shifter's stretch engine), so a
// structural change is built on the control thread, for the format the audio side last
// ran, and travels with its specs; the audio side builds only when that chain is missing or
// made for another format. A node is the same whichever thread built it.
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <readerwriterqueue/readerwriterqueue.h>

#include "core/base/result.h"
#include "core/fast_fx/fast_fx_state.h"
#include "core/native_fx/fx_node.h"

namespace quillmar::fast_fx_commands {

inline constexpr std::size_t kQueueCapacity = 256;
inline constexpr std::size_t kBlockTimeBuckets = 128;
inline constexpr std::uint64_t kBucketMicros = 100;

struct FastFxRealtimeStatus {
  std::string mode = "passthrough";  // or "native-fx"
  std::optional<std::string> last_error;
  std::uint32_t active_effects = 0;
  bool operator==(const FastFxRealtimeStatus&) const = default;
};

struct FastFxRealtimeMetrics {
  std::uint64_t blocks = 0;
  std::uint64_t reserved = 0;  // part of the panel's record; the rack never advances it
  std::uint64_t last_block_us = 0;
  std::uint64_t max_block_us = 0;
  std::uint64_t p99_block_us = 0;
  std::uint64_t panics = 0;
  std::uint64_t last_panic_unix_ms = 0;
  std::uint32_t active_nodes = 0;
  bool operator==(const FastFxRealtimeMetrics&) const = default;
};

void to_json(nlohmann::ordered_json& out, const FastFxRealtimeStatus& status);
void to_json(nlohmann::ordered_json& out, const FastFxRealtimeMetrics& metrics);

// The text of a failure that escaped a node: the exception's message, a thrown string's
// text, else "unknown panic".
std::string panic_message(std::exception_ptr payload);

// The p99 of a block-time histogram: the upper edge of the first bucket whose running sum
// reaches 99 % of all blocks (0 when there are none, 12,800 µs past the last bucket).
std::uint64_t p99_block_us(std::span<const std::uint64_t, kBlockTimeBuckets> buckets);

class FastFxRealtimeState {
 public:
  using ChainBuilder = std::expected<native_fx::FxChain, std::string> (*)(std::span<const native_fx::NativeFxSpec>,
                                                                          std::uint32_t, std::uint16_t);

  // `build` makes the chain from the active specs (tests hand in nodes that fail).
  explicit FastFxRealtimeState(ChainBuilder build = &native_fx::build_chain);
  FastFxRealtimeState(const FastFxRealtimeState&) = delete;
  FastFxRealtimeState& operator=(const FastFxRealtimeState&) = delete;

  // Control side: takes the rack's new state; a change that finds the queue full is
  // dropped with a diagnostic line. Never waits for the audio thread.
  void set_from_state(const FastFxStateDto& state);
  // Output thread, once before the stream runs: takes the waiting changes and builds the
  // chain when the rack is on.
  Result<void> prepare_output(std::uint32_t sample_rate, std::uint16_t channels);
  // Audio thread: one interleaved block, in place, through `FxChain::process_block`, so a
  // bad sample costs a node its memory, never the rest of the sound. Never fails and never
  // throws.
  void process_output_block(std::span<float> block, std::uint32_t sample_rate, std::uint16_t channels) noexcept;

  // Control side: collects the audio side's errors; nothing while the status is busy.
  std::optional<FastFxRealtimeStatus> status();
  // Lock-free copy of the counters.
  FastFxRealtimeMetrics metrics() const;

 private:
  // One delivered rack: its active specs and, for a structural change, the chain built
  // from them for `rate` and `channels`.
  struct Change {
    std::vector<native_fx::NativeFxSpec> specs;
    std::optional<native_fx::FxChain> chain;
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
  };

  // Touched only by the output thread's preparation and then its callback.
  struct Inner {
    std::vector<native_fx::NativeFxSpec> specs;
    std::vector<float> last_frame;
    std::optional<native_fx::FxChain> chain;
    std::optional<Change> prepared;  // the chain delivered with `specs`, not yet in use
    std::optional<std::string> reported_error;
    std::uint32_t declick_remaining = 0;
    std::uint32_t declick_len = 0;
    std::uint32_t chain_rate = 0;
    std::uint16_t chain_channels = 0;
    bool has_last_frame = false;
    bool declick_pending = false;
  };

  void drain_changes();
  void apply_change(Change& next);
  void note_format(std::uint32_t sample_rate, std::uint16_t channels);
  void fit_last_frame(std::uint16_t channels);
  Result<void> ensure_chain(std::uint32_t sample_rate, std::uint16_t channels);
  void apply_declick(std::span<float> block, std::uint32_t sample_rate, std::uint16_t channels);
  void report_error(std::string_view error);
  void record_block(std::uint64_t elapsed_us);

  ChainBuilder build_;
  std::mutex status_mutex_;
  FastFxRealtimeStatus status_;
  std::mutex change_tx_mutex_;
  std::mutex error_rx_mutex_;
  std::vector<native_fx::NativeFxSpec> last_sent_;  // under `change_tx_mutex_`
  moodycamel::ReaderWriterQueue<Change> changes_{kQueueCapacity};
  moodycamel::ReaderWriterQueue<std::string> errors_{kQueueCapacity};
  Change incoming_;  // the audio side's landing place for a change
  Inner inner_;
  // The format the audio side runs, rate << 16 | channels; 0 until known.
  std::atomic<std::uint64_t> format_{0};
  std::uint64_t noted_format_ = 0;  // audio side's copy

  std::array<std::atomic<std::uint64_t>, kBlockTimeBuckets> buckets_{};
  std::atomic<std::uint64_t> blocks_{0};
  std::atomic<std::uint64_t> last_block_us_{0};
  std::atomic<std::uint64_t> max_block_us_{0};
  std::atomic<std::uint64_t> panics_{0};
  std::atomic<std::uint64_t> last_panic_unix_ms_{0};
  std::atomic<std::uint32_t> active_nodes_{0};
  std::atomic<bool> enabled_{false};
};

}  // namespace quillmar::fast_fx_commands
