#pragma once
// The plug-in rack as one output stream sees it. The control side hands it every new rack
// state (`set_from_state`, never waiting for the audio thread): the enabled flag and the
// output gain as atomics, the active slots as a new plug-in list in a one-slot mailbox
// where the newest list always wins. The output callback (`process_output_block`) takes
// the list, runs every block through the realtime plug-in chain built for it and applies
// the gain (while a chain is being made the sound goes on dry, and the chain joins it over a
// short fade; a sound about to start from quiet asks `awaits_chain` first and waits); the chain is built and dropped by the realtime worker
// (core/dsp_rack/realtime_chain_worker.h), so the callback never waits, locks, allocates
// or starts a process. The status the rack window shows follows both sides.
//
// The chain gives its input back a lead later. So that no instant of the sound is heard
// twice or lost where the chain comes in or goes, the dry sound plays through a delay line
// as long as the chain's lead while a chain runs or has just gone: a chain joining a playing
// sound is fed the renderer's frames that far ahead of the dry sound (`join_lead_frames`),
// so its first answer and the dry line show the same instant and the fade between them
// repeats nothing; a chain switched off or dropped leaves the dry line at the instant the
// chain had reached. The line is given up (the sound played undelayed again) once what it
// still holds is silence.
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/dsp_rack/plugin_host_runner.h"
#include "core/dsp_rack/rack_standby.h"
#include "core/dsp_rack/rack_state.h"
#include "core/dsp_rack/realtime_chain_worker.h"
#include "core/dsp_rack/vst_realtime.h"

namespace quillmar::dsp_rack_commands {

inline constexpr std::string_view REALTIME_BACKEND_PASSTHROUGH = "passthrough";
inline constexpr std::string_view REALTIME_BACKEND_PENDING = "vst3-pending";
inline constexpr std::string_view REALTIME_BACKEND_SIDECAR = "vst3-sidecar";
inline constexpr std::string_view REALTIME_BACKEND_ERROR = "vst3-error";
inline constexpr std::size_t REALTIME_ERROR_QUEUE_CAPACITY = 64;
inline constexpr std::uint32_t UNITY_GAIN_MILLI = 1000;
// A chain made while the stream plays joins its dry sound over this fade.
inline constexpr std::uint32_t JOIN_FADE_MS = 20;
// The frames the dry line holds: a lead and the callback's block together fit in it.
inline constexpr std::size_t DRY_LINE_FRAMES = 2 * std::size_t{REALTIME_MAX_BLOCK_FRAMES};

struct DspRackRealtimeStatus {
  std::string backend = std::string(REALTIME_BACKEND_PASSTHROUGH);
  std::optional<std::string> last_error;
  std::size_t active_plugins = 0;
  // The slot whose helper the chain dropped for `last_error` (none for a failure of the
  // whole chain, such as a build that could not start).
  std::optional<std::string> failed_slot_id;

  bool operator==(const DspRackRealtimeStatus&) const = default;
};

// The status a rack state implies before any chain runs: "vst3-pending" while the rack is
// on with an active slot, else "passthrough".
DspRackRealtimeStatus status_of_state(const DspRackStateDto& state);

// round(clamp(v, 0, 1) × 2000) of the first enabled, unbypassed slot's first "gain",
// "utility_gain" or "output_gain" parameter; 1000 (unity) when no slot has one.
std::uint32_t output_gain_milli_of(const DspRackStateDto& state);
// One spec per active slot, in order, when the rack is on; none when it is off.
std::vector<RealtimePluginSpec> realtime_specs_of(const DspRackStateDto& state);

struct RackRealtimeShared;

class DspRackRealtimeState {
 public:
  // `locate_helper` finds the plug-in host (the program's own search when empty); the
  // stream takes the chain `standby` holds ready for its plug-ins and format, when there is one.
  explicit DspRackRealtimeState(HelperLocator locate_helper = {}, std::shared_ptr<RackStandby> standby = nullptr);
  ~DspRackRealtimeState();
  DspRackRealtimeState(const DspRackRealtimeState&) = delete;
  DspRackRealtimeState& operator=(const DspRackRealtimeState&) = delete;

  // Control threads: the flag, the gain and the plug-in list of `state`, and the status.
  void set_from_state(const DspRackStateDto& state);
  // Control threads: moves the errors the realtime side queued into the status ("vst3-error"),
  // then a copy of it; nothing while another thread holds it at that moment.
  std::optional<DspRackRealtimeStatus> status() const;

  // What the last publish handed over: whether the rack is on and its active slots in order.
  struct Published {
    bool enabled = false;
    std::vector<DspRackSlotDto> active_slots;
    std::uint64_t count = 0;  // publishes received
  };
  Published published() const;

  // The stream's thread, before its stream starts: takes the newest list and, with the
  // rack on, takes the standby's chain or builds one and waits for it. The failure is
  // recorded and answered.
  Result<void> prepare_output(std::uint32_t sample_rate, std::uint16_t channels);
  // The output callback, before it renders a block of `block_frames`: how many frames of
  // the sound after that block a chain that joins the playing sound now wants as well
  // (`process_output_block`'s `ahead`), so that what it answers first is the sound due
  // then; 0 when no chain joins now, the dry line already runs that far behind, or the
  // lead does not fit the line (the chain then joins a lead late, as the sound goes on).
  std::uint64_t join_lead_frames(std::size_t block_frames, std::uint32_t sample_rate, std::uint16_t channels) noexcept;
  // The output callback: the block through the chain, then times the gain; `ahead` is the
  // sound that follows the block, rendered for `join_lead_frames`. A disabled rack whose dry
  // line has gone leaves the block exactly as it came.
  void process_output_block(std::span<float> block, std::uint32_t sample_rate, std::uint16_t channels) noexcept {
    process_output_block(block, {}, sample_rate, channels);
  }
  void process_output_block(std::span<float> block, std::span<const float> ahead, std::uint32_t sample_rate,
                            std::uint16_t channels) noexcept;
  // The output callback: the sound stopped short (a stop, a seek): the dry line
  // holds none of it, so nothing of it is heard when the sound goes on.
  void forget_dry_sound() noexcept;
  // The output callback, before a sound starts from quiet: true while the rack is on and the
  // chain for its plug-ins is on its way (asked for here when it is not yet), so the play
  // can wait for it rather than begin dry; false once it runs, or when there is none to
  // wait for (the rack off or without plug-ins, a failed build). A chain found here plays
  // from its first sample, not joined to a dry sound.
  bool awaits_chain(std::uint32_t sample_rate, std::uint16_t channels) noexcept;
  // The output callback: the frames the running chain still owes (`VstRealtimeChain::owed_frames`),
  // or the dry line holds back, whichever is more; 0 without either.
  std::uint64_t owed_frames() const noexcept;
  // The output callback: the frames of silence played so far for helpers' answers that came
  // later than their chain's lead (`VstRealtimeChain::late_frames`), over every chain it ran.
  std::uint64_t late_answer_frames() const noexcept { return late_answer_frames_; }

  // On the audio side between blocks (tests, benchmarks): the running chain's helpers, and
  // whether they have answered every whole block written to them.
  std::vector<pid_t> helper_pids() const;
  bool chain_settled() const noexcept;
  // Errors logged and queued so far (a repeated one is not counted again).
  std::size_t errors_recorded() const;

 private:
  void drain_changes() noexcept;
  void run_chain(std::span<float> block, std::span<const float> ahead, std::uint32_t sample_rate,
                 std::uint16_t channels);
  // The block through the running chain, its late answers counted.
  std::expected<void, ChainFault> through_chain(VstRealtimeChain& chain, std::span<float> block);
  void join_dry_sound(std::span<float> block, std::span<const float> dry, std::uint64_t first,
                      const VstRealtimeChain& chain, std::uint32_t sample_rate, std::uint16_t channels) noexcept;
  // The dry line: whether it holds frames of `channels`; the frames of `block` and `ahead`
  // written in; `frames` read from `delay` frames before its newest one on.
  bool line_fits(std::uint16_t channels, std::size_t delay, std::size_t frames) const noexcept;
  void write_line(std::span<const float> samples) noexcept;
  void read_line(std::span<float> out, std::size_t delay) const noexcept;
  // The block as the dry sound is heard now: through the line, with `ahead` written after it.
  void play_dry(std::span<float> block, std::span<const float> ahead, std::uint16_t channels) noexcept;
  // The delay a running chain's dry line keeps: what it is fed behind the newest frame and
  // its lead, once known, else the one it will have.
  void follow_chain_lead(const VstRealtimeChain& chain, std::size_t block_frames) noexcept;

  std::shared_ptr<RackRealtimeShared> shared_;
  const std::shared_ptr<RackStandby> standby_;
  // Control side.
  mutable std::mutex change_producer_;
  Published published_;
  std::atomic<RealtimeSpecList*> mailbox_{nullptr};
  std::atomic<std::uint32_t> output_gain_milli_{UNITY_GAIN_MILLI};
  std::atomic<bool> enabled_{false};
  // Audio side.
  const RealtimeSpecList* specs_ = nullptr;
  // The block's dry sound while a chain joins the playing stream.
  std::vector<float> dry_;
  bool joining_ = false;
  // The dry line (DRY_LINE_FRAMES of `line_channels_`, empty before `prepare_output`): the
  // newest frames the rack was given, `line_written_` in all; the dry sound is heard
  // `delay_` frames behind the newest, and the last `line_quiet_` frames written are silent.
  std::vector<float> line_;
  std::uint16_t line_channels_ = 0;
  std::uint64_t line_written_ = 0;
  std::size_t delay_ = 0;
  std::size_t line_quiet_ = 0;
  // The frames behind the newest one the running chain is fed from: a chain with a shorter
  // lead than the dry line's delay (a plug-in taken out while the sound plays) hears the
  // line that much later, so its sound and the dry sound still show the same instant.
  std::size_t feed_delay_ = 0;
  std::uint64_t late_answer_frames_ = 0;
  RealtimeChainLink link_;
};

}  // namespace quillmar::dsp_rack_commands
