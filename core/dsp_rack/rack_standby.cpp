#include "core/dsp_rack/rack_standby.h"

#include <fmt/format.h>

#include "core/base/log.h"
#include "platform/thread_name.h"

namespace quillmar::dsp_rack_commands {

RackStandby::RackStandby(HelperLocator locate_helper)
    : recipe_{.locate_helper = std::move(locate_helper), .verify_bundles = true},
      thread_([this](std::stop_token stop) { run(stop); }) {}

RackStandby::~RackStandby() {
  thread_.request_stop();
  changed_.notify_all();
  thread_.join();
  // The helpers of `ready_` are stopped and reaped with it.
}

void RackStandby::set_specs(std::vector<RealtimePluginSpec> specs) {
  std::unique_ptr<VstRealtimeChain> dropped;
  {
    std::lock_guard lock(mutex_);
    if (specs == specs_) return;  // an equal list (a speed or parameter change) keeps what was made
    specs_ = std::move(specs);
    ++wanted_;
    dropped = std::move(ready_);
    error_.reset();
  }
  changed_.notify_all();
}

std::unique_ptr<VstRealtimeChain> RackStandby::take(const std::vector<RealtimePluginSpec>& specs,
                                                    std::uint32_t sample_rate, std::uint16_t channels) {
  std::unique_ptr<VstRealtimeChain> taken;
  std::unique_ptr<VstRealtimeChain> dropped;
  {
    std::unique_lock lock(mutex_);
    // A chain being made for exactly these plug-ins at this format is waited for rather than
    // started a second time beside it (the rack switched on, or changed, just before a play).
    if (sample_rate == sample_rate_ && channels == channels_ && specs == specs_ && made_ != wanted_) {
      const std::uint64_t goal = wanted_;
      changed_.wait_for(lock, SIDECAR_EXCHANGE_LIMIT + std::chrono::seconds(1),
                        [&] { return made_ == goal || wanted_ != goal || specs != specs_; });
    }
    if (sample_rate != sample_rate_ || channels != channels_) {
      sample_rate_ = sample_rate;
      channels_ = channels;
      ++wanted_;
      dropped = std::move(ready_);
    } else if (ready_ && made_ == wanted_ && specs == specs_) {
      taken = std::move(ready_);
      ++wanted_;  // the next play's
    }
  }
  changed_.notify_all();
  return taken;
}

bool RackStandby::wait_ready(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return !specs_.empty() && made_ == wanted_ && ready_ != nullptr; });
}

bool RackStandby::settle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return made_ == wanted_; });
}

std::vector<pid_t> RackStandby::helper_pids() {
  std::lock_guard lock(mutex_);
  return ready_ ? ready_->helper_pids() : std::vector<pid_t>{};
}

std::optional<std::string> RackStandby::last_error() {
  std::lock_guard lock(mutex_);
  return error_;
}

void RackStandby::run(std::stop_token stop) {
  platform::set_current_thread_name("vst-rack-standby");
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, stop, [&] { return made_ != wanted_; });
    if (stop.stop_requested()) return;
    const std::uint64_t goal = wanted_;
    if (specs_.empty()) {
      made_ = goal;
      changed_.notify_all();
      continue;
    }
    const std::vector<RealtimePluginSpec> specs = specs_;
    const std::uint32_t rate = sample_rate_;
    const std::uint16_t channels = channels_;
    lock.unlock();
    auto built = build_realtime_chain(recipe_, specs, rate, channels);
    if (!built) {
      log::write_stderr(fmt::format("[Quillmar][dsp_rack] standby VST chain failed: {}", built.error()));
    }
    lock.lock();
    if (goal != wanted_) {
      // Changed meanwhile: what was made goes (outside the lock) and the loop starts over.
      lock.unlock();
      built = err(std::string());
      lock.lock();
      continue;
    }
    made_ = goal;
    if (built) {
      ready_ = std::move(*built);
      error_.reset();
    } else {
      error_ = built.error();  // tried again on the next change, not in a loop
    }
    changed_.notify_all();
  }
}

}  // namespace quillmar::dsp_rack_commands
