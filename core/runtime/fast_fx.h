#pragma once
// The fast-effects rack's shared state.

namespace quillmar {

// Shared through the application handle and guards its own state; the module fills it in.
class FastFxManager {
 public:
  FastFxManager() = default;
  FastFxManager(const FastFxManager&) = delete;
  FastFxManager& operator=(const FastFxManager&) = delete;
};

}  // namespace quillmar
