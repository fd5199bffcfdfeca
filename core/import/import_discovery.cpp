#include "core/base/system_errors.h"
#include "core/base/utf8.h"
#include "core/import/import_discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/import/import_events.h"

namespace quillmar::import_commands {

namespace {

using log::write_stderr;

std::string strip_trailing_separators(std::string text) {
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

bool skip_entry_matches(const db::ManualDeletedPath& entry, const std::string& text, bool is_regular_file) {
  if (entry.kind == db::ManualDeletedPathKind::File) return is_regular_file && entry.path == text;
  if (entry.path == text) return true;
  if (text.size() > entry.path.size() && text.compare(0, entry.path.size(), entry.path) == 0) {
    char next = text[entry.path.size()];
    return next == '/' || next == '\\';
  }
  return false;
}

bool is_skipped(std::string_view native, const ImportFileMetadata& metadata,
                const std::vector<db::ManualDeletedPath>& skip_list) {
  if (skip_list.empty()) return false;
  std::string text = strip_trailing_separators(utf8::to_valid(native));
  bool regular = metadata.type == ImportFileType::Regular;
  for (const auto& entry : skip_list) {
    if (skip_entry_matches(entry, text, regular)) return true;
  }
  return false;
}

std::chrono::steady_clock::time_point clock_now(const ImportScanContext& context) {
  return context.now ? context.now() : std::chrono::steady_clock::now();
}

std::string errno_text(int code) { return system_errors::errno_text(code); }

// stat or lstat; on failure the errno.
std::variant<ImportFileMetadata, int> stat_path(const std::filesystem::path& path, bool follow_symlinks);
// lstat of an entry of the open folder `folder`; on failure the errno.
std::variant<ImportFileMetadata, int> stat_entry(int folder, const char* name);

// A path the walk could not reach becomes a failure of the run with its reason, so the
// summary, the events and the failure report show it.
void record_scan_failure(ImportScanContext& context, const std::filesystem::path& path, std::string reason) {
  context.failures.push_back(ImportFailureDto{import_path_text(path), std::move(reason)});
}

std::string unreachable_reason(int error, std::string_view what) {
  if (error == ENAMETOOLONG) return "path too long to open: " + errno_text(error);
  return fmt::format("{}: {}", what, errno_text(error));
}

// Appends a file the rules took and reports the scan's progress when it is due.
void add_discovered_file(std::string path, const ImportFileMetadata& metadata,
                         std::vector<ImportAudioFile>& files, ImportScanContext& context) {
  const std::uint64_t discovered = context.discovered.fetch_add(1) + 1;
  const auto now = clock_now(context);
  const std::uint64_t interval = context.progress_interval == 0 ? 1 : context.progress_interval;
  const bool due =
      discovered == 1 || discovered % interval == 0 || now - context.last_scan_progress >= SCAN_PROGRESS_DUE_AFTER;
  std::string current = due ? utf8::to_valid(path) : std::string();
  files.push_back(ImportAudioFile{.size = metadata.size,
                                  .modified = metadata.modified,
                                  .modified_ns = metadata.modified_ns,
                                  .path = std::move(path)});
  if (!due) return;
  emit_import_progress(context.app,
                       ImportProgressDto{.phase = "scanning",
                                         .requested_paths = context.requested_paths,
                                         .discovered = discovered,
                                         .current_path = std::move(current)},
                       context.source);
  context.last_scan_progress = now;
}

DIR* open_folder(const std::filesystem::path& path, const ImportScanContext& context) {
  if (context.folder_open_error) {
    if (auto error = context.folder_open_error(path)) {
      errno = *error;
      return nullptr;
    }
  }
  return ::opendir(path.c_str());
}

void visit_directory(const std::filesystem::path& path, std::vector<ImportAudioFile>& files,
                     const std::atomic<bool>& cancel, ImportScanContext& context,
                     const std::vector<db::ManualDeletedPath>& skip_list) {
  DIR* dir = open_folder(path, context);
  if (dir == nullptr) {
    const int error = errno;
    write_stderr(fmt::format("[Quillmar][scan] read_dir error for {}: {}", import_path_text(path), errno_text(error)));
    record_scan_failure(context, path, unreachable_reason(error, "folder could not be read"));
    return;
  }
  struct Closer {
    DIR* dir;
    ~Closer() { ::closedir(dir); }
  } closer{dir};
  const std::string& folder_text = path.native();
  while (true) {
    if (cancel.load()) return;
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (const int error = errno; error != 0) {
        write_stderr(
            fmt::format("[Quillmar][scan] dir entry error under {}: {}", import_path_text(path), errno_text(error)));
        record_scan_failure(context, path, unreachable_reason(error, "folder could not be read completely"));
      }
      return;
    }
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    std::uint64_t seen = context.filesystem_entries_seen.fetch_add(1) + 1;
    const auto now = clock_now(context);
    if (scan_progress_due(seen, context.progress_interval, context.last_scan_progress, now)) {
      emit_scan_progress_if_due(context.app, context.requested_paths, context.discovered.load(), seen, path / name,
                                context.progress_interval, context.last_scan_progress, context.source, now);
    }
    // The listing's own entry type spares a stat for what the walk never takes (links,
    // files that are not audio) and for folders, whose size and time it does not use.
    // Audio files are read relative to the open folder, not by their whole path again.
    // This folder passed the folder rules, so a file's rules need only its name.
    if (entry->d_type == DT_LNK) continue;
    if (entry->d_type == DT_REG && !is_supported_audio_name(name)) continue;
    // The child's text as `path / name` would spell it, without a path object per file.
    std::string child;
    child.reserve(folder_text.size() + 1 + name.size());
    child.append(folder_text);
    if (!folder_text.empty() && folder_text.back() != '/') child.push_back('/');
    child.append(name);
    if (entry->d_type == DT_DIR) {
      ImportFileMetadata folder;
      folder.type = ImportFileType::Directory;
      collect_audio_files_with_metadata_into_vec(child, folder, files, cancel, context, skip_list);
      continue;
    }
    auto metadata = stat_entry(::dirfd(dir), entry->d_name);
    if (const int* error = std::get_if<int>(&metadata)) {
      write_stderr(
          fmt::format("[Quillmar][scan] metadata error for {}: {}", utf8::to_valid(child), errno_text(*error)));
      // An entry deleted since the listing is simply gone, not a failure.
      if (*error != ENOENT) record_scan_failure(context, child, unreachable_reason(*error, "could not be read"));
      continue;
    }
    const auto& found = std::get<ImportFileMetadata>(metadata);
    if (found.type != ImportFileType::Regular) {
      collect_audio_files_with_metadata_into_vec(child, found, files, cancel, context, skip_list);
      continue;
    }
    // A file the listing called regular passed the name rule above already.
    if (is_skipped(child, found, skip_list) || (entry->d_type != DT_REG && !is_supported_audio_name(name))) continue;
    if (is_excluded_import_audio_name(name)) {
      ++context.skipped;
      continue;
    }
    add_discovered_file(std::move(child), found, files, context);
  }
}

}  // namespace

std::string import_path_text(const std::filesystem::path& path) { return utf8::to_valid(path.native()); }


Result<ImportFileMetadata> read_import_file_metadata(const std::filesystem::path& path, bool follow_symlinks) {
  auto metadata = stat_path(path, follow_symlinks);
  if (const int* error = std::get_if<int>(&metadata)) return err(errno_text(*error));
  return std::get<ImportFileMetadata>(metadata);
}

namespace {

ImportFileMetadata metadata_of(const struct stat& info);

std::variant<ImportFileMetadata, int> stat_path(const std::filesystem::path& path, bool follow_symlinks) {
  struct stat info {};
  int rc = follow_symlinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (rc != 0) return errno;
  return metadata_of(info);
}

std::variant<ImportFileMetadata, int> stat_entry(int folder, const char* name) {
  struct stat info {};
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  return metadata_of(info);
}

ImportFileMetadata metadata_of(const struct stat& info) {
  ImportFileMetadata metadata;
  if (S_ISREG(info.st_mode)) {
    metadata.type = ImportFileType::Regular;
  } else if (S_ISDIR(info.st_mode)) {
    metadata.type = ImportFileType::Directory;
  } else if (S_ISLNK(info.st_mode)) {
    metadata.type = ImportFileType::Symlink;
  }
  metadata.size = static_cast<std::int64_t>(info.st_size);
  std::int64_t seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  std::int64_t nanos = static_cast<std::int64_t>(info.st_mtim.tv_nsec);
  if (seconds >= 0) {
    metadata.modified = seconds;
    constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
    if (seconds <= (std::numeric_limits<std::int64_t>::max() - nanos) / kNanosPerSecond) {
      metadata.modified_ns = seconds * kNanosPerSecond + nanos;
    }
  }
  return metadata;
}

}  // namespace

void collect_audio_files_with_metadata_into_vec(
    const std::filesystem::path& path, const ImportFileMetadata& metadata, std::vector<ImportAudioFile>& files,
    const std::atomic<bool>& cancel, ImportScanContext& context, const std::vector<db::ManualDeletedPath>& skip_list) {
  if (cancel.load()) return;
  if (is_skipped(path.native(), metadata, skip_list)) return;
  switch (metadata.type) {
    case ImportFileType::Regular: {
      if (!is_supported_audio(path)) return;
      if (is_excluded_import_audio_file(path)) {
        ++context.skipped;
        return;
      }
      add_discovered_file(path.native(), metadata, files, context);
      return;
    }
    case ImportFileType::Directory:
      if (is_excluded_import_directory(path)) return;
      visit_directory(path, files, cancel, context, skip_list);
      return;
    case ImportFileType::Symlink:
    case ImportFileType::Other:
      return;
  }
}

std::vector<ImportAudioFile> scan_requested_import_paths(const std::vector<std::string>& requested_paths,
                                                         const std::atomic<bool>& cancel, ImportScanContext& context,
                                                         const std::vector<db::ManualDeletedPath>& skip_list,
                                                         bool& cancel_seen) {
  std::vector<ImportAudioFile> files;
  cancel_seen = false;
  for (const std::string& requested : requested_paths) {
    if (cancel.load()) break;
    std::filesystem::path path(requested);
    std::uint64_t seen = context.filesystem_entries_seen.fetch_add(1) + 1;
    emit_scan_progress_if_due(context.app, context.requested_paths, context.discovered.load(), seen, path,
                              context.progress_interval, context.last_scan_progress, context.source,
                              clock_now(context));
    auto metadata = stat_path(path, true);
    if (const int* error = std::get_if<int>(&metadata)) {
      write_stderr(
          fmt::format("[Quillmar][scan] metadata error for {}: {}", import_path_text(path), errno_text(*error)));
      record_scan_failure(context, path,
                          *error == ENOENT ? "requested path does not exist: " + errno_text(*error)
                                           : unreachable_reason(*error, "requested path could not be read"));
      continue;
    }
    const auto& found = std::get<ImportFileMetadata>(metadata);
    // A folder the user asked for by name is reported when the hidden-folder rule leaves it out.
    if (found.type == ImportFileType::Directory && is_excluded_import_directory(path)) ++context.skipped;
    collect_audio_files_with_metadata_into_vec(path, found, files, cancel, context, skip_list);
  }
  if (cancel.load()) cancel_seen = true;
  return files;
}

bool send_import_audio_file_to_channel(const Sender<ImportAudioFile>& sender, ImportAudioFile file,
                                       const std::atomic<bool>& cancel) {
  while (true) {
    if (cancel.load()) return true;
    // A full channel is refilled once the workers have taken half of it: a fixed sleep
    // here left the workers idle for up to its length whenever the writer held the pipeline
    // back, and a refill per file taken woke this thread once per file.
    auto error = sender.send_timeout_in_runs(file, FILE_CHANNEL_FULL_RETRY);
    if (!error) return false;
    if (*error == SendError::Disconnected) return true;
  }
}

}  // namespace quillmar::import_commands
