#pragma once
// The instruments' output stream owner.

namespace quillmar {

// Shared through the application handle and guards its own state; the module fills it in.
class SynthMixerManager {
 public:
  SynthMixerManager() = default;
  SynthMixerManager(const SynthMixerManager&) = delete;
  SynthMixerManager& operator=(const SynthMixerManager&) = delete;
};

}  // namespace quillmar
