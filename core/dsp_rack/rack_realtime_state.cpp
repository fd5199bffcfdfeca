#include "core/dsp_rack/rack_realtime_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/base/log.h"
#include "core/base/text.h"

namespace quillmar::dsp_rack_commands {

namespace {

constexpr std::array<std::string_view, 3> kGainParameterIds = {"gain", "utility_gain", "output_gain"};
// What the dry line counts as silence, as the output's transport fades do.
constexpr float kSilentSample = 1e-7f;

std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string trimmed = text::trimmed(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace

DspRackRealtimeStatus status_of_state(const DspRackStateDto& state) {
  DspRackRealtimeStatus status;
  status.active_plugins = state.enabled ? active_slot_count(state) : 0;
  status.backend = std::string(status.active_plugins > 0 ? REALTIME_BACKEND_PENDING : REALTIME_BACKEND_PASSTHROUGH);
  return status;
}

std::uint32_t output_gain_milli_of(const DspRackStateDto& state) {
  for (const DspRackSlotDto& slot : state.slots) {
    if (!slot.enabled || slot.bypassed) continue;
    for (const DspRackParameterDto& parameter : slot.parameters) {
      if (std::find(kGainParameterIds.begin(), kGainParameterIds.end(), parameter.id) == kGainParameterIds.end()) {
        continue;
      }
      const double v = std::isnan(parameter.normalized_value) ? 0.0 : std::clamp(parameter.normalized_value, 0.0, 1.0);
      return static_cast<std::uint32_t>(std::lround(v * 2000.0));
    }
  }
  return UNITY_GAIN_MILLI;
}

std::vector<RealtimePluginSpec> realtime_specs_of(const DspRackStateDto& state) {
  std::vector<RealtimePluginSpec> specs;
  if (!state.enabled) return specs;
  for (const DspRackSlotDto& slot : state.slots) {
    if (!slot_is_active(slot)) continue;
    const bool unnamed = text::trim_unicode_white_space(slot.display_name).empty();
    specs.push_back({.plugin_path = slot.plugin_path,
                     .display_name = unnamed ? slot.plugin_path : slot.display_name,
                     .class_id = trimmed_or_absent(slot.class_id),
                     .state_base64 = trimmed_or_absent(slot.state_base64),
                     .parameter_edits_base64 = trimmed_or_absent(slot.parameter_edits_base64)});
  }
  return specs;
}

// What the control side and the realtime worker share: the status, the error queue, the
// error last recorded. The worker's hooks hold it, so it outlives the state when they run late.
struct RackRealtimeShared {
  mutable std::mutex status_mutex;  // only ever tried
  DspRackRealtimeStatus status;
  std::atomic<std::uint64_t> published_generation{0};
  struct QueuedError {
    std::string text;
    std::optional<std::string> slot_id;
  };
  std::mutex error_mutex;  // the error queue's two ends and the list's slot ids, all off the audio thread
  std::deque<QueuedError> errors;
  // The ids of the active slots of the newest list, in chain order.
  std::uint64_t slot_ids_generation = 0;
  std::vector<std::string> slot_ids;
  std::mutex recorded_mutex;
  std::optional<std::string> recorded_error;
  std::uint64_t recorded_generation = 0;
  std::size_t recorded_count = 0;

  // Logged and queued once per text and plug-in list; a newer list or a good build lets
  // the same text through again.
  void record_error(const std::string& text, std::uint64_t generation, std::optional<std::size_t> failed_plugin) {
    {
      std::lock_guard lock(recorded_mutex);
      if (recorded_error == text && recorded_generation == generation) return;
      recorded_error = text;
      recorded_generation = generation;
      ++recorded_count;
    }
    log::write_stderr(fmt::format("[Quillmar][dsp_rack] realtime VST processing disabled: {}", text));
    std::lock_guard lock(error_mutex);
    // A chain of an older list names a helper by its place in that list: no slot then.
    std::optional<std::string> slot_id;
    if (failed_plugin && generation == slot_ids_generation && *failed_plugin < slot_ids.size()) {
      slot_id = slot_ids[*failed_plugin];
    }
    if (errors.size() < REALTIME_ERROR_QUEUE_CAPACITY) errors.push_back({text, std::move(slot_id)});
  }

  void note_built(const VstRealtimeChain& chain, std::uint64_t generation) {
    {
      std::lock_guard lock(recorded_mutex);
      recorded_error.reset();
    }
    if (generation != published_generation.load()) return;  // a newer list is on its way
    std::unique_lock lock(status_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    status.backend = std::string(REALTIME_BACKEND_SIDECAR);
    status.active_plugins = chain.size();
    status.last_error.reset();
    status.failed_slot_id.reset();
  }
};

namespace {

RealtimeChainLink::Hooks rack_hooks(const std::shared_ptr<RackRealtimeShared>& shared) {
  return {.record_error =
              [shared](const std::string& text, std::uint64_t generation, std::optional<std::size_t> failed_plugin) {
                shared->record_error(text, generation, failed_plugin);
              },
          .built = [shared](const VstRealtimeChain& chain, std::uint64_t generation) {
            shared->note_built(chain, generation);
          }};
}


// The standby's chain for a build the stream asks for while it plays (the rack switched on,
// or its plug-ins changed): the helpers already started need not start again.
ReadyChainSource standby_source(const std::shared_ptr<RackStandby>& standby) {
  if (!standby) return {};
  return [weak = std::weak_ptr<RackStandby>(standby)](const std::vector<RealtimePluginSpec>& specs,
                                                       std::uint32_t sample_rate,
                                                       std::uint16_t channels) -> std::unique_ptr<VstRealtimeChain> {
    const auto held = weak.lock();
    return held ? held->take(specs, sample_rate, channels) : nullptr;
  };
}

}  // namespace

DspRackRealtimeState::DspRackRealtimeState(HelperLocator locate_helper, std::shared_ptr<RackStandby> standby)
    : shared_(std::make_shared<RackRealtimeShared>()),
      standby_(std::move(standby)),
      link_(ChainRecipe{.locate_helper = std::move(locate_helper), .verify_bundles = true,
                        .take_ready = standby_source(standby_)},
            rack_hooks(shared_)) {}

DspRackRealtimeState::~DspRackRealtimeState() {
  delete mailbox_.exchange(nullptr);  // never seen by the audio side
  link_.retire_specs(specs_);         // the worker may still be building from it
}

void DspRackRealtimeState::set_from_state(const DspRackStateDto& state) {
  enabled_.store(state.enabled, std::memory_order_release);
  output_gain_milli_.store(output_gain_milli_of(state), std::memory_order_relaxed);
  auto list = std::make_unique<RealtimeSpecList>();
  list->specs = realtime_specs_of(state);
  Published next;
  next.enabled = state.enabled;
  std::vector<std::string> slot_ids;
  for (const DspRackSlotDto& slot : state.slots) {
    if (!slot_is_active(slot)) continue;
    next.active_slots.push_back(slot);
    if (state.enabled) slot_ids.push_back(slot.id);  // the same filter as the list's specs
  }
  RealtimeSpecList* superseded = nullptr;
  {
    std::lock_guard lock(change_producer_);
    list->generation = shared_->published_generation.fetch_add(1) + 1;
    {
      std::lock_guard ids(shared_->error_mutex);
      shared_->slot_ids_generation = list->generation;
      shared_->slot_ids = std::move(slot_ids);
    }
    if (std::unique_lock status(shared_->status_mutex, std::try_to_lock); status.owns_lock()) {
      shared_->status.active_plugins = list->specs.size();
      shared_->status.backend =
          std::string(state.enabled && !list->specs.empty() ? REALTIME_BACKEND_PENDING : REALTIME_BACKEND_PASSTHROUGH);
      shared_->status.last_error.reset();
      shared_->status.failed_slot_id.reset();
    }
    next.count = published_.count + 1;
    published_ = std::move(next);
    // The newest list wins; one the audio side never took is freed here.
    superseded = mailbox_.exchange(list.release(), std::memory_order_acq_rel);
  }
  delete superseded;
}

std::optional<DspRackRealtimeStatus> DspRackRealtimeState::status() const {
  {
    std::lock_guard queue(shared_->error_mutex);
    while (!shared_->errors.empty()) {
      RackRealtimeShared::QueuedError queued = std::move(shared_->errors.front());
      shared_->errors.pop_front();
      std::unique_lock lock(shared_->status_mutex, std::try_to_lock);
      if (!lock.owns_lock()) continue;  // that text is lost
      shared_->status.backend = std::string(REALTIME_BACKEND_ERROR);
      shared_->status.last_error = std::move(queued.text);
      shared_->status.failed_slot_id = std::move(queued.slot_id);
    }
  }
  std::unique_lock lock(shared_->status_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return shared_->status;
}

DspRackRealtimeState::Published DspRackRealtimeState::published() const {
  std::lock_guard lock(change_producer_);
  return published_;
}

void DspRackRealtimeState::drain_changes() noexcept {
  RealtimeSpecList* got = mailbox_.exchange(nullptr, std::memory_order_acq_rel);
  if (got == nullptr) return;
  // An equal list (a speed or parameter change) keeps the chain; any other change of the
  // plug-ins, their order, state or edits rebuilds all of it.
  const bool same = specs_ != nullptr ? specs_->specs == got->specs : got->specs.empty();
  if (!same) link_.drop_chain();
  const RealtimeSpecList* retired = specs_;
  specs_ = got;
  link_.replace_specs(retired, *got);
}

Result<void> DspRackRealtimeState::prepare_output(std::uint32_t sample_rate, std::uint16_t channels) {
  // Room for the dry sound of the longest block, for a chain that joins the stream later.
  dry_.assign(std::size_t{REALTIME_MAX_BLOCK_FRAMES} * channels, 0.0f);
  joining_ = false;
  line_.assign(DRY_LINE_FRAMES * channels, 0.0f);
  line_channels_ = channels;
  line_written_ = 0;
  delay_ = 0;
  feed_delay_ = 0;
  line_quiet_ = DRY_LINE_FRAMES;
  drain_changes();
  if (!enabled_.load(std::memory_order_acquire)) return ok();
  if (specs_ == nullptr || specs_->specs.empty()) {
    link_.drop_chain();
    return ok();
  }
  return link_.build_now(*specs_, sample_rate, channels,
                         standby_ ? standby_->take(specs_->specs, sample_rate, channels) : nullptr);
}

bool DspRackRealtimeState::line_fits(std::uint16_t channels, std::size_t delay, std::size_t frames) const noexcept {
  return !line_.empty() && channels == line_channels_ && delay + frames <= DRY_LINE_FRAMES;
}

void DspRackRealtimeState::write_line(std::span<const float> samples) noexcept {
  const std::size_t channels = line_channels_;
  const std::size_t frames = samples.size() / channels;
  for (std::size_t f = 0; f < frames; ++f) {
    float* to = line_.data() + static_cast<std::size_t>((line_written_ + f) % DRY_LINE_FRAMES) * channels;
    bool silent = true;
    for (std::size_t c = 0; c < channels; ++c) {
      const float x = samples[f * channels + c];
      to[c] = x;
      silent = silent && std::abs(x) <= kSilentSample;
    }
    line_quiet_ = silent ? std::min(line_quiet_ + 1, DRY_LINE_FRAMES) : 0;
  }
  line_written_ += frames;
}

void DspRackRealtimeState::read_line(std::span<float> out, std::size_t delay) const noexcept {
  const std::size_t channels = line_channels_;
  const std::size_t frames = out.size() / channels;
  for (std::size_t f = 0; f < frames; ++f) {
    const std::uint64_t back = delay + frames - f;  // frames before the newest one's end
    float* to = out.data() + f * channels;
    if (back > line_written_) {
      std::fill_n(to, channels, 0.0f);  // before the stream's first frame
      continue;
    }
    const float* from = line_.data() + static_cast<std::size_t>((line_written_ - back) % DRY_LINE_FRAMES) * channels;
    std::copy_n(from, channels, to);
  }
}

void DspRackRealtimeState::play_dry(std::span<float> block, std::span<const float> ahead,
                                    std::uint16_t channels) noexcept {
  const std::size_t frames = block.size() / std::max<std::uint16_t>(channels, 1);
  const std::size_t extra = ahead.size() / std::max<std::uint16_t>(channels, 1);
  if (!line_fits(channels, delay_ + extra, frames)) {
    delay_ = 0;  // the block plays as it came
    return;
  }
  // What the line still holds back is silence: the sound goes on undelayed, losing none of it.
  if (extra == 0 && delay_ > 0 && line_quiet_ >= delay_) delay_ = 0;
  write_line(block);
  write_line(ahead);
  delay_ += extra;
  if (delay_ != 0) read_line(block, delay_);
}

void DspRackRealtimeState::follow_chain_lead(const VstRealtimeChain& chain, std::size_t block_frames) noexcept {
  const std::uint64_t lead =
      feed_delay_ + chain.lead_frames().value_or(chain.expected_lead_frames(block_frames));
  delay_ = line_fits(line_channels_, static_cast<std::size_t>(std::min<std::uint64_t>(lead, DRY_LINE_FRAMES)), block_frames)
               ? static_cast<std::size_t>(lead)
               : 0;
}

void DspRackRealtimeState::forget_dry_sound() noexcept {
  if (line_quiet_ >= DRY_LINE_FRAMES) return;
  std::fill(line_.begin(), line_.end(), 0.0f);
  line_quiet_ = DRY_LINE_FRAMES;
}

std::uint64_t DspRackRealtimeState::join_lead_frames(std::size_t block_frames, std::uint32_t sample_rate,
                                                     std::uint16_t channels) noexcept {
  if (!joining_ || !enabled_.load(std::memory_order_acquire)) return 0;
  drain_changes();
  if (specs_ == nullptr || specs_->specs.empty()) return 0;
  VstRealtimeChain* chain = link_.chain_for(*specs_, sample_rate, channels);
  // Only a chain that has heard nothing yet can be fed ahead of the dry sound.
  if (chain == nullptr || chain->frames_processed() != 0) return 0;
  const std::uint64_t lead = chain->expected_lead_frames(block_frames);
  if (lead <= delay_ || block_frames * channels > dry_.size()) return 0;
  if (!line_fits(channels, static_cast<std::size_t>(std::min<std::uint64_t>(lead, DRY_LINE_FRAMES)), block_frames)) {
    return 0;
  }
  return lead - delay_;
}

void DspRackRealtimeState::run_chain(std::span<float> block, std::span<const float> ahead, std::uint32_t sample_rate,
                                     std::uint16_t channels) {
  if (specs_ == nullptr || specs_->specs.empty()) {
    link_.drop_chain();
    play_dry(block, ahead, channels);
    return;
  }
  VstRealtimeChain* chain = link_.chain_for(*specs_, sample_rate, channels);
  if (chain == nullptr) {
    // Being built (the rack switched on while the stream plays, a plug-in slow to start) or
    // failed and waiting: the sound goes on dry, and the chain that comes joins it.
    joining_ = true;
    play_dry(block, ahead, channels);
    return;
  }
  const std::size_t frames = block.size() / channels;
  const std::size_t extra = ahead.size() / channels;
  const bool lined = line_fits(channels, delay_ + extra, frames);
  if (!joining_ || block.size() > dry_.size() || !lined) {
    joining_ = false;
    if (!lined) feed_delay_ = 0;
    // What the chain has not heard yet is silence: it hears the newest frames again.
    if (feed_delay_ != 0 && line_quiet_ >= feed_delay_) feed_delay_ = 0;
    if (lined) write_line(block);
    if (feed_delay_ != 0) read_line(block, feed_delay_);
    if (auto processed = through_chain(*chain, block); !processed) {
      link_.fail_chain(processed.error());
      // The dry sound goes on at the instant the chain had reached.
      if (lined && delay_ != 0) read_line(block, delay_);
      return;
    }
    follow_chain_lead(*chain, frames);
    return;
  }
  write_line(block);
  write_line(ahead);
  delay_ += extra;
  const std::span<float> dry(dry_.data(), block.size());
  read_line(dry, delay_);
  const std::uint64_t first = chain->frames_processed();
  // The chain hears the sound its lead after the dry sound's: the newest frames once `ahead`
  // has put the dry sound that far behind, older ones when the line runs further behind.
  if (first == 0) {
    const std::uint64_t lead = chain->expected_lead_frames(frames);
    feed_delay_ = delay_ > lead ? delay_ - static_cast<std::size_t>(lead) : 0;
  }
  if (extra != 0 || feed_delay_ != 0) read_line(block, feed_delay_);
  if (auto processed = through_chain(*chain, block); !processed) {
    link_.fail_chain(processed.error());
    std::copy(dry.begin(), dry.end(), block.begin());
    return;
  }
  join_dry_sound(block, dry, first, *chain, sample_rate, channels);
  if (!joining_) follow_chain_lead(*chain, frames);
}

std::expected<void, ChainFault> DspRackRealtimeState::through_chain(VstRealtimeChain& chain, std::span<float> block) {
  const std::uint64_t late = chain.late_frames();
  auto processed = chain.process_interleaved(block);
  late_answer_frames_ += chain.late_frames() - late;
  return processed;
}

void DspRackRealtimeState::join_dry_sound(std::span<float> block, std::span<const float> dry, std::uint64_t first,
                                          const VstRealtimeChain& chain, std::uint32_t sample_rate,
                                          std::uint16_t channels) noexcept {
  // Until the helpers answer with the input's sound the block stays dry; then the chain's
  // sound comes in over a short fade.
  const std::optional<std::uint64_t> lead = chain.lead_frames();
  const std::uint64_t fade = std::max<std::uint64_t>(sample_rate / 1000 * JOIN_FADE_MS, 1);
  const std::size_t frames = block.size() / channels;
  for (std::size_t i = 0; i < frames; ++i) {
    const std::uint64_t at = first + i;
    const float wet = !lead || at < *lead ? 0.0f
                                          : static_cast<float>(std::min<std::uint64_t>(at - *lead, fade)) /
                                                static_cast<float>(fade);
    for (std::size_t c = 0; c < channels; ++c) {
      float& x = block[i * channels + c];
      x = dry[i * channels + c] * (1.0f - wet) + x * wet;
    }
  }
  if (lead && first + frames >= *lead + fade) joining_ = false;
}

bool DspRackRealtimeState::awaits_chain(std::uint32_t sample_rate, std::uint16_t channels) noexcept {
  if (!enabled_.load(std::memory_order_acquire)) return false;
  drain_changes();
  if (specs_ == nullptr || specs_->specs.empty() || link_.faulted()) return false;
  if (link_.chain_for(*specs_, sample_rate, channels) == nullptr) return !link_.faulted();
  // Nothing was heard dry since the quiet: the chain's sound is the whole sound, and the
  // dry line holds none of what came before.
  joining_ = false;
  delay_ = 0;
  feed_delay_ = 0;
  forget_dry_sound();
  return false;
}

void DspRackRealtimeState::process_output_block(std::span<float> block, std::span<const float> ahead,
                                                std::uint32_t sample_rate, std::uint16_t channels) noexcept {
  if (!enabled_.load(std::memory_order_acquire)) {
    // Draining here is what stops the helpers soon after the rack is switched off.
    drain_changes();
    link_.drop_chain();
    // The sound the chain gave goes on dry from where it had reached, until the line runs dry.
    if (delay_ != 0 || !ahead.empty()) play_dry(block, ahead, channels);
    return;
  }
  if (block.empty() || channels == 0) return;
  try {
    drain_changes();
    run_chain(block, ahead, sample_rate, channels);
  } catch (const std::exception& e) {
    std::fill(block.begin(), block.end(), 0.0f);
    link_.fail_chain_panic(e.what());
  } catch (...) {
    std::fill(block.begin(), block.end(), 0.0f);
    link_.fail_chain_panic(nullptr);
  }
  const std::uint32_t gain = output_gain_milli_.load(std::memory_order_relaxed);
  if (gain != UNITY_GAIN_MILLI) {
    const float factor = static_cast<float>(gain) / 1000.0f;
    for (float& x : block) x *= factor;
  }
}

std::vector<pid_t> DspRackRealtimeState::helper_pids() const {
  const VstRealtimeChain* chain = link_.current_chain();
  return chain ? chain->helper_pids() : std::vector<pid_t>{};
}

std::size_t DspRackRealtimeState::errors_recorded() const {
  std::lock_guard lock(shared_->recorded_mutex);
  return shared_->recorded_count;
}

std::uint64_t DspRackRealtimeState::owed_frames() const noexcept {
  const VstRealtimeChain* chain = link_.current_chain();
  return std::max<std::uint64_t>(chain ? chain->owed_frames() : 0, delay_);
}

bool DspRackRealtimeState::chain_settled() const noexcept {
  const VstRealtimeChain* chain = link_.current_chain();
  return chain == nullptr || chain->settled();
}

}  // namespace quillmar::dsp_rack_commands
