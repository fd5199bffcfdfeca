#include "core/base/system_errors.h"
#include "core/base/utf8.h"
#include "core/import/import_discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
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

std::string errno_text(int code) { return system_errors::errno_text(code); }

// stat or lstat; on failure the errno.
std::variant<ImportFileMetadata, int> stat_path(const std::filesystem::path& path, bool follow_symlinks);
// lstat of an entry of the open folder `folder`; on failure the errno.
std::variant<ImportFileMetadata, int> stat_entry(int folder, const char* name);

// A path the walk could not reach becomes a failure of the run with its reason, so the
// summary, the events and the failure report show it.
void record_scan_failure(std::vector<ImportFailureDto>& failures, const std::filesystem::path& path,
                         std::string reason) {
  failures.push_back(ImportFailureDto{import_path_text(path), std::move(reason)});
}

std::string unreachable_reason(int error, std::string_view what) {
  if (error == ENAMETOOLONG) return "path too long to open: " + errno_text(error);
  return fmt::format("{}: {}", what, errno_text(error));
}

// The scan's progress records, from any of the walk's threads: one record at a time, each
// with the count of files found so far, so the counts never go down; the progress timer
// is shared, and a test's clock is read by one thread at a time.
class ScanProgress {
 public:
  explicit ScanProgress(ImportScanContext& context)
      : context_(context), last_(context.last_scan_progress.time_since_epoch().count()) {}
  ScanProgress(const ScanProgress&) = delete;
  ScanProgress& operator=(const ScanProgress&) = delete;
  ~ScanProgress() { context_.last_scan_progress = last(); }

  ImportScanContext& context() const { return context_; }

  std::chrono::steady_clock::time_point now() {
    if (!context_.now) return std::chrono::steady_clock::now();
    std::lock_guard lock(clock_mutex_);
    return context_.now();
  }

  // One more entry seen; `path_of` gives its path when a record is due.
  template <typename PathOf>
  void entry_seen(const PathOf& path_of) {
    const std::uint64_t seen = context_.filesystem_entries_seen.fetch_add(1) + 1;
    const auto at = now();
    if (!scan_progress_due(seen, context_.progress_interval, last(), at)) return;
    std::lock_guard lock(emit_mutex_);
    auto last_progress = last();
    emit_scan_progress_if_due(context_.app, context_.requested_paths, context_.discovered.load(), seen, path_of(),
                              context_.progress_interval, last_progress, context_.source, at);
    set_last(last_progress);
  }

  // Appends a file the rules took and reports the scan's progress when it is due.
  void file_found(std::vector<ImportAudioFile>& files, std::string path, const ImportFileMetadata& metadata) {
    const std::uint64_t discovered = context_.discovered.fetch_add(1) + 1;
    const auto at = now();
    const std::uint64_t interval = context_.progress_interval == 0 ? 1 : context_.progress_interval;
    const bool counted = discovered == 1 || discovered % interval == 0;
    const bool due = counted || at - last() >= SCAN_PROGRESS_DUE_AFTER;
    std::string current = due ? utf8::to_valid(path) : std::string();
    files.push_back(ImportAudioFile{.size = metadata.size,
                                    .modified = metadata.modified,
                                    .modified_ns = metadata.modified_ns,
                                    .path = std::move(path)});
    if (!due) return;
    std::lock_guard lock(emit_mutex_);
    // Another thread may have sent the timer's record meanwhile.
    if (!counted && at - last() < SCAN_PROGRESS_DUE_AFTER) return;
    emit_import_progress(context_.app,
                         ImportProgressDto{.phase = "scanning",
                                           .requested_paths = context_.requested_paths,
                                           .discovered = std::max(discovered, context_.discovered.load()),
                                           .current_path = std::move(current)},
                         context_.source);
    set_last(at);
  }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point last() const { return Clock::time_point(Clock::duration(last_.load(std::memory_order_relaxed))); }
  void set_last(Clock::time_point at) { last_.store(at.time_since_epoch().count(), std::memory_order_relaxed); }

  ImportScanContext& context_;
  std::atomic<Clock::rep> last_;
  std::mutex clock_mutex_;
  std::mutex emit_mutex_;
};

DIR* open_folder(const std::filesystem::path& path, const ImportScanContext& context) {
  if (context.folder_open_error) {
    if (auto error = context.folder_open_error(path)) {
      errno = *error;
      return nullptr;
    }
  }
  return ::opendir(path.c_str());
}

// One folder of a walk: its files and failures in listing order, and where among them
// each subfolder was met, so the walk's result reads as one thread's depth-first walk.
struct FolderVisit {
  struct Subfolder {
    std::size_t files_before = 0;
    std::size_t failures_before = 0;
    std::unique_ptr<FolderVisit> visit;
  };
  std::filesystem::path path;
  std::vector<ImportAudioFile> files;
  std::vector<ImportFailureDto> failures;
  std::vector<Subfolder> subfolders;
  std::uint64_t skipped = 0;
};

// The walk under one folder. Listing folders and reading entries' metadata is all system
// calls, which run side by side on several threads: a few threads list a large tree in a
// fraction of one thread's time. Each folder is listed by one thread, its subfolders are
// queued for any thread, and the folders are then joined in the order one thread would
// have met them, so files, failures and counts come out the same.
class FolderWalk {
 public:
  FolderWalk(const std::atomic<bool>& cancel, ScanProgress& progress,
             const std::vector<db::ManualDeletedPath>& skip_list)
      : cancel_(cancel), progress_(progress), context_(progress.context()), skip_list_(skip_list) {}

  void run(const std::filesystem::path& folder, std::vector<ImportAudioFile>& files) {
    FolderVisit root;
    root.path = folder;
    queue(&root);
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, MAX_WALK_THREADS);
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (unsigned i = 1; i < threads; ++i) helpers.emplace_back([this] { work(); });
    work();
    for (std::thread& helper : helpers) helper.join();
    if (error_) std::rethrow_exception(error_);
    join(root, files);
  }

 private:
  static constexpr unsigned MAX_WALK_THREADS = 4;

  void queue(FolderVisit* folder) {
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(folder);
      ++unfinished_;
    }
    ready_.notify_one();
  }

  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      ready_.wait(lock, [this] { return !waiting_.empty() || unfinished_ == 0; });
      if (waiting_.empty()) return;
      FolderVisit* folder = waiting_.back();
      waiting_.pop_back();
      lock.unlock();
      try {
        if (!stopped()) visit(*folder);
      } catch (...) {
        std::lock_guard failed(mutex_);
        if (!error_) error_ = std::current_exception();
        failed_ = true;
      }
      lock.lock();
      if (--unfinished_ == 0) ready_.notify_all();
    }
  }

  bool stopped() const { return cancel_.load() || failed_.load(); }

  // A subfolder the rules take is queued at its place in the listing.
  void subfolder(FolderVisit& folder, std::string path, const ImportFileMetadata& metadata) {
    if (stopped() || is_skipped(path, metadata, skip_list_)) return;
    if (is_excluded_import_directory(path)) return;
    auto visit = std::make_unique<FolderVisit>();
    visit->path = std::move(path);
    FolderVisit* queued = visit.get();
    folder.subfolders.push_back(FolderVisit::Subfolder{
        .files_before = folder.files.size(), .failures_before = folder.failures.size(), .visit = std::move(visit)});
    queue(queued);
  }

  void visit(FolderVisit& folder) {
    const std::filesystem::path& path = folder.path;
    DIR* dir = open_folder(path, context_);
    if (dir == nullptr) {
      const int error = errno;
      write_stderr(fmt::format("[Quillmar][scan] read_dir error for {}: {}", import_path_text(path), errno_text(error)));
      record_scan_failure(folder.failures, path, unreachable_reason(error, "folder could not be read"));
      return;
    }
    struct Closer {
      DIR* dir;
      ~Closer() { ::closedir(dir); }
    } closer{dir};
    const std::string& folder_text = path.native();
    while (true) {
      if (stopped()) return;
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        if (const int error = errno; error != 0) {
          write_stderr(
              fmt::format("[Quillmar][scan] dir entry error under {}: {}", import_path_text(path), errno_text(error)));
          record_scan_failure(folder.failures, path, unreachable_reason(error, "folder could not be read completely"));
        }
        return;
      }
      std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      progress_.entry_seen([&] { return path / name; });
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
        ImportFileMetadata metadata;
        metadata.type = ImportFileType::Directory;
        subfolder(folder, std::move(child), metadata);
        continue;
      }
      auto metadata = stat_entry(::dirfd(dir), entry->d_name);
      if (const int* error = std::get_if<int>(&metadata)) {
        write_stderr(
            fmt::format("[Quillmar][scan] metadata error for {}: {}", utf8::to_valid(child), errno_text(*error)));
        // An entry deleted since the listing is simply gone, not a failure.
        if (*error != ENOENT) record_scan_failure(folder.failures, child, unreachable_reason(*error, "could not be read"));
        continue;
      }
      const auto& found = std::get<ImportFileMetadata>(metadata);
      if (found.type == ImportFileType::Directory) {
        subfolder(folder, std::move(child), found);
        continue;
      }
      if (found.type != ImportFileType::Regular) continue;  // links and the rest are never followed
      // A file the listing called regular passed the name rule above already.
      if (is_skipped(child, found, skip_list_) || (entry->d_type != DT_REG && !is_supported_audio_name(name))) continue;
      if (is_excluded_import_audio_name(name)) {
        ++folder.skipped;
        continue;
      }
      progress_.file_found(folder.files, std::move(child), found);
    }
  }

  // The folders in the order one thread's walk meets them.
  void join(FolderVisit& folder, std::vector<ImportAudioFile>& files) {
    std::size_t file = 0;
    std::size_t failure = 0;
    auto take_until = [&](std::size_t files_end, std::size_t failures_end) {
      for (; file < files_end; ++file) files.push_back(std::move(folder.files[file]));
      for (; failure < failures_end; ++failure) context_.failures.push_back(std::move(folder.failures[failure]));
    };
    for (FolderVisit::Subfolder& sub : folder.subfolders) {
      take_until(sub.files_before, sub.failures_before);
      join(*sub.visit, files);
      sub.visit.reset();
    }
    take_until(folder.files.size(), folder.failures.size());
    context_.skipped += folder.skipped;
  }

  const std::atomic<bool>& cancel_;
  ScanProgress& progress_;
  ImportScanContext& context_;
  const std::vector<db::ManualDeletedPath>& skip_list_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<FolderVisit*> waiting_;
  std::size_t unfinished_ = 0;
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;
};

// Visits `path` (whose metadata the caller read) as the public entry below does.
void collect_into(const std::filesystem::path& path, const ImportFileMetadata& metadata,
                  std::vector<ImportAudioFile>& files, const std::atomic<bool>& cancel, ScanProgress& progress,
                  const std::vector<db::ManualDeletedPath>& skip_list) {
  if (cancel.load()) return;
  if (is_skipped(path.native(), metadata, skip_list)) return;
  switch (metadata.type) {
    case ImportFileType::Regular: {
      if (!is_supported_audio(path)) return;
      if (is_excluded_import_audio_file(path)) {
        ++progress.context().skipped;
        return;
      }
      progress.file_found(files, path.native(), metadata);
      return;
    }
    case ImportFileType::Directory:
      if (is_excluded_import_directory(path)) return;
      FolderWalk(cancel, progress, skip_list).run(path, files);
      return;
    case ImportFileType::Symlink:
    case ImportFileType::Other:
      return;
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
  ScanProgress progress(context);
  collect_into(path, metadata, files, cancel, progress, skip_list);
}

std::vector<ImportAudioFile> scan_requested_import_paths(const std::vector<std::string>& requested_paths,
                                                         const std::atomic<bool>& cancel, ImportScanContext& context,
                                                         const std::vector<db::ManualDeletedPath>& skip_list,
                                                         bool& cancel_seen) {
  std::vector<ImportAudioFile> files;
  cancel_seen = false;
  ScanProgress progress(context);
  for (const std::string& requested : requested_paths) {
    if (cancel.load()) break;
    std::filesystem::path path(requested);
    progress.entry_seen([&]() -> const std::filesystem::path& { return path; });
    auto metadata = stat_path(path, true);
    if (const int* error = std::get_if<int>(&metadata)) {
      write_stderr(
          fmt::format("[Quillmar][scan] metadata error for {}: {}", import_path_text(path), errno_text(*error)));
      record_scan_failure(context.failures, path,
                          *error == ENOENT ? "requested path does not exist: " + errno_text(*error)
                                           : unreachable_reason(*error, "requested path could not be read"));
      continue;
    }
    const auto& found = std::get<ImportFileMetadata>(metadata);
    // A folder the user asked for by name is reported when the hidden-folder rule leaves it out.
    if (found.type == ImportFileType::Directory && is_excluded_import_directory(path)) ++context.skipped;
    collect_into(path, found, files, cancel, progress, skip_list);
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
