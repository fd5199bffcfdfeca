#pragma once
// A user import whose metadata reader waits at `gate` for every file, so a test can hold an
// import in flight (to cancel it, or to look at its progress) and release it when it wants.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/import/import_commands.h"
#include "core/import/import_run.h"
#include "gui/backend/backend_import.h"
#include "tests/support/gate.h"

namespace quillmar::backend::testing {

inline ImportRunner gated_import_runner(std::shared_ptr<quillmar::testing::Gate> gate) {
  return [gate](const std::vector<std::string>& paths, const app_runtime::AppHandle& app) {
    import_commands::ImportRunHooks hooks;
    hooks.reader = [gate, reader = import_commands::default_import_metadata_reader()](
                       const std::filesystem::path& path, std::optional<std::int64_t> size,
                       std::optional<std::int64_t> modified) {
      gate->pass();
      return reader(path, size, modified);
    };
    (void)import_commands::import_audio_paths(paths, app, hooks);
  };
}

}  // namespace quillmar::backend::testing
