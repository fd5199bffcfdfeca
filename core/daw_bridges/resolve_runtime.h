#pragma once
// The Python runtime the Resolve companion runs with, and the companion's start.
//
// `ensure_installed` downloads a packaged runtime described by a signed manifest on the
// configured download server (HTTPS only, certificate checks on), checks its length and
// SHA-256, validates the archive entry by entry before anything is unpacked, unpacks it
// into a work folder with libarchive's secure flags and moves it into a version folder
// under the support root, keeping a backup of a damaged folder of the same version until
// the move succeeded. A ready runtime is never updated. Progress goes to the GUI as
// "quillmar-resolve-runtime-progress" events when an application handle is given.
//
// `spawn_companion_if_needed` starts the companion unless some process holds its lock:
// under the system's /usr/bin/python3 when Resolve's scripting module is installed (how
// Resolve's Linux build is scripted), else under a runtime downloaded before. The Resolve
// integration's install and check on this system need no runtime at all: they ask
// `system_scripting` whether the system's Python 3 can import Resolve's module. Everything
// blocks the calling thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/https_client.h"

namespace quillmar::resolve_runtime {

inline constexpr std::string_view PLATFORM_KEY = "linux-x86_64";
inline constexpr std::string_view MANIFEST_PATH = "/manifests/resolve-runtime.json";
inline constexpr std::string_view MANIFEST_SIGNATURE_PATH = "/manifests/resolve-runtime.json.sig";
inline constexpr std::string_view RUNTIME_ROOT_NAME = "ResolveRuntime";
inline constexpr std::string_view COMPANION_FILE_NAME = "Quillmar_ResolveSpot.py";
inline constexpr std::string_view COMPANION_LOCK_FILE_NAME = ".companion.lock";
inline constexpr std::string_view SYSTEM_PYTHON = "/usr/bin/python3";
inline constexpr std::string_view SYSTEM_SCRIPT_MODULES = "/opt/resolve/Developer/Scripting/Modules";
inline constexpr std::string_view FUSIONSCRIPT_LIB = "/opt/resolve/libs/Fusion/fusionscript.so";

// What an archive may hold before anything of it is unpacked.
inline constexpr std::uint64_t MAX_ARCHIVE_ENTRIES = 200'000;
inline constexpr std::uint64_t MAX_ENTRY_BYTES = 536'870'912;     // 512 MiB
inline constexpr std::uint64_t MAX_TOTAL_BYTES = 4'294'967'296;   // 4 GiB
inline constexpr std::size_t DOWNLOAD_PIECE_BYTES = 262'144;      // 256 KiB
inline constexpr std::size_t ARCHIVE_READ_BLOCK_BYTES = 32 * 1024;
inline constexpr std::chrono::milliseconds PROGRESS_SPACING{120};
inline constexpr std::chrono::milliseconds RATE_WINDOW{500};

inline constexpr std::string_view SERVER_NOT_CONFIGURED = "未配置 Resolve 运行时下载服务器，无法安装。";
inline constexpr std::string_view PUBLIC_KEY_NOT_CONFIGURED = "未配置 Resolve 运行时清单的签名公钥，拒绝安装。";
inline constexpr std::string_view MANIFEST_SIGNATURE_INVALID = "runtime 清单签名无效，拒绝安装。";
inline constexpr std::string_view NOT_INSTALLED = "Resolve Python 运行时尚未安装。";
inline constexpr std::string_view INCOMPLETE = "Resolve Python 运行时不完整。";
inline constexpr std::string_view NO_FUSIONSCRIPT = "找不到 DaVinci Resolve 的 fusionscript.so，请先安装 DaVinci Resolve。";
inline constexpr std::string_view NO_RENDEZVOUS = "无法定位 Resolve rendezvous 目录";
inline constexpr std::string_view NO_RUNTIME_ROOT_IN_ARCHIVE = "runtime 解压结果缺少 python3 或 Resolve API 文件。";
inline constexpr std::string_view NO_SYSTEM_PYTHON =
    "找不到系统的 Python 3（{}）。请先安装 python3（例如 sudo apt install python3），再安装 Resolve 集成。";
inline constexpr std::string_view NO_SCRIPT_MODULE =
    "找不到 DaVinci Resolve 的脚本模块 DaVinciResolveScript.py（{}）。请先安装 DaVinci Resolve，或把环境变量 "
    "RESOLVE_SCRIPT_API 设为它的 Developer/Scripting/Modules 文件夹。";
inline constexpr std::string_view SCRIPT_MODULE_NOT_IMPORTABLE =
    "系统的 Python 3（{}）无法导入 DaVinci Resolve 的脚本模块（{}）。请检查 python3 能否正常运行。";

// Where the runtime comes from: the server's address ("https://host[:port]", the manifest
// is at MANIFEST_PATH under it), a certificate authority of its own (loopback tests), and
// the Ed25519 public key (64 hex digits) that signs the manifest. Nothing is compiled in.
struct RuntimeServer {
  std::string address;
  std::optional<std::string> ca_file;
  std::string public_key;
  // QUILLMAR_RESOLVE_RUNTIME_SERVER, QUILLMAR_RESOLVE_RUNTIME_CA_FILE and
  // QUILLMAR_RESOLVE_RUNTIME_PUBLIC_KEY; unset ones are empty.
  static RuntimeServer from_env();
};

struct RemoteAsset {
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;  // 0: not given
};

struct RemoteManifest {
  std::string runtime_version;
  std::string python_version;
  std::map<std::string, RemoteAsset> platforms;
};

// Members in any order, unknown ones skipped, a member given twice refused; the error is
// the reader's explanation.
Result<RemoteManifest> parse_manifest(std::string_view body);

struct ProgressPayload {
  std::string phase;  // "manifest", "download", "verify", "extract", "done"
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  std::uint8_t percent = 0;
  std::uint64_t bytes_per_second = 0;
  std::string message;
};
void to_json(nlohmann::json& out, const ProgressPayload& payload);

// min(100, downloaded × 100 ÷ total) for a known total; else 100 for "verify", "extract"
// and "done" and 0 for the rest.
std::uint8_t progress_percent(std::string_view phase, std::uint64_t downloaded, std::uint64_t total);

// Sends one progress event when a handle is given; its result is ignored.
void emit_progress(const std::optional<app_runtime::AppHandle>& app, std::string_view phase,
                   std::uint64_t downloaded, std::uint64_t total, std::uint64_t bytes_per_second,
                   std::string_view message);

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// The "download" events of one body: the first before any byte, one per piece at most
// every PROGRESS_SPACING (the first piece always sends one), the closing one at the end;
// the rate is averaged over windows of at least RATE_WINDOW.
class DownloadProgress {
 public:
  using Send = std::function<void(std::uint64_t downloaded, std::uint64_t total, std::uint64_t bytes_per_second)>;
  DownloadProgress(std::uint64_t expected, Send send, SteadyNow now);
  void begin();
  void piece(std::uint64_t bytes);
  void end();
  std::uint64_t received() const { return received_; }

 private:
  std::uint64_t expected_;
  Send send_;
  SteadyNow now_;
  std::uint64_t received_ = 0;
  std::uint64_t window_bytes_ = 0;
  std::uint64_t rate_ = 0;
  std::chrono::steady_clock::time_point window_start_;
  std::chrono::steady_clock::time_point last_event_;
};

// --- Locations ---

// support root / "ResolveRuntime", created when absent.
Result<std::filesystem::path> install_root();
// The version folder of a runtime version (the runtime root is created, the folder not).
Result<std::filesystem::path> version_dir(std::string_view runtime_version);
// "runtime/bin/python3" and "resolve_api/DaVinciResolveScript.py" are regular files
// (links followed).
bool runtime_ready(const std::filesystem::path& folder);
// The first ready version folder in listing order.
std::optional<std::filesystem::path> installed_runtime_dir();

// --- Install ---

Result<std::filesystem::path> ensure_installed(const std::optional<app_runtime::AppHandle>& app,
                                               const RuntimeServer& server = RuntimeServer::from_env(),
                                               const SteadyNow& now = std::chrono::steady_clock::now);

// The asset's body into `archive` with its "download" events.
Result<void> download_archive(const https_client::HttpsClient& client, const RemoteAsset& asset,
                              const std::filesystem::path& archive,
                              const std::optional<app_runtime::AppHandle>& app,
                              const SteadyNow& now = std::chrono::steady_clock::now);

// The first pass: every entry checked, nothing written.
Result<void> validate_targz_archive(const std::filesystem::path& archive);
// Validates, then unpacks into `destination` (an existing folder).
Result<void> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& destination);
// The staging folder when it is ready, else its only sub-folder when that is.
Result<std::filesystem::path> find_runtime_root_in(const std::filesystem::path& staging);
// Moves `from` to `to`; an existing `to` is kept as "{name}.previous.{pid}" until the
// move succeeded and put back when it failed.
Result<void> replace_directory_atomically(const std::filesystem::path& from, const std::filesystem::path& to);

// --- Companion ---

// How the companion runs on this system: the system's Python 3 and the folder holding
// Resolve's DaVinciResolveScript.py (RESOLVE_SCRIPT_API when it holds the module, else
// SYSTEM_SCRIPT_MODULES).
struct SystemScripting {
  std::filesystem::path python;
  std::filesystem::path modules;
};
// The module folder, or none.
std::optional<std::filesystem::path> system_script_modules();
// Both found and the module importable by that Python (it is located, not run, so no
// Resolve needs to be running); else NO_SYSTEM_PYTHON, NO_SCRIPT_MODULE or
// SCRIPT_MODULE_NOT_IMPORTABLE in words the user can act on.
Result<SystemScripting> system_scripting(const std::filesystem::path& python = std::filesystem::path(SYSTEM_PYTHON));

// RESOLVE_SCRIPT_LIB, then FUSIONSCRIPT_LIB, then the same path under HOME.
Result<std::filesystem::path> locate_fusionscript_lib();

// Held for the whole of spawn_companion_if_needed.
extern std::mutex SPAWN_GUARD;
Result<void> spawn_companion_if_needed();

}  // namespace quillmar::resolve_runtime
