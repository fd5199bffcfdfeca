/*
 * Locates the plug-in binaries through paths fixed at build time, and finds this process's
 * children by scanning /proc. The scan is a snapshot: processes may start or end while it runs.
 */
#include "tests/support/test_plugin_paths.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace quillmar::testing {

std::filesystem::path test_plugin_host() { return QUILLMAR_PLUGIN_HOST; }

std::filesystem::path test_plugin_bundle(const std::string& name) {
  return std::filesystem::path(QUILLMAR_TEST_PLUGIN_DIR) / (name + ".vst3");
}

std::vector<pid_t> child_processes() {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end between the listing and this read; it is then passed over.
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the command may hold spaces and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    // For "52 (a) b) S 40", the last parenthesis leaves " S 40", so the state is S and the parent
    // 40.
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == ::getpid()) children.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return children;
}

}  // namespace quillmar::testing
