#include "ai-voice-service/embedded_resources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>

#include "ai-voice-service/service_config.h"
#include "core/translate/search_translation.h"
#include "quillmar_resources/embedded.h"

namespace quillmar::ai_voice_service {
namespace {

namespace fs = std::filesystem;

std::string system_error(int code) { return std::error_code(code, std::generic_category()).message(); }

Result<void> create_parent(const fs::path& target) {
  const fs::path parent = target.parent_path();
  if (parent.empty()) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return err(fmt::format("无法创建 AI worker 目录 {}：{}", display_path(parent), ec.message()));
  return {};
}

// Whether the file holds exactly `content`, compared chunk by chunk as it is read, so a
// different file stops at its first differing chunk. The embedded content is valid UTF-8,
// so equal bytes are valid text too.
bool holds_exactly(const fs::path& file, std::string_view content) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) == content.size();
  char chunk[65536];
  std::size_t offset = 0;
  while (same) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      same = n == 0 && offset == content.size();
      break;
    }
    const auto got = static_cast<std::size_t>(n);
    same = offset + got <= content.size() && content.compare(offset, got, std::string_view(chunk, got)) == 0;
    offset += got;
  }
  ::close(fd);
  return same;
}

Result<void> write_through_rename(const fs::path& target, std::string_view content) {
  static std::atomic<unsigned> serial{0};
  const fs::path temporary = target.parent_path() / fmt::format(".{}.tmp-{}-{}", target.filename().native(),
                                                                 ::getpid(), serial.fetch_add(1));
  const auto failed = [&](int code) {
    ::unlink(temporary.c_str());
    return err(fmt::format("无法写入 AI worker {}：{}", display_path(target), system_error(code)));
  };
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return err(fmt::format("无法写入 AI worker {}：{}", display_path(target), system_error(errno)));
  std::string_view rest = content;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      return failed(code);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return failed(errno);
  // A folder at the target is refused as a write would be (rename would fail anyway).
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return failed(EISDIR);
  if (::rename(temporary.c_str(), target.c_str()) != 0) return failed(errno);
  return {};
}

}  // namespace

std::string_view embedded_ai_file(std::string_view name) {
  return resources::find(fmt::format("ai/{}", name)).value_or(std::string_view());
}

std::string_view embedded_audio_dict_json() {
  // The program carries the dictionary compressed; inflated once, on the first staging.
  static const std::string inflated = translate_commands::embedded_audio_dict_json();
  return inflated;
}

Result<void> ensure_embedded_worker(const fs::path& target, std::string_view content) {
  if (auto made = create_parent(target); !made) return made;
  if (holds_exactly(target, content)) return {};
  return write_through_rename(target, content);
}

Result<void> ensure_voice_worker(const fs::path& target, std::string_view resource_name) {
  const fs::path module = target.parent_path() / VOICE_WORKER_MODULE;
  if (auto staged = ensure_embedded_worker(module, embedded_ai_file(VOICE_WORKER_MODULE)); !staged) return staged;
  return ensure_embedded_worker(target, embedded_ai_file(resource_name));
}

Result<void> ensure_embedded_large_file(const fs::path& target) {
  if (auto made = create_parent(target); !made) return made;
  const std::string_view content = embedded_audio_dict_json();
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 && static_cast<std::size_t>(info.st_size) == content.size()) return {};
  return write_through_rename(target, content);
}

}  // namespace quillmar::ai_voice_service
