#include "core/model_packs/ai_search_clap.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <mutex>
#include <system_error>
#include <vector>

#include "core/base/file_handle.h"
#include "core/base/hash.h"
#include "core/base/system_errors.h"
#include "core/base/utf8.h"
#include "core/model_packs/model_location.h"
#include "core/runtime/path_utils.h"

namespace quillmar::ai_search_clap {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunk = 65'536;
constexpr std::string_view kInstallRunning = "CLAP 模型正在下载";

struct DownloadState {
  std::mutex mutex;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  bool running = false;
  bool done = false;
};

DownloadState& download_state() {
  static DownloadState state;
  return state;
}

std::string clap_sys_error(int code) { return system_errors::errno_text(code); }

fs::path canonical_or_plain(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

void mark_done() {
  auto& s = download_state();
  std::lock_guard lock(s.mutex);
  s.done = true;
  s.downloaded = s.total = CLAP_MODEL_SIZE;
}

}  // namespace

bool onnx_runtime_supported() { return false; }

std::string_view onnx_runtime_unsupported_message() { return ONNX_RUNTIME_UNSUPPORTED; }

Result<fs::path> clap_model_dir() {
  auto root = path_utils::quillmar_support_root_from_env();
  if (!root) return err(root.error());
  return *root / "models/clap";
}

Result<fs::path> clap_model_path() {
  auto dir = clap_model_dir();
  if (!dir) return err(dir.error());
  return *dir / std::string(CLAP_MODEL_FILE);
}

ClapModelStatus clap_status() {
  ClapModelStatus status;
  status.model_id = std::string(CLAP_MODEL_ID);
  if (auto path = clap_model_path()) {
    std::error_code ec;
    status.model_path = utf8::to_valid((fs::exists(*path, ec) ? canonical_or_plain(*path) : *path).string());
  }
  {
    auto& s = download_state();
    std::lock_guard lock(s.mutex);
    status.downloading = s.running && !s.done;
    status.download_done = s.done;
    status.downloaded_bytes = s.downloaded;
    status.total_bytes = std::max(s.total, CLAP_MODEL_SIZE);
  }
  status.dim = CLAP_DIM;
  status.ready = false;
  status.message = std::string(ONNX_RUNTIME_UNSUPPORTED);
  return status;
}

bool clap_model_file_ready() {
  auto path = clap_model_path();
  if (!path) return false;
  std::error_code ec;
  return fs::is_regular_file(*path, ec) && fs::file_size(*path, ec) == CLAP_MODEL_SIZE && !ec;
}

bool download_is_running() {
  auto& s = download_state();
  std::lock_guard lock(s.mutex);
  return s.running;
}

void unload_clap_runtime() {}

Result<fs::path> resolve_clap_model_source(const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return path;
  if (fs::is_directory(path, ec)) {
    for (const fs::path& candidate : {path / std::string(CLAP_MODEL_FILE), path / "onnx" / std::string(CLAP_MODEL_FILE)}) {
      if (fs::is_regular_file(candidate, ec)) return candidate;
    }
  }
  return err(std::string("请选择有效的 CLAP 模型文件（audio_model.onnx）。"));
}

Result<void> verify_model_file_against(const fs::path& path, std::uint64_t size, std::string_view digest) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return err("failed to open downloaded CLAP model: " + clap_sys_error(errno));
  std::vector<unsigned char> buffer(kChunk);
  hash::Sha256Stream hasher;
  std::uint64_t count = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err("failed to hash CLAP model: " + clap_sys_error(errno));
    }
    if (n == 0) break;
    hasher.update(std::span<const unsigned char>(buffer.data(), static_cast<std::size_t>(n)));
    count += static_cast<std::uint64_t>(n);
  }
  if (count != size) return err(fmt::format("CLAP model size {} does not match {}", count, size));
  if (hash::hex(hasher.finish()) != digest) return err(std::string("CLAP model checksum mismatch"));
  return {};
}

Result<void> verify_model_file(const fs::path& path) {
  return verify_model_file_against(path, CLAP_MODEL_SIZE, QUILLMAR_CLAP_MODEL_SHA256);
}

Result<void> install_clap_model_file(const fs::path& source) {
  auto dir = clap_model_dir();
  if (!dir) return err(dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return err("failed to create CLAP model dir: " + system_errors::error_text(ec));
  const fs::path target = *dir / std::string(CLAP_MODEL_FILE);
  if (model_location::same_canonical_path(canonical_or_plain(source), canonical_or_plain(target))) {
    mark_done();
    return verify_model_file(target);
  }
  const auto length = fs::file_size(source, ec);
  if (ec) return err(fmt::format("无法读取 CLAP 模型文件：{}", system_errors::error_text(ec)));
  auto& s = download_state();
  {
    std::lock_guard lock(s.mutex);
    s.total = length;
    s.downloaded = 0;
    s.done = false;
  }
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return err(fmt::format("无法打开 CLAP 模型文件：{}", clap_sys_error(errno)));
  const fs::path temp = *dir / (std::string(CLAP_MODEL_FILE) + ".part");
  UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out.valid()) return err("failed to create CLAP temp file: " + clap_sys_error(errno));
  std::vector<char> buffer(kChunk);
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err("failed to read CLAP model: " + clap_sys_error(errno));
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return err("failed to write CLAP model: " + clap_sys_error(errno));
      }
      done += w;
    }
    copied += static_cast<std::uint64_t>(n);
    std::lock_guard lock(s.mutex);
    s.downloaded = copied;
    s.total = length;
  }
  if (const int code = out.close(); code != 0) return err("failed to write CLAP model: " + clap_sys_error(code));
  mark_done();
  if (auto ok = verify_model_file(temp); !ok) return ok;
  unload_clap_runtime();
  fs::rename(temp, target, ec);
  if (ec) return err("failed to install CLAP model: " + system_errors::error_text(ec));
  return {};
}

Result<ClapModelStatus> install_clap_model_from_path(const fs::path& path) {
  if (!onnx_runtime_supported()) return err(std::string(ONNX_RUNTIME_UNSUPPORTED));
  auto source = resolve_clap_model_source(path);
  if (!source) return err(source.error());
  std::error_code ec;
  const auto length = fs::file_size(*source, ec);
  if (ec) return err(fmt::format("无法读取 CLAP 模型文件：{}", system_errors::error_text(ec)));
  if (length != CLAP_MODEL_SIZE) {
    return err(fmt::format("CLAP 模型大小 {} 不正确，应为 {} 字节。请确认下载的是 audio_model.onnx。", length,
                           CLAP_MODEL_SIZE));
  }
  auto& s = download_state();
  {
    std::lock_guard lock(s.mutex);
    if (s.running) return err(std::string(kInstallRunning));
    s.running = true;
    s.done = false;
    s.downloaded = 0;
    s.total = CLAP_MODEL_SIZE;
  }
  auto outcome = install_clap_model_file(*source);
  {
    std::lock_guard lock(s.mutex);
    s.running = false;
    s.done = false;
    if (outcome) s.downloaded = CLAP_MODEL_SIZE;
  }
  if (!outcome) return err(outcome.error());
  unload_clap_runtime();
  return clap_status();
}

Result<ClapModelStatus> download_clap_model() { return err(std::string(ONNX_RUNTIME_UNSUPPORTED)); }

Result<ClapModelStatus> migrate_clap_model_directory(std::string_view target) {
  if (download_is_running()) return err(std::string(kInstallRunning));
  unload_clap_runtime();
  if (target.empty()) return err(std::string("请选择模型迁移目标目录。"));
  if (!clap_model_file_ready()) return err(std::string("请先安装模型，再自定义位置"));
  auto folder = clap_model_dir();
  if (!folder) return err(folder.error());
  const fs::path current = canonical_or_plain(*folder);
  const fs::path chosen(std::string{target});
  if (auto existing = resolve_clap_model_source(chosen)) {
    std::error_code ec;
    if (fs::file_size(*existing, ec) == CLAP_MODEL_SIZE && !ec && existing->has_parent_path()) {
      const fs::path parent = canonical_or_plain(existing->parent_path());
      const fs::path link_to = model_location::same_canonical_path(parent, current) ? current : parent;
      if (auto linked = model_location::replace_with_symlink(*folder, link_to); !linked) return err(linked.error());
      unload_clap_runtime();
      return clap_status();
    }
  }
  if (auto moved = model_location::relocate_model_directory(current, *folder, chosen, "clap"); !moved) {
    return err(moved.error());
  }
  unload_clap_runtime();
  return clap_status();
}

}  // namespace quillmar::ai_search_clap

namespace quillmar::ai_search_commands {

Result<ai_search_clap::ClapModelStatus> ai_search_download_clap_model() { return ai_search_clap::download_clap_model(); }

Result<ai_search_clap::ClapModelStatus> ai_search_install_clap_model(std::string_view path) {
  return ai_search_clap::install_clap_model_from_path(std::filesystem::path(std::string(path)));
}

Result<void> ai_search_migrate_clap_model(std::string_view target) {
  auto status = ai_search_clap::migrate_clap_model_directory(target);
  if (!status) return err(status.error());
  return {};
}

}  // namespace quillmar::ai_search_commands
