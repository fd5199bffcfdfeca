#pragma once
// Interleaved audio through an ordered chain of VST3 plug-ins in real time, each plug-in in
// a "stream" helper process of its own. The audio thread meets a helper only through two
// lock-free rings of floats (3072 frames each way); the helper's IO thread "vst-io-<label>"
// moves whole 512-frame exchange blocks between the rings and the helper's pipes (woken by
// the audio side when one is complete), and its
// watchdog "vst-watchdog-<label>" kills a helper stuck inside one exchange for more than
// 3 s. What the helpers have not produced yet is silence, so every helper delays the sound
// by at least one exchange block and a block to spare (`answer_lead_frames`). A chain is handed out once every helper has answered a
// first block of silence of the chain's own (its plug-in may take a while to start). Every
// block a helper answers must be exactly the frame it was asked for, with nothing behind
// it (else the helper is failed), and its samples get the built-in chain's clean-up
// (core/base/sample_cleanup.h: non-finite zeroed, the rest held to ±64) on the IO thread,
// before the audio side sees them.
//
// The audio-thread path (`VstRealtimeChain::process_interleaved`) takes no lock, allocates
// nothing (its scratch is sized for 8192-frame blocks when the chain is made) and never
// waits; a failure is answered as a `ChainFault` whose text is made afterwards, off the
// audio thread. Making and dropping a chain starts, kills and reaps processes: never on the
// audio thread (core/dsp_rack/realtime_chain_worker.h does it there).
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace quillmar::dsp_rack_commands {

// One plug-in of a realtime chain.
struct RealtimePluginSpec {
  std::string plugin_path{};
  std::string display_name{};  // the label of its threads and messages
  std::optional<std::string> class_id{};  // absent: the helper's default class
  std::optional<std::string> state_base64{};
  std::optional<std::string> parameter_edits_base64{};

  bool operator==(const RealtimePluginSpec&) const = default;
};

inline constexpr std::uint32_t REALTIME_MAX_BLOCK_FRAMES = 8192;  // the longest audio callback the scratch holds
// Every block a helper sees, and the maximum it is set up with: some plug-ins process only
// blocks of their declared maximum and pass shorter ones through dry.
inline constexpr std::size_t EXCHANGE_FRAMES = 512;
inline constexpr std::size_t RING_FRAMES = 3072;
inline constexpr std::chrono::milliseconds SIDECAR_EXCHANGE_LIMIT{3000};
inline constexpr std::chrono::milliseconds WATCHDOG_PERIOD{100};
inline constexpr std::chrono::milliseconds SIDECAR_IO_POLL{1};
// The IO thread's longest wait between two looks at its input ring and its stop flag.
inline constexpr std::chrono::milliseconds SIDECAR_IO_WAKE_LIMIT{10};
// The frames of silence a helper gives first: one exchange block for callbacks up to a
// block, a longer callback's own length, and one exchange block more. The block a callback
// completes then has the time until the callback that plays it, and a block's worth of
// callbacks beyond, to come back: the IO thread is woken by the audio side as soon as a
// whole block waits, and runs (like the helper's own stream thread) at real-time priority
// where the system allows it, but on a busy machine a wake-up or a pipe can still be late
// by a few milliseconds. Under a longer callback's own length, the lead would hang on
// whether the helper answered its first block within that same callback, and a quick answer
// would leave the next callback short. A helper whose first answer comes later leads by the
// silence it gave meanwhile; one whose later answer comes later still than its lead allows
// leads by the silence it gave then as well, for as long as it runs.
inline constexpr std::size_t ANSWER_CUSHION_FRAMES = EXCHANGE_FRAMES;
constexpr std::uint64_t answer_lead_frames(std::size_t callback_frames) noexcept {
  return (callback_frames > EXCHANGE_FRAMES ? callback_frames : EXCHANGE_FRAMES) + ANSWER_CUSHION_FRAMES;
}
inline constexpr std::string_view REALTIME_BLOCK_MISMATCH = "realtime VST block does not match the channel count";

// The helper's arguments after its program name: "stream", the bundle, the class id or
// "-", the rate, the channels, "512" (the exchange block), then the state (or "-" when only edits exist) and
// the edits, as texts; `VstStreamProcess::spawn` passes a text above
// HELPER_PAYLOAD_ARGUMENT_LIMIT as "@" and a private file holding it, removed with the process.
std::vector<std::string> stream_arguments(const RealtimePluginSpec& spec, std::uint32_t sample_rate,
                                          std::uint16_t channels);

// Why one audio-thread step failed; the text comes from `VstRealtimeChain::fault_text`.
struct ChainFault {
  enum class Kind : std::uint8_t { BlockShape, ProcessShape, SidecarFailed };
  Kind kind = Kind::BlockShape;
  std::size_t process = 0;  // the failing process, for the last two
};

struct SidecarShared;

// One running helper. Dropping it stops its threads and kills and reaps the helper.
class VstStreamProcess {
 public:
  // Starts the helper from the trusted file at `helper` with the environment cleaned,
  // standard error on /dev/null, and its IO and watchdog threads.
  static Result<std::unique_ptr<VstStreamProcess>> spawn(const std::filesystem::path& helper,
                                                         const RealtimePluginSpec& spec, std::uint32_t sample_rate,
                                                         std::uint16_t channels);
  ~VstStreamProcess();
  VstStreamProcess(const VstStreamProcess&) = delete;
  VstStreamProcess& operator=(const VstStreamProcess&) = delete;

  // Audio thread: writes what fits of `input` into the input ring, reads what is there of
  // the output ring into `output` and fills the rest with silence. False when the shapes
  // do not fit or the helper has failed (the output is then untouched).
  bool process_interleaved(std::span<const float> input, std::span<float> output) noexcept;
  bool failed() const noexcept;
  // The helper has answered its first block (the chain's own silence).
  bool started() const noexcept;
  // The failure's text ("realtime VST sidecar {} 已停止响应" when none was stored).
  std::string error_text() const;

  // Sends SIGKILL and stops the threads; the destructor reaps. Lets a chain kill all its
  // helpers before it waits for the first.
  void stop_and_kill() noexcept;

  const std::string& label() const { return label_; }
  pid_t pid() const { return pid_; }
  // Exchanges the helper has answered.
  std::uint64_t exchanges() const noexcept;
  // Samples of its answers the clean-up changed.
  std::uint64_t cleaned_samples() const noexcept;
  // Every whole block written so far has been answered (audio side, between blocks).
  bool settled() const noexcept;
  // Audio side: some of the helper's answers have reached an output block, the first of
  // them at output frame `lead_frames` (frames counted from the helper's first block); an
  // answer that came later than that lead allowed has lengthened it by the silence given
  // in its place (`late_frames`, counted over the helper's life).
  bool sounded() const noexcept { return sounded_; }
  // Audio side: the frames written to the helper that it has not given back into an
  // output block yet (an answer still on its way, or waiting in the ring).
  std::uint64_t owed_frames() const noexcept { return owed_frames_; }
  std::uint64_t lead_frames() const noexcept { return lead_frames_; }
  std::uint64_t late_frames() const noexcept { return late_frames_; }

 private:
  VstStreamProcess(std::string label, std::shared_ptr<SidecarShared> shared, pid_t pid, std::uint16_t channels);
  std::string label_;
  std::shared_ptr<SidecarShared> shared_;
  pid_t pid_ = -1;
  std::uint16_t channels_ = 0;
  bool sounded_ = false;
  std::uint64_t owed_frames_ = 0;
  std::uint64_t frames_out_ = 0;
  std::uint64_t lead_frames_ = 0;
  std::uint64_t late_frames_ = 0;
};

class VstRealtimeChain {
 public:
  // One helper per spec, in order, each having answered its first block; the first that
  // fails to start is the answer (the others are stopped). "invalid realtime VST sample rate or channel count" for a zero.
  static Result<std::unique_ptr<VstRealtimeChain>> create(const std::filesystem::path& helper,
                                                          std::vector<RealtimePluginSpec> specs,
                                                          std::uint32_t sample_rate, std::uint16_t channels);
  ~VstRealtimeChain();
  VstRealtimeChain(const VstRealtimeChain&) = delete;
  VstRealtimeChain& operator=(const VstRealtimeChain&) = delete;

  // Audio thread: the block through every helper in turn, each helper's samples cleaned
  // (not finite: 0; beyond ±64: held). On a fault the block is left as it came.
  std::expected<void, ChainFault> process_interleaved(std::span<float> block);
  // Off the audio thread: the text of a fault this chain reported.
  std::string fault_text(const ChainFault& fault) const;

  const std::vector<RealtimePluginSpec>& specs() const { return specs_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint16_t channels() const { return channels_; }
  std::size_t size() const { return processes_.size(); }
  std::vector<pid_t> helper_pids() const;
  bool settled() const noexcept;
  std::uint64_t exchanges(std::size_t process) const noexcept;
  std::uint64_t cleaned_samples(std::size_t process) const noexcept;
  std::chrono::steady_clock::time_point created_at() const { return created_at_; }
  // Audio side: the frames the chain has processed, and how many of its first ones were
  // the helpers' silence rather than its input's sound (known once every helper has
  // answered into a block: each delays what the one before it gives). A helper's answer
  // that came too late lengthens it from then on by the silence heard in its place, which
  // `late_frames` counts.
  std::uint64_t frames_processed() const noexcept { return frames_processed_; }
  std::optional<std::uint64_t> lead_frames() const noexcept { return lead_frames_; }
  std::uint64_t late_frames() const noexcept;
  // The lead it will have when fed callbacks of `callback_frames` and every helper answers in
  // time: each helper's `answer_lead_frames`, summed.
  std::uint64_t expected_lead_frames(std::size_t callback_frames) const noexcept {
    return processes_.size() * answer_lead_frames(callback_frames);
  }
  // Audio side: the frames of output the chain still needs before all it was given has
  // come out (the helpers' frames owed, summed).
  std::uint64_t owed_frames() const noexcept;

 private:
  VstRealtimeChain() = default;
  // Until every helper has answered its first block: the first failure's text.
  Result<void> wait_for_start() const;
  std::vector<RealtimePluginSpec> specs_;
  std::vector<std::unique_ptr<VstStreamProcess>> processes_;
  std::vector<float> scratch_a_;
  std::vector<float> scratch_b_;
  std::uint32_t sample_rate_ = 0;
  std::uint16_t channels_ = 0;
  std::chrono::steady_clock::time_point created_at_;
  std::uint64_t frames_processed_ = 0;
  std::size_t helpers_sounding_ = 0;
  std::optional<std::uint64_t> lead_frames_;
};

// A test's fault inside the chain's processing, called at the start of every
// `process_interleaved`; null in the program.
extern std::atomic<void (*)()> g_chain_step_probe;

}  // namespace quillmar::dsp_rack_commands
