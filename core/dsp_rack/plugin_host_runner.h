#pragma once
// Running the plug-in host helper: finding it beside the running program and trusting it
// (a regular file, not a link, not writable by every user, owned by root or by us), the
// optional ownership check of VST3 bundles (QUILLMAR_VST3_REQUIRE_SIGNATURE=1), one short
// helper run with a cleaned environment, a time limit and both pipes drained while it
// runs, and ending a child that should stop by itself.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/file_handle.h"
#include "core/base/result.h"
#include "core/runtime/process_utils.h"

namespace quillmar::dsp_rack_commands {

inline constexpr std::string_view PLUGIN_HOST_FILE_NAME = "quillmar-plugin-host";
// The installed layout: <prefix>/bin/Quillmar and <prefix>/libexec/quillmar/quillmar-plugin-host.
inline constexpr std::string_view PLUGIN_HOST_INSTALLED_FOLDER = "../libexec/quillmar";
inline constexpr std::chrono::seconds PLUGIN_HOST_TIME_LIMIT{20};
inline constexpr std::chrono::milliseconds PLUGIN_HOST_POLL_INTERVAL{10};
// What one run keeps of each output; the rest is read and dropped. An answer is a few
// kilobytes, and standard error (where a plug-in's own prints land) only has to say why.
inline constexpr std::size_t PLUGIN_HOST_STDOUT_LIMIT = std::size_t{1} << 20;
inline constexpr std::size_t PLUGIN_HOST_STDERR_LIMIT = std::size_t{64} << 10;
inline constexpr std::string_view REQUIRE_SIGNATURE_ENV = "QUILLMAR_VST3_REQUIRE_SIGNATURE";

// The first trusted candidate beside the running executable (/proc/self/exe): the
// program's folder, then its "../libexec/quillmar". Looked up afresh on every call; no
// variable or setting can name another helper.
std::optional<std::filesystem::path> plugin_host_executable_path();
// The same search beside a given executable path.
std::optional<std::filesystem::path> plugin_host_path_beside(const std::filesystem::path& executable);
// The places that search tries beside a given executable, in order, each without "..", so
// a window without its helper can say where it looked; none for a path without a folder.
std::vector<std::filesystem::path> plugin_host_candidates_beside(const std::filesystem::path& executable);
// The same beside the running executable.
std::vector<std::filesystem::path> plugin_host_candidates();
// The entry at the path itself (links not followed) is a regular file, not writable by
// every user, owned by root or by the effective user. A file-status test only.
bool plugin_host_is_trusted(const std::filesystem::path& path);
// The entry at the path opened once (links not followed) and checked as above, so the file
// that passed is the one a caller starts (`Command::executable_fd`); the reason otherwise.
Result<UniqueFd> open_trusted_plugin_host(const std::filesystem::path& path);

// Where the helper is: the program's own search unless a test hands another.
using HelperLocator = std::function<std::optional<std::filesystem::path>()>;
// The locator's answer, or plugin_host_executable_path() for an empty locator.
std::optional<std::filesystem::path> locate_plugin_host(const HelperLocator& locate);

// Off unless the variable, trimmed, is exactly "1": then the bundle folder, its
// Contents/x86_64-linux folder and its shared object (or a single-file bundle itself)
// must each pass the helper's rule (folders being folders). A refusal reads
// "插件代码签名校验失败(可能被篡改),拒绝加载:<bundle>(<file>: <rule>)".
bool signature_required();
Result<void> verify_vst3_signature(const std::filesystem::path& bundle);

// Runs the helper once: the trusted file opened once and that open file started, standard
// input on the null device, both outputs drained while it runs, its status looked at every
// 10 ms at the latest (at once when it ends) and killed after `limit`, each output kept up
// to its bound. The answer is the whole standard output (valid UTF-8) of an exit with 0,
// else one error text ("plugin host stdout exceeds 1048576 bytes" past the bound):
// "plugin host exited with <status>: <stdout>[ / ]<stderr>" (both trimmed),
// "plugin host timed out after 20s: <stderr>", "plugin host stdout is not UTF-8: …",
// "failed to start plugin host sidecar: …", "failed to read plugin host <label>: …".
Result<std::string> run_plugin_host(const std::filesystem::path& helper, const std::vector<std::string>& arguments);
Result<std::string> run_plugin_host(const std::filesystem::path& helper, const std::vector<std::string>& arguments,
                                    std::chrono::nanoseconds limit);

// How one helper run ended, not yet judged: its status (or killed after the limit) and
// both outputs as the bytes it wrote, up to their bounds.
struct PluginHostOutcome {
  process_utils::ExitStatus status;
  bool timed_out = false;
  bool cancelled = false;  // ended by the caller's flag, not by itself
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool stdout_cut = false;  // more came than PLUGIN_HOST_STDOUT_LIMIT
  bool stderr_cut = false;  // more came than PLUGIN_HOST_STDERR_LIMIT
};
// A run that did not get as far as an outcome: the step and the system's reason (for
// ReadOutput "stdout: …" or "stderr: …").
enum class PluginHostRunStep { Start, Wait, CollectTimedOut, ReadOutput };
struct PluginHostRunFailure {
  PluginHostRunStep step = PluginHostRunStep::Start;
  std::string reason;
};
// The run of run_plugin_host (one open, checked and started file, standard input on the
// null device, both pipes drained), its status looked at every `poll` at the latest,
// killed and reaped after `limit`, or as soon as `cancel` (when given) is set; callers word
// the outcome themselves.
std::expected<PluginHostOutcome, PluginHostRunFailure> run_plugin_host_outcome(
    const std::filesystem::path& helper, const std::vector<std::string>& arguments, std::chrono::nanoseconds limit,
    std::chrono::milliseconds poll, const std::atomic<bool>* cancel = nullptr);

// "exit status: 1", "signal: 11 (SIGSEGV)", with " (core dumped)" when a core was written.
std::string exit_status_text(const process_utils::ExitStatus& status);

// Returns once the child ended by itself, or was killed and reaped after the limit, or
// its status could not be queried. Reports nothing.
void wait_with_timeout_or_kill(process_utils::ChildProcess& child, std::chrono::nanoseconds limit);

}  // namespace quillmar::dsp_rack_commands
