#include "core/updates/linux_watchdog_system.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "core/base/file_handle.h"
#include "core/base/strict_json.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/runtime/app_metadata.h"
#include "core/runtime/process_utils.h"
#include "core/updates/update_files.h"
#include "platform/update_host.h"

namespace quillmar::app_update {
namespace {

namespace fs = std::filesystem;
namespace sj = strict_json;

// $1 the unit, $2 the state file, $3 systemctl. The watchdog removes the state file right after
// scheduling this, so the shell normally disables the unit within a second or two; a state
// file still there after a minute means another pass is due, and the unit stays.
constexpr std::string_view kUnloadScript =
    "attempt=0; while [ -e \"$2\" ] && [ \"$attempt\" -lt 60 ]; do /bin/sleep 1; attempt=$((attempt + 1)); done; "
    "[ ! -e \"$2\" ] || exit 0; \"$3\" --user disable --now \"$1\" >/dev/null 2>&1 || true";

constexpr std::array<std::string_view, 3> kManifestKeys = {"identifier", "executable", "version"};

struct Manifest {
  std::string identifier;
  std::string executable;
};

Result<Manifest> read_manifest(const fs::path& bundle) {
  const fs::path file = bundle / std::string(BUNDLE_MANIFEST);
  std::string body;
  // Written by the install as a small record; a link or a pipe in its place is not read.
  if (const int error = read_own_file_noted(file.c_str(), 64 * 1024, body); error != 0) {
    return err(fmt::format("读取更新恢复应用 bundle.json 失败：{}", text::errno_text(error)));
  }
  auto root = sj::parse(body);
  if (!root) return err(fmt::format("读取更新恢复应用 bundle.json 失败：{}", root.error()));
  auto record = sj::record_fields(*root, kManifestKeys, "BundleManifest");
  if (!record) return err(fmt::format("读取更新恢复应用 bundle.json 失败：{}", record.error()));
  Manifest manifest;
  for (std::size_t i = 0; i < kManifestKeys.size(); ++i) {
    auto value = sj::required_string(*record, i, kManifestKeys[i]);
    if (!value) return err(fmt::format("更新恢复应用缺少有效的 {}。", kManifestKeys[i]));
    if (i == 0) manifest.identifier = std::move(*value);
    if (i == 1) manifest.executable = std::move(*value);
  }
  return manifest;
}

// What stands in for a code signature here: nobody but root or this user could have
// changed the folder or the program.
bool owned_safely(const fs::path& path) {
  auto entry = platform::entry_ownership(path);
  if (!entry) return false;
  const bool owner_ok = entry->owner == 0 || entry->owner == platform::current_user();
  return owner_ok && (entry->mode & S_IWOTH) == 0;
}

}  // namespace

std::string systemctl_program() {
#ifdef QUILLMAR_TEST_HOOKS
  if (const char* test = std::getenv("QUILLMAR_TEST_SYSTEMCTL"); test != nullptr && *test != '\0') return test;
#endif
  return std::string(SYSTEMCTL_PROGRAM);
}

std::vector<std::string> unload_launch_agent_command(const MacOsUpdateWatchdogState& state) {
  return {"/bin/sh", "-c", std::string(kUnloadScript), "quillmar-update-watchdog", std::string(LAUNCH_AGENT_UNIT),
          utf8::to_valid(state.state_path.native()), systemctl_program()};
}

std::vector<std::string> disable_unit_command() {
  return {systemctl_program(), "--user", "disable", "--now", std::string(LAUNCH_AGENT_UNIT)};
}

Result<void> RealWatchdogSystem::unload_launch_agent(const MacOsUpdateWatchdogState& state) {
  const auto argv = unload_launch_agent_command(state);
  process_utils::Command command(argv[0]);
  command.args(std::vector<std::string>(argv.begin() + 1, argv.end())).outlives_window();
  if (auto started = process_utils::spawn_detached(command); !started) {
    return err(fmt::format("调度更新 watchdog 卸载失败：{}", started.error()));
  }
  return ok();
}

Result<void> RealWatchdogSystem::validate_bundle_identity(const fs::path& path, const MacOsUpdateWatchdogState& state) {
  if (!path_is_real_directory(path)) return err(fmt::format("更新恢复目标不是普通应用目录：{}", path.string()));
  auto manifest = read_manifest(path);
  if (!manifest) return err(manifest.error());
  if (manifest->identifier != state.identifier || manifest->executable != state.executable_name) {
    return err("更新恢复应用身份与正式 Quillmar 不匹配。");
  }
  const fs::path program = path / std::string(BUNDLE_PROGRAM_FOLDER) / state.executable_name;
  std::error_code error;
  const auto status = fs::symlink_status(program, error);
  if (status.type() == fs::file_type::not_found) return err(fmt::format("读取更新恢复应用可执行文件失败：{}", text::errno_text(ENOENT)));
  if (error) return err(fmt::format("读取更新恢复应用可执行文件失败：{}", system_errors::error_text(error)));
  if (status.type() != fs::file_type::regular) return err("更新恢复应用可执行文件不是普通文件。");
  if (!owned_safely(path) || !owned_safely(program)) return err(std::string(IDENTITY_SIGNATURE_INVALID));
  return ok();
}

Result<void> RealWatchdogSystem::open_app(const fs::path& path) {
  // The state's executable, which validation held equal to this program's.
  const std::string& executable = app_metadata::app_metadata().main_executable;
  process_utils::Command command(path / std::string(BUNDLE_PROGRAM_FOLDER) / executable);
  command.outlives_window();
  if (auto started = process_utils::spawn_detached(command); !started) {
    return err(fmt::format("重新打开 Quillmar 失败：{}", started.error()));
  }
  return ok();
}

}  // namespace quillmar::app_update
