#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/db/app_db.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <system_error>

#include "core/base/clock.h"
#include "core/base/utf8.h"
#include "core/db/files.h"
#include "core/db/library_check.h"
#include "core/db/library_opening_turn.h"
#include "core/db/maintenance.h"
#include "core/db/migrations.h"
#include "core/db/query_settings.h"
#include "core/db/ucs.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/runtime/path_utils.h"

namespace quillmar::db {
namespace fs = std::filesystem;
using waveform_cache::WaveformCacheStore;
using diagnostic_log_commands::hash_sensitive_value;
using diagnostic_log_commands::record_app_event;

namespace {

constexpr uint32_t kResetNameAttempts = 1000;
constexpr uint64_t kLargeDatabaseBytes = 4'294'967'296;

std::atomic<uint64_t> background_maintenance_requests{0};


std::string elapsed_ms_since(std::chrono::steady_clock::time_point started) {
  return std::to_string(clock::elapsed_ms(started));
}

// The value of QUILLMAR_DB_PATH when it names a database; a blank or non-UTF-8 value is ignored.
std::optional<std::string> database_path_from_env() {
  const char* value = std::getenv("QUILLMAR_DB_PATH");
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  if (!utf8::is_valid(text) || text::trim_unicode_white_space(text).empty()) return std::nullopt;
  return std::string(text);
}

Result<void> create_parent_folder(const fs::path& path) {
  if (!path.has_parent_path()) return ok();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return err(fmt::format("failed to create app data dir: {}", system_errors::error_text(ec)));
  return ok();
}

Result<uint64_t> unix_millis_now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  if (millis < 0) return err("failed to build reset database timestamp: system clock is before the Unix epoch");
  return static_cast<uint64_t>(millis);
}

std::expected<Connection, LibraryOpenError> open_startup_library(const fs::path& path) {
  // Another window of this home may be making or upgrading the same file: its turn first.
  LibraryOpeningTurn turn(path);
  return open_library_for_writing(path, "database", asset_query_mmap_policy(), init_schema);
}

}  // namespace

Result<Connection> open_startup_database_connection(const fs::path& path) {
  auto conn = open_startup_library(path);
  if (!conn) return err(std::move(conn.error().message));
  return std::move(*conn);
}

namespace detail {

Result<fs::path> reset_database_path(const fs::path& failed_path, uint64_t unix_millis) {
  if (!failed_path.has_filename()) return err("无法确定重置后的数据库目录");
  const fs::path folder = failed_path.parent_path();
  const std::string stem = failed_path.stem().string();
  if (stem.empty() || !utf8::is_valid(stem)) return err("无法确定重置后的数据库名称");
  auto name = sanitize_database_name(stem);
  if (!name) return err(name.error());

  for (uint32_t n = 0; n < kResetNameAttempts; ++n) {
    std::string suffix = n == 0 ? fmt::format("reset-{}", unix_millis) : fmt::format("reset-{}-{}", unix_millis, n);
    fs::path candidate = folder / fmt::format("{}-{}.db", *name, suffix);
    // Anything but a clear "not found" counts as taken, so a reset never lands on a file
    // that could not be inspected.
    if (!database_bundle_exists(candidate)) return candidate;
  }
  return err("无法生成可用的重置数据库名称。");
}

uint64_t background_maintenance_request_count() { return background_maintenance_requests.load(); }

}  // namespace detail

AppDb::AppDb(Passkey, fs::path path, Connection write_connection, std::shared_ptr<WaveformCacheStore> waveform_cache)
    : write_connection_(std::move(write_connection)),
      path_(std::move(path)),
      waveform_cache_(std::move(waveform_cache)) {}

Result<std::shared_ptr<AppDb>> AppDb::open_default() {
  if (auto direct = database_path_from_env()) return open_at(fs::path(*direct));
  auto folder = path_utils::default_quillmar_database_dir();
  if (!folder) return err(folder.error());
  return open(std::make_shared<fs::path>(std::move(*folder)));
}

Result<std::shared_ptr<AppDb>> AppDb::open(std::shared_ptr<fs::path> folder) {
  const auto started = std::chrono::steady_clock::now();
  record_app_event("database.open.begin", {{"mode", "app"}});

  auto resolved = database_path(folder);
  if (!resolved) {
    record_app_event("database.open.error",
                     {{"mode", "app"}, {"error_kind", "path_resolve"}, {"elapsed_ms", elapsed_ms_since(started)}});
    return err(resolved.error());
  }
  fs::path path = std::move(*resolved);
  record_app_event("database.path_resolve", {{"database_hash", hash_sensitive_value(database_path_text(path))}, {"mode", "app"}});

  if (auto created = create_parent_folder(path); !created) return err(created.error());

  bool fallback_used = false;
  std::optional<LibraryOpenFailure> failure;
  Connection conn;
  // Held until the verdict is acted on: a file another window is making is judged only
  // once it is made, never set aside half-made.
  LibraryOpeningTurn turn(path);
  if (auto opened = open_startup_library(path)) {
    if (auto saved = save_current_database_name(path); !saved) return err(saved.error());
    conn = std::move(*opened);
  } else {
    const std::string first_error = std::move(opened.error().message);
    // Only a file that cannot be read as it stands is replaced by an empty library. A
    // locked file, a newer schema or a failed migration stays current and is reported, so
    // the user never silently lands in an empty library.
    if (opened.error().state != LibraryFileState::unreadable) {
      diagnostic_log_commands::write_stderr(
          "[Quillmar][db][startup] failed to open current database path={} error={}; keeping it current",
          database_path_text(path), first_error);
      record_app_event("database.open.error",
                       {{"mode", "app"}, {"error_kind", "open"}, {"elapsed_ms", elapsed_ms_since(started)}});
      return err(first_error);
    }
    auto millis = unix_millis_now();
    if (!millis) return err(millis.error());
    auto reset_path = detail::reset_database_path(path, *millis);
    if (!reset_path) return err(reset_path.error());
    diagnostic_log_commands::write_stderr(
        "[Quillmar][db][startup] failed to open current database path={} error={}; starting with empty reset "
        "database path={}",
        database_path_text(path), first_error, database_path_text(*reset_path));
    auto reset = open_startup_database_connection(*reset_path);
    if (!reset) {
      record_app_event("database.open.error",
                       {{"mode", "app"}, {"error_kind", "fallback_open"}, {"elapsed_ms", elapsed_ms_since(started)}});
      return err(fmt::format("failed to open current database: {}; failed to create reset database {}: {}",
                             first_error, database_path_text(*reset_path), reset.error()));
    }
    if (auto saved = save_current_database_name(*reset_path); !saved) return err(saved.error());
    // The file that failed was never written. It goes aside whole, with its log and shared
    // memory, so that no later opening, switch or pull of its name folds that log in.
    auto kept = set_aside_unreadable_library(path, *millis);
    if (kept) {
      diagnostic_log_commands::write_stderr("[Quillmar][db][startup] unreadable database path={} kept_at={}",
                                            database_path_text(path), database_path_text(*kept));
    } else {
      diagnostic_log_commands::write_stderr(
          "[Quillmar][db][startup] unreadable database path={} stays in place unchanged: {}", database_path_text(path),
          kept.error());
    }
    failure = LibraryOpenFailure{.library = path,
                                 .reason = first_error,
                                 .kept_at = kept ? std::optional<fs::path>(*kept) : std::nullopt,
                                 .kept_files = {}};
    if (kept) {
      failure->kept_files.push_back(*kept);
      for (std::string_view suffix : {"journal", "wal", "shm"}) {
        if (fs::path file = database_sidecar_path(*kept, suffix); database_entry_exists(file)) {
          failure->kept_files.push_back(std::move(file));
        }
      }
    }
    path = std::move(*reset_path);
    conn = std::move(*reset);
    fallback_used = true;
  }

  // The cache only saves work: a library whose cache cannot be opened opens without it.
  auto cache = detail::open_waveform_cache_for_database(path);

  auto db = std::make_shared<AppDb>(Passkey{}, path, std::move(conn), std::move(cache));
  db->open_failure_ = std::move(failure);
  db->schedule_asset_memory_index_prewarm("open");
  if (auto started_maintenance = db->start_background_maintenance(folder); !started_maintenance) {
    diagnostic_log_commands::write_stderr("[Quillmar][db][maintenance] failed to schedule startup maintenance: {}",
                                          started_maintenance.error());
  }
  const std::string database_hash = hash_sensitive_value(database_path_text(db->current_path()));
  record_app_event("database.open.finish", {{"status", "success"},
                                            {"fallback_used", fallback_used ? "true" : "false"},
                                            {"database_hash", database_hash},
                                            {"elapsed_ms", elapsed_ms_since(started)}});
  return db;
}

Result<std::shared_ptr<AppDb>> AppDb::open_at(const fs::path& path) {
  const auto started = std::chrono::steady_clock::now();
  const std::string database_hash = hash_sensitive_value(database_path_text(path));
  record_app_event("database.open.begin", {{"mode", "direct"}, {"database_hash", database_hash}});

  auto opened = [&]() -> Result<std::shared_ptr<AppDb>> {
    if (auto created = create_parent_folder(path); !created) return err(created.error());
    auto conn = open_startup_database_connection(path);
    if (!conn) return err(conn.error());
    auto cache = detail::open_waveform_cache_for_database(path);
    auto db = std::make_shared<AppDb>(Passkey{}, path, std::move(*conn), std::move(cache));
    db->schedule_asset_memory_index_prewarm("open_at");
    return db;
  }();

  record_app_event(opened ? "database.open.finish" : "database.open.error",
                   {{"mode", "direct"},
                    {"database_hash", database_hash},
                    {"status", opened ? "success" : "failed"},
                    {"error_kind", opened ? "none" : "open"},
                    {"elapsed_ms", elapsed_ms_since(started)}});
  return opened;
}

Result<std::vector<ucs::UcsCategoryGroupDto>> AppDb::list_ucs_categories() const {
  return with_unmapped_read_connection("list_ucs_categories",
                                       [](const Connection& conn) { return ucs::list_categories(conn); });
}

fs::path AppDb::current_path() const {
  std::lock_guard lock(path_mutex_);
  return path_;
}

MmapPolicy AppDb::connection_mmap_policy() { return asset_query_mmap_policy(); }

namespace {
// Idle search connections kept at most: a search uses a few at once, and each keeps its
// own page cache.
constexpr size_t kMaxIdleSearchConnections = 8;
}  // namespace

Result<AppDb::LentSearchConnections> AppDb::lend_search_connections(const fs::path& path, std::string_view label,
                                                                    size_t count) const {
  count = std::max<size_t>(count, 1);
  LentSearchConnections lent;
  lent.path = path;
  {
    std::lock_guard lock(search_connections_.mutex);
    if (search_connections_.opened_for != path) {
      search_connections_.idle.clear();
      search_connections_.opened_for = path;
    }
    lent.epoch = search_connections_.epoch;
    auto& idle = search_connections_.idle;
    while (!idle.empty() && lent.connections.size() < count) {
      lent.connections.push_back(std::move(idle.back()));
      idle.pop_back();
    }
  }
  while (lent.connections.size() < count) {
    // Lent to one search at a time, and a search gives each connection to one thread.
    auto opened = open_configured_exclusive_read_connection(path, label, connection_mmap_policy());
    if (!opened) {
      take_back_search_connections(std::move(lent));
      return err(opened.error());
    }
    lent.connections.push_back(std::move(*opened));
  }
  return lent;
}

void AppDb::take_back_search_connections(LentSearchConnections lent) const {
  // Without the memory map every connection caches what its search read (up to 128 MiB
  // each): an idle one keeps its schema and statements but gives that memory back, as the
  // pages stay in the system's file cache for the next search. With the map the cache
  // holds little and is kept.
  if (connection_mmap_policy() == MmapPolicy::Off) {
    for (const auto& conn : lent.connections) sqlite3_db_release_memory(conn.get());
  }
  std::lock_guard lock(search_connections_.mutex);
  if (lent.epoch != search_connections_.epoch || lent.path != search_connections_.opened_for) return;
  auto& idle = search_connections_.idle;
  for (auto& conn : lent.connections) {
    if (idle.size() >= kMaxIdleSearchConnections) break;
    idle.push_back(std::move(conn));
  }
}

void AppDb::drop_search_connections() const {
  std::lock_guard lock(search_connections_.mutex);
  search_connections_.idle.clear();
  search_connections_.opened_for.clear();
  ++search_connections_.epoch;
}

namespace {
std::atomic<const AssetMemoryIndexHooks*> asset_memory_index_hooks{nullptr};
std::atomic<const WaveformCacheHooks*> waveform_cache_hooks{nullptr};
}  // namespace

void install_waveform_cache_hooks(const WaveformCacheHooks* hooks) { waveform_cache_hooks.store(hooks); }

const WaveformCacheHooks* installed_waveform_cache_hooks() { return waveform_cache_hooks.load(); }

namespace detail {

std::shared_ptr<WaveformCacheStore> open_waveform_cache_for_database(const fs::path& db_path) {
  const auto* hooks = waveform_cache_hooks.load();
  if (!hooks || !hooks->open_for_database) return nullptr;
  return hooks->open_for_database(db_path);
}

void remove_waveform_cache_files(const fs::path& db_path) {
  const auto* hooks = waveform_cache_hooks.load();
  if (hooks && hooks->remove_bundle) hooks->remove_bundle(db_path);
}

}  // namespace detail

std::atomic<uint64_t>& database_switch_generation() {
  static std::atomic<uint64_t> generation{0};
  return generation;
}

void install_asset_memory_index_hooks(const AssetMemoryIndexHooks* hooks) { asset_memory_index_hooks.store(hooks); }

const AssetMemoryIndexHooks* installed_asset_memory_index_hooks() { return asset_memory_index_hooks.load(); }

void AppDb::replace_current_database(fs::path path, Connection write_connection,
                                     std::shared_ptr<WaveformCacheStore> waveform_cache) {
  (void)replace_current_database_locked(std::move(path), std::move(write_connection), std::move(waveform_cache));
  database_switch_generation().fetch_add(1);
}

Result<void> AppDb::replace_current_database_locked(fs::path path, Connection write_connection,
                                                    std::shared_ptr<WaveformCacheStore> waveform_cache,
                                                    const std::function<Result<void>()>& before_swap) {
  std::lock_guard write_lock(write_mutex_);
  std::lock_guard path_lock(path_mutex_);
  std::lock_guard read_lock(read_slot_.mutex);
  std::lock_guard detail_lock(detail_read_slot_.mutex);
  std::lock_guard cache_lock(waveform_cache_mutex_);
  std::lock_guard index_lock(memory_index_->mutex);
  if (before_swap) {
    if (auto ready = before_swap(); !ready) return ready;
  }
  // The read connections close before the write connection: the last one to close folds
  // the log into the file and removes it, which a read-only one cannot do, and a log left
  // behind makes the next opening check the whole file.
  for (ReadSlot* slot : {&read_slot_, &detail_read_slot_}) {
    slot->connection.close();
    slot->opened_for.clear();
  }
  drop_search_connections();
  write_connection_ = std::move(write_connection);
  path_ = std::move(path);
  waveform_cache_ = std::move(waveform_cache);
  memory_index_->index.reset();
  return ok();
}

void AppDb::invalidate_asset_memory_index() const {
  if (const auto* hooks = asset_memory_index_hooks.load(); hooks && hooks->invalidate) {
    hooks->invalidate(*this);
    return;
  }
  std::lock_guard index_lock(memory_index_->mutex);
  memory_index_->index.reset();
}

bool AppDb::update_asset_memory_row(std::string_view asset_path, const AssetMemoryRowPatch& patch,
                                    std::string_view reason) const {
  const auto* hooks = asset_memory_index_hooks.load();
  return hooks && hooks->update_row && hooks->update_row(*this, asset_path, patch, reason);
}

void AppDb::schedule_asset_memory_index_prewarm(std::string_view reason) const {
  auto path = current_path();
  const AssetQueryBackendMode mode = asset_query_backend_mode();
  if (mode == AssetQueryBackendMode::Sql) {
    diagnostic_log_commands::write_stderr(
        "[Quillmar][db] asset_memory_index prewarm skipped reason={} backend=sqlite backend_reason={}", reason,
        "configured");
    return;
  }
  if (mode == AssetQueryBackendMode::Memory) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (!ec && size >= kLargeDatabaseBytes) {
      diagnostic_log_commands::write_stderr(
          "[Quillmar][db] asset_memory_index prewarm skipped reason={} backend=sqlite backend_reason={}", reason,
          "large_database");
      return;
    }
  }
  if (is_in_memory_path(path)) return;
  if (const auto* hooks = asset_memory_index_hooks.load(); hooks && hooks->schedule_prewarm) {
    hooks->schedule_prewarm(*this, reason);
    return;
  }
  // A program without the query engine has no index to build: the request is only noted.
  diagnostic_log_commands::write_stderr("[Quillmar][db] asset_memory_index prewarm unavailable reason={} path={}",
                                        reason, database_path_text(path));
}

Result<fs::path> AppDb::database_path_for_name(std::string_view name) const {
  auto clean = sanitize_database_name(name);
  if (!clean) return err(clean.error());
  auto path = current_path();
  return database_path_for_name_in(path.parent_path(), *clean);
}

Result<void> AppDb::start_background_maintenance(std::shared_ptr<fs::path> folder) const {
  background_maintenance_requests.fetch_add(1);
  auto pass = startup_maintenance_pass();
  if (!pass) return ok();
  auto path = current_path();
  return start_background_database_maintenance(path, std::move(folder), std::move(pass));
}

bool AppDb::is_large_database() const { return is_large_database_file(current_path()); }

Result<void> AppDb::analyze_for_query_planner(std::string_view reason) const {
  if (is_in_memory_path(current_path())) return ok();
  const auto started = std::chrono::steady_clock::now();
  auto analyzed =
      with_connection([](const Connection& conn) { return exec_or(conn, "ANALYZE;", "failed to analyze database: {}"); });
  if (!analyzed) return analyzed;
  diagnostic_log_commands::write_stderr("[Quillmar][db] analyze reason={} elapsed_ms={}", reason,
                                        clock::elapsed_ms(started));
  return ok();
}

}  // namespace quillmar::db
