#include "core/audio/audio_file_utils.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>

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

// The names of one search, split once: a search may build a thousand of them.
class NameSequence {
 public:
  NameSequence(std::string_view file_name, std::size_t name_max) : whole_(file_name), name_max_(name_max) {
    const std::filesystem::path name{whole_};
    stem_ = name.stem().native();
    extension_ = name.has_extension() ? name.extension().native() : std::string();
    whole_stem_valid_ = utf8::is_valid(stem_);
    if (stem_.empty() || !whole_stem_valid_) numbered_stem_ = "Quillmar Audio";
    else numbered_stem_ = stem_;
    numbered_extension_ = utf8::is_valid(extension_) ? extension_ : std::string();
  }

  // Empty when not one character of the stem fits beside the number and extension.
  std::string name(std::uint64_t n) const {
    if (n == 1) {
      if (whole_.size() <= name_max_) return whole_;
      return fitted(whole_stem_valid_ ? stem_ : std::string_view("Quillmar Audio"), "", extension_);
    }
    return fitted(numbered_stem_, fmt::format(" {}", n), numbered_extension_);
  }

 private:
  std::string fitted(std::string_view stem, std::string_view number, std::string_view extension) const {
    const std::size_t kept = number.size() + extension.size();
    if (kept >= name_max_) return {};
    const std::string_view cut = utf8::prefix_within(stem, name_max_ - kept);
    if (cut.empty()) return {};
    std::string out;
    out.reserve(cut.size() + kept);
    out.append(cut).append(number).append(extension);
    return out;
  }

  std::string whole_;
  std::size_t name_max_;
  std::string stem_, extension_, numbered_stem_, numbered_extension_;
  bool whole_stem_valid_ = false;
};

// The hashes of the names of the folder's entries; none when it cannot be listed. Hashes,
// not copies: a thousand long names are a quarter of a megabyte. A name whose hash is
// listed counts as taken; a collision only passes over one free number.
std::optional<std::unordered_set<std::size_t>> entry_hashes(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::unordered_set<std::size_t> hashes;
  hashes.reserve(1024);
  const std::hash<std::string_view> hash;
  while (const dirent* entry = ::readdir(dir)) hashes.insert(hash(std::string_view(entry->d_name)));
  ::closedir(dir);
  return hashes;
}

// Past this many taken names the folder is listed once rather than looked at name by name:
// a look costs a system call, a listing about as much as a few dozen looks.
constexpr std::uint64_t kLooksBeforeListing = 8;

// The first free candidate from `n` on, with its number.
struct Found {
  std::filesystem::path path;
  std::uint64_t n;
};
Result<Found> first_free(const std::filesystem::path& folder, std::string_view file_name, std::uint64_t from,
                         std::size_t name_max) {
  const NameSequence names(file_name, name_max);
  std::optional<std::unordered_set<std::size_t>> listed;
  const std::hash<std::string_view> hash;
  std::uint64_t looked = 0;
  for (std::uint64_t n = from; n <= kLastDestinationNumber; ++n) {
    const std::string name = names.name(n);
    if (name.empty()) break;
    if (looked == kLooksBeforeListing && !listed) {
      listed = entry_hashes(folder);
      ++looked;  // listed once, even when the listing fails
    }
    // A listed name is taken; one not listed is still looked at, as it may be new.
    if (listed && listed->contains(hash(name))) continue;
    std::filesystem::path candidate = folder / name;
    auto look = look_at(candidate);
    ++looked;
    if (!look) return err(std::move(look.error()));
    if (*look == Look::free) return Found{std::move(candidate), n};
  }
  return err(no_free_name(file_name));
}

}  // namespace

std::string numbered_file_name(std::string_view file_name, std::uint64_t n, std::size_t name_max) {
  return NameSequence(file_name, name_max).name(n);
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
