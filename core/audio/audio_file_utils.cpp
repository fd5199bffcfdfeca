#include "core/audio/audio_file_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/leftover_files.h"
#include "core/base/system_errors.h"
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
  return err(fmt::format(kCheckFailed, system_errors::errno_text(error)));
}

std::string no_free_name(std::string_view file_name) {
  return fmt::format(kNoFreeName, utf8::to_valid(file_name));
}

// The names of one search, made once: a search may build a thousand of them.
class NameSequence {
 public:
  NameSequence(const OutputFileName& name, std::size_t name_max)
      : whole_(name.whole()), stem_(name.stem), suffix_(name.suffix), extension_(name.extension), name_max_(name_max) {
    whole_stem_valid_ = utf8::is_valid(stem_);
    if (stem_.empty() || !whole_stem_valid_) numbered_stem_ = "Quillmar Audio";
    else numbered_stem_ = stem_;
    numbered_extension_ = utf8::is_valid(extension_) ? extension_ : std::string();
  }

  // Empty when not one character of the stem fits beside what is kept.
  std::string name(std::uint64_t n) const {
    if (n == 1) {
      if (whole_.size() <= name_max_) return whole_;
      return file_names::fitted(whole_stem_valid_ ? std::string_view(stem_) : std::string_view("Quillmar Audio"),
                                suffix_ + extension_, name_max_);
    }
    return file_names::fitted(numbered_stem_, fmt::format("{} {}{}", suffix_, n, numbered_extension_), name_max_);
  }

 private:
  std::string whole_, stem_, suffix_, extension_;
  std::size_t name_max_;
  std::string numbered_stem_, numbered_extension_;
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
Result<Found> first_free(const std::filesystem::path& folder, const OutputFileName& file_name, std::uint64_t from,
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
  return err(no_free_name(file_name.whole()));
}

// Makes a rename into the folder last across a crash; a folder that cannot be synced only
// weakens that.
void sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) (void)::fsync(fd.get());
}

using system_errors::errno_text;

// Bytes per copy step: a large file is copied in steps rather than in one call.
constexpr std::size_t kCopyStepBytes = std::size_t{8} << 20;

constexpr std::string_view kOutputLabels[] = {kTransferCopyLabel, kDragRenderLabel, kExportRewriteLabel,
                                              kFxRenderLabel, kRenderOutputLabel};
constexpr std::string_view kWavStagingMarker = ".quillmar-tmp-";
constexpr std::string_view kOlderHiddenPrefixes[] = {".quillmar-daw-drag-", ".quillmar-daw-export-",
                                                     ".quillmar-built-in-fx-"};

// "{pid}-{digits}…" at the start of `rest`: the pid.
std::optional<std::int64_t> leading_pid(std::string_view rest, bool digits_after) {
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  if (digits_after && !leftover_files::parse_pid(rest.substr(dash + 1))) return std::nullopt;
  return leftover_files::parse_pid(rest.substr(0, dash));
}

}  // namespace

OutputFileName OutputFileName::of(std::string_view file_name) {
  const std::filesystem::path name{std::string(file_name)};
  OutputFileName out;
  out.stem = name.stem().native();
  out.extension = name.has_extension() ? name.extension().native() : std::string();
  return out;
}

std::string numbered_file_name(const OutputFileName& name, std::uint64_t n, std::size_t name_max) {
  return NameSequence(name, name_max).name(n);
}

std::string numbered_file_name(std::string_view file_name, std::uint64_t n, std::size_t name_max) {
  return numbered_file_name(OutputFileName::of(file_name), n, name_max);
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
  return unique_destination_path(folder, OutputFileName::of(file_name));
}

Result<std::filesystem::path> unique_destination_path(const std::filesystem::path& folder,
                                                      const OutputFileName& file_name) {
  auto found = first_free(folder, file_name, 1, name_max_of(folder));
  if (!found) return err(std::move(found.error()));
  return std::move(found->path);
}

Result<std::filesystem::path> publish_to_unique_destination(const std::filesystem::path& finished,
                                                            const std::filesystem::path& folder,
                                                            std::string_view file_name) {
  return publish_to_unique_destination(finished, folder, OutputFileName::of(file_name));
}

Result<std::filesystem::path> publish_to_unique_destination(const std::filesystem::path& finished,
                                                            const std::filesystem::path& folder,
                                                            const OutputFileName& file_name) {
  const std::size_t name_max = name_max_of(folder);
  std::uint64_t from = 1;
  while (from <= kLastDestinationNumber) {
    auto found = first_free(folder, file_name, from, name_max);
    if (!found) return err(std::move(found.error()));
    const std::error_code moved = path_utils::rename_no_replace(finished, found->path);
    if (!moved) {
      sync_folder(folder);
      return std::move(found->path);
    }
    if (moved != std::errc::file_exists) return err(system_errors::error_text(moved));
    from = found->n + 1;  // taken between the look and the rename
  }
  return err(no_free_name(file_name.whole()));
}

Result<HiddenOutput> HiddenOutput::create(const std::filesystem::path& folder, std::string_view visible_name,
                                          std::string_view label) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return err(system_errors::error_text(ec));
  remove_output_temporaries_of_ended_writers(folder);
  int error = EEXIST;
  // A fresh random name is taken only by another writer of the very same name.
  for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
    std::filesystem::path path = folder / leftover_files::private_file_name(visible_name, label);
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.valid()) return HiddenOutput(std::move(path), std::move(fd));
    error = errno;
  }
  return err(errno_text(error));
}

HiddenOutput::HiddenOutput(HiddenOutput&& other) noexcept
    : path_(std::exchange(other.path_, {})), file_(std::move(other.file_)) {}

HiddenOutput::~HiddenOutput() {
  file_.reset();
  if (!path_.empty()) ::unlink(path_.c_str());
}

Result<void> HiddenOutput::finish() {
  if (!file_.valid()) return ok();
  if (::fsync(file_.get()) != 0) return err(errno_text(errno));
  if (const int closed = file_.close(); closed != 0) return err(errno_text(closed));
  return ok();
}

Result<std::filesystem::path> HiddenOutput::publish(const OutputFileName& name) {
  const std::filesystem::path folder = path_.parent_path();
  auto published = publish_to_unique_destination(path_, folder, name);
  if (published) path_.clear();
  return published;
}

Result<bool> HiddenOutput::publish_as(const std::filesystem::path& target) {
  const std::error_code moved = path_utils::rename_no_replace(path_, target);
  if (moved == std::errc::file_exists) return false;
  if (moved) return err(system_errors::error_text(moved));
  path_.clear();
  sync_folder(target.parent_path());
  return true;
}

int copy_file_contents(int from, int to) {
  while (true) {
    const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, kCopyStepBytes, 0);
    if (copied > 0) continue;
    if (copied == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM) return errno;
    break;  // not offered here: plain reads and writes from where it stopped
  }
  std::vector<char> buffer(std::size_t{1} << 20);
  while (true) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    if (const int wrote = write_all_fd(to, std::string_view(buffer.data(), static_cast<std::size_t>(n))); wrote != 0) {
      return wrote;
    }
  }
}

Result<std::filesystem::path> copy_to_unique_destination(const std::filesystem::path& source,
                                                         const std::filesystem::path& folder,
                                                         const OutputFileName& name, std::string_view label) {
  UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!from.valid()) return err(errno_text(errno));
  auto hidden = HiddenOutput::create(folder, name.whole(), label);
  if (!hidden) return err(hidden.error());
  if (const int copied = copy_file_contents(from.get(), hidden->fd()); copied != 0) return err(errno_text(copied));
  if (auto finished = hidden->finish(); !finished) return err(finished.error());
  return hidden->publish(name);
}

std::optional<std::int64_t> output_temporary_writer_pid(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  // What the WAV writer copies a render past 4 GiB into before its rename.
  if (name.ends_with(".rf64")) name.remove_suffix(5);
  if (auto pid = leftover_files::private_file_writer_pid(name, kOutputLabels)) return pid;
  for (const std::string_view prefix : kOlderHiddenPrefixes) {
    if (name.starts_with(prefix) && name.ends_with(".wav")) return leading_pid(name.substr(prefix.size()), false);
  }
  if (!name.ends_with(".wav")) return std::nullopt;
  name.remove_suffix(4);
  const std::size_t marker = name.rfind(kWavStagingMarker);
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  return leading_pid(name.substr(marker + kWavStagingMarker.size()), true);
}

std::size_t remove_output_temporaries_of_ended_writers(const std::filesystem::path& folder) {
  return leftover_files::remove_files_of_ended_writers(folder, output_temporary_writer_pid);
}

}  // namespace quillmar::audio_file_utils
