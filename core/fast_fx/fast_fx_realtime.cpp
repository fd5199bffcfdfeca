#include "core/fast_fx/fast_fx_realtime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/base/log.h"
#include "core/base/numbers.h"

namespace quillmar::fast_fx_commands {

using native_fx::NativeFxSpec;

namespace {

enum class Difference { Equal, SameShape, Structural };

Difference compare(std::span<const NativeFxSpec> current, std::span<const NativeFxSpec> next) {
  if (current.size() != next.size()) return Difference::Structural;
  bool equal = true;
  for (std::size_t i = 0; i < next.size(); ++i) {
    const NativeFxSpec& a = current[i];
    const NativeFxSpec& b = next[i];
    if (a.enabled != b.enabled || a.slot_id != b.slot_id || a.kind != b.kind) return Difference::Structural;
    // FxParam compares its value with ==, so a NaN never equals anything.
    if (a.params != b.params) equal = false;
  }
  return equal ? Difference::Equal : Difference::SameShape;
}

constexpr std::uint64_t pack_format(std::uint32_t rate, std::uint16_t channels) {
  return std::uint64_t{rate} << 16 | channels;
}

// 5 ms in frames, half away from zero, within 2 … 512.
std::uint32_t declick_frames(std::uint32_t sample_rate) {
  const long frames = std::lround(static_cast<float>(sample_rate) * 0.005f);
  return static_cast<std::uint32_t>(std::clamp(frames, 2L, 512L));
}

std::uint64_t unix_ms_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const FastFxRealtimeStatus& status) {
  out = nlohmann::ordered_json::object();
  out["mode"] = status.mode;
  out["last_error"] = status.last_error ? nlohmann::ordered_json(*status.last_error) : nlohmann::ordered_json(nullptr);
  out["active_effects"] = status.active_effects;
}

void to_json(nlohmann::ordered_json& out, const FastFxRealtimeMetrics& metrics) {
  out = nlohmann::ordered_json::object();
  out["blocks"] = metrics.blocks;
  out["reserved"] = metrics.reserved;
  out["last_block_us"] = metrics.last_block_us;
  out["max_block_us"] = metrics.max_block_us;
  out["p99_block_us"] = metrics.p99_block_us;
  out["panics"] = metrics.panics;
  out["last_panic_unix_ms"] = metrics.last_panic_unix_ms;
  out["active_nodes"] = metrics.active_nodes;
}

std::string panic_message(std::exception_ptr payload) {
  try {
    if (payload) std::rethrow_exception(payload);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    if (text) return text;
  } catch (...) {
  }
  return "unknown panic";
}

std::uint64_t p99_block_us(std::span<const std::uint64_t, kBlockTimeBuckets> buckets) {
  std::uint64_t total = 0;
  for (std::uint64_t count : buckets) total = numbers::saturating_add(total, count);
  if (total == 0) return 0;
  const std::uint64_t scaled = total > std::numeric_limits<std::uint64_t>::max() / 99
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : total * 99;
  const std::uint64_t threshold = std::max<std::uint64_t>(scaled / 100 + (scaled % 100 != 0 ? 1 : 0), 1);
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    running = numbers::saturating_add(running, buckets[i]);
    if (running >= threshold) return (i + 1) * kBucketMicros;
  }
  return kBlockTimeBuckets * kBucketMicros;
}

FastFxRealtimeState::FastFxRealtimeState(ChainBuilder build) : build_(build) {}

void FastFxRealtimeState::set_from_state(const FastFxStateDto& state) {
  enabled_.store(state.enabled);
  std::vector<NativeFxSpec> list = state.enabled ? active_specs(state) : std::vector<NativeFxSpec>{};
  if (std::unique_lock lock(status_mutex_, std::try_to_lock); lock.owns_lock()) {
    status_.active_effects = static_cast<std::uint32_t>(list.size());
    status_.mode = !list.empty() && state.enabled ? "native-fx" : "passthrough";
    status_.last_error.reset();
  }
  std::lock_guard lock(change_tx_mutex_);
  // The queue's own storage is larger than asked; the rack keeps to its fixed capacity.
  if (changes_.size_approx() >= kQueueCapacity) {
    log::write_stderr("[Quillmar][fast_fx] realtime change queue full; change dropped");
    return;
  }
  Change change{.specs = std::move(list), .chain = std::nullopt, .rate = 0, .channels = 0};
  const std::uint64_t format = format_.load();
  if (format != 0 && !change.specs.empty() && compare(last_sent_, change.specs) == Difference::Structural) {
    change.rate = static_cast<std::uint32_t>(format >> 16);
    change.channels = static_cast<std::uint16_t>(format & 0xFFFF);
    // A failed build is left to the audio side, which reports it.
    if (auto built = build_(change.specs, change.rate, change.channels)) change.chain = std::move(*built);
  }
  last_sent_ = change.specs;
  changes_.try_enqueue(std::move(change));
}

void FastFxRealtimeState::note_format(std::uint32_t sample_rate, std::uint16_t channels) {
  const std::uint64_t format = pack_format(sample_rate, channels);
  if (format == noted_format_) return;
  noted_format_ = format;
  format_.store(format);
}

Result<void> FastFxRealtimeState::prepare_output(std::uint32_t sample_rate, std::uint16_t channels) {
  note_format(sample_rate, channels);
  drain_changes();
  fit_last_frame(channels);
  if (enabled_.load()) return ensure_chain(sample_rate, channels);
  return {};
}

void FastFxRealtimeState::drain_changes() {
  while (changes_.try_dequeue(incoming_)) apply_change(incoming_);
}

void FastFxRealtimeState::apply_change(Change& next) {
  const Difference difference = compare(inner_.specs, next.specs);
  if (difference == Difference::SameShape && inner_.chain && !inner_.chain->update_params(next.specs)) {
    inner_.chain.reset();
    inner_.declick_pending = true;
  }
  if (difference == Difference::Structural) {
    inner_.chain.reset();
    inner_.declick_pending = true;
  }
  if (difference != Difference::Equal) {
    std::swap(inner_.specs, next.specs);
    // A chain that came with the specs waits for `ensure_chain`; any older one is stale.
    if (next.chain) {
      inner_.prepared.emplace(Change{.specs = {}, .chain = std::move(next.chain), .rate = next.rate,
                                     .channels = next.channels});
      next.chain.reset();
    } else {
      inner_.prepared.reset();
    }
  }
  inner_.reported_error.reset();
}

void FastFxRealtimeState::fit_last_frame(std::uint16_t channels) {
  if (inner_.last_frame.size() == channels) return;
  inner_.last_frame.resize(channels, 0.0f);
  inner_.has_last_frame = false;
}

Result<void> FastFxRealtimeState::ensure_chain(std::uint32_t sample_rate, std::uint16_t channels) {
  if (inner_.specs.empty()) {
    inner_.chain.reset();
    return {};
  }
  if (inner_.chain && inner_.chain_rate == sample_rate && inner_.chain_channels == channels) return {};
  std::optional<Change> prepared;
  prepared.swap(inner_.prepared);
  auto built = prepared && prepared->rate == sample_rate && prepared->channels == channels
                   ? std::expected<native_fx::FxChain, std::string>(std::move(*prepared->chain))
                   : build_(inner_.specs, sample_rate, channels);
  if (!built) return err(std::move(built.error()));
  inner_.chain = std::move(*built);
  inner_.chain_rate = sample_rate;
  inner_.chain_channels = channels;
  inner_.reported_error.reset();
  return {};
}

void FastFxRealtimeState::apply_declick(std::span<float> block, std::uint32_t sample_rate, std::uint16_t channels) {
  if (block.empty() || !native_fx::whole_frames(block.size(), channels)) return;
  if (inner_.declick_pending) {
    inner_.declick_pending = false;
    inner_.declick_len = declick_frames(sample_rate);
    inner_.declick_remaining = inner_.has_last_frame ? inner_.declick_len : 0;
  }
  const std::size_t frames = block.size() / channels;
  const std::size_t held = inner_.last_frame.size();
  for (std::size_t f = 0; f < frames && inner_.declick_remaining > 0; ++f) {
    const std::uint32_t g = inner_.declick_len;
    const float t = static_cast<float>(g > inner_.declick_remaining ? g - inner_.declick_remaining : 0);
    const float u = std::min(t / static_cast<float>(g - 1), 1.0f);
    const float w = (3.0f - 2.0f * u) * u * u;
    float* frame = block.data() + f * channels;
    // (x − p)·w + p, written so that w = 0 gives p and w = 1 gives x exactly.
    for (std::size_t k = 0; k < channels; ++k) {
      const float p = k < held ? inner_.last_frame[k] : 0.0f;
      frame[k] = frame[k] * w + p * (1.0f - w);
    }
    --inner_.declick_remaining;
  }
  fit_last_frame(channels);
  std::copy_n(block.end() - channels, channels, inner_.last_frame.begin());
  // A held NaN would carry into every frame of the next crossfade.
  native_fx::zero_non_finite(inner_.last_frame);
  inner_.has_last_frame = true;
}

void FastFxRealtimeState::report_error(std::string_view error) {
  inner_.chain.reset();
  if (inner_.reported_error && *inner_.reported_error == error) return;
  inner_.reported_error = std::string(error);
  if (errors_.size_approx() < kQueueCapacity) errors_.try_enqueue(*inner_.reported_error);
}

void FastFxRealtimeState::process_output_block(std::span<float> block, std::uint32_t sample_rate,
                                               std::uint16_t channels) noexcept {
  const auto start = std::chrono::steady_clock::now();
  try {
    note_format(sample_rate, channels);
    if (!enabled_.load()) {
      drain_changes();
      fit_last_frame(channels);
      apply_declick(block, sample_rate, channels);
    } else {
      drain_changes();
      if (!block.empty()) {
        fit_last_frame(channels);
        if (auto ready = ensure_chain(sample_rate, channels); !ready) {
          report_error(ready.error());
        } else if (inner_.chain) {
          // What it cleans needs no count here: the player has no result to report it in.
          std::uint64_t cleaned = 0;
          if (auto done = inner_.chain->process_block(block, cleaned); !done) {
            report_error(done.error());
          } else {
            apply_declick(block, sample_rate, channels);
          }
        } else {
          apply_declick(block, sample_rate, channels);
        }
      }
    }
  } catch (...) {
    std::fill(block.begin(), block.end(), 0.0f);
    inner_.chain.reset();
    try {
      inner_.reported_error = "audio thread panic: " + panic_message(std::current_exception());
      if (errors_.size_approx() < kQueueCapacity) errors_.try_enqueue(*inner_.reported_error);
    } catch (...) {
      // Out of memory for the message itself: the silent block and the counter still tell.
    }
    panics_.fetch_add(1);
    last_panic_unix_ms_.store(unix_ms_now());
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  record_block(static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0)));
}

void FastFxRealtimeState::record_block(std::uint64_t elapsed_us) {
  blocks_.fetch_add(1);
  buckets_[std::min<std::uint64_t>(elapsed_us / kBucketMicros, kBlockTimeBuckets - 1)].fetch_add(1);
  last_block_us_.store(elapsed_us);
  std::uint64_t seen = max_block_us_.load();
  while (elapsed_us > seen && !max_block_us_.compare_exchange_weak(seen, elapsed_us)) {
  }
  active_nodes_.store(inner_.chain ? static_cast<std::uint32_t>(inner_.chain->nodes.size()) : 0);
}

std::optional<FastFxRealtimeStatus> FastFxRealtimeState::status() {
  std::lock_guard errors_lock(error_rx_mutex_);
  std::string text;
  while (errors_.try_dequeue(text)) {
    if (std::unique_lock lock(status_mutex_, std::try_to_lock); lock.owns_lock()) status_.last_error = text;
  }
  std::unique_lock lock(status_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return status_;
}

FastFxRealtimeMetrics FastFxRealtimeState::metrics() const {
  std::array<std::uint64_t, kBlockTimeBuckets> counts{};
  for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = buckets_[i].load();
  return FastFxRealtimeMetrics{.blocks = blocks_.load(),
                               .reserved = 0,
                               .last_block_us = last_block_us_.load(),
                               .max_block_us = max_block_us_.load(),
                               .p99_block_us = p99_block_us(counts),
                               .panics = panics_.load(),
                               .last_panic_unix_ms = last_panic_unix_ms_.load(),
                               .active_nodes = active_nodes_.load()};
}

}  // namespace quillmar::fast_fx_commands
