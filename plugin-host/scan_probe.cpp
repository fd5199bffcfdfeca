// scan, probe and render-test.
#include <cmath>
#include <new>

#include "plugin-host/plugin_host.h"
#include "plugin-host/vst3_session.h"

namespace quillmar {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// One block of 512 frames at 48000 Hz lasts about 10.7 ms.
constexpr int32 kProbeBlockSize = 512;
constexpr double kProbeSampleRate = 48000.0;

}  // namespace

// Reads only the factory's records and creates no instance; a module that loads but lists no audio
// class counts as a failure.
Vst3ScanResult scan_vst3(const std::string& path) {
  Vst3ScanResult result;
  result.path = path;
  LoadedPlugin plugin;
  if (!load_module(plugin, path, result.error)) return result;
  const auto& factory = plugin.module->getFactory();
  const auto info = factory.info();
  result.factoryVendor = info.vendor;
  result.factoryUrl = info.url;
  for (const auto& c : factory.classInfos()) {
    if (c.category() == kAudioModuleClass) result.classes.push_back(class_info_from_hosting(c));
  }
  result.ok = !result.classes.empty();
  if (!result.ok) result.error = "no VST3 audio effect classes found";
  return result;
}

Vst3ProbeResult probe_vst3(const std::string& path, const std::string& class_id, bool render) {
  Vst3ProbeResult result;
  LoadedPlugin plugin;
  if (!open_plugin_class(plugin, path, class_id, result.plugin, result.error)) return result;
  if (!obtain_processor(plugin, result.error)) return result;
  // Both values are read before any processing set-up. The casts turn an infinite tail, the
  // largest unsigned 32-bit value, into -1.
  result.latencySamples = static_cast<std::int32_t>(plugin.processor->getLatencySamples());
  result.tailSamples = static_cast<std::int32_t>(plugin.processor->getTailSamples());
  if (!render) {
    result.ok = true;
    return result;
  }

  // Declared after plugin and so destroyed before it: each early return below stops processing
  // while component and processor still exist.
  ProcessingSession session(plugin.component, plugin.processor);
  if (!session.start(kRealtime, kProbeBlockSize, kProbeSampleRate, result.error)) return result;
  try {
    // Passing false lets through plug-ins without audio inputs or without outputs.
    if (!session.assign_channel_buffers(false, result.error)) return result;
  } catch (const std::bad_alloc&) {  // a plug-in that claims absurd channel counts
    result.error = "failed to allocate audio buffers";
    return result;
  }
  // A single impulse on the first input channel.
  if (session.input_channels() > 0) session.input(0)[0] = 0.25f;
  const bool processed = session.process(kProbeBlockSize, nullptr);
  // The sample buffers belong to the session, so they stay readable after the stop.
  session.stop();
  if (!processed) {
    result.error = "processor process failed";
    return result;
  }
  // A plain pass-through of the impulse gives a peak of 0.25. Silence leaves 0 and still counts as
  // success, and a NaN sample fails the comparison below and is skipped.
  float peak = 0.0f;
  for (std::size_t j = 0; j < session.output_channels(); ++j) {
    for (int32 i = 0; i < kProbeBlockSize; ++i) {
      const float magnitude = std::fabs(session.output(j)[i]);
      if (magnitude > peak) peak = magnitude;
    }
  }
  result.outputPeak = peak;
  result.processed = true;
  result.ok = true;
  return result;
}

}  // namespace quillmar
