#pragma once
// What interrupted downloads and installations leave in the AIEngine folder, and the
// start-up clean-up that removes it. Partial downloads (".part") stay for the next job to
// resume; entries that a job of this process is using right now are left alone, so a
// download the user starts while the clean-up runs is never pulled from under it.
#include <filesystem>
#include <string>

namespace quillmar::model_download {

// Marks one entry (by its path) as in use for the guard's lifetime.
class ActiveEntry {
 public:
  explicit ActiveEntry(std::filesystem::path path);
  ~ActiveEntry();
  ActiveEntry(const ActiveEntry&) = delete;
  ActiveEntry& operator=(const ActiveEntry&) = delete;

 private:
  std::filesystem::path path_;
};
bool entry_is_active(const std::filesystem::path& path);

enum class LeftoverTreatment { keep, remove };
// By the entry's name: ".part" kept; ".download.", ".staging.", ".mount.", ".extract."
// prefixes and ".previous." anywhere removed; everything else kept.
LeftoverTreatment leftover_treatment(const std::string& name);

// Removes the leftovers of `ai_engine` (top level only); never fails.
void cleanup_stale_download_artifacts_in(const std::filesystem::path& ai_engine);
// The same for the support root's AIEngine folder.
void cleanup_stale_download_artifacts();

}  // namespace quillmar::model_download
