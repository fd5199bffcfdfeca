#include "core/base/system_errors.h"
#include "core/base/utf8.h"
#include "core/base/text.h"
#include "core/base/leftover_files.h"
#include "core/db/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/clock.h"
#include "core/base/file_handle.h"
#include "core/base/log.h"
#include "core/db/app_db.h"
#include "core/runtime/path_utils.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::db {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kControlCharacterMessage = "数据库名不能包含控制字符。";
constexpr std::string_view kEmptyNameMessage = "数据库名不能为空。";
constexpr std::string_view kPathCharacterMessage = "数据库名不能包含路径字符。";
constexpr std::string_view kInvalidUtf8NameMessage = "数据库名不是有效的 UTF-8 文本。";

using text::errno_text;

// C0 controls, DEL and the C1 controls (U+0080..U+009F, encoded as C2 80..C2 9F).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool ends_with_ignore_ascii_case(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text::eq_ignore_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

// A file name split at its last dot the way library names are read: a name that starts
// with its only dot (".db") is all stem and has no extension; "." and ".." have neither.
struct NameParts {
  std::optional<std::string> stem;
  std::optional<std::string> extension;
};

NameParts split_file_name(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return {};
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::optional<std::string> utf8_stem(const fs::path& path) {
  auto stem = split_file_name(path).stem;
  if (!stem || !utf8::is_valid(*stem)) return std::nullopt;
  return stem;
}

bool regular_file_exists(const fs::path& path) { return database_regular_file_exists(path); }

bool folder_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The folder's entries; entries that cannot be read are skipped.
Result<std::vector<fs::path>> list_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return err(fmt::format("failed to read database directory: {}", system_errors::error_text(ec)));
  std::vector<fs::path> entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  return entries;
}

// File names as bytes; a path without a file name sorts first.
bool file_name_less(const fs::path& a, const fs::path& b) {
  return a.filename().native() < b.filename().native();
}

struct Candidate {
  fs::path path;
  int rank;
  std::optional<fs::file_time_type> modified;
};

bool candidate_less(const Candidate& a, const Candidate& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.modified.has_value() != b.modified.has_value()) return a.modified.has_value();
  if (a.modified && *a.modified != *b.modified) return *a.modified > *b.modified;
  return file_name_less(a.path, b.path);
}

std::optional<fs::file_time_type> modification_time(const fs::path& path) {
  std::error_code ec;
  const auto time = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return time;
}

// The current library's name is one line; a file far above that is not ours to read.
constexpr std::size_t kRecordMostBytes = 64 * 1024;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Replaces `target` with `content` so that readers only ever see the old or the new
// file: a new hidden sibling is written and flushed, renamed over the target, and the
// folder is flushed so the rename itself survives a crash. The target's mode is kept.
Result<void> replace_file_atomically(const fs::path& target, std::string_view content) {
  const fs::path folder = target.parent_path();
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // A private name: what a killed write leaves is removed later (backup.h,
    // remove_stale_library_operation_files).
    temp = folder / leftover_files::private_file_name(target.filename().native(), "record");
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return err(errno_text(errno));

  int code = 0;
  // The program's own record: owner-only whatever the umask or the replaced file's mode.
  if (::fchmod(fd, 0600) != 0) code = errno;
  if (code == 0 && !write_all(fd, content)) code = errno;
  if (code == 0 && ::fsync(fd) != 0) code = errno;
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && ::rename(temp.c_str(), target.c_str()) != 0) code = errno;
  if (code != 0) {
    ::unlink(temp.c_str());
    return err(errno_text(code));
  }
  // The new content is in place; a folder that cannot be flushed (some file systems
  // refuse fsync on folders) only weakens durability, so it is not an error.
  const int dir_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return ok();
}

}  // namespace

Result<std::string> sanitize_database_name(std::string_view name) {
  if (has_control_character(name)) return err(std::string(kControlCharacterMessage));
  if (!utf8::is_valid(name)) return err(std::string(kInvalidUtf8NameMessage));
  std::string_view text = text::trim_unicode_white_space(name);
  for (std::string_view extension : {".db", ".sqlite", ".sqlite3"}) {
    if (ends_with_ignore_ascii_case(text, extension)) {
      text.remove_suffix(extension.size());
      break;
    }
  }
  text = text::trim_unicode_white_space(text);
  if (text.empty()) return err(std::string(kEmptyNameMessage));
  if (text.find_first_of("/\\") != std::string_view::npos || text == "." || text == "..") {
    return err(std::string(kPathCharacterMessage));
  }
  return std::string(text);
}

bool is_backup_database_name(std::string_view name) {
  constexpr std::string_view marker = "-backup-";
  const auto pos = name.rfind(marker);
  if (pos == std::string_view::npos) return false;
  const std::string_view digits = name.substr(pos + marker.size());
  return !digits.empty() &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int database_recovery_rank(const fs::path& path) {
  const auto stem = utf8_stem(path);
  if (!stem) return 3;
  return is_backup_database_name(*stem) ? 2 : 0;
}

bool is_database_file_path(const fs::path& path) {
  const std::string name = path.filename().native();
  if (utf8::is_valid(name) && name.ends_with(WAVEFORM_CACHE_SUFFIX)) return false;
  if (!regular_file_exists(path)) return false;
  const auto extension = split_file_name(path).extension;
  if (!extension || !utf8::is_valid(*extension)) return false;
  return text::eq_ignore_ascii_case(*extension, "db") ||
         text::eq_ignore_ascii_case(*extension, "sqlite") ||
         text::eq_ignore_ascii_case(*extension, "sqlite3");
}

std::optional<std::string> database_name_from_path(const fs::path& path) {
  auto stem = utf8_stem(path);
  if (!stem || has_control_character(*stem)) return std::nullopt;
  auto cleaned = sanitize_database_name(*stem);
  if (!cleaned || *cleaned != *stem) return std::nullopt;
  return stem;
}

Result<std::optional<fs::path>> find_database_path_by_name(const fs::path& folder, std::string_view name) {
  if (!folder_exists(folder)) return std::optional<fs::path>{};
  auto cleaned = sanitize_database_name(name);
  if (!cleaned) return err(cleaned.error());
  const fs::path direct = folder / (*cleaned + ".db");
  if (regular_file_exists(direct)) return std::optional<fs::path>{direct};

  auto entries = list_folder(folder);
  if (!entries) return err(entries.error());
  std::vector<fs::path> matches;
  for (auto& entry : *entries) {
    if (!is_database_file_path(entry)) continue;
    if (database_name_from_path(entry) == *cleaned) matches.push_back(std::move(entry));
  }
  if (matches.empty()) return std::optional<fs::path>{};
  return std::optional<fs::path>{*std::min_element(matches.begin(), matches.end(), file_name_less)};
}

Result<fs::path> database_path_for_name_in(const fs::path& folder, std::string_view name) {
  auto cleaned = sanitize_database_name(name);
  if (!cleaned) return err(cleaned.error());
  auto found = find_database_path_by_name(folder, *cleaned);
  if (!found) return err(found.error());
  if (*found) return **found;
  return folder / (*cleaned + ".db");
}

Result<fs::path> database_path(const std::shared_ptr<fs::path>& shared_folder) {
  auto resolved = path_utils::quillmar_database_dir(shared_folder);
  if (!resolved) return err(resolved.error());
  const fs::path folder = *resolved;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(fmt::format("failed to create database directory: {}", system_errors::error_text(ec)));

  // A current name that cannot be cleaned (a stray line break, a hand-edited path) is
  // ignored rather than failing the start: the fallback choice below still applies.
  std::optional<std::string> current;
  const fs::path config = folder / CURRENT_DATABASE_FILE_NAME;
  if (database_entry_exists(config)) {
    std::string content;
    const int error = read_own_file(config.c_str(), kRecordMostBytes, content);
    if (error == 0 && utf8::is_valid(content)) {
      if (auto cleaned = sanitize_database_name(content)) current = std::move(*cleaned);
    } else if (error == ELOOP || error == EINVAL || error == EFBIG) {
      // Not a record of ours (a link, a pipe, a huge file): ignored, and replaced when the
      // current library is next recorded.
      log::write_stderr(fmt::format("[Quillmar][storage] {} ignored: {}", CURRENT_DATABASE_FILE_NAME,
                                    own_file_kind_text(own_file_kind(config.c_str()))));
    } else if (error != 0) {
      return err(fmt::format("failed to read current database config: {}", errno_text(error)));
    } else {
      return err(fmt::format("failed to read current database config: {}", "stream did not contain valid UTF-8"));
    }
  }
  const std::string wanted = current.value_or(std::string(DEFAULT_DATABASE_NAME));

  auto found = find_database_path_by_name(folder, wanted);
  if (!found) return err(found.error());
  if (*found) return **found;

  if (folder_exists(folder)) {
    auto entries = list_folder(folder);
    if (!entries) return err(entries.error());
    std::vector<Candidate> candidates;
    for (auto& entry : *entries) {
      if (!is_database_file_path(entry) || !database_name_from_path(entry)) continue;
      const int rank = database_recovery_rank(entry);
      const auto modified = modification_time(entry);
      candidates.push_back({std::move(entry), rank, modified});
    }
    if (!candidates.empty()) {
      std::stable_sort(candidates.begin(), candidates.end(), candidate_less);
      return candidates.front().path;
    }
  }
  return folder / (wanted + ".db");
}

Result<void> save_current_database_name(const fs::path& database_file) {
  if (database_file.empty() || database_file == database_file.root_path()) return err("无法确定数据库目录");
  const auto stem = utf8_stem(database_file);
  if (!stem) return err("无法确定数据库名称");
  auto cleaned = sanitize_database_name(*stem);
  if (!cleaned) return err(cleaned.error());
  const fs::path config = database_file.parent_path() / CURRENT_DATABASE_FILE_NAME;
  if (auto written = replace_file_atomically(config, *cleaned); !written) {
    return err(fmt::format("failed to save current database config: {}", written.error()));
  }
  return ok();
}

// ---------------------------------------------------------------------------------------
// Bundles

namespace {

std::mutex rename_seam_mutex;
detail::DatabaseRenameSeam rename_seam;

bool entry_exists(const fs::path& path) { return database_entry_exists(path); }

// A rollback journal is one too: the only record of a killed writer's transaction, so it
// moves, counts and goes with its file.
constexpr std::string_view kCompanionSuffixes[] = {"journal", "wal", "shm"};

}  // namespace

std::string database_path_text(const fs::path& path) {
  return utf8::to_valid(path.native(), utf8::Invalid::replace_byte);
}

bool database_entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

bool database_regular_file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string database_stem_name(const fs::path& path) {
  const auto stem = utf8_stem(path);
  if (!stem) return std::string(DEFAULT_DATABASE_NAME);
  const auto trimmed = text::trim_unicode_white_space(*stem);
  return trimmed.empty() ? std::string(DEFAULT_DATABASE_NAME) : std::string(trimmed);
}

// Built from the path's bytes, so the companions of a name that is not UTF-8 are found.
fs::path database_sidecar_path(const fs::path& path, std::string_view suffix) {
  return fs::path(path.native() + "-" + std::string(suffix));
}

uint64_t wal_file_size(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(database_sidecar_path(path, "wal"), ec);
  return ec ? 0 : static_cast<uint64_t>(size);
}

void restore_companion_write_permission(const fs::path& path) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  if (ec) return;
  struct stat main_file {};
  if (::stat(real.c_str(), &main_file) != 0 || !S_ISREG(main_file.st_mode) || ::access(real.c_str(), W_OK) != 0) return;
  for (auto suffix : kCompanionSuffixes) {
    const fs::path companion = database_sidecar_path(real, suffix);
    struct stat info {};
    if (::lstat(companion.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    if ((info.st_mode & S_IWUSR) != 0) continue;
    const mode_t mended = (info.st_mode & 07777) | (main_file.st_mode & 0222) | S_IWUSR;
    if (::chmod(companion.c_str(), mended) != 0) {
      log::write_stderr(fmt::format("[Quillmar][db] read-only library companion kept path={} error={}",
                                    database_path_text(companion), system_errors::errno_text(errno)));
    }
  }
}

bool database_bundle_exists(const fs::path& path) {
  if (entry_exists(path)) return true;
  return std::ranges::any_of(kCompanionSuffixes,
                             [&](std::string_view suffix) { return entry_exists(database_sidecar_path(path, suffix)); });
}

void remove_database_bundle(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  for (auto suffix : kCompanionSuffixes) fs::remove(database_sidecar_path(path, suffix), ec);
}

std::error_code rename_database_file(const fs::path& from, const fs::path& to) {
  {
    std::lock_guard lock(rename_seam_mutex);
    if (rename_seam) {
      if (auto injected = rename_seam(from, to)) return injected;
    }
  }
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int code = errno;
  // File systems without the no-replace flag (some network and FUSE mounts) answer
  // EINVAL: check and rename instead, which leaves only a narrow race.
  if (code != EINVAL && code != ENOSYS) return std::error_code(code, std::generic_category());
  if (entry_exists(to)) return std::make_error_code(std::errc::file_exists);
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return std::error_code(errno, std::generic_category());
}

Result<void> move_database_bundle(const fs::path& source, const fs::path& target) {
  if (database_bundle_exists(target)) return err("恢复目标数据库已存在。");
  return move_database_bundle_as(source, target, "failed to move database file");
}

Result<void> move_database_bundle_as(const fs::path& source, const fs::path& target,
                                     std::string_view main_failure_text) {
  if (auto ec = rename_database_file(source, target)) {
    return err(fmt::format("{}: {}", main_failure_text, system_errors::error_text(ec)));
  }
  std::vector<std::pair<fs::path, fs::path>> moved;
  for (auto suffix : kCompanionSuffixes) {
    const fs::path from = database_sidecar_path(source, suffix);
    if (!entry_exists(from)) continue;
    const fs::path to = database_sidecar_path(target, suffix);
    if (auto ec = rename_database_file(from, to)) {
      for (auto it = moved.rbegin(); it != moved.rend(); ++it) (void)rename_database_file(it->second, it->first);
      (void)rename_database_file(target, source);
      return err(fmt::format("failed to move database {} sidecar: {}", suffix, system_errors::error_text(ec)));
    }
    moved.emplace_back(from, to);
  }
  return ok();
}

void fill_database_file_metadata(const fs::path& path, DatabaseInfoDto& info) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  info.size_bytes = static_cast<uint64_t>(st.st_size);
  if (st.st_mtim.tv_sec < 0) return;
  const auto seconds = static_cast<uint64_t>(st.st_mtim.tv_sec);
  const auto millis = static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  info.modified_at_ms = seconds > (kMax - millis) / 1000 ? kMax : seconds * 1000 + millis;
}

DatabaseInfoDto database_info_from_path(const fs::path& path) {
  DatabaseInfoDto info;
  info.name = utf8_stem(path).value_or("");
  info.path = database_path_text(path);
  fill_database_file_metadata(path, info);
  return info;
}

namespace detail {
void set_database_rename_seam(DatabaseRenameSeam seam) {
  std::lock_guard lock(rename_seam_mutex);
  rename_seam = std::move(seam);
}
}  // namespace detail

// ---------------------------------------------------------------------------------------
// Prewarm of the other libraries

namespace {

std::atomic<bool> prewarm_running{false};   // PREWARM_OTHER_DATABASES_RUNNING
std::mutex prewarm_lock;                     // PREWARM_OTHER_DATABASES_LOCK
std::atomic<uint64_t> prewarmed_files{0};
constexpr auto kPrewarmPause = std::chrono::milliseconds(50);

void prime_for_read(const fs::path& path) {
  if (const auto* hooks = installed_asset_memory_index_hooks(); hooks && hooks->prime_file_for_sequential_read) {
    hooks->prime_file_for_sequential_read(path);
  }
}

void prewarm_other_databases(const fs::path& current) {
  std::lock_guard lock(prewarm_lock);
  const auto started = std::chrono::steady_clock::now();
  uint64_t warmed = 0;
  if (auto entries = list_folder(current.parent_path())) {
    for (const auto& entry : *entries) {
      if (!is_database_file_path(entry) || entry == current) continue;
      // Opening once reads the header pages; the read advice then covers the rest.
      (void)Connection::open(entry.string(), SQLITE_OPEN_READONLY);
      // Only the main file: the "-wal" and "-shm" are SQLite's to open, since closing any
      // descriptor of them would drop the locks a connection of ours holds there.
      prime_for_read(entry);
      ++warmed;
      prewarmed_files.fetch_add(1);
      std::this_thread::sleep_for(kPrewarmPause);
    }
  }
  log::write_stderr(fmt::format("[Quillmar][db] prewarm-other-databases warmed={} duration_ms={}", warmed,
                                clock::elapsed_ms(started)));
  prewarm_running.store(false);
}

}  // namespace

bool prewarm_other_databases_enabled() {
  const char* value = std::getenv("QUILLMAR_PREWARM_OTHER_DATABASES");
  if (value == nullptr || !utf8::is_valid(value)) return false;
  const std::string flag = text::ascii_lowercase(text::trim_unicode_white_space(value));
  return flag == "1" || flag == "true" || flag == "on";
}

void start_prewarm_other_databases(const fs::path& current) {
  bool expected = false;
  if (!prewarm_running.compare_exchange_strong(expected, true)) return;
  try {
    std::thread worker([current] {
      pthread_setname_np(pthread_self(), "quillmar-dbwarm");  // "quillmar-db-prewarm"; Linux keeps 15 bytes
      try {
        prewarm_other_databases(current);
      } catch (...) {
        prewarm_running.store(false);
      }
    });
    worker.detach();
  } catch (const std::system_error& error) {
    prewarm_running.store(false);
    log::write_stderr(fmt::format("[Quillmar][db] prewarm-other-databases spawn failed error={}", error.what()));
  }
}

namespace detail {
bool wait_for_prewarm_other_databases(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (prewarm_running.load()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::lock_guard lock(prewarm_lock);
  return true;
}
uint64_t prewarmed_other_database_count() { return prewarmed_files.load(); }
}  // namespace detail

Result<fs::path> default_startup_database_path() {
  if (const char* value = std::getenv("QUILLMAR_DB_PATH")) {
    const std::string_view text(value);
    if (utf8::is_valid(text) && !text::trim_unicode_white_space(text).empty()) {
      return fs::path(std::string(text));
    }
  }
  auto folder = path_utils::default_quillmar_database_dir();
  if (!folder) return err(folder.error());
  return database_path(std::make_shared<fs::path>(std::move(*folder)));
}

}  // namespace quillmar::db
