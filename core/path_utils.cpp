/*
 * Builds the support folder and the diagnostic log folder below it, creating what is missing and
 * handing back the path or an error text.
 */
#include "core/path_utils.h"

#include <fmt/format.h>

#include "platform/folders.h"

namespace quillmar::path_utils {

namespace fs = std::filesystem;

Result<fs::path> quillmar_support_root_from_env() {
  auto data = platform::user_data_dir();
  if (!data) return err("HOME not set");
  fs::path root = *data / "quillmar";
  std::error_code ec;
  fs::create_directories(root, ec);
  // A folder that already exists leaves `ec` clear, so repeated calls succeed.
  if (ec) return err(fmt::format("failed to create support root: {}", ec.message()));
  return root;
}

Result<fs::path> ensure_diagnostic_logs_dir(const fs::path& root) {
  fs::path dir = root / "DiagnosticLogs";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err(fmt::format("failed to create diagnostic logs directory: {}", ec.message()));
  return dir;
}

}  // namespace quillmar::path_utils
