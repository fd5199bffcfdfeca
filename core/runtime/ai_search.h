#pragma once
// Similarity search: the shared state of the embedding jobs.

namespace quillmar {

// Shared through the application handle and guards its own state; the module fills it in.
class AiSearchEngineManager {
 public:
  AiSearchEngineManager() = default;
  AiSearchEngineManager(const AiSearchEngineManager&) = delete;
  AiSearchEngineManager& operator=(const AiSearchEngineManager&) = delete;
};

}  // namespace quillmar
