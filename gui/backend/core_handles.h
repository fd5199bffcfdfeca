#pragma once
// The core's shared managers the backend opens once at start-up and every service hands
// its workers: copies of these handles, never a service or the Backend.
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/base/clock.h"
#include "core/dsp_rack/dsp_rack_manager.h"
#include "core/instruments/synth_mixer.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/pending_subsystems.h"
#include "gui/backend/repaint.h"

namespace quillmar::db {
class AppDb;
}  // namespace quillmar::db
namespace quillmar::portable_paths {
class PortablePathResolver;
}  // namespace quillmar::portable_paths
namespace quillmar::fast_fx_commands {
class FastFxManager;
}  // namespace quillmar::fast_fx_commands
namespace quillmar::playback_engine {
class PlaybackManager;
}  // namespace quillmar::playback_engine
namespace quillmar {
class GlobalDb;
}  // namespace quillmar

namespace quillmar::backend {

using SharedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

struct CoreHandles {
  std::shared_ptr<db::AppDb> db;
  std::shared_ptr<portable_paths::PortablePathResolver> path_resolver;
  std::shared_ptr<playback_engine::PlaybackManager> playback;
  std::shared_ptr<DspRackManager> dsp_rack;
  // Three handles of one instrument mixer: synthesizer calls go through synth_mixer (the
  // one registered), sampler calls through sampler.
  std::shared_ptr<SynthMixerManager> synth_mixer;
  std::shared_ptr<SynthMixerManager> sampler;
  std::shared_ptr<SynthMixerManager> instrument_mixer;
  std::shared_ptr<fast_fx_commands::FastFxManager> fast_fx;
  std::shared_ptr<OnlineServicesRuntime> runtime;
  std::shared_ptr<GlobalDb> global_db;  // null without a plug-in catalogue
  app_runtime::AppHandle app;
  Repaint repaint;                                  // never empty
  std::shared_ptr<const clock::SteadyClock> clock;  // the clock of timer-driven requests
  // Raised by the window after a transport command whose outcome it must hear even when the
  // engine's next position report repeats the last one; the event pump lets that one through.
  SharedCounter position_report_wanted = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace quillmar::backend
