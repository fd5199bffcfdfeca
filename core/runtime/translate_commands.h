#pragma once
// AI translation: the holder of the running worker.

namespace quillmar {

// Shared through the application handle and guards its own state; the module fills it in.
class TranslationWorkerManager {
 public:
  TranslationWorkerManager() = default;
  TranslationWorkerManager(const TranslationWorkerManager&) = delete;
  TranslationWorkerManager& operator=(const TranslationWorkerManager&) = delete;
};

}  // namespace quillmar
