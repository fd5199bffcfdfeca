/*
 * Opens SQLite connections with the settings each role needs and supplies the SQL function,
 * collation and query limits used on them. An opening runs a list of steps in order and gives up
 * at the first failure; the page cache size is derived from the memory map size, which depends on
 * the caller's policy, the environment and whether the path is on a network share. Settings can be
 * swapped for a while and put back in reverse order. `QueryWatch` stops a running statement
 * through SQLite's progress handler. The installed extensions are process-wide state and reach
 * only connections opened after they were set.
 */
#include "core/base/utf8.h"
#include "core/db/connection.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "core/base/numbers.h"
#include "core/base/text.h"
#include "core/db/log_owner.h"
#include "core/db/path_ranges.h"
#include "core/base/natural_sort.h"
#include "core/runtime/network_filesystem.h"

namespace quillmar::db {
namespace fs = std::filesystem;

namespace {

constexpr int kBusyTimeoutMs = 30'000;
// SQLite's default automatic checkpoint interval.
constexpr int kAutocheckpointFrames = 1000;
// SQLite calls the watch about once per this many virtual machine instructions. A larger number
// notices a cancelled or late query later; a smaller one reads the clock more often.
constexpr int kProgressHandlerInstructions = 10'000;
constexpr uint64_t kBytesPerMiB = 1'048'576;
// The bounds for a map size given in the environment; the upper one is also the default.
constexpr uint64_t kMinMmapMiB = 256;
constexpr uint64_t kMaxMmapMiB = 32'768;
// The page cache stays between 128 MiB and 512 MiB, whatever the map size.
constexpr int64_t kMinCacheKiB = 131'072;
constexpr int64_t kMaxCacheKiB = 524'288;

// The trimmed value of a variable; nothing when it is unset or not valid UTF-8.
std::optional<std::string> trimmed_env(const char* name) {
  const char* raw = std::getenv(name);
  // An unset variable and one with invalid UTF-8 look the same to the callers, which then use
  // their defaults. A blank one comes back as an empty string.
  if (!raw || !utf8::is_valid(raw)) return std::nullopt;
  return std::string(text::trim_unicode_white_space(raw));
}

// On skips the network test, Off gives no map at all, and Auto lets the network test decide.
enum class MmapSwitch { Auto, On, Off };

// Letter case does not matter. An empty or unknown word counts as Auto, so a misspelt "off" does
// not turn the map off.
MmapSwitch mmap_switch() {
  const auto value = trimmed_env("QUILLMAR_SQLITE_MMAP");
  if (!value) return MmapSwitch::Auto;
  const std::string lowered = text::ascii_lowercase(*value);
  if (lowered == "1" || lowered == "on" || lowered == "true" || lowered == "enabled") return MmapSwitch::On;
  if (lowered == "0" || lowered == "off" || lowered == "false" || lowered == "disabled") return MmapSwitch::Off;
  return MmapSwitch::Auto;
}

// A value that does not parse, and 0 as well, gives the maximum; 0 is not a way to switch the map
// off. Other numbers are clamped: 100 becomes 256 and 50000 becomes 32768.
uint64_t mmap_size_mib() {
  const auto value = trimmed_env("QUILLMAR_SQLITE_MMAP_SIZE_MB");
  if (!value || value->empty()) return kMaxMmapMiB;
  const auto parsed = numbers::parse_unsigned<uint64_t>(*value);
  if (!parsed || *parsed == 0) return kMaxMmapMiB;
  return std::clamp(*parsed, kMinMmapMiB, kMaxMmapMiB);
}

// One yes is enough. For a bare file name the parent is empty, so the test has to accept an empty
// string.
bool path_or_parent_is_network(const std::filesystem::path& path, const NetworkFilesystemTest& is_network) {
  if (is_network(path.native())) return true;
  return is_network(path.parent_path().native());
}

const char* value_type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_BLOB: return "BLOB";
    case SQLITE_NULL: return "NULL";
    default: return "TEXT";
  }
}

// Reads a function argument as valid UTF-8 text; the error fails the statement.
Result<std::string_view> text_argument(sqlite3_value* value) {
  // The type is read before the text, because fetching the text may convert the value, and the
  // byte count is read after it, so that it belongs to the UTF-8 form. The returned view points
  // into SQLite's memory and must not outlive the function call.
  const int type = sqlite3_value_type(value);
  if (type != SQLITE_TEXT) return err(fmt::format("invalid function parameter type {} at index 0", value_type_name(type)));
  const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
  const std::string_view text(data ? data : "", static_cast<std::size_t>(sqlite3_value_bytes(value)));
  if (!utf8::is_valid(text)) return err("conversion error: function argument at index 0 is not valid UTF-8");
  return text;
}

// SQLITE_TRANSIENT makes SQLite take its own copy, since `text` usually dies as soon as the caller
// returns.
void set_text_result(sqlite3_context* context, const std::string& text) {
  sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Every character is_cjk accepts (U+3040 to U+FF9D) is three bytes long, led by a byte
// from 0xE3 to 0xEF: text without such a byte has none. A plain byte loop the compiler
// vectorises, run by the full-text triggers on each of 16 columns of every row written.
bool may_hold_cjk(std::string_view text) {
  // A yes is only a hint: the ideographic space U+3000 also starts with 0xE3 though `is_cjk`
  // refuses it, which costs a needless decoding and no wrong result. Continuation bytes end at
  // 0xBF, so they never match.
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0xE3 && byte <= 0xEF;
  });
}

// SQLite calls this from C code, so no exception may leave it; whatever is thrown is reported as
// out of memory. NULL stays NULL, while a number or a blob fails the statement.
void segment_cjk_sql(sqlite3_context* context, int, sqlite3_value** argv) {
  try {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
      sqlite3_result_null(context);
      return;
    }
    const auto text = text_argument(argv[0]);
    if (!text) {
      sqlite3_result_error(context, text.error().c_str(), -1);
      return;
    }
    // Most values (names, paths, tags) hold no CJK character and come back as they are:
    // their bytes are handed over without decoding them into a new string.
    if (!may_hold_cjk(*text)) {
      sqlite3_result_text64(context, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      return;
    }
    set_text_result(context, segment_cjk(*text));
  } catch (...) {
    sqlite3_result_error_nomem(context);
  }
}

// Unlike `segment_cjk`, this has no branch for NULL: `text_argument` refuses it and the statement
// fails. Callers have to filter NULL paths out in their SQL.
void parent_directory_sql(sqlite3_context* context, int, sqlite3_value** argv) {
  try {
    const auto text = text_argument(argv[0]);
    if (!text) {
      sqlite3_result_error(context, text.error().c_str(), -1);
      return;
    }
    set_text_result(context, parent_directory_path(*text));
  } catch (...) {
    sqlite3_result_error_nomem(context);
  }
}

// The sizes matter because SQLite does not promise terminated strings here. An index that uses
// this collation is stored in this order, so changing the comparison makes existing indexes wrong
// until they are rebuilt with REINDEX.
int natural_nocase_collation(void*, int left_size, const void* left, int right_size, const void* right) {
  const std::string_view a(static_cast<const char*>(left), static_cast<std::size_t>(left_size));
  const std::string_view b(static_cast<const char*>(right), static_cast<std::size_t>(right_size));
  const auto order = natural_sort::natural_nocase_cmp(a, b);
  if (order < 0) return -1;
  if (order > 0) return 1;
  return 0;
}

std::string error_of(sqlite3* handle, int rc) { return db::failure_text(handle, rc); }

// Runs the steps in order; the first failure's text is returned with its cause.
struct Step {
  // Null means the step words its own error, which then goes back unchanged.
  const char* failure;  // with {} for the SQLite error
  std::function<Result<void>(const Connection&)> apply;
};

// Settings applied before the failing step stay on the connection, so callers drop the connection
// on an error instead of using it half configured.
Result<void> run_steps(const Connection& conn, const std::vector<Step>& steps) {
  for (const auto& step : steps) {
    if (auto applied = step.apply(conn); !applied) {
      if (!step.failure) return applied;
      return err(fmt::format(fmt::runtime(step.failure), applied.error()));
    }
  }
  return ok();
}

// Belongs at the head of a step list: the switch to WAL can meet another connection's lock, and
// only with the timeout already set does it wait up to 30 seconds instead of failing at once.
Step busy_timeout_step(const char* failure) {
  return {failure, [](const Connection& conn) -> Result<void> {
            const int rc = sqlite3_busy_timeout(conn.get(), kBusyTimeoutMs);
            if (rc != SQLITE_OK) return err(error_of(conn.get(), rc));
            return ok();
          }};
}

// The lambda owns the SQL text because it runs after this function has returned.
Step pragma_step(const char* failure, std::string sql) {
  return {failure, [sql = std::move(sql)](const Connection& conn) { return conn.exec(sql); }};
}

Step cache_size_step(const char* failure, uint64_t mmap_bytes) {
  return pragma_step(failure, fmt::format("PRAGMA cache_size = {}", sqlite_cache_size_for_mmap(mmap_bytes)));
}

Step mmap_size_step(const char* failure, uint64_t mmap_bytes) {
  return pragma_step(failure, fmt::format("PRAGMA mmap_size = {}", mmap_bytes));
}

}  // namespace

// Tells SQLite's in-memory name from a file path by its components. ":memory:" and ":memory:/"
// have that single component and are accepted; "./:memory:" has two and "/:memory:" is absolute,
// so both name real files.
bool is_in_memory_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.starts_with('/')) return false;
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    // Empty parts and "." after the first part do not count as components.
    if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts.size() == 1 && parts.front() == ":memory:";
}

// `failure` is a format text with one {} for the SQLite error. It is parsed at run time, so a
// malformed one throws only when the statement fails.
Result<void> exec_or(const Connection& conn, std::string_view sql, std::string_view failure) {
  if (auto done = conn.exec(sql); !done) return err(fmt::format(fmt::runtime(failure), done.error()));
  return ok();
}

// A file whose size cannot be read, a missing one included, counts as not large. A size equal to
// the threshold counts as large.
bool is_large_database_file(const std::filesystem::path& path, uint64_t threshold) {
  if (is_in_memory_path(path)) return false;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return !ec && size >= threshold;
}

uint64_t sqlite_mmap_size_bytes(const std::filesystem::path& path, MmapPolicy mmap) {
  return sqlite_mmap_size_bytes(
      path, mmap, [](std::string_view p) { return network_filesystem::path_is_network_filesystem(p); });
}

uint64_t sqlite_mmap_size_bytes(const std::filesystem::path& path, MmapPolicy mmap,
                                const NetworkFilesystemTest& is_network) {
  // The caller's policy and the in-memory test come before the environment, so the variable cannot
  // force a map on either. 0 means no map. With nothing set, a local file gets 32768 MiB, a
  // ceiling that SQLite may lower to its own compiled limit.
  if (mmap == MmapPolicy::Off) return 0;
  if (is_in_memory_path(path)) return 0;
  const MmapSwitch mode = mmap_switch();
  if (mode == MmapSwitch::Off) return 0;
  const uint64_t size = mmap_size_mib() * kBytesPerMiB;
  if (mode == MmapSwitch::On) return size;
  // Mapping a file on a network share is unsafe: another host may change it under us.
  return path_or_parent_is_network(path, is_network) ? 0 : size;
}

// Half the map size in KiB, within the cache bounds and negated, because SQLite reads a negative
// cache_size as KiB and a positive one as pages. No map gives -131072, a 600 MiB map gives
// -307200, and 32768 MiB is cut to -524288. The upper bound is tested while the number is still
// unsigned, so the cast cannot overflow.
int64_t sqlite_cache_size_for_mmap(uint64_t mmap_bytes) {
  const uint64_t half_in_kib = mmap_bytes / 2048;
  const int64_t kib = half_in_kib >= static_cast<uint64_t>(kMaxCacheKiB)
                          ? kMaxCacheKiB
                          : std::max(static_cast<int64_t>(half_in_kib), kMinCacheKiB);
  return -kib;
}

namespace {

// Only the pointer is kept: the object it names has to outlive every opening that may read it.
std::atomic<const ConnectionExtensions*> connection_extensions{nullptr};

Result<void> register_installed_extensions(const Connection& conn) {
  // Loaded once, so the null test and the call see the same object even if another thread installs
  // a different one in between.
  const auto* extensions = connection_extensions.load();
  if (!extensions || !extensions->register_functions) return ok();
  return extensions->register_functions(conn);
}

}  // namespace

void install_connection_extensions(const ConnectionExtensions* extensions) { connection_extensions.store(extensions); }

const ConnectionExtensions* installed_connection_extensions() { return connection_extensions.load(); }

namespace {

Result<Connection> open_configured_connection_with(const std::filesystem::path& path, std::string_view label,
                                                   MmapPolicy mmap, int flags) {
  auto conn = Connection::open(path.native(), flags);
  // `label` only words the error; it has no effect on how the file is opened.
  if (!conn) return err(fmt::format("failed to open {} database: {}", label, conn.error()));
  // The settings read the file (journal_mode first): one that fails there is closed
  // without folding its log in.
  set_checkpoint_on_close(*conn, false);
  // Both sizes read the environment afresh, like every other opening.
  const std::vector<Step> steps = {
      busy_timeout_step("failed to set busy_timeout: {}"),
      pragma_step("failed to set journal_mode: {}", "PRAGMA journal_mode = WAL"),
      pragma_step("failed to set synchronous: {}", "PRAGMA synchronous = NORMAL"),
      pragma_step("failed to enable foreign_keys: {}", "PRAGMA foreign_keys = ON"),
      // INSERT OR REPLACE runs the delete triggers of the rows it replaces only with
      // recursive triggers on; the external-content full-text index of assets relies on
      // them to drop those rows' entries and so stay exact.
      pragma_step("failed to set recursive_triggers: {}", "PRAGMA recursive_triggers = ON"),
      pragma_step("failed to set temp_store: {}", "PRAGMA temp_store = MEMORY"),
      cache_size_step("failed to set cache_size: {}", sqlite_mmap_size_bytes(path, mmap)),
      mmap_size_step("failed to set mmap_size: {}", sqlite_mmap_size_bytes(path, mmap)),
      {nullptr, register_segment_cjk_function},
      {nullptr, register_natural_nocase_collation},
      {nullptr, register_installed_extensions},
  };
  // Returning here destroys the connection while its checkpoint on close is still off.
  if (auto configured = run_steps(*conn, steps); !configured) return err(configured.error());
  // Comes after the settings, so a connection that failed one of them never gets the note.
  install_log_owner_note(*conn, kAutocheckpointFrames);
  set_checkpoint_on_close(*conn, true);
  return conn;
}

}  // namespace

// The SQLite option is a negative one, so enabling the checkpoint means passing 0.
void set_checkpoint_on_close(const Connection& conn, bool enabled) {
  sqlite3_db_config(conn.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, enabled ? 0 : 1, nullptr);
}

// Creates the file when it is missing, and a name starting with "file:" is read as a URI.
// SQLITE_OPEN_NOMUTEX leaves out SQLite's own locking of the connection, so two threads must not
// use it at the same time.
Result<Connection> open_configured_connection(const std::filesystem::path& path, std::string_view label,
                                              MmapPolicy mmap) {
  return open_configured_connection_with(path, label, mmap,
                                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
}

// Without the create flag a missing file is an error here and not a new empty database. The URI
// flag is absent too; the settings are the same as for the creating variant.
Result<Connection> open_configured_existing_connection(const std::filesystem::path& path, std::string_view label,
                                                       MmapPolicy mmap) {
  return open_configured_connection_with(path, label, mmap, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
}

namespace {

Result<Connection> open_configured_read_connection_with(const std::filesystem::path& path, std::string_view label,
                                                        MmapPolicy mmap, int flags) {
  // A read connection keeps its map when the window's own writes (the session after each
  // search) commit, so its next search does not fault every page in again.
  auto conn = Connection::open(path.native(), flags, /*keep_map=*/true);
  if (!conn) return err(fmt::format("failed to open read connection for {}: {}", label, conn.error()));
  // The journal mode and `synchronous` are left alone, as they concern writing. `segment_cjk` is
  // not registered either, so a query that calls it fails on a read connection unless an installed
  // extension provides it.
  const std::vector<Step> steps = {
      busy_timeout_step("failed to set read busy_timeout: {}"),
      pragma_step("failed to enable read foreign_keys: {}", "PRAGMA foreign_keys = ON"),
      // Same trigger behaviour as the write connection (see there).
      pragma_step("failed to set read recursive_triggers: {}", "PRAGMA recursive_triggers = ON"),
      pragma_step("failed to set read temp_store: {}", "PRAGMA temp_store = MEMORY"),
      cache_size_step("failed to set read cache_size: {}", sqlite_mmap_size_bytes(path, mmap)),
      mmap_size_step("failed to set read mmap_size: {}", sqlite_mmap_size_bytes(path, mmap)),
      pragma_step("failed to set read query_only: {}", "PRAGMA query_only = ON"),
      {nullptr, register_natural_nocase_collation},
      {nullptr, register_installed_extensions},
  };
  if (auto configured = run_steps(*conn, steps); !configured) return err(configured.error());
  return conn;
}

}  // namespace

// A light connection with the caller's own timeout. Foreign keys, recursive triggers,
// `segment_cjk` and NATURALNOCASE are not set up here, so statements run through it, and the
// triggers they fire, must not depend on them. The file has to exist already.
Result<Connection> open_store_write_connection(const std::filesystem::path& path, int busy_timeout_ms) {
  auto conn = Connection::open(path.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!conn) return err(conn.error());
  if (sqlite3_busy_timeout(conn->get(), busy_timeout_ms) != SQLITE_OK) {
    return err(fmt::format("failed to set busy_timeout: {}", conn->last_error()));
  }
  // SQLite's default here syncs the log at every commit: tens of milliseconds on a busy
  // disk for a few hundred bytes, where the library's own connections sync at checkpoints.
  if (auto set = conn->exec("PRAGMA synchronous = NORMAL"); !set) {
    return err(fmt::format("failed to set synchronous: {}", set.error()));
  }
  install_log_owner_note(*conn, kAutocheckpointFrames);
  return conn;
}

// No mutex flag is given, so the SQLite library's default threading mode decides whether threads
// may share this connection.
Result<Connection> open_configured_read_connection(const std::filesystem::path& path, std::string_view label,
                                                   MmapPolicy mmap) {
  return open_configured_read_connection_with(path, label, mmap, SQLITE_OPEN_READONLY);
}

// As the plain read connection, but without SQLite's own locking: one thread at a time may use it.
Result<Connection> open_configured_exclusive_read_connection(const std::filesystem::path& path,
                                                             std::string_view label, MmapPolicy mmap) {
  return open_configured_read_connection_with(path, label, mmap, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
}

namespace {

// The checkpoint interval is kept by the log-owner note's commit hook, which SQLite's own
// pragma would replace.
constexpr std::string_view kAutocheckpointPragma = "wal_autocheckpoint";

Result<std::optional<std::string>> read_pragma(const Connection& conn, std::string_view name) {
  if (name == kAutocheckpointPragma) return std::optional<std::string>(std::to_string(log_owner_autocheckpoint_frames(conn)));
  return conn.query_text(fmt::format("PRAGMA {}", name));
}

Result<void> write_pragma(const Connection& conn, std::string_view name, std::string_view value) {
  if (name == kAutocheckpointPragma) {
    const auto frames = numbers::parse_unsigned<uint32_t>(value);
    // The note takes an int, so a larger count is refused here rather than turned negative by the
    // cast.
    if (!frames || *frames > static_cast<uint32_t>(std::numeric_limits<int>::max())) return err(fmt::format("not a frame count: {}", value));
    install_log_owner_note(conn, static_cast<int>(*frames));
    return ok();
  }
  return conn.exec(fmt::format("PRAGMA {} = {}", name, value));
}

}  // namespace

// Returns the old values in the order they were replaced, ready for `restore_connection_pragmas`.
// It is all or nothing: if the third setting fails, the first two are put back before the error
// returns.
Result<ConnectionPragmas> set_connection_pragmas(const Connection& conn, const ConnectionPragmas& wanted) {
  ConnectionPragmas replaced;
  for (const auto& [name, value] : wanted) {
    auto current = read_pragma(conn, name);
    // Nothing is written when the old value could not be read, because it could not be put back
    // later.
    Result<void> set = current ? write_pragma(conn, name, value) : Result<void>(err(current.error()));
    if (!set) {
      restore_connection_pragmas(conn, replaced);
      return err(fmt::format("failed to set {}: {}", name, set.error()));
    }
    replaced.emplace_back(name, current->value_or(""));
  }
  return replaced;
}

// Goes backwards so that a name set twice ends at its first old value: 1 replaced by 2 and then by
// 3 leaves the records 1 and 2, and the restore writes 2, then 1. A failure is logged and the rest
// still run; the backup code calls this from a destructor, which has no way to return an error.
void restore_connection_pragmas(const Connection& conn, const ConnectionPragmas& replaced) {
  for (auto it = replaced.rbegin(); it != replaced.rend(); ++it) {
    if (it->second.empty()) continue;
    if (auto done = write_pragma(conn, it->first, it->second); !done) {
      log::write_stderr(fmt::format("[Quillmar][db] failed to restore {}: {}", it->first, done.error()));
    }
  }
}

// Damage is reported as a value, not as an error: "ok" means nothing was found, other text is the
// first finding, and the error side means the check could not run. Callers have to compare with
// "ok"; an empty string is no pass.
Result<std::string> quick_check_first_row(const Connection& conn) {
  auto result = with_connection_pragmas(conn, {{"cache_size", SCAN_PAGE_CACHE_SIZE}},
                                        [&] { return conn.query_text("PRAGMA quick_check"); });
  if (!result) return err(result.error());
  return result->value_or("");
}

// The registration lasts as long as this connection, so each connection that writes rows whose
// triggers call the function needs its own. SQLITE_DETERMINISTIC promises the same output for the
// same input, which lets SQLite reuse a result.
Result<void> register_segment_cjk_function(const Connection& conn) {
  const int rc = sqlite3_create_function_v2(conn.get(), "segment_cjk", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                            nullptr, segment_cjk_sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return err(fmt::format("failed to register segment_cjk function: {}", error_of(conn.get(), rc)));
  return ok();
}

// Also per connection: a statement that needs NATURALNOCASE fails on a connection where it was not
// registered.
Result<void> register_natural_nocase_collation(const Connection& conn) {
  const int rc =
      sqlite3_create_collation_v2(conn.get(), "NATURALNOCASE", SQLITE_UTF8, nullptr, natural_nocase_collation, nullptr);
  if (rc != SQLITE_OK) {
    return err(fmt::format("failed to register NATURALNOCASE collation: {}", error_of(conn.get(), rc)));
  }
  return ok();
}

// Not among the steps of either opening, so code that uses this function registers it on its
// connection first.
Result<void> register_parent_directory_function(const Connection& conn) {
  const int rc = sqlite3_create_function_v2(conn.get(), "quillmar_parent_directory", 1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, parent_directory_sql, nullptr,
                                            nullptr, nullptr);
  if (rc != SQLITE_OK) {
    return err(fmt::format("failed to register quillmar_parent_directory function: {}", error_of(conn.get(), rc)));
  }
  return ok();
}

namespace {

// `may_hold_cjk` relies on these bounds. A new range outside U+3040 to U+FF9D, such as the
// four-byte characters from U+20000 on, would be skipped before it got here unless that byte test
// is widened as well.
bool is_cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF66 && c <= 0xFF9D);
}

}  // namespace

// Puts a space on both sides of each CJK character so that a tokenizer splitting at spaces sees it
// as a word of its own: "ab漢字c" becomes "ab 漢 字 c". Text already indexed keeps the old splitting,
// so a change here calls for rebuilding the index.
std::string segment_cjk(std::string_view text) {
  if (!may_hold_cjk(text)) return std::string(text);
  std::string out;
  // Half as much again covers the densest case, CJK alternating with single bytes: "a漢a漢" has 8
  // bytes and grows to 11, within the 12 reserved.
  out.reserve(text.size() + text.size() / 2);
  bool previous_cjk = false;
  // Characters are copied as their original bytes, so nothing but the spaces changes.
  for (natural_sort::CharCursor cursor(text); !cursor.at_end(); cursor.advance()) {
    const bool current_cjk = is_cjk(cursor.peek());
    // `previous_cjk` puts the space after a CJK character that plain text follows. The other two
    // tests avoid a space at the start and a second one before a CJK character that already
    // follows a space.
    if ((current_cjk || previous_cjk) && !out.empty() && out.back() != ' ') out.push_back(' ');
    out.append(cursor.current_bytes());
    previous_cjk = current_cjk;
  }
  return out;
}

// Orders text as SQLite's NOCASE does: only ASCII letters are folded, so "É" and "é" differ, and a
// prefix comes first, "ab" before "ABC". The bytes are compared unsigned; as signed values, those
// of non-ASCII characters could sort before the letters.
std::strong_ordering sqlite_nocase_cmp(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto left = static_cast<unsigned char>(text::ascii_lower(a[i]));
    const auto right = static_cast<unsigned char>(text::ascii_lower(b[i]));
    if (left != right) return left <=> right;
  }
  return a.size() <=> b.size();
}

// Folds ASCII letters only, and an empty needle matches everything.
bool sqlite_nocase_contains(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  return text::ascii_lowercase(haystack).find(text::ascii_lowercase(needle)) != std::string::npos;
}

// Errors travel as text, so the cause is searched for inside it and is still found behind a prefix
// such as "failed to set synchronous: ". The markers have to be lower case, as the text is lowered
// first.
bool is_sqlite_busy_error(std::string_view error) {
  const std::string lowered = text::ascii_lowercase(error);
  for (const std::string_view marker : {"database is locked", "database table is locked", "database is busy", "sqlite_busy"}) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  return false;
}

void sleep_between_busy_attempts(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

namespace detail {

void report_busy_retry(uint32_t attempt, const std::string& error) {
  log::write_stderr(fmt::format("[Quillmar][db] retry_on_sqlite_busy attempt={} error={}", attempt, error));
}

std::string cancelled_query_message(std::string_view label) {
  return fmt::format("已取消旧查询，正在加载“{}”。", label);
}

std::string query_timeout_message(uint64_t timeout_ms) {
  // Seconds as a decimal without a fractional part when there is none: 3000 -> 3, 2500 -> 2.5.
  std::string seconds = std::to_string(timeout_ms / 1000);
  if (const uint64_t millis = timeout_ms % 1000; millis != 0) {
    // Padded to three digits before the zeros are cut: 2050 ms gives "050", then "05", so 2.05
    // seconds; unpadded it would read 2.5. The loop ends because `millis` is not 0 here.
    std::string fraction = fmt::format("{:03}", millis);
    while (fraction.back() == '0') fraction.pop_back();
    seconds += "." + fraction;
  }
  return fmt::format("数据库查询超过 {} 秒，已停止。请缩小搜索范围或减少筛选条件。", seconds);
}

QueryWatch::QueryWatch(const Connection& conn, uint64_t timeout_ms, uint64_t generation, bool watch_generation,
                       SteadyNow now)
    : handle_(conn.get()), generation_(generation), watch_generation_(watch_generation), now_(std::move(now)) {
  const auto start = now_();
  // A budget beyond the clock's range never expires.
  const auto headroom = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::time_point::max() - start);
  deadline_ = timeout_ms >= static_cast<uint64_t>(headroom.count())
                  ? std::chrono::steady_clock::time_point::max()
                  : start + std::chrono::milliseconds(timeout_ms);
  // SQLite keeps one progress handler per connection, so a second watch on the same one would
  // replace this. The handler holds `this`, so the watch has to stay at its address while it is
  // registered.
  sqlite3_progress_handler(handle_, kProgressHandlerInstructions, &QueryWatch::on_progress, this);
}

// Removes whichever handler the connection has now. `handle_` is a bare pointer, so the watch has
// to go before the connection is closed.
QueryWatch::~QueryWatch() { sqlite3_progress_handler(handle_, 0, nullptr, nullptr); }

int QueryWatch::on_progress(void* self) {
  auto* watch = static_cast<QueryWatch*>(self);
  // Any difference cancels, not only a higher number. This comes before the deadline, so when both
  // apply in one call only `cancelled_` is set.
  if (watch->watch_generation_ && ASSET_QUERY_CANCEL_GENERATION.load() != watch->generation_) {
    watch->cancelled_ = true;
    // A result other than 0 makes SQLite abort the statement as interrupted; the flag set before
    // it tells a cancelled query from a late one.
    return 1;
  }
  try {
    if (watch->now_() >= watch->deadline_) {
      watch->timed_out_ = true;
      return 1;
    }
  } catch (...) {
    // A failing clock must not unwind through SQLite; let the statement go on.
  }
  return 0;
}

}  // namespace detail

}  // namespace quillmar::db
