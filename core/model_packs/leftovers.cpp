#include "core/model_packs/leftovers.h"

#include <mutex>
#include <set>
#include <system_error>

#include "core/base/utf8.h"
#include "core/model_packs/manifest.h"

namespace quillmar::model_download {
namespace {

namespace fs = std::filesystem;

struct Registry {
  std::mutex mutex;
  std::multiset<fs::path> paths;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

ActiveEntry::ActiveEntry(fs::path path) : path_(std::move(path)) {
  std::lock_guard lock(registry().mutex);
  registry().paths.insert(path_);
}

ActiveEntry::~ActiveEntry() {
  std::lock_guard lock(registry().mutex);
  if (auto found = registry().paths.find(path_); found != registry().paths.end()) registry().paths.erase(found);
}

bool entry_is_active(const fs::path& path) {
  std::lock_guard lock(registry().mutex);
  return registry().paths.contains(path);
}

LeftoverTreatment leftover_treatment(const std::string& name) {
  if (!utf8::is_valid(name)) return LeftoverTreatment::keep;
  if (name.ends_with(".part")) return LeftoverTreatment::keep;
  for (const char* prefix : {".download.", ".staging.", ".mount.", ".extract."}) {
    if (name.starts_with(prefix)) return LeftoverTreatment::remove;
  }
  if (name.find(".previous.") != std::string::npos) return LeftoverTreatment::remove;
  return LeftoverTreatment::keep;
}

void cleanup_stale_download_artifacts_in(const fs::path& ai_engine) {
  std::error_code ec;
  fs::directory_iterator it(ai_engine, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    if (leftover_treatment(path.filename().string()) != LeftoverTreatment::remove || entry_is_active(path)) continue;
    std::error_code remove_ec;
    if (fs::is_directory(path, remove_ec)) {
      fs::remove_all(path, remove_ec);
    } else {
      fs::remove(path, remove_ec);
    }
  }
}

void cleanup_stale_download_artifacts() {
  if (auto dir = ai_engine_dir()) cleanup_stale_download_artifacts_in(*dir);
}

}  // namespace quillmar::model_download
