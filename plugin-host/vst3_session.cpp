/*
 * Carries a plug-in from module path to processed audio. The free functions fill a LoadedPlugin
 * step by step: module, class, instance, processor. Each returns false with a reason in error, and
 * the next relies on what the one before stored. A ProcessingSession then borrows the component
 * and processor: start, then assign_channel_buffers, then for each block a load, process and
 * store, and finally stop. The LoadedPlugin must outlive the session, which holds plain pointers
 * to its interfaces.
 */
#include "plugin-host/vst3_session.h"

#include <algorithm>
#include <cstring>

#include "plugin-host/interleave.h"
#include "plugin-host/plugin_state.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "pluginterfaces/vst/vstspeaker.h"

namespace quillmar {

using namespace Steinberg;
using namespace Steinberg::Vst;

FUnknown* host_context() {
  // Initialised once and never deleted, so a plug-in may still hold the context while the process
  // shuts down.
  static HostApplication* host = new HostApplication;  // lives to the process's end
  return host;
}

// The interfaces point into code of the module, so they and the provider are let go before the
// module reference that may unload it.
LoadedPlugin::~LoadedPlugin() {
  processor = nullptr;
  controller = nullptr;
  component = nullptr;
  provider.reset();
  module.reset();
}

bool load_module(LoadedPlugin& plugin, const std::string& path, std::string& error) {
  // The context is registered before the module loads, so it is in place by the time
  // create_instance initialises the provider.
  PluginContextFactory::instance().setPluginContext(host_context());
  std::string why;
  plugin.module = VST3::Hosting::Module::create(path, why);
  if (!plugin.module) {
    error = why.empty() ? "failed to load VST3 module" : why;
    return false;
  }
  return true;
}

namespace {

// Changes only ASCII letters, whatever the locale, which is enough for hexadecimal ids.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// The request is compared with the 32 digits of UID::toString, so an id written with dashes or
// braces matches nothing. Classes of other categories are passed over even when their id matches.
std::optional<VST3::Hosting::ClassInfo> find_audio_class_or_default(const VST3::Hosting::PluginFactory& factory,
                                                                    const std::string& requested) {
  const std::string wanted = lower(requested);
  for (const auto& info : factory.classInfos()) {
    if (info.category() != kAudioModuleClass) continue;
    if (wanted.empty() || lower(info.ID().toString()) == wanted) return info;
  }
  return std::nullopt;
}

// Needs a loaded module, and stores a copy of the class record for create_instance to use.
bool choose_class(LoadedPlugin& plugin, const std::string& requested, std::string& error) {
  auto found = find_audio_class_or_default(plugin.module->getFactory(), requested);
  if (!found) {
    error = requested.empty() ? "no VST3 audio effect classes found" : "requested VST3 class id was not found";
    return false;
  }
  plugin.info = *found;
  return true;
}

Vst3ClassInfo class_info_from_hosting(const VST3::Hosting::ClassInfo& info) {
  Vst3ClassInfo out;
  out.classId = info.ID().toString();
  out.name = info.name();
  out.vendor = info.vendor();
  out.category = info.category();
  out.version = info.version();
  out.sdkVersion = info.sdkVersion();
  out.subcategories = info.subCategoriesString();
  return out;
}

bool create_instance(LoadedPlugin& plugin, std::string& error) {
  plugin.provider = std::make_unique<PlugProvider>(plugin.module->getFactory(), plugin.info, true);
  if (!plugin.provider->initialize()) {
    error = "failed to initialize VST3 plug-in provider";
    return false;
  }
  plugin.component = plugin.provider->getComponent();
  // May be null; later steps test for it, and open_plugin_class reports hasEditor from it.
  plugin.controller = plugin.provider->getController();
  return true;
}

// Counts main buses only: a stereo main input with a mono side-chain gives 2 input channels. A bus
// that cannot be described adds nothing.
void fill_bus_info(Vst3ClassInfo& info, IComponent* component) {
  if (!component) return;
  for (BusDirection direction : {kInput, kOutput}) {
    std::int32_t total = 0;
    const int32 count = component->getBusCount(kAudio, direction);
    for (int32 i = 0; i < count; ++i) {
      BusInfo bus{};
      if (component->getBusInfo(kAudio, direction, i, bus) == kResultTrue && bus.busType == kMain) {
        total += bus.channelCount;
      }
    }
    (direction == kInput ? info.inputChannels : info.outputChannels) = total;
  }
}

bool open_plugin_class(LoadedPlugin& plugin, const std::string& path, const std::string& class_id,
                       Vst3ClassInfo& described, std::string& error) {
  if (!load_module(plugin, path, error)) return false;
  if (!choose_class(plugin, class_id, error)) return false;
  described = class_info_from_hosting(plugin.info);
  if (!create_instance(plugin, error)) return false;
  described.hasEditor = plugin.controller != nullptr;
  fill_bus_info(described, plugin.component);
  return true;
}

// Asks the component for its processor interface; a null component ends in the same error as one
// without the interface.
bool obtain_processor(LoadedPlugin& plugin, std::string& error) {
  if (plugin.component) {
    FUnknownPtr<IAudioProcessor> processor(plugin.component);
    if (processor) plugin.processor = processor;
  }
  if (!plugin.processor) {
    error = "plug-in component does not implement IAudioProcessor";
    return false;
  }
  return true;
}

// The state goes in first so that the edits override the values it restores. The decoded edits
// also go back to the caller, in the form that ProcessingSession::process takes as parameter
// changes.
bool apply_state_and_edits(LoadedPlugin& plugin, const std::string& state, const std::string& edits_text,
                           std::vector<ParameterEdit>& edits, std::string& error) {
  if (!apply_state_base64(plugin.component, plugin.controller, state, error)) return false;
  if (!decode_parameter_edits_base64(edits_text, edits, error)) return false;
  if (plugin.controller) {
    for (const ParameterEdit& edit : edits) plugin.controller->setParamNormalized(edit.id, edit.value);
  }
  return true;
}

namespace {

// Counts outside 1 to 8 yield the empty arrangement, as no layout is assumed for them.
SpeakerArrangement arrangement_for(int32 channels) {
  switch (channels) {
    case 1: return SpeakerArr::kMono;
    case 2: return SpeakerArr::kStereo;
    case 3: return SpeakerArr::k30Cine;
    case 4: return SpeakerArr::k40Music;
    case 5: return SpeakerArr::k50;
    case 6: return SpeakerArr::k51;
    case 7: return SpeakerArr::k61Cine;
    case 8: return SpeakerArr::k71Cine;
    default: return SpeakerArr::kEmpty;
  }
}

}  // namespace

// Proposes layouts matching the channel counts the buses already report, such as stereo and mono
// for a two-channel bus followed by a one-channel one. The answer is ignored: a plug-in may
// refuse, and the buffers are later sized from what the component then reports.
void try_set_bus_arrangements(IComponent* component, IAudioProcessor* processor) {
  if (!component || !processor) return;
  std::vector<SpeakerArrangement> lists[2];
  for (BusDirection direction : {kInput, kOutput}) {
    const int32 count = component->getBusCount(kAudio, direction);
    for (int32 i = 0; i < count; ++i) {
      BusInfo bus{};
      if (component->getBusInfo(kAudio, direction, i, bus) == kResultTrue) {
        // kInput is 0 and kOutput is 1, so the direction serves as the index.
        lists[direction].push_back(arrangement_for(bus.channelCount));
      }
    }
  }
  if (lists[0].empty() && lists[1].empty()) return;
  processor->setBusArrangements(lists[0].empty() ? nullptr : lists[0].data(), static_cast<int32>(lists[0].size()),
                                lists[1].empty() ? nullptr : lists[1].data(), static_cast<int32>(lists[1].size()));
}

// The order is fixed by VST3: arrangements, buses and setupProcessing come while the component is
// inactive, then setActive, then setProcessing.
bool ProcessingSession::start(int32 mode, int32 max_block, double sample_rate, std::string& error) {
  if (!component_ || !processor_) {
    error = "missing component or audio processor";
    return false;
  }
  max_block_ = max_block;
  try_set_bus_arrangements(component_, processor_);
  for (BusDirection direction : {kInput, kOutput}) {
    const int32 count = component_->getBusCount(kAudio, direction);
    for (int32 i = 0; i < count; ++i) component_->activateBus(kAudio, direction, i, true);
  }
  ProcessSetup setup{mode, kSample32, max_block, sample_rate};
  if (processor_->setupProcessing(setup) != kResultOk) {
    error = "setupProcessing failed";
    return false;
  }
  if (component_->setActive(true) != kResultOk) {
    error = "component setActive failed";
    return false;
  }
  if (processor_->setProcessing(true) != kResultOk) {
    // Undone here because started_ is still false and stop() would do nothing.
    component_->setActive(false);
    error = "processor setProcessing failed";
    return false;
  }
  started_ = true;
  context_ = ProcessContext{};
  context_.state = ProcessContext::kPlaying;
  context_.sampleRate = sample_rate;
  context_.tempo = 120.0;
  return true;
}

// Reverses the last two steps of start. The flag makes repeated calls harmless, so the destructor
// can follow an explicit stop. Buffers and their contents remain.
void ProcessingSession::stop() {
  if (!started_) return;
  started_ = false;
  processor_->setProcessing(false);
  component_->setActive(false);
}

// Runs once per session, after start: max_block_ sizes the buffers, and the channel pointers are
// appended to inputs_ and outputs_.
bool ProcessingSession::assign_channel_buffers(bool need_both, std::string& error) {
  // A size of 0 makes the SDK set up the bus entries without allocating samples; the pointers are
  // filled in below.
  data_.prepare(*component_, 0, kSample32);
  events_ = owned(new EventList(50));
  changes_ = owned(new ParameterChanges);
  reported_ = owned(new ParameterChanges);
  data_.inputEvents = events_;
  data_.inputParameterChanges = changes_;
  data_.outputParameterChanges = reported_;
  // The data points at a member of this object, one reason the session cannot be copied.
  data_.processContext = &context_;
  data_.processMode = kRealtime;  // the data's own field stays realtime, whatever the set-up says
  std::size_t in_total = 0;
  std::size_t out_total = 0;
  for (int32 i = 0; i < data_.numInputs; ++i) in_total += static_cast<std::size_t>(data_.inputs[i].numChannels);
  for (int32 i = 0; i < data_.numOutputs; ++i) out_total += static_cast<std::size_t>(data_.outputs[i].numChannels);
  if (need_both && (in_total == 0 || out_total == 0)) {
    stop();
    error = "plug-in has no active audio input or output channels";
    return false;
  }
  // Sized in one go, since the raw pointers taken below would dangle if the storage were resized.
  // Stereo in and out with 512 frames makes 4 buffers of 512 floats, inputs first.
  storage_.assign(in_total + out_total, std::vector<float>(static_cast<std::size_t>(max_block_), 0.0f));
  std::size_t next = 0;
  for (int32 i = 0; i < data_.numInputs; ++i) {
    for (int32 c = 0; c < data_.inputs[i].numChannels; ++c) {
      data_.inputs[i].channelBuffers32[c] = storage_[next].data();
      inputs_.push_back(storage_[next++].data());
    }
  }
  for (int32 i = 0; i < data_.numOutputs; ++i) {
    for (int32 c = 0; c < data_.outputs[i].numChannels; ++c) {
      data_.outputs[i].channelBuffers32[c] = storage_[next].data();
      outputs_.push_back(storage_[next++].data());
    }
  }
  return true;
}

// Here and in the other load methods n must not exceed max_block_, the length of each buffer.
// Samples from n onward are left to process() to clear.
void ProcessingSession::load_interleaved(const float* interleaved, int32 n, int32 channels) {
  const std::size_t frames = static_cast<std::size_t>(n);
  // Every input channel's n samples are overwritten below, so only the outputs need clearing.
  for (float* buffer : outputs_) std::fill_n(buffer, frames, 0.0f);
  interleave::split(interleaved, frames, static_cast<std::size_t>(channels), inputs_.data(), inputs_.size());
}

// Like load_interleaved, but all inputs get the same signal, so a caller can run one channel at a
// time.
void ProcessingSession::load_channel(const float* interleaved, int32 n, int32 channels, int32 channel) {
  const std::size_t frames = static_cast<std::size_t>(n);
  for (float* buffer : outputs_) std::fill_n(buffer, frames, 0.0f);
  interleave::pick(interleaved, frames, static_cast<std::size_t>(channels), static_cast<std::size_t>(channel),
                   inputs_.data(), inputs_.size());
}

void ProcessingSession::load_mixed(const float* interleaved, int32 n, int32 channels) {
  const std::size_t frames = static_cast<std::size_t>(n);
  for (float* buffer : outputs_) std::fill_n(buffer, frames, 0.0f);
  interleave::mix_in(interleaved, frames, static_cast<std::size_t>(channels), inputs_.data(), inputs_.size());
}

// The peak is both input and output: the value passed in is the starting point, so it can run on
// over many blocks.
void ProcessingSession::store_interleaved(float* interleaved, int32 n, int32 channels, float& peak) const {
  peak = interleave::join(interleaved, static_cast<std::size_t>(n), static_cast<std::size_t>(channels), outputs_.data(),
                          outputs_.size(), peak);
}

// Needs assign_channel_buffers first, which creates the queues used here. With n = 300 and a
// maximum of 512, the last 212 samples of each buffer are zeroed and the plug-in still gets 512.
bool ProcessingSession::process(int32 n, const std::vector<ParameterEdit>* edits) {
  if (n < max_block_) {
    const std::size_t from = static_cast<std::size_t>(n);
    const std::size_t rest = static_cast<std::size_t>(max_block_ - n);
    for (float* buffer : inputs_) std::fill_n(buffer + from, rest, 0.0f);
    for (float* buffer : outputs_) std::fill_n(buffer + from, rest, 0.0f);
  }
  data_.numSamples = max_block_;
  // Without edits the queue is emptied, or the changes of an earlier block would be sent again.
  if (edits && !edits->empty()) fill_parameter_changes(*changes_, *edits);
  else changes_->clearQueue();
  const bool ok = processor_->process(data_) == kResultOk;
  // Emptied after each block, even a failed one, so reports do not pile up.
  reported_->clearQueue();
  return ok;
}

}  // namespace quillmar
