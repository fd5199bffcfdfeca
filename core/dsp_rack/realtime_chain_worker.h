#pragma once
// The realtime side's own thread, "vst-rack-worker": it builds the realtime plug-in chains
// the audio threads ask for and stops and reaps the chains they drop, so no audio callback
// ever starts, kills or waits for a process, takes a lock, allocates or frees.
//
// Each owner of a chain (the rack's realtime state of one output stream, a playback's own
// chain) holds a `RealtimeChainLink`. Its audio side asks for the chain that fits the
// plug-in list and stream format it has, and gets nothing while that chain is being built;
// the finished chain comes back through a lock-free hand-over. Dropped chains and spec
// lists go to the worker through a lock-free queue, and a fault found on the audio thread
// goes with its chain, so the worker writes its text. After a failure the next build waits
// 250 ms, doubling up to 8 s, unless a newer plug-in list arrives meanwhile. The stream
// thread may still build before its stream starts, and wait for it (`build_now`).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/dsp_rack/plugin_host_runner.h"
#include "core/dsp_rack/vst_realtime.h"

namespace quillmar::dsp_rack_commands {

inline constexpr std::chrono::milliseconds REBUILD_FIRST_DELAY{250};
inline constexpr std::chrono::milliseconds REBUILD_LONGEST_DELAY{8000};
inline constexpr std::string_view HELPER_NOT_AVAILABLE = "VST3 plugin host sidecar is not available";

// One published plug-in list; never changed once made. `generation` counts the publishes
// of its owner, so a newer list is told apart even when its plug-ins are the same.
struct RealtimeSpecList {
  std::uint64_t generation = 0;
  std::vector<RealtimePluginSpec> specs;
};

// How a chain is made: the helper found (the program's own search for an empty locator),
// each bundle checked with verify_vst3_signature when asked, then the helpers started.
// A chain made ahead for these plug-ins at this format (the live rack's standby), taken by
// the worker before it starts helpers of its own; null when there is none.
using ReadyChainSource = std::function<std::unique_ptr<VstRealtimeChain>(
    const std::vector<RealtimePluginSpec>& specs, std::uint32_t sample_rate, std::uint16_t channels)>;

struct ChainRecipe {
  HelperLocator locate_helper;
  bool verify_bundles = true;
  ReadyChainSource take_ready{};
};
Result<std::unique_ptr<VstRealtimeChain>> build_realtime_chain(const ChainRecipe& recipe,
                                                               const std::vector<RealtimePluginSpec>& specs,
                                                               std::uint32_t sample_rate, std::uint16_t channels);

struct LinkShared;

class RealtimeChainLink {
 public:
  // Off the audio thread. Both hooks run on the worker or on the stream thread, never on
  // the audio thread, and may outlive the link's owner (capture shared state).
  struct Hooks {
    // A build that failed, or a chain that failed on the audio thread: its text, the
    // generation of the list it ran and, when one helper was dropped, its place in the list.
    std::function<void(const std::string& text, std::uint64_t generation, std::optional<std::size_t> failed_plugin)>
        record_error;
    // A chain built for the list of `generation`.
    std::function<void(const VstRealtimeChain& chain, std::uint64_t generation)> built;
  };
  RealtimeChainLink(ChainRecipe recipe, Hooks hooks);
  // Hands whatever the link holds to the worker; never waits.
  ~RealtimeChainLink();
  RealtimeChainLink(const RealtimeChainLink&) = delete;
  RealtimeChainLink& operator=(const RealtimeChainLink&) = delete;

  // ---- the audio side (one thread at a time) ----
  // The chain built for `specs` at this format, or nothing while it is asked for and being
  // built (a chain that no longer fits is dropped first).
  VstRealtimeChain* chain_for(const RealtimeSpecList& specs, std::uint32_t sample_rate, std::uint16_t channels) noexcept;
  // The last chain or build failed, and no chain and no newer list has come since.
  bool faulted() const noexcept { return faulted_; }
  void drop_chain() noexcept;
  // The current chain reported `fault`; it is dropped and the worker records the text.
  void fail_chain(const ChainFault& fault) noexcept;
  // A failure raised inside the chain's processing: "audio thread panic: <what>" ("unknown
  // panic" without a text).
  void fail_chain_panic(const char* what) noexcept;
  // A list this side no longer holds; the worker frees it. `latest` is the list it holds
  // now, which cuts short a wait after a failure.
  void replace_specs(const RealtimeSpecList* retired, const RealtimeSpecList& latest) noexcept;
  // Frees a list on the worker (the owner's end).
  void retire_specs(const RealtimeSpecList* retired) noexcept;

  // The stream thread, before its stream starts: builds and waits, or takes `ready` (a chain
  // made ahead for these plug-ins at this format). A failure is recorded as well as answered.
  Result<void> build_now(const RealtimeSpecList& specs, std::uint32_t sample_rate, std::uint16_t channels,
                         std::unique_ptr<VstRealtimeChain> ready = nullptr);

  // Between blocks, on the audio side (the output callback, tests, benchmarks).
  const VstRealtimeChain* current_chain() const noexcept { return chain_; }

 private:
  void take_delivery(const RealtimeSpecList& specs, std::uint32_t sample_rate, std::uint16_t channels) noexcept;
  bool fits(const VstRealtimeChain& chain, const RealtimeSpecList& specs, std::uint32_t sample_rate,
            std::uint16_t channels) noexcept;
  void request(const RealtimeSpecList& specs, std::uint32_t sample_rate, std::uint16_t channels) noexcept;

  std::shared_ptr<LinkShared> shared_;
  // The audio side's own.
  VstRealtimeChain* chain_ = nullptr;
  std::uint64_t fitted_generation_ = 0;  // the list `chain_` was last found to fit
  bool building_ = false;
  std::uint64_t ticket_ = 0;
  bool faulted_ = false;
};

// Waits until the worker has finished everything handed to it before the call (tests,
// benchmarks). False when `limit` passed first.
bool flush_realtime_chain_worker(std::chrono::milliseconds limit);

}  // namespace quillmar::dsp_rack_commands
