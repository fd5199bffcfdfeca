#pragma once
// The steps every operation of the helper shares: the host context, the module, the class
// choice, the instance with its controller and processor, and the processing set-up with
// the helper's own channel buffers and the mapping between interleaved audio and buses.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin-host/host_streams.h"
#include "plugin-host/plug_provider.h"
#include "plugin-host/plugin_host.h"
#include "plugin-host/vst3_module.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

namespace quillmar {

inline constexpr std::string_view kAudioModuleClass = "Audio Module Class";

// The process's one host application, made on first use; every operation registers it as
// the context its plug-ins are initialised with.
Steinberg::FUnknown* host_context();

// One loaded plug-in; releases processor, controller, component, provider and module in
// that order.
struct LoadedPlugin {
  VST3::Hosting::Module::Ptr module;
  VST3::Hosting::ClassInfo info;
  std::unique_ptr<Steinberg::Vst::PlugProvider> provider;
  Steinberg::IPtr<Steinberg::Vst::IComponent> component;
  Steinberg::IPtr<Steinberg::Vst::IEditController> controller;
  Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> processor;

  LoadedPlugin() = default;
  ~LoadedPlugin();
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;
};

bool load_module(LoadedPlugin& plugin, const std::string& path, std::string& error);
// The first audio class whose id matches the request whole (case aside), or the first
// audio class for an empty request.
std::optional<VST3::Hosting::ClassInfo> find_audio_class_or_default(const VST3::Hosting::PluginFactory& factory,
                                                                    const std::string& requested);
bool choose_class(LoadedPlugin& plugin, const std::string& requested, std::string& error);
Vst3ClassInfo class_info_from_hosting(const VST3::Hosting::ClassInfo& info);
bool create_instance(LoadedPlugin& plugin, std::string& error);
void fill_bus_info(Vst3ClassInfo& info, Steinberg::Vst::IComponent* component);
// Loads the bundle, chooses the class and makes its instance; `described` names the class as
// soon as it is chosen, so a failing instance is still reported with the class it was.
bool open_plugin_class(LoadedPlugin& plugin, const std::string& path, const std::string& class_id,
                       Vst3ClassInfo& described, std::string& error);
bool obtain_processor(LoadedPlugin& plugin, std::string& error);
// State and edits of the command line, applied before the processor is obtained.
bool apply_state_and_edits(LoadedPlugin& plugin, const std::string& state, const std::string& edits_text,
                           std::vector<ParameterEdit>& edits, std::string& error);

void try_set_bus_arrangements(Steinberg::Vst::IComponent* component, Steinberg::Vst::IAudioProcessor* processor);

// Processing of one instance from set-up to stop, with buffers of `max_block` frames. Every
// process call is `max_block` frames long, a shorter block padded with silence: some
// plug-ins process only blocks of the length they were set up with and pass any other
// through untouched.
class ProcessingSession {
 public:
  ProcessingSession(Steinberg::Vst::IComponent* component, Steinberg::Vst::IAudioProcessor* processor)
      : component_(component), processor_(processor) {}
  ~ProcessingSession() { stop(); }
  ProcessingSession(const ProcessingSession&) = delete;
  ProcessingSession& operator=(const ProcessingSession&) = delete;

  // Proposes arrangements, activates every audio bus, sets up and starts processing.
  bool start(Steinberg::int32 mode, Steinberg::int32 max_block, double sample_rate, std::string& error);
  // The process data (one bus entry per audio bus, with its channel count, the event list,
  // the parameter changes and the context) and one buffer per plug-in channel, bus by bus;
  // false without input or output channels (only looked at when `need_both`).
  bool assign_channel_buffers(bool need_both, std::string& error);
  void stop();

  std::size_t input_channels() const { return inputs_.size(); }
  std::size_t output_channels() const { return outputs_.size(); }
  // The channels of the first output bus, the plug-in's main one.
  std::size_t main_output_channels() const {
    return data_.numOutputs > 0 ? static_cast<std::size_t>(data_.outputs[0].numChannels) : 0;
  }
  float* input(std::size_t k) { return inputs_[k]; }
  float* output(std::size_t j) { return outputs_[j]; }
  const float* const* outputs() const { return outputs_.data(); }

  // Clears the first n samples of every buffer and copies interleaved input in (plug-in
  // input k takes interleaved channel min(k, C - 1)).
  void load_interleaved(const float* interleaved, Steinberg::int32 n, Steinberg::int32 channels);
  // Every plug-in input takes interleaved channel `channel` alone.
  void load_channel(const float* interleaved, Steinberg::int32 n, Steinberg::int32 channels, Steinberg::int32 channel);
  // Every plug-in input takes the mean of the interleaved channels.
  void load_mixed(const float* interleaved, Steinberg::int32 n, Steinberg::int32 channels);
  // Interleaved output: channel j is plug-in output j, or 0 past the plug-in's outputs;
  // `peak` grows with every placed sample that is a number.
  void store_interleaved(float* interleaved, Steinberg::int32 n, Steinberg::int32 channels, float& peak) const;
  // One process call for n frames (padded to the maximum block), with the edits as its
  // parameter changes or none. The parameter changes the plug-in reports are dropped.
  bool process(Steinberg::int32 n, const std::vector<ParameterEdit>* edits);

 private:
  Steinberg::Vst::IComponent* component_;
  Steinberg::Vst::IAudioProcessor* processor_;
  Steinberg::int32 max_block_ = 0;
  bool started_ = false;
  Steinberg::Vst::HostProcessData data_;
  Steinberg::IPtr<Steinberg::Vst::EventList> events_;
  Steinberg::IPtr<Steinberg::Vst::ParameterChanges> changes_;
  // Given so plug-ins have somewhere to report to: some assert on every block without it.
  Steinberg::IPtr<Steinberg::Vst::ParameterChanges> reported_;
  Steinberg::Vst::ProcessContext context_{};
  std::vector<std::vector<float>> storage_;
  std::vector<float*> inputs_;
  std::vector<float*> outputs_;
};

}  // namespace quillmar
