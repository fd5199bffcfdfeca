// The start of the Resolve companion: at most one per user (the companion's own lock on
// ".companion.lock"), one start at a time in this process (SPAWN_GUARD), in a session of
// its own with an environment stripped of the program's secrets and loader variables. Like
// every child it ends with the window; the next detection starts it again.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "core/base/user_text.h"
#include "core/base/utf8.h"
#include "core/daw_bridges/nle_commands.h"
#include "core/daw_bridges/resolve_runtime.h"
#include "core/runtime/local_ipc.h"
#include "core/runtime/process_utils.h"

namespace quillmar::resolve_runtime {
namespace {

namespace fs = std::filesystem;

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Whether some process holds the companion's lock. A lock file that does not open, or
// whose lock can be taken, means no companion runs.
bool companion_running(const fs::path& lock_file) {
  const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  if (!held) ::flock(fd, LOCK_UN);
  ::close(fd);
  return held;
}

// The interpreter, its Python home (none for the system's own) and the folder holding
// DaVinciResolveScript.py, and where the companion copy goes.
struct Road {
  fs::path interpreter;
  std::optional<fs::path> python_home;
  fs::path script_api;
  fs::path companion_copy;
};

Result<Road> choose_road() {
  if (regular_file(fs::path(SYSTEM_PYTHON))) {
    if (auto modules = system_script_modules()) {
      auto root = install_root();
      if (!root) return err(root.error());
      return Road{fs::path(SYSTEM_PYTHON), std::nullopt, *modules, *root / std::string(COMPANION_FILE_NAME)};
    }
  }
  const auto runtime = installed_runtime_dir();
  if (!runtime) return err(std::string(NOT_INSTALLED));
  const fs::path interpreter = *runtime / "runtime/bin/python3";
  if (!regular_file(interpreter)) return err(std::string(INCOMPLETE));
  return Road{interpreter, *runtime / "runtime/python", *runtime / "resolve_api",
              *runtime / std::string(COMPANION_FILE_NAME)};
}

process_utils::Command companion_command(const Road& road, const fs::path& fusionscript) {
  // A new command already lacks the service tokens and the loader variables.
  process_utils::Command command(road.interpreter);
  command.arg(road.companion_copy.string());
  if (road.python_home) {
    command.env("PYTHONHOME", road.python_home->string());
  } else {
    command.env_remove("PYTHONHOME");
  }
  command.env("PYTHONNOUSERSITE", "1")
      .env("PYTHONDONTWRITEBYTECODE", "1")
      .env("RESOLVE_SCRIPT_API", road.script_api.string())
      .env("RESOLVE_SCRIPT_LIB", fusionscript.string())
      .env("PYTHONPATH", road.script_api.string())
      .new_session();
  return command;
}

// Locates the module with the given Python, isolated from the user's site and variables.
constexpr std::string_view kFindModule =
    "import sys, importlib.util\n"
    "sys.path.insert(0, sys.argv[1])\n"
    "sys.exit(0 if importlib.util.find_spec('DaVinciResolveScript') else 3)\n";

}  // namespace

std::mutex SPAWN_GUARD;

// Resolve's Linux build is scripted with the system's Python and the module of its own
// install; the downloaded runtime stands in only when either is missing.
std::optional<fs::path> system_script_modules() {
  if (const char* api = std::getenv("RESOLVE_SCRIPT_API"); api != nullptr && api[0] != '\0') {
    if (regular_file(fs::path(api) / "DaVinciResolveScript.py")) return fs::path(api);
  }
  const fs::path installed(SYSTEM_SCRIPT_MODULES);
  if (regular_file(installed / "DaVinciResolveScript.py")) return installed;
  return std::nullopt;
}

Result<SystemScripting> system_scripting(const fs::path& python) {
  if (!regular_file(python) || ::access(python.c_str(), X_OK) != 0) {
    return err(user_text::say_filled(NO_SYSTEM_PYTHON, {utf8::to_valid(python.native())}));
  }
  const auto modules = system_script_modules();
  if (!modules) return err(user_text::say_filled(NO_SCRIPT_MODULE, {std::string(SYSTEM_SCRIPT_MODULES)}));
  process_utils::Command command(python);
  command.arg("-I").arg("-c").arg(std::string(kFindModule)).arg(modules->string());
  auto ran = process_utils::run_command(command);
  if (!ran || ran->exit_code != 0) {
    return err(user_text::say_filled(SCRIPT_MODULE_NOT_IMPORTABLE,
                                     {utf8::to_valid(python.native()), utf8::to_valid(modules->native())}));
  }
  return SystemScripting{python, *modules};
}

Result<fs::path> locate_fusionscript_lib() {
  if (const char* lib = std::getenv("RESOLVE_SCRIPT_LIB"); lib != nullptr && lib[0] != '\0') {
    if (regular_file(lib)) return fs::path(lib);
  }
  const fs::path installed(FUSIONSCRIPT_LIB);
  if (regular_file(installed)) return installed;
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    const fs::path under_home = fs::path(home) / installed.relative_path();
    if (regular_file(under_home)) return under_home;
  }
  return err(std::string(NO_FUSIONSCRIPT));
}

Result<void> spawn_companion_if_needed() {
  const std::lock_guard guard(SPAWN_GUARD);
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return err(std::string(NO_RENDEZVOUS));
  if (companion_running(fs::path(home) / ".quillmar/resolve_spot" / std::string(COMPANION_LOCK_FILE_NAME))) return ok();
  auto road = choose_road();
  if (!road) return err(road.error());
  // The same text the Resolve installer puts into Resolve's script folder.
  const std::string_view script = nle_commands::resolve_companion_script_text();
  if (auto written = local_ipc::write_private_atomic(road->companion_copy, script); !written) {
    return err(fmt::format("写入 companion 脚本失败：{}", written.error()));
  }
  auto fusionscript = locate_fusionscript_lib();
  if (!fusionscript) return err(fusionscript.error());
  if (auto started = process_utils::spawn_detached(companion_command(*road, *fusionscript)); !started) {
    return err(fmt::format("启动 Resolve companion 失败：{}", started.error()));
  }
  return ok();
}

}  // namespace quillmar::resolve_runtime
