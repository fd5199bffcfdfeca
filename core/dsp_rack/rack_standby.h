#pragma once
// The live rack's chain made ahead of any play. While the rack is on with active slots, its
// own thread "vst-rack-standby" starts the helpers of one chain at the format the playback
// outputs last used (48 kHz stereo before the first), so a play that begins later takes a
// chain whose plug-ins have already answered, however long they take to start; it then
// makes the next one. A change of the plug-ins, their state or edits, or of the format,
// drops what was made and starts over; a rack switched off, or with no active slot, holds
// no helper.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/dsp_rack/plugin_host_runner.h"
#include "core/dsp_rack/realtime_chain_worker.h"
#include "core/dsp_rack/vst_realtime.h"

namespace quillmar::dsp_rack_commands {

inline constexpr std::uint32_t STANDBY_FIRST_SAMPLE_RATE = 48000;
inline constexpr std::uint16_t STANDBY_FIRST_CHANNELS = 2;

class RackStandby {
 public:
  explicit RackStandby(HelperLocator locate_helper = {});
  // Stops the thread (after a build under way) and the helpers it holds.
  ~RackStandby();
  RackStandby(const RackStandby&) = delete;
  RackStandby& operator=(const RackStandby&) = delete;

  // Control threads: the plug-ins the live rack runs now (none when it is off).
  void set_specs(std::vector<RealtimePluginSpec> specs);
  // A stream thread or the realtime worker: the chain made for exactly these plug-ins at this
  // format, handed over (the next one is started), or null; one being made for them is
  // waited for. A format other than the standby's becomes its format for the next one.
  std::unique_ptr<VstRealtimeChain> take(const std::vector<RealtimePluginSpec>& specs, std::uint32_t sample_rate,
                                         std::uint16_t channels);

  // Tests, benchmarks: waits until a chain for the current plug-ins is ready ("standby
  // ready"); false when `limit` passed first or there is nothing to make.
  bool wait_ready(std::chrono::milliseconds limit);
  // Tests: waits until nothing is being made (a rack switched off then holds no helper).
  bool settle(std::chrono::milliseconds limit);
  // The helpers of the chain held now (none while making one or when off).
  std::vector<pid_t> helper_pids();
  // The last failure to make one, for the current plug-ins.
  std::optional<std::string> last_error();

 private:
  void run(std::stop_token stop);

  const ChainRecipe recipe_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<RealtimePluginSpec> specs_;
  std::uint32_t sample_rate_ = STANDBY_FIRST_SAMPLE_RATE;
  std::uint16_t channels_ = STANDBY_FIRST_CHANNELS;
  std::uint64_t wanted_ = 0;  // counts the changes of plug-ins or format, and the hand-overs
  std::uint64_t made_ = 0;    // the `wanted_` the chain held (or the failure) answers
  std::unique_ptr<VstRealtimeChain> ready_;
  std::optional<std::string> error_;
  std::jthread thread_;
};

}  // namespace quillmar::dsp_rack_commands
