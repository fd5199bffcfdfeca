#include "core/db/migrations.h"

#include <fmt/format.h>

#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/base/log.h"
#include "core/db/backfills.h"
#include "core/db/connection.h"
#include "core/db/early_writeback.h"
#include "core/db/full_text_fill.h"
#include "core/db/ignored_paths_seed.h"
#include "core/db/maintenance.h"
#include "core/db/schema.h"
#include "core/db/schema_inspection.h"
#include "core/db/search_index_rebuild.h"
#include "core/db/ucs.h"

namespace quillmar::db {
namespace {

using log::write_stderr;

void report(const SchemaProgressReporter& progress, int percent, std::string_view label) {
  if (progress) progress(percent, label);
}

Result<void> ensure_columns(const Connection& conn, std::string_view table,
                            std::initializer_list<std::pair<std::string_view, std::string_view>> columns) {
  for (const auto& [column, declaration] : columns) {
    if (auto added = ensure_column(conn, table, column, declaration); !added) return added;
  }
  return ok();
}

// A single-value boolean query; nothing when it fails.
std::optional<bool> query_flag(const Connection& conn, std::string_view sql) {
  auto value = conn.query_i64(sql);
  if (!value) return std::nullopt;
  return value->value_or(0) != 0;
}

// The stored schema version as a signed decimal: an optional sign, then digits only.
std::optional<int64_t> parse_schema_version(std::string_view text) {
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  if (pos == text.size()) return std::nullopt;
  // Accumulated as a negative number so that the smallest value fits too.
  int64_t value = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
  return -value;
}

}  // namespace

Result<std::optional<int64_t>> stored_schema_version(const Connection& conn) {
  auto has_meta = sqlite_object_exists(conn, "table", "meta");
  if (!has_meta) return err(has_meta.error());
  if (!*has_meta) return std::optional<int64_t>();
  auto text = conn.query_text("SELECT value FROM meta WHERE key = 'schema_full_version'");
  if (!text) return err(fmt::format("failed to read schema_full_version: {}", text.error()));
  if (!*text) return std::optional<int64_t>();
  return parse_schema_version(**text);
}

namespace {

Result<bool> all_objects_exist(const Connection& conn, std::string_view type,
                               const std::vector<std::string_view>& names) {
  for (auto name : names) {
    auto exists = sqlite_object_exists(conn, type, name);
    if (!exists) return err(exists.error());
    if (!*exists) return false;
  }
  return true;
}

const std::vector<std::string_view> kRequiredTables = {
    "schema_migrations",
    "meta",
    "storage_volumes",
    "library_roots",
    "assets",
    "metadata_keys",
    "asset_metadata_values",
    "asset_tags",
    "asset_playback_stats",
    "project_imports",
    "assets_fts",
    "asset_directories",
    "manual_deleted_paths",
    "directory_tree_snapshot",
    "database_maintenance_tasks",
    "import_runs",
    "import_run_failures",
    "import_run_items",
    "folder_watch_ignored_paths",
    "dsp_rack_presets",
    "workflow_presets",
    "workflow_actions",
    "ucs_categories",
    "ucs_categories_fts",
    "db_sync_config",
    "asset_embedding",
    "ai_search_pending",
    "ai_search_job",
};

const std::vector<std::string_view> kRequiredIndexes = {
    "idx_assets_visible_sort",
    "idx_assets_filter_filetype_sort",
    "idx_assets_filter_duration_sort",
    "idx_assets_filter_category_sort",
    "idx_assets_favorite_sort",
    "idx_assets_filter_file_size_sort",
    "idx_assets_filter_artist_sort",
    "idx_assets_filter_publisher_sort",
    "idx_assets_filter_fx_name_sort",
    "idx_assets_path_hash",
    "idx_assets_local_id",
    "idx_assets_locator_hash",
    "idx_assets_portable_locator_unique",
    "idx_library_roots_volume_path",
    "idx_watched_folders_portable_locator_unique",
    "idx_assets_visible_path",
    "idx_assets_visible_path_prefix",
    "idx_assets_visible_ucs_pair",
    "idx_assets_visible_local_id",
    "idx_asset_metadata_values_value",
    "idx_asset_metadata_values_key_value",
    "idx_asset_playback_stats_play_count",
    "idx_asset_playback_stats_last_played_at",
    "idx_import_run_items_run_status",
    "idx_ucs_categories_category",
    "idx_ucs_categories_subcategory",
    "idx_ucs_categories_cat_id_nocase",
    "idx_embedding_model_version",
    "idx_embedding_embedded_at",
    "idx_assets_visible_id_path",
};

const std::vector<std::string_view> kRequiredTriggers = {
    "assets_fts_ai",
    "assets_fts_ad",
    "assets_fts_au",
    "assets_version_after_insert",
    "assets_version_after_delete",
    "assets_version_after_update",
    "asset_tags_version_after_insert",
    "asset_tags_version_after_delete",
    "asset_metadata_fields_version_after_insert",
    "asset_metadata_fields_version_after_update",
    "asset_metadata_fields_version_after_delete",
};

// What the metadata dictionary step creates, by type.
const std::pair<std::string_view, std::vector<std::string_view>> kDictionaryObjects[] = {
    {"trigger",
     {"asset_metadata_fields_version_after_insert", "asset_metadata_fields_version_after_update",
      "asset_metadata_fields_version_after_delete", "asset_metadata_fields_compat_insert",
      "asset_metadata_fields_compat_update", "asset_metadata_fields_compat_delete"}},
    {"view", {"asset_metadata_fields"}},
    {"table", {"metadata_keys", "asset_metadata_values"}},
    {"index", {"idx_asset_metadata_values_value", "idx_asset_metadata_values_key_value"}},
};

// What the full-text step (steps 13 to 16) will do, from the index's state before
// anything changes it.
struct FullTextPlan {
  bool exists = false;           // `assets_fts` is there
  bool columns_missing = false;  // the index is dropped and created anew
  bool touch = false;            // its triggers are dropped and recreated
  bool repopulate = false;       // with `touch`: the search texts are refreshed and the index filled
};

Result<FullTextPlan> plan_full_text_index(const Connection& conn) {
  auto fts_exists = sqlite_object_exists(conn, "table", "assets_fts");
  if (!fts_exists) return err(fts_exists.error());
  bool text_missing = false;
  bool extended_missing = false;
  bool tokenize_missing = false;
  if (*fts_exists) {
    auto has_text = table_column_exists(conn, "assets_fts", "search_text");
    if (!has_text) return err(has_text.error());
    text_missing = !*has_text;
    for (std::string_view column : {"fx_name", "filename_tr", "description_tr", "keywords_tr", "fx_name_tr"}) {
      auto has = table_column_exists(conn, "assets_fts", column);
      if (!has) return err(has.error());
      if (!*has) {
        extended_missing = true;
        break;
      }
    }
    tokenize_missing = schema_migration_missing(conn, 15);
  }
  const bool legacy =
      query_flag(conn, "SELECT NOT EXISTS(SELECT 1 FROM schema_migrations WHERE version = 4)").value_or(true);
  FullTextPlan plan;
  plan.exists = *fts_exists;
  plan.columns_missing = text_missing || extended_missing;
  const bool full_rebuild = !*fts_exists || plan.columns_missing || legacy;
  plan.touch = full_rebuild || tokenize_missing;
  plan.repopulate = full_rebuild || !tokenize_missing;
  return plan;
}

// A full-text fill still running on its own thread, finished once the data has moved.
using PendingFullTextFill = std::unique_ptr<BackgroundFullTextFill>;

// Steps 13 to 16: the full-text index. An index created anew is filled on a thread of
// its own (`pending`) while the upgrade goes on.
Result<void> ensure_full_text_index(const Connection& conn, PendingFullTextFill& pending) {
  auto planned = plan_full_text_index(conn);
  if (!planned) return err(planned.error());
  const auto [existed, columns_missing, touch, repopulate] = *planned;
  auto legacy_metadata = sqlite_table_exists_exact(conn, "asset_metadata_fields");
  if (!legacy_metadata) return err(legacy_metadata.error());

  if (touch) {
    if (auto done = drop_fts_triggers(conn); !done) return done;
    if (columns_missing) {
      if (auto done = exec_or(conn, "DROP TABLE IF EXISTS assets_fts;", "failed to recreate FTS schema: {}"); !done) {
        return done;
      }
    }
    // With the legacy metadata table, step 15 of this same pass wrote the texts and the FX
    // names (its one pass over that table fills them with the translated columns); the FX
    // name fill again would only look up every asset without one.
    if (repopulate && !*legacy_metadata) {
      if (auto done = backfill_asset_search_text(conn); !done) return done;
      if (auto done = backfill_asset_fx_name(conn); !done) return done;
    }
  }

  if (auto done = exec_or(conn, fts_schema_sql(), "failed to create FTS schema: {}"); !done) return done;
  if (touch && repopulate) {
    if (auto done = exec_or(conn, "INSERT INTO assets_fts(assets_fts) VALUES('delete-all')",
                            "failed to clear FTS index before rebuild: {}");
        !done) {
      return done;
    }
    if (columns_missing || !existed) {
      auto started = BackgroundFullTextFill::start(conn);
      if (!started) return err(started.error());
      pending = std::move(*started);
    } else if (auto done = exec_or(conn, fts_repopulate_sql(), "failed to rebuild FTS index: {}"); !done) {
      return done;
    }
  } else if (!repopulate) {
    // The index has every column but predates per-character CJK segmentation; background
    // maintenance re-segments it rather than holding up the start.
    if (auto done = exec_or(conn, "INSERT OR REPLACE INTO meta(key, value) VALUES('fts_resegment_pending', '1')",
                            "failed to set fts_resegment_pending flag: {}");
        !done) {
      return done;
    }
  }

  if (schema_migration_missing(conn, 15)) {
    if (auto done = record_schema_migration(conn, 15, "fts_cjk_per_char_tokenize"); !done) return done;
  }
  if (schema_migration_missing(conn, 39)) {
    if (auto done = record_schema_migration(conn, 39, "fts_visible_row_triggers"); !done) return done;
  }
  return ok();
}

// Step 19: the migrations every earlier version recorded together.
Result<void> record_ledger_block(const Connection& conn) {
  struct Entry {
    int64_t version;
    std::string_view name;
    std::string_view failure;
  };
  static constexpr Entry kEntries[] = {
      {1, "initial_schema_with_performance_indexes", "failed to record initial schema migration: {}"},
      {2, "projects_and_project_imports", "failed to record project schema migration: {}"},
      {3, "ui_tree_state_json", "failed to record ui tree state migration: {}"},
      {4, "assets_fts5_search_index", "failed to record FTS schema migration: {}"},
      {5, "asset_playback_stats", "failed to record playback stats migration: {}"},
      {6, "asset_rating", "failed to record rating migration: {}"},
      {7, "asset_trash_deleted_at", "failed to record trash migration: {}"},
      {8, "asset_tags_normalized", "failed to record asset tags migration: {}"},
      {9, "asset_search_text_metadata", "failed to record asset search text migration: {}"},
      {10, "manual_deleted_paths", "failed to record manual deleted paths migration: {}"},
  };
  auto stmt = conn.prepare("INSERT OR IGNORE INTO schema_migrations (version, name) VALUES (?1, ?2)");
  for (const auto& entry : kEntries) {
    Result<void> done = stmt ? stmt->run_with(entry.version, entry.name) : Result<void>(err(stmt.error()));
    if (!done) return err(fmt::format(fmt::runtime(entry.failure), done.error()));
    stmt->reset();
  }
  return ok();
}

// Steps 21 and 22: a column of `folder_watch_config` added unless present (a failing
// check counts as absent).
Result<void> add_folder_watch_column(const Connection& conn, std::string_view column, std::string_view declaration) {
  const std::string check =
      fmt::format("SELECT COUNT(*) > 0 FROM pragma_table_info('folder_watch_config') WHERE name = '{}'", column);
  if (query_flag(conn, check).value_or(false)) return ok();
  return exec_or(conn, fmt::format("ALTER TABLE folder_watch_config ADD COLUMN {} {}", column, declaration),
                 fmt::format("failed to add folder_watch_config.{}: {{}}", column));
}

// Step 23: the plug-in catalogue that older versions kept in the library database now
// lives in its own database.
Result<void> drop_library_vst_plugins(const Connection& conn) {
  if (!query_flag(conn, "SELECT COUNT(*) > 0 FROM sqlite_master WHERE type='table' AND name='vst_plugins'")
           .value_or(false)) {
    return ok();
  }
  struct Drop {
    std::string_view sql;
    std::string_view failure;
  };
  static constexpr Drop kDrops[] = {
      {"DROP INDEX IF EXISTS idx_vst_plugins_status", "failed to drop idx_vst_plugins_status: {}"},
      {"DROP INDEX IF EXISTS idx_vst_plugins_path", "failed to drop idx_vst_plugins_path: {}"},
      {"DROP INDEX IF EXISTS idx_vst_plugins_name", "failed to drop idx_vst_plugins_name: {}"},
      {"DROP TABLE IF EXISTS vst_plugins", "failed to drop vst_plugins: {}"},
  };
  for (const auto& drop : kDrops) {
    if (auto done = exec_or(conn, drop.sql, drop.failure); !done) return done;
  }
  return ok();
}

// Step 28: whether any asset has non-blank Lyrics metadata, in whichever shape the
// metadata is stored.
Result<void> schedule_lyrics_backfill(const Connection& conn) {
  std::string_view probe = "SELECT 0";
  auto legacy = sqlite_table_exists_exact(conn, "asset_metadata_fields");
  if (!legacy) return err(legacy.error());
  if (*legacy) {
    probe =
        "SELECT EXISTS(SELECT 1 FROM asset_metadata_fields WHERE key = 'Lyrics' COLLATE NOCASE "
        "AND TRIM(value) != '')";
  } else {
    auto values = sqlite_table_exists_exact(conn, "asset_metadata_values");
    if (!values) return err(values.error());
    auto keys = sqlite_table_exists_exact(conn, "metadata_keys");
    if (!keys) return err(keys.error());
    if (*values && *keys) {
      probe =
          "SELECT EXISTS(SELECT 1 FROM asset_metadata_values JOIN metadata_keys ON metadata_keys.id = "
          "asset_metadata_values.key_id WHERE metadata_keys.name = 'Lyrics' COLLATE NOCASE "
          "AND TRIM(asset_metadata_values.value) != '')";
    }
  }
  auto found = conn.query_i64(probe);
  if (!found) return err(fmt::format("failed to inspect existing Lyrics metadata: {}", found.error()));
  if (found->value_or(0) == 0) return ok();
  return exec_or(conn, "INSERT OR REPLACE INTO meta(key, value) VALUES('lyrics_search_backfill_pending', '1')",
                 "failed to schedule lyrics search backfill: {}");
}

// A database older than the tag and playback-statistics backfills has no local ids yet
// (they are handed out at step 37), so those backfills would find no asset and leave
// every tag and play count behind. When the target table is already keyed by local id,
// the ids are handed out first; a table still keyed by text is left to the conversion.
Result<void> assign_local_ids_for_backfill(const Connection& conn, std::string_view table) {
  auto keyed_by_local_id = column_declared_integer(conn, table, "asset_id");
  if (!keyed_by_local_id) return err(keyed_by_local_id.error());
  if (!*keyed_by_local_id) return ok();
  return backfill_assets_local_ids(conn);
}

Result<void> record_if_missing(const Connection& conn, int64_t version, std::string_view name) {
  if (!schema_migration_missing(conn, version)) return ok();
  return record_schema_migration(conn, version, name);
}

// Outer step 10: checkpoint, or the one-time space reclaim with its bookkeeping. Never
// fails the procedure.
void finish_with_checkpoint_or_reclaim(const Connection& conn, bool reclaim_wanted,
                                       const SchemaProgressReporter& progress) {
  if (!reclaim_wanted) {
    if (auto checkpoint = checkpoint_wal_truncate(conn); !checkpoint) {
      write_stderr(fmt::format("[Quillmar][db] post-migration checkpoint failed error={}", checkpoint.error()));
    }
    return;
  }
  report(progress, 92, "正在回收数据库空间，请不要关闭程序。");
  if (auto reclaimed = reclaim_database_space(conn); !reclaimed) {
    write_stderr(
        fmt::format("[Quillmar][db][space-reclaim] database migration committed but space reclaim failed; will retry "
                    "later: {}",
                    reclaimed.error()));
    record_database_space_reclaim_retry(conn);
    report(progress, 98, "数据库结构已升级，空间回收失败，将在稍后重试。");
    return;
  }
  if (auto recorded = record_if_missing(conn, 37, "database_space_reclaim"); !recorded) {
    write_stderr(fmt::format("[Quillmar][db][space-reclaim] VACUUM succeeded but migration marker write failed: {}",
                             recorded.error()));
    record_database_space_reclaim_retry(conn);
    report(progress, 98, "数据库结构已升级，空间回收结果将在下次启动确认。");
    return;
  }
  clear_database_space_reclaim_retry(conn);
  report(progress, 98, "数据库空间回收完成。");
}

// A migration rewrites whole tables and builds every index of a large library at once,
// so it gets settings of its own rather than the steady state's: a page cache that also
// bounds each index build's sort memory, sorts on several threads, temporary files on
// disk instead of in memory, and no memory map, whose touched pages would count against
// the process however large the library. Freed pages are not zeroed one by one (a build
// of SQLite that zeroes them wrote and journaled every page of each dropped legacy table;
// the rows they held live on in the new tables, and the indexes built afterwards reuse
// those pages). Foreign keys are not checked while it runs: every row it writes into a
// child table comes from a join with, or a look-up in, the parent it names, so each
// check repeated that look-up (the metadata dictionary fill alone made 837,000 pairs of
// them for 100,000 assets), and it deletes no parent row whose children a cascade would
// follow. A setting SQLite refuses only costs speed, so it is logged and skipped.
//
// It also writes through a rollback journal rather than the write-ahead log: nearly every
// page of the file changes, and through the log each page would be written twice (into a
// log as large as the library, then by the checkpoint into the file), while the journal
// holds only the original content of the pages the migration overwrites. With
// synchronous FULL a crash at any moment leaves the old library (the next opening rolls
// the journal back) or the upgraded one, never a mix.
struct MigrationSettings {
  ConnectionPragmas replaced;
  bool left_wal = false;
};

// Leaving the log needs sole use of the file. That is not waited for: when another
// connection has the file open, the migration goes through the log.
bool switch_to_rollback_journal(const Connection& conn) {
  auto mode = conn.query_text("PRAGMA journal_mode");
  if (!mode || !*mode || **mode != "wal") return false;
  auto switched = with_connection_pragmas(conn, {{"busy_timeout", "0"}},
                                          [&] { return conn.query_text("PRAGMA journal_mode = DELETE"); });
  if (switched && *switched && **switched == "delete") return true;
  write_stderr(fmt::format("[Quillmar][db] migration setting skipped: journal_mode DELETE: {}",
                           switched ? "refused" : switched.error()));
  return false;
}

MigrationSettings apply_migration_settings(const Connection& conn) {
  static const ConnectionPragmas kWanted = {
      {"cache_size", "-65536"}, {"temp_store", "FILE"}, {"mmap_size", "0"},
      {"threads", "4"},         {"synchronous", "FULL"}, {"secure_delete", "FAST"},
      {"foreign_keys", "OFF"}};
  MigrationSettings settings;
  for (const auto& wanted : kWanted) {
    auto one = set_connection_pragmas(conn, {wanted});
    if (!one) {
      write_stderr(fmt::format("[Quillmar][db] migration setting skipped: {}", one.error()));
      continue;
    }
    settings.replaced.insert(settings.replaced.end(), one->begin(), one->end());
  }
  settings.left_wal = switch_to_rollback_journal(conn);
  return settings;
}

void restore_steady_settings(const Connection& conn, const MigrationSettings& settings) {
  if (settings.left_wal) {
    if (auto back = conn.exec("PRAGMA journal_mode = WAL"); !back) {
      write_stderr(fmt::format("[Quillmar][db] failed to restore journal_mode: {}", back.error()));
    }
  }
  restore_connection_pragmas(conn, settings.replaced);
}

// The migration proper: the inner sequence in one transaction, then the UCS catalogue,
// the full-version mark and the checkpoint or one-time space reclaim.
// Through the rollback journal the changed pages reach the file as the migration goes,
// and `writeback` has them written out meanwhile rather than all at the COMMIT's sync.
Result<void> migrate_in_transaction(const Connection& conn, const SchemaProgressReporter& progress,
                                    bool reclaim_wanted, bool through_journal) {
  report(progress, 10, "正在升级数据库结构。");
  if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun) {
    return err(fmt::format("failed to begin schema migration transaction: {}", begun.error()));
  }
  std::optional<EarlyWriteback> writeback;
  if (through_journal) writeback.emplace(conn);
  if (auto inner = init_schema_inner_with_progress(conn, progress); !inner) {
    (void)conn.exec("ROLLBACK");
    return inner;
  }
  if (writeback) writeback->stop();
  report(progress, 90, "正在提交数据库升级。");
  if (auto committed = conn.exec("COMMIT"); !committed) {
    // A failed COMMIT can leave the transaction open; nothing of it may stay.
    if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
    return err(fmt::format("failed to commit schema migration transaction: {}", committed.error()));
  }

  if (auto seeded = ucs::init_schema(conn); !seeded) return seeded;
  if (auto recorded = record_schema_full_version(conn); !recorded) return recorded;

  finish_with_checkpoint_or_reclaim(conn, reclaim_wanted, progress);
  return ok();
}

}  // namespace

Result<void> init_schema(const Connection& conn) { return init_schema_with_progress(conn, {}); }

Result<void> init_schema_with_progress(const Connection& conn, const SchemaProgressReporter& progress) {
  report(progress, 5, SCHEMA_CHECK_PROGRESS_LABEL);
  if (auto registered = register_segment_cjk_function(conn); !registered) return registered;
  if (auto accepted = reject_newer_schema(conn); !accepted) return accepted;
  auto current = schema_is_up_to_date(conn);
  if (!current) return err(current.error());
  if (*current) {
    report(progress, 100, "数据库已经是最新版本。");
    return ok();
  }

  // Decided before any change: the retry cool-down and the ledger as they were.
  const bool reclaim_wanted = schema_migration_missing(conn, 37) && !database_space_reclaim_retry_suppressed(conn);

  // The migration's own connection settings, put back when it ends.
  const MigrationSettings settings = apply_migration_settings(conn);
  auto journal = conn.query_text("PRAGMA journal_mode");
  const bool through_journal = !journal || !*journal || **journal != "wal";
  auto migrated = migrate_in_transaction(conn, progress, reclaim_wanted, through_journal);
  restore_steady_settings(conn, settings);
  if (!migrated) return migrated;
  report(progress, 100, "数据库升级完成。");
  return ok();
}

namespace {

using Apply = Result<void> (*)(const Connection&);

// Runs the steps in order; the first failure ends the sequence with its text.
Result<void> in_order(const Connection& conn, std::initializer_list<Apply> steps) {
  for (Apply step : steps) {
    if (auto done = step(conn); !done) return done;
  }
  return ok();
}

// Step 6: the search and translation columns, then what fills them.
Result<void> ensure_search_columns(const Connection& conn) {
  if (auto done = ensure_columns(conn, "assets",
                                 {{"search_text", "TEXT"},
                                  {"fx_name", "TEXT"},
                                  {"filename_tr", "TEXT"},
                                  {"description_tr", "TEXT"},
                                  {"keywords_tr", "TEXT"},
                                  {"fx_name_tr", "TEXT"}});
      !done) {
    return done;
  }
  // Full-text triggers left behind by a lost index would fail every write to `assets`
  // below; without the index they are dropped here (the full-text step recreates both).
  // An index the full-text step will refill from `assets` need not follow the writes
  // below either.
  auto full_text = plan_full_text_index(conn);
  if (!full_text) return err(full_text.error());
  const bool refilled = full_text->touch && full_text->repopulate;
  if (!full_text->exists || refilled) {
    if (auto done = drop_fts_triggers(conn); !done) return done;
  }
  auto legacy_metadata = sqlite_table_exists_exact(conn, "asset_metadata_fields");
  if (!legacy_metadata) return err(legacy_metadata.error());
  if (!*legacy_metadata) return backfill_asset_fx_name(conn);
  // The legacy table: one pass moves the old keys and fills the FX names, the translated
  // columns and, when the full-text step will refresh them, the search texts, so each
  // asset row is written once rather than once per column and the key moves do not read
  // the whole table. When the playback-statistics backfill right after this step is to
  // hand out the local ids, the pass hands out the same ones.
  auto stats_by_local_id = column_declared_integer(conn, "asset_playback_stats", "asset_id");
  if (!stats_by_local_id) return err(stats_by_local_id.error());
  const bool local_ids_next = schema_migration_missing(conn, 11) && *stats_by_local_id;
  return run_legacy_metadata_pass(conn, {.move_zh_keys = true,
                                         .local_ids = local_ids_next,
                                         .search_text = refilled,
                                         .fx_name = true,
                                         .translated = true});
}

// The filter and sort indexes of `assets`: announced among the base steps, built at the end.
constexpr std::string_view kAssetIndexesLabel = "正在创建筛选与排序索引。";

// A step run on every pass, announced first.
struct BaseStep {
  int percent;
  std::string_view label;
  Apply apply;
};

// Steps 2 to 9: the schema scripts and every column later steps rely on.
constexpr BaseStep kBaseSteps[] = {
    // On an older library the script's indexes are built on filled tables.
    {11, "正在创建核心数据表。",
     [](const Connection& conn) {
       return build_indexes_with_small_sort_runs(conn, base_schema_sql(), "failed to initialize database schema: {}");
     }},
    {12, "正在补齐维护任务字段。",
     [](const Connection& conn) {
       return ensure_columns(conn, "database_maintenance_tasks",
                             {{"started_at", "TEXT"}, {"finished_at", "TEXT"}, {"error", "TEXT"}});
     }},
    {13, "正在补齐素材状态字段。",
     [](const Connection& conn) {
       return ensure_columns(conn, "assets",
                             {{"is_favorite", "INTEGER NOT NULL DEFAULT 0"},
                              {"super_tag", "TEXT"},
                              {"mark_color", "TEXT"},
                              {"rating", "INTEGER NOT NULL DEFAULT 0"},
                              {"play_count", "INTEGER NOT NULL DEFAULT 0"},
                              {"last_played_at", "TEXT"},
                              {"deleted_at", "TEXT"},
                              {"deletion_source", "TEXT"},
                              {"local_id", "INTEGER"},
                              {"path_hash", "TEXT"},
                              {"root_uuid", "TEXT"},
                              {"relative_path", "TEXT"},
                              {"relative_path_key", "TEXT"},
                              {"locator_hash", "TEXT"},
                              {"locator_version", "INTEGER"}});
     }},
    {14, "正在创建素材内部 ID 索引。",
     [](const Connection& conn) {
       return exec_or(conn, "CREATE UNIQUE INDEX IF NOT EXISTS idx_assets_local_id ON assets(local_id)",
                      "failed to ensure local id index: {}");
     }},
    {15, "正在补齐搜索与翻译字段。", ensure_search_columns},
    // TEXT here: older databases first received these columns as TEXT; step 38 rebuilds
    // the table with integer columns.
    {16, "正在补齐项目导入字段。",
     [](const Connection& conn) {
       return ensure_columns(conn, "project_imports",
                             {{"source_asset_id", "TEXT"}, {"imported_asset_id", "TEXT"}});
     }},
    {17, "正在补齐导入统计字段。",
     [](const Connection& conn) {
       return ensure_columns(conn, "import_runs",
                             {{"filesystem_entries_seen", "INTEGER NOT NULL DEFAULT 0"},
                              {"parsed_ok", "INTEGER NOT NULL DEFAULT 0"},
                              {"parse_failed", "INTEGER NOT NULL DEFAULT 0"},
                              {"db_inserted", "INTEGER NOT NULL DEFAULT 0"},
                              {"db_updated", "INTEGER NOT NULL DEFAULT 0"},
                              {"duplicate_paths", "INTEGER NOT NULL DEFAULT 0"},
                              {"db_failed", "INTEGER NOT NULL DEFAULT 0"},
                              {"unprocessed", "INTEGER NOT NULL DEFAULT 0"},
                              {"failure_report_path", "TEXT"},
                              {"metadata_ms", "INTEGER NOT NULL DEFAULT 0"},
                              {"db_ms", "INTEGER NOT NULL DEFAULT 0"},
                              {"db_batches", "INTEGER NOT NULL DEFAULT 0"}});
     }},
    // Announced here; the indexes themselves are built by create_asset_indexes once the
    // data has moved.
    {18, kAssetIndexesLabel, [](const Connection&) { return ok(); }},
};

// The filter and sort indexes of `assets`, built after every step that moves data: the
// steps in between rewrite asset columns (search text, FX name, local ids) that the
// indexes would otherwise follow row by row, and the pages that the dropped legacy tables
// give back are reused by the indexes, so the file ends without the free pages that the
// one-time space reclaim would copy the whole library to remove.
Result<void> create_asset_indexes(const Connection& conn) {
  return build_indexes_with_small_sort_runs(conn, asset_index_sql(),
                                            "failed to create post-migration asset indexes: {}");
}

Result<void> run_base_steps(const Connection& conn, const SchemaProgressReporter& progress) {
  for (const auto& step : kBaseSteps) {
    report(progress, step.percent, step.label);
    if (auto done = step.apply(conn); !done) return done;
  }
  return ok();
}

// A numbered migration: applied and recorded when its row is missing from
// `schema_migrations`. `apply` may be empty (recorded only); `percent` 0 reports nothing;
// an `every_run` migration is applied on every pass and still recorded only once.
struct Migration {
  int64_t version;
  std::string_view name;
  Apply apply = nullptr;
  int percent = 0;
  std::string_view label = {};
  bool every_run = false;
};

Result<void> apply_missing(const Connection& conn, const SchemaProgressReporter& progress,
                           std::span<const Migration> migrations) {
  for (const auto& migration : migrations) {
    const bool missing = schema_migration_missing(conn, migration.version);
    if (!missing && !migration.every_run) continue;
    if (migration.percent != 0) report(progress, migration.percent, migration.label);
    if (migration.apply) {
      if (auto done = migration.apply(conn); !done) return done;
    }
    if (!missing) continue;
    if (auto done = record_schema_migration(conn, migration.version, migration.name); !done) return done;
  }
  return ok();
}

// Step 10.
constexpr Migration kEarlyBackfills[] = {
    {11, "asset_playback_stats_backfilled",
     [](const Connection& conn) {
       if (auto done = assign_local_ids_for_backfill(conn, "asset_playback_stats"); !done) return done;
       return backfill_asset_playback_stats(conn);
     }},
    {12, "project_import_asset_ids_backfilled", backfill_project_import_asset_ids},
    {13, "aiff_waveform_cache_invalidated", invalidate_aiff_waveform_cache},
    {14, "asset_search_extended_fields"},
};

// Steps 21 to 38, and the run records' progress columns.
constexpr Migration kLaterMigrations[] = {
    {17, "folder_watch_scan_in_progress",
     [](const Connection& conn) {
       return add_folder_watch_column(conn, "scan_in_progress", "INTEGER NOT NULL DEFAULT 0");
     }},
    {18, "folder_watch_periodic_rescan_interval",
     [](const Connection& conn) {
       return add_folder_watch_column(conn, "periodic_rescan_interval_seconds", "INTEGER NOT NULL DEFAULT 300");
     }},
    {19, "drop_vst_plugins_from_active_db", drop_library_vst_plugins},
    {20, "folder_watch_periodic_rescan_interval_15m",
     [](const Connection& conn) {
       if (auto done = ensure_column(conn, "folder_watch_config", "periodic_rescan_interval_seconds",
                                     "INTEGER NOT NULL DEFAULT 900");
           !done) {
         return done;
       }
       return exec_or(conn,
                      "UPDATE folder_watch_config SET periodic_rescan_interval_seconds = 900 "
                      "WHERE periodic_rescan_interval_seconds = 300",
                      "failed to migrate folder watch rescan interval: {}");
     }},
    {21, "portable_volume_root_locators",
     [](const Connection& conn) {
       if (auto done = ensure_columns(conn, "assets",
                                      {{"root_uuid", "TEXT"},
                                       {"relative_path", "TEXT"},
                                       {"relative_path_key", "TEXT"},
                                       {"locator_hash", "TEXT"},
                                       {"locator_version", "INTEGER"}});
           !done) {
         return done;
       }
       return exec_or(conn, portable_locator_schema_sql(), "failed to create portable locator schema: {}");
     }},
    {22, "asset_revision_waveform_cache"},
    {23, "invalidate_player_waveform_cache", invalidate_player_waveform_cache},
    {25, "lyrics_search_index", schedule_lyrics_backfill},
    {26, "folder_watch_deletion_source",
     [](const Connection& conn) { return ensure_column(conn, "assets", "deletion_source", "TEXT"); }},
    // Every run, not only for the migration: no other script creates the index, and the
    // up-to-date test requires it, so a lost index would otherwise never come back.
    {27, "folder_watch_portable_locators",
     [](const Connection& conn) {
       if (auto done = ensure_columns(conn, "watched_folders",
                                      {{"root_uuid", "TEXT"},
                                       {"relative_path", "TEXT"},
                                       {"relative_path_key", "TEXT"},
                                       {"locator_version", "INTEGER"}});
           !done) {
         return done;
       }
       return exec_or(conn, watched_folder_locator_index_sql(), "failed to create watched folder locator index: {}");
     },
     0, {}, true},
    {28, "asset_file_mtime_nanoseconds",
     [](const Connection& conn) { return ensure_column(conn, "assets", "file_mtime_ns", "INTEGER"); }},
    {29, "external_waveform_cache"},
    {30, "folder_watch_ignored_unreadable_paths", seed_folder_watch_ignored_paths_from_latest_failures},
    {31, "asset_playback_stats_asset_lookup_index"},
    {32, "drop_redundant_database_indexes",
     [](const Connection& conn) {
       return exec_or(conn,
                      "DROP INDEX IF EXISTS idx_assets_sort_default; "
                      "DROP INDEX IF EXISTS idx_assets_sort_cursor; "
                      "DROP INDEX IF EXISTS idx_assets_path_nocase; "
                      "DROP INDEX IF EXISTS idx_assets_visible_path_sort; "
                      "DROP INDEX IF EXISTS idx_asset_tags_asset_id; "
                      "DROP INDEX IF EXISTS idx_import_run_failures_run; "
                      "DROP INDEX IF EXISTS idx_artwork_cache_hash; "
                      "DROP INDEX IF EXISTS idx_scaled_artwork_cache_hash; "
                      "DROP INDEX IF EXISTS idx_asset_playback_stats_asset_id;",
                      "failed to drop redundant database indexes: {}");
     },
     20, "正在清理重复索引。"},
    {33, "compact_composite_primary_key_tables", compact_composite_primary_key_tables, 30, "正在压缩关联表。"},
    {34, "asset_local_id_internal_keys",
     [](const Connection& conn) { return in_order(conn, {backfill_assets_local_ids, migrate_asset_internal_ids}); },
     40, "正在转换素材内部 ID。"},
    {35, "project_import_local_id_internal_keys",
     [](const Connection& conn) {
       return in_order(conn, {backfill_project_import_asset_ids, migrate_project_import_internal_ids});
     },
     55, "正在转换项目导入关联。"},
    // A run is recorded when it starts and closed when it ends, so one that a killed
    // program left open is found at the next start.
    {40, "import_run_progress",
     [](const Connection& conn) {
       return ensure_columns(conn, "import_runs",
                             {{"status", "TEXT NOT NULL DEFAULT 'finished'"},
                              {"requested_folders", "TEXT"},
                              {"writer_pid", "INTEGER"},
                              {"writer_boot_id", "TEXT"},
                              {"started_at", "TEXT"},
                              {"finished_at", "TEXT"}});
     }},
};

// Step 39.
constexpr Migration kDictionaryMigration[] = {
    {36, "metadata_key_dictionary", migrate_metadata_dictionary, 70, "正在整理 metadata 字典。"},
};

// Steps 11 to 20: what sits between the early backfills and the later migrations.
Result<void> ensure_search_and_ledger(const Connection& conn, bool assets_existed, PendingFullTextFill& pending) {
  // 11.
  if (!assets_existed) {
    if (auto done = prepare_asset_directory_counts(conn, false); !done) return done;
  }
  // 12.
  if (auto done = exec_or(conn, artwork_schema_sql(), "failed to create artwork_cache table: {}"); !done) return done;
  if (auto done = ensure_column(conn, "assets", "artwork_id", "INTEGER"); !done) return done;
  // 13 to 16.
  if (auto done = ensure_full_text_index(conn, pending); !done) return done;
  // 17.
  if (auto done = exec_or(conn, assets_version_triggers_sql(), "failed to create assets version triggers: {}"); !done) {
    return done;
  }
  // 18.
  if (query_flag(conn, "SELECT NOT EXISTS(SELECT 1 FROM schema_migrations WHERE version = 8)").value_or(true)) {
    if (auto done = assign_local_ids_for_backfill(conn, "asset_tags"); !done) return done;
    if (auto done = backfill_asset_tags(conn); !done) return done;
  }
  // 19.
  if (auto done = record_ledger_block(conn); !done) return done;
  // 20. Rows already present keep their names.
  static constexpr std::pair<int64_t, std::string_view> kRecorded[] = {
      {11, "asset_playback_stats_backfilled"},
      {12, "project_import_asset_ids_backfilled"},
      {13, "vst_dsp_rack_support"},
      {14, "asset_search_extended_fields"},
  };
  for (const auto& [version, name] : kRecorded) {
    if (auto done = record_schema_migration(conn, version, name); !done) return done;
  }
  return ok();
}

// Rebuilding `asset_tags` (steps 36 and 37) drops its change-counter triggers with the
// old table; without them tag changes would not move `assets_version` until the next
// full run.
Result<void> restore_tag_version_triggers(const Connection& conn) {
  auto tag_triggers =
      all_objects_exist(conn, "trigger", {"asset_tags_version_after_insert", "asset_tags_version_after_delete"});
  if (!tag_triggers) return err(tag_triggers.error());
  if (*tag_triggers) return ok();
  return exec_or(conn, assets_version_triggers_sql(), "failed to create assets version triggers: {}");
}

// Step 40. The dictionary's tables, indexes and view triggers are checked too: the
// dictionary step is the only one that creates them.
Result<void> complete_metadata_dictionary(const Connection& conn) {
  bool dictionary_complete = true;
  for (const auto& [type, names] : kDictionaryObjects) {
    auto present = all_objects_exist(conn, type, names);
    if (!present) return err(present.error());
    dictionary_complete = dictionary_complete && *present;
  }
  if (dictionary_complete) return ok();
  return migrate_metadata_dictionary(conn);
}

}  // namespace

Result<void> init_schema_inner_with_progress(const Connection& conn, const SchemaProgressReporter& progress) {
  // 1.
  auto assets_existed = sqlite_object_exists(conn, "table", "assets");
  if (!assets_existed) return err(assets_existed.error());
  if (auto done = run_base_steps(conn, progress); !done) return done;
  if (auto done = apply_missing(conn, progress, kEarlyBackfills); !done) return done;
  PendingFullTextFill full_text_fill;  // stopped by its destructor when a step fails
  if (auto done = ensure_search_and_ledger(conn, *assets_existed, full_text_fill); !done) return done;
  if (auto done = apply_missing(conn, progress, kLaterMigrations); !done) return done;
  if (auto done = restore_tag_version_triggers(conn); !done) return done;
  if (auto done = apply_missing(conn, progress, kDictionaryMigration); !done) return done;
  if (auto done = complete_metadata_dictionary(conn); !done) return done;
  // 9. Reported again where they are built (step 18 only announced them), so a step's time
  // is not taken for the dictionary's.
  report(progress, 78, kAssetIndexesLabel);
  if (auto done = create_asset_indexes(conn); !done) return done;
  if (full_text_fill) {
    if (auto done = full_text_fill->finish(conn); !done) return done;
  }
  // 41.
  if (auto done = ensure_similarity_search_schema(conn); !done) return done;
  // 42.
  if (auto done = exec_or(conn, placeholder_asset_sql(), "failed to insert placeholder asset: {}"); !done) {
    return done;
  }
  // 43.
  report(progress, 85, "正在校验搜索和关联数据。");
  return ok();
}

Result<void> reject_newer_schema(const Connection& conn) {
  auto version = stored_schema_version(conn);
  if (!version) return err(version.error());
  if (*version && **version > SCHEMA_FULL_VERSION) {
    return err(fmt::format("数据库 schema 版本 {} 高于当前支持的 {}，请升级 Quillmar 后重试。", **version,
                           SCHEMA_FULL_VERSION));
  }
  return ok();
}

Result<bool> schema_is_up_to_date(const Connection& conn) {
  auto version = stored_schema_version(conn);
  if (!version) return err(version.error());
  if (*version != SCHEMA_FULL_VERSION) return false;
  if (schema_migration_missing(conn, 37) && !database_space_reclaim_retry_suppressed(conn)) return false;
  const std::vector<std::string_view> required_view = {"asset_metadata_fields"};
  const std::pair<std::string_view, const std::vector<std::string_view>*> checks[] = {
      {"table", &kRequiredTables},
      {"view", &required_view},
      {"index", &kRequiredIndexes},
      {"trigger", &kRequiredTriggers},
  };
  for (const auto& [type, names] : checks) {
    auto present = all_objects_exist(conn, type, *names);
    if (!present) return err(present.error());
    if (!*present) return false;
  }
  return true;
}

const std::vector<std::string_view>& required_schema_tables() { return kRequiredTables; }
const std::vector<std::string_view>& required_schema_indexes() { return kRequiredIndexes; }
const std::vector<std::string_view>& required_schema_triggers() { return kRequiredTriggers; }

Result<void> record_schema_full_version(const Connection& conn) {
  auto stmt = conn.prepare("INSERT OR REPLACE INTO meta(key, value) VALUES ('schema_full_version', ?1)");
  Result<void> done = stmt ? stmt->run_with(fmt::format("{}", SCHEMA_FULL_VERSION)) : Result<void>(err(stmt.error()));
  if (!done) return err(fmt::format("failed to record schema_full_version: {}", done.error()));
  return ok();
}

Result<void> ensure_similarity_search_schema(const Connection& conn) {
  auto join_index = sqlite_object_exists(conn, "index", "idx_assets_visible_id_path");
  if (!join_index) return err(join_index.error());
  if (auto done = exec_or(conn, similarity_schema_sql(), "failed to create similarity search tables: {}"); !done) {
    return done;
  }
  // The planner picks the scan's join index only with its statistics: a library that has
  // them gets this index's at once rather than at the next import's analysis.
  if (!*join_index) {
    auto analyzed = sqlite_object_exists(conn, "table", "sqlite_stat1");
    if (!analyzed) return err(analyzed.error());
    if (*analyzed) {
      if (auto done = exec_or(conn, "ANALYZE idx_assets_visible_id_path", "failed to analyze similarity index: {}");
          !done) {
        return done;
      }
    }
  }
  return record_if_missing(conn, 38, "asset_similarity_embeddings");
}

}  // namespace quillmar::db
