#pragma once
// A plug-in's main buses fitted to the stream's channels, for process-file and stream. Most
// mono plug-ins (compressors, gates, EQs, delays) answer one channel; a stereo sound through
// one of them must still come back with both. A mono plug-in on a wider stream therefore
// runs once per channel: more instances of the same class with the same state and edits,
// each fed one channel. Where another instance cannot be made, the one instance gets the
// channels' mean and its output goes to every channel. A plug-in of two or more main outputs
// on a mono stream gets the channel on every input and its main outputs mixed down.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin-host/vst3_session.h"

namespace quillmar {

enum class ChannelFit : std::uint8_t { Direct, PerChannel, CopiedMono, MixedDown };

class FittedProcessing {
 public:
  // The instance's session (set up with `max_block`, channel buffers assigned) and the
  // texts that made it, for the instances added beside it.
  FittedProcessing(LoadedPlugin& first, std::unique_ptr<ProcessingSession> session, std::int32_t channels)
      : first_(first), channels_(channels) {
    sessions_.push_back(std::move(session));
  }
  // Chooses the fit and makes the extra instances it needs; a failing extra instance only
  // changes the fit, never fails the operation. Allocation may throw std::bad_alloc.
  void fit(Steinberg::int32 mode, Steinberg::int32 max_block, double sample_rate, const std::string& state,
           const std::string& edits_text);
  ChannelFit chosen() const { return fit_; }

  void load(const float* interleaved, Steinberg::int32 n);
  bool process(Steinberg::int32 n, const std::vector<ParameterEdit>* edits);
  // Interleaved output of n frames; `peak` grows with every placed sample that is a number.
  void store(float* interleaved, Steinberg::int32 n, float& peak) const;

 private:
  LoadedPlugin& first_;
  std::int32_t channels_;
  ChannelFit fit_ = ChannelFit::Direct;
  // Declared before the sessions, so every session stops before its instance is released.
  std::vector<std::unique_ptr<LoadedPlugin>> extra_;
  std::vector<std::unique_ptr<ProcessingSession>> sessions_;
};

}  // namespace quillmar
