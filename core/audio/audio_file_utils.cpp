#include "core/audio/audio_file_utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/runtime/path_utils.h"

namespace quillmar::audio_file_utils {

namespace {

constexpr std::string_view kCheckFailed = "检查文件名失败：{}";
constexpr std::string_view kNoFreeName = "没有可用的文件名：{}";

std::size_t name_max_of(const std::filesystem::path& folder) {
  errno = 0;
  const long reported = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return reported > 0 ? static_cast<std::size_t>(reported) : kDefaultNameMax;
}

enum class Look { free, taken };

// Only "not there" is free. Every other refusal (a name too long, no permission, an I/O
// error) is not a taken name: counting on past it would never end.
Result<Look> look_at(const std::filesystem::path& candidate) {
  struct stat info {};
  if (::lstat(candidate.c_str(), &info) == 0) return Look::taken;
  const int error = errno;
  if (error == ENOENT || error == ENOTDIR) return Look::free;
  return err(fmt::format(kCheckFailed, std::error_code(error, std::generic_category()).message()));
}

std::string no_free_name(std::string_view file_name) {
  return fmt::format(kNoFreeName, utf8::to_valid(file_name));
}

// The first free candidate from `n` on, with its number.
struct Found {
  std::filesystem::path path;
  std::uint64_t n;
};
Result<Found> first_free(const std::filesystem::path& folder, std::string_view file_name, std::uint64_t from,
                         std::size_t name_max) {
  for (std::uint64_t n = from; n <= kLastDestinationNumber; ++n) {
    const std::string name = numbered_file_name(file_name, n, name_max);
    if (name.empty()) break;
    std::filesystem::path candidate = folder / name;
    auto look = look_at(candidate);
    if (!look) return err(std::move(look.error()));
    if (*look == Look::free) return Found{std::move(candidate), n};
  }
  return err(no_free_name(file_name));
}

}  // namespace

std::string numbered_file_name(std::string_view file_name, std::uint64_t n, std::size_t name_max) {
  const std::filesystem::path name{std::string(file_name)};
  std::string stem = name.stem().native();
  std::string extension = name.has_extension() ? name.extension().native() : std::string();
  if (n == 1) {
    if (file_name.size() <= name_max) return std::string(file_name);
  } else {
    if (stem.empty() || !utf8::is_valid(stem)) stem = "Quillmar Audio";
    if (!utf8::is_valid(extension)) extension.clear();
  }
  if (!utf8::is_valid(stem)) stem = "Quillmar Audio";
  const std::string number = n == 1 ? std::string() : fmt::format(" {}", n);
  const std::size_t kept = number.size() + extension.size();
  if (kept >= name_max) return {};
  const std::string_view cut = utf8::prefix_within(stem, name_max - kept);
  if (cut.empty()) return {};
  return fmt::format("{}{}{}", cut, number, extension);
}

std::optional<std::string> utf8_or_none(std::string_view bytes) {
  if (!utf8::is_valid(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::string clean_file_stem(const std::filesystem::path& source) {
  std::string stem;
  const auto raw = utf8_or_none(source.stem().native());
  if (raw && !raw->empty()) stem = path_utils::sanitize_file_stem(*raw);
  if (text::trim_unicode_white_space(stem).empty()) stem = "Quillmar Audio";
  return stem;
}

Result<std::filesystem::path> unique_destination_path(const std::filesystem::path& folder,
                                                      std::string_view file_name) {
  auto found = first_free(folder, file_name, 1, name_max_of(folder));
  if (!found) return err(std::move(found.error()));
  return std::move(found->path);
}

Result<std::filesystem::path> publish_to_unique_destination(const std::filesystem::path& finished,
                                                            const std::filesystem::path& folder,
                                                            std::string_view file_name) {
  const std::size_t name_max = name_max_of(folder);
  std::uint64_t from = 1;
  while (from <= kLastDestinationNumber) {
    auto found = first_free(folder, file_name, from, name_max);
    if (!found) return err(std::move(found.error()));
    const std::error_code moved = path_utils::rename_no_replace(finished, found->path);
    if (!moved) return std::move(found->path);
    if (moved != std::errc::file_exists) return err(moved.message());
    from = found->n + 1;  // taken between the look and the rename
  }
  return err(no_free_name(file_name));
}

}  // namespace quillmar::audio_file_utils
