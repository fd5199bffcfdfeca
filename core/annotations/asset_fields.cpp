/*
 * Reads and writes the descriptive fields of assets, which live either in a column of the asset
 * row or in the metadata dictionary. Editor keys are first resolved through one constant table,
 * and the entry found picks the SQL for reading and writing. The entry points that edit data open
 * an immediate transaction, find the live asset by its path, write and commit; the in-memory index
 * is invalidated only after that commit, and only if something was written. Translations bypass
 * the field table with one fixed UPDATE and share a process-wide throttle for index rebuilds.
 * Dictionary entries are loaded separately, in chunks of ids.
 */
#include "core/base/text.h"
#include "core/db/app_db.h"
#include "core/annotations/asset_fields.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <unordered_map>

#include "core/base/log.h"
#include "core/db/backfills.h"
#include "core/runtime/app_runtime.h"

namespace quillmar::db {
namespace {

using log::write_stderr;

// An entry with a column is stored in the asset row and has no label; one without is stored in the
// dictionary under its label. The key is what callers send and may differ from the storage name:
// "sub_category" goes to column "subcategory", "track_title" to the dictionary name "TrackTitle".
// Changing a label here would leave values already stored under the old name out of reach of the
// editor.
constexpr std::array<MetadataEditorField, 18> kEditorFields{{
    {"bpm", "BPM", std::nullopt},
    {"mood", "Mood", std::nullopt},
    {"notes", "Notes", std::nullopt},
    {"lyrics", "Lyrics", std::nullopt},
    {"track_title", "TrackTitle", std::nullopt},
    {"user_comments", "User Comments", std::nullopt},
    {"artist", "", "artist"},
    {"fx_name", "", "fx_name"},
    {"library", "", "library"},
    {"filename", "", "filename"},
    {"keywords", "", "keywords"},
    {"category", "", "category"},
    {"description", "", "description"},
    {"sub_category", "", "subcategory"},
    {"filename_tr", "", "filename_tr"},
    {"description_tr", "", "description_tr"},
    {"keywords_tr", "", "keywords_tr"},
    {"fx_name_tr", "", "fx_name_tr"},
}};

// If the asset or the name is unknown, its subquery gives NULL, the comparison matches no row and
// the delete succeeds without doing anything.
constexpr std::string_view kDeleteDictionaryValueSql =
    "DELETE FROM asset_metadata_values "
    "WHERE asset_id = (SELECT local_id FROM assets WHERE id = ?1) "
    "AND key_id = (SELECT id FROM metadata_keys WHERE name = ?2)";
constexpr std::string_view kInsertKeySql = "INSERT OR IGNORE INTO metadata_keys (name) VALUES (?1)";
// The name must already be in metadata_keys, and the asset must have a local_id: otherwise the
// SELECT yields no row and the statement succeeds without storing anything. The WHERE clause also
// lets SQLite read the following ON as the start of the conflict clause and not as a join
// condition.
constexpr std::string_view kUpsertDictionaryValueSql =
    "INSERT INTO asset_metadata_values (asset_id, key_id, value) "
    "SELECT assets.local_id, metadata_keys.id, ?3 FROM assets "
    "JOIN metadata_keys ON metadata_keys.name = ?2 "
    "WHERE assets.id = ?1 AND assets.local_id IS NOT NULL "
    "ON CONFLICT(asset_id, key_id) DO UPDATE SET value = excluded.value";
// The LEFT JOINs keep the asset's row even when the name or the value does not exist, so a live
// asset without an entry answers '' and only a missing or deleted asset answers no row. The key_id
// test has to stay in the ON clause; in a WHERE it would drop assets without an entry.
constexpr std::string_view kSelectDictionaryValueSql =
    "SELECT assets.id, COALESCE(asset_metadata_values.value, '') FROM assets "
    "LEFT JOIN metadata_keys ON metadata_keys.name = ?1 "
    "LEFT JOIN asset_metadata_values ON asset_metadata_values.asset_id = assets.local_id "
    "AND asset_metadata_values.key_id = metadata_keys.id "
    "WHERE assets.path = ?2 AND assets.deleted_at IS NULL";
constexpr std::string_view kWorkflowLookupSql = "SELECT id FROM assets WHERE path = ?1 AND deleted_at IS NULL";
// NULL means "keep" and '' means "replace with empty text". With only ?2 = 'Rain' bound,
// filename_tr becomes 'Rain' and the other three columns are assigned their own values. The last
// condition makes an input without any text match no row, so updated_at does not move and the
// caller sees zero changes.
constexpr std::string_view kTranslationUpdateSql =
    "UPDATE assets SET "
    "filename_tr = CASE WHEN ?2 IS NOT NULL THEN ?2 ELSE filename_tr END, "
    "description_tr = CASE WHEN ?3 IS NOT NULL THEN ?3 ELSE description_tr END, "
    "keywords_tr = CASE WHEN ?4 IS NOT NULL THEN ?4 ELSE keywords_tr END, "
    "fx_name_tr = CASE WHEN ?5 IS NOT NULL THEN ?5 ELSE fx_name_tr END, "
    "updated_at = datetime('now') "
    "WHERE path = ?1 "
    "AND deleted_at IS NULL "
    "AND (?2 IS NOT NULL OR ?3 IS NOT NULL OR ?4 IS NOT NULL OR ?5 IS NOT NULL)";

// Prepares, binds from ?1 on and runs one statement; any failure gives `context` + the
// database error.
template <typename... Args>
Result<void> run_statement(const Connection& conn, std::string_view sql, std::string_view context,
                           const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return err(fmt::format("{}{}", context, stmt.error()));
  if (auto bound = stmt->bind_all(args...); !bound) return err(fmt::format("{}{}", context, bound.error()));
  if (auto done = stmt->run(); !done) return err(fmt::format("{}{}", context, done.error()));
  return ok();
}

// The column field's UPDATE; the column name comes from the constant field table, never
// from the caller. An empty value clears the column, except a file name's.
std::string column_update_sql(const MetadataEditorField& field) {
  // The value is ?1 and the id ?2, the reverse of the dictionary statements, which take the asset
  // id first. An empty value given for "artist" is stored as NULL, while for "filename" it is
  // stored as ''.
  return field.key == "filename"
             ? fmt::format("UPDATE assets SET {} = ?1, updated_at = datetime('now') WHERE id = ?2", *field.column)
             : fmt::format("UPDATE assets SET {} = NULLIF(?1, ''), updated_at = datetime('now') WHERE id = ?2",
                           *field.column);
}

constexpr std::string_view kTouchAssetSql = "UPDATE assets SET updated_at = datetime('now') WHERE id = ?1";

// Runs a statement that was prepared earlier, so only the run can fail here. The arguments must
// come in the order of the statement's ?1, ?2 and so on, and `context` has to bring its own ": ".
template <typename... Args>
Result<void> run_prepared(Statement& stmt, std::string_view context, const Args&... args) {
  if (auto done = stmt.run_with(args...); !done) return err(fmt::format("{}{}", context, done.error()));
  return ok();
}

// The statements of a batch write, prepared once for its whole transaction: a field is
// written as metadata_editor_write_value writes it, and the search text is rebuilt once per
// asset after all its fields.
class BatchFieldWriter {
 public:
  // Prepares the statements that do not depend on the field, so a failure shows up before the
  // first row is written. Column updates are left to column_statement, since the fields a batch
  // will use are not known yet.
  static Result<BatchFieldWriter> prepare(const Connection& conn) {
    auto search = SearchTextRefresher::prepare(conn);
    if (!search) return err(search.error());
    auto touch = conn.prepare(kTouchAssetSql);
    if (!touch) return err(fmt::format("failed to touch edited asset: {}", touch.error()));
    auto remove = conn.prepare(kDeleteDictionaryValueSql);
    if (!remove) return err(fmt::format("failed to clear metadata editor field: {}", remove.error()));
    auto key = conn.prepare(kInsertKeySql);
    if (!key) return err(fmt::format("failed to save metadata editor key: {}", key.error()));
    auto upsert = conn.prepare(kUpsertDictionaryValueSql);
    if (!upsert) return err(fmt::format("failed to save metadata editor field: {}", upsert.error()));
    return BatchFieldWriter(conn, std::move(*search), std::move(*touch), std::move(*remove), std::move(*key),
                            std::move(*upsert));
  }

  // Leaves the search text stale on purpose: the caller must call finish_asset once the asset's
  // last field is written, before committing.
  Result<void> write(const MetadataEditorField& field, std::string_view asset_id, std::string_view value) {
    if (field.column) {
      auto stmt = column_statement(field);
      if (!stmt) return err(stmt.error());
      return run_prepared(**stmt, "failed to update metadata editor asset field: ", value, asset_id);
    }
    // The value goes to another table, so the asset row needs its own update to move updated_at.
    // The column branch above does both in one UPDATE.
    if (auto done = run_prepared(touch_, "failed to touch edited asset: ", asset_id); !done) return done;
    // The name stays in metadata_keys when cleared: other assets may use it.
    if (value.empty()) return run_prepared(remove_, "failed to clear metadata editor field: ", asset_id, field.label);
    // Must run before the upsert, which finds the key id by joining on this name and would store
    // nothing without it.
    if (auto done = run_prepared(key_, "failed to save metadata editor key: ", field.label); !done) return done;
    return run_prepared(upsert_, "failed to save metadata editor field: ", asset_id, field.label, value);
  }

  Result<void> finish_asset(std::string_view asset_id) { return search_.refresh(asset_id); }

 private:
  BatchFieldWriter(const Connection& conn, SearchTextRefresher search, Statement touch, Statement remove,
                   Statement key, Statement upsert)
      : conn_(&conn), search_(std::move(search)), touch_(std::move(touch)), remove_(std::move(remove)),
        key_(std::move(key)), upsert_(std::move(upsert)) {}

  // Prepares a column's UPDATE on first use and keeps it for the rest of the batch: 200 items that
  // set "artist" and "keywords" need two statements. The returned pointer stays valid while
  // further columns are added, because std::map does not move its elements on insertion.
  Result<Statement*> column_statement(const MetadataEditorField& field) {
    if (auto found = columns_.find(field.key); found != columns_.end()) return &found->second;
    auto prepared = conn_->prepare(column_update_sql(field));
    if (!prepared) return err(fmt::format("failed to update metadata editor asset field: {}", prepared.error()));
    return &columns_.emplace(field.key, std::move(*prepared)).first->second;
  }

  // Not owned: the connection must outlive the writer, which still prepares column statements on
  // it during write.
  const Connection* conn_;
  SearchTextRefresher search_;
  Statement touch_;
  Statement remove_;
  Statement key_;
  Statement upsert_;
  std::map<std::string_view, Statement> columns_;  // by field key (the constant table's)
};

// The asset id and current value of `field` for the live asset at `path`; none when
// there is no such asset.
Result<std::optional<std::pair<std::string, std::string>>> read_editor_value(const Connection& conn,
                                                                              const MetadataEditorField& field,
                                                                              std::string_view path) {
  const bool is_column = field.column.has_value();
  const std::string_view context =
      is_column ? "failed to query metadata editor value: " : "failed to query metadata editor field: ";
  // A column name cannot be a bound parameter, so it is formatted into the SQL; it comes from the
  // constant field table and never from caller text.
  const std::string sql =
      is_column ? fmt::format("SELECT id, COALESCE({}, '') FROM assets WHERE path = ?1 AND deleted_at IS NULL",
                              *field.column)
                : std::string(kSelectDictionaryValueSql);
  auto stmt = conn.prepare(sql);
  if (!stmt) return err(fmt::format("{}{}", context, stmt.error()));
  // The two queries number their parameters differently: the column query has the path as ?1, the
  // dictionary query has the name as ?1 and the path as ?2.
  auto bound = is_column ? stmt->bind_all(path) : stmt->bind_all(field.label, path);
  if (!bound) return err(fmt::format("{}{}", context, bound.error()));
  auto row = stmt->step();
  if (!row) return err(fmt::format("{}{}", context, row.error()));
  if (!*row) return std::optional<std::pair<std::string, std::string>>();
  // A NULL column, a missing dictionary entry and a stored empty text all arrive here as "", so
  // callers cannot tell them apart.
  return std::optional(std::pair(stmt->column_text(0), stmt->column_text(1)));
}

}  // namespace

// The returned copy may be kept for any length of time, since its views point at string literals.
std::optional<MetadataEditorField> metadata_editor_field(std::string_view key) {
  for (const auto& field : kEditorFields) {
    if (field.key == key) return field;
  }
  return std::nullopt;
}

// Does for a single value what BatchFieldWriter::write and finish_asset do for a batch, with
// statements prepared on every call. The two paths have to store values in the same way, so a
// change to one belongs in the other.
Result<void> metadata_editor_write_value(const Connection& conn, const MetadataEditorField& field,
                                         std::string_view asset_id, std::string_view value) {
  if (field.column) {
    if (auto done = run_statement(conn, column_update_sql(field), "failed to update metadata editor asset field: ",
                                  value, asset_id);
        !done) {
      return done;
    }
  } else {
    if (auto done = run_statement(conn, kTouchAssetSql, "failed to touch edited asset: ", asset_id);
        !done) {
      return done;
    }
    if (value.empty()) {
      // The name stays in metadata_keys: other assets may use it, and removing it buys nothing.
      if (auto done = run_statement(conn, kDeleteDictionaryValueSql, "failed to clear metadata editor field: ",
                                    asset_id, field.label);
          !done) {
        return done;
      }
    } else {
      if (auto done = run_statement(conn, kInsertKeySql, "failed to save metadata editor key: ", field.label); !done) {
        return done;
      }
      if (auto done = run_statement(conn, kUpsertDictionaryValueSql, "failed to save metadata editor field: ",
                                    asset_id, field.label, value);
          !done) {
        return done;
      }
    }
  }
  // Comes last so that the search text is refreshed after the new value is in place, and within
  // the caller's transaction, so that both are kept or undone together.
  return refresh_asset_search_text(conn, asset_id);
}

Result<void> set_asset_metadata_field(const AppDb& db, std::string_view path, std::string_view key,
                                      std::string_view value) {
  const auto field = metadata_editor_field(key);
  if (!field) return err("该字段不支持直接编辑。");
  // Only the path is trimmed. The key must match exactly, and the value is stored with its white
  // space.
  const std::string_view trimmed = text::trim_unicode_white_space(path);
  if (trimmed.empty()) return err("请先选择素材。");

  return db.with_connection([&](const Connection& conn) -> Result<void> {
    // IMMEDIATE takes SQLite's write lock before the read below, so no other connection can change
    // the value between the comparison and the write.
    auto tx = Transaction::begin(conn, "BEGIN IMMEDIATE");
    if (!tx) return err(fmt::format("failed to begin metadata field edit transaction: {}", tx.error()));
    // Every early return below rolls the transaction back (a failing ROLLBACK is ignored).
    auto current = read_editor_value(conn, *field, trimmed);
    if (!current) return err(current.error());
    if (!*current) return err("素材不存在或已移入废纸篓。");
    const auto& [asset_id, stored] = **current;
    // Clearing a field that has no value compares "" with "" and writes nothing, so updated_at and
    // the search text stay as they are.
    if (stored != value) {
      if (auto written = metadata_editor_write_value(conn, *field, asset_id, value); !written) return written;
    }
    if (auto committed = tx->commit(); !committed) {
      return err(fmt::format("failed to commit metadata field edit: {}", committed.error()));
    }
    // Columns the version trigger does not watch would stay stale in a fresh index.
    if (stored != value) {
      db.invalidate_asset_memory_index();
      db.schedule_asset_memory_index_prewarm("set_asset_metadata_field");
    }
    return ok();
  });
}

namespace {

// One write of a batch inside its savepoint; whether it changed the stored value.
Result<bool> write_one_field(const Connection& conn, const MetadataEditorField& field, const AssetFieldWrite& write) {
  const std::string_view path = text::trim_unicode_white_space(write.path);
  if (path.empty()) return err("请先选择素材。");
  // SQLite does not allow BEGIN inside an open transaction, so each row nests with a savepoint.
  // The name can be reused because every row's savepoint has ended before the next one starts.
  auto savepoint = Transaction::begin(conn, "SAVEPOINT field_batch_row");
  if (!savepoint) return err(savepoint.error());
  auto current = read_editor_value(conn, field, path);
  if (!current) return err(current.error());
  if (!*current) return err("素材不存在或已移入废纸篓。");
  const auto& [asset_id, stored] = **current;
  const bool changed = stored != write.value;
  if (changed) {
    if (auto written = metadata_editor_write_value(conn, field, asset_id, write.value); !written) return err(written.error());
  }
  // Releasing the savepoint only hands the row's changes to the surrounding transaction; they
  // become permanent when the batch commits.
  if (auto released = savepoint->commit(); !released) return err(released.error());
  return changed;
}

}  // namespace

Result<std::vector<std::optional<std::string>>> set_asset_metadata_field_batch(const AppDb& db, std::string_view key,
                                                                               const std::vector<AssetFieldWrite>& writes) {
  const auto field = metadata_editor_field(key);
  if (!field) return err("该字段不支持直接编辑。");
  return db.with_connection([&](const Connection& conn) -> Result<std::vector<std::optional<std::string>>> {
    auto tx = Transaction::begin(conn, "BEGIN IMMEDIATE");
    if (!tx) return err(fmt::format("failed to begin metadata field edit transaction: {}", tx.error()));
    std::vector<std::optional<std::string>> answers;
    answers.reserve(writes.size());
    bool changed = false;
    // Each write reads what earlier ones in the batch stored. If the same path comes twice with
    // the value "x", the first changes it, the second finds it equal and writes nothing, and both
    // are answered as written.
    for (const AssetFieldWrite& write : writes) {
      auto written = write_one_field(conn, *field, write);
      // The write has already run on the line before, so the short circuit skips only the look at
      // its result. One changed row is enough to make the index stale.
      changed = changed || (written && *written);
      answers.push_back(written ? std::nullopt : std::optional(written.error()));
    }
    if (auto committed = tx->commit(); !committed) {
      return err(fmt::format("failed to commit metadata field edit: {}", committed.error()));
    }
    // Columns the version trigger does not watch would stay stale in a fresh index.
    if (changed) {
      db.invalidate_asset_memory_index();
      db.schedule_asset_memory_index_prewarm("set_asset_metadata_field_batch");
    }
    return answers;
  });
}

Result<WorkflowApplyResultDto> workflow_apply_changes(const AppDb& db, std::vector<WorkflowApplyItemDto> items) {
  return db.with_connection([&](const Connection& conn) -> Result<WorkflowApplyResultDto> {
    auto tx = Transaction::begin(conn, "BEGIN IMMEDIATE");
    if (!tx) return err(fmt::format("启动工作流事务失败：{}", tx.error()));
    auto lookup = conn.prepare(kWorkflowLookupSql);
    if (!lookup) return err(fmt::format("查询工作流素材失败：{}", lookup.error()));
    auto writer = BatchFieldWriter::prepare(conn);
    if (!writer) return err(writer.error());

    // The total is taken before the loop, so items skipped below count in it but not in `updated`.
    WorkflowApplyResultDto result{.total = items.size(), .updated = 0};
    for (auto& item : items) {
      const std::string_view path = text::trim_unicode_white_space(item.path);
      if (path.empty()) continue;
      // SQLite refuses to bind to a statement that was stepped and not reset, and an item whose
      // path is not found leaves the loop body without the reset further down.
      lookup->reset();
      if (auto bound = lookup->bind_all(path); !bound) return err(fmt::format("查询工作流素材失败：{}", bound.error()));
      auto row = lookup->step();
      if (!row) return err(fmt::format("查询工作流素材失败：{}", row.error()));
      if (!*row) continue;
      const std::string asset_id = lookup->column_text(0);
      // Ends the read on `assets` before the writes below change that table. The id was copied
      // into a string first.
      lookup->reset();

      // The separate members win over the map: with fields["filename"] = "a.wav" and filename =
      // "b.wav", only "b.wav" is written.
      std::map<std::string, std::string> fields = std::move(item.fields);
      if (item.filename) fields.insert_or_assign("filename", std::move(*item.filename));
      if (item.description) fields.insert_or_assign("description", std::move(*item.description));

      bool wrote = false;
      // Goes through the raw keys in byte order. Keys are trimmed only for the lookup, so two that
      // trim to the same field are both written and the later one stays.
      for (const auto& [key, value] : fields) {
        const auto field = metadata_editor_field(text::trim_unicode_white_space(key));
        if (!field) continue;
        // Unlike the single-field batch, there is no savepoint per item: one failing statement
        // gives up the whole call, including the items already written.
        if (auto written = writer->write(*field, asset_id, value); !written) return err(written.error());
        wrote = true;
      }
      // An item whose keys are all unknown has changed nothing, so it is neither counted nor given
      // a search text refresh.
      if (!wrote) continue;
      if (auto refreshed = writer->finish_asset(asset_id); !refreshed) return err(refreshed.error());
      ++result.updated;
    }
    lookup->reset();

    if (auto committed = tx->commit(); !committed) {
      return err(fmt::format("保存工作流处理结果失败：{}", committed.error()));
    }
    if (result.updated > 0) {
      db.invalidate_asset_memory_index();
      db.schedule_asset_memory_index_prewarm("workflow_apply_changes");
    }
    return result;
  });
}

// With the last request at 100000 and an interval of 30000, a call at 125000 is refused and one at
// 130000 is granted and becomes the new last time. Refused calls leave the time alone, so a steady
// stream of writes still gets its rebuild. The lock covers both check and update, so of two
// simultaneous callers only one is granted.
bool claim_translation_prewarm(TranslationPrewarmLastMs& throttle, uint64_t now_ms) {
  std::lock_guard lock(throttle.mutex);
  if (throttle.last_ms) {
    // The subtraction is unsigned: a clock set back from 100000 to 90000 would wrap to a huge
    // number and pass as due, so it is taken as 0.
    const uint64_t elapsed = now_ms >= *throttle.last_ms ? now_ms - *throttle.last_ms : 0;
    if (elapsed < TRANSLATION_PREWARM_INTERVAL_MS) return false;
  }
  throttle.last_ms = now_ms;
  return true;
}

uint64_t unix_millis_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A negative count cast directly to unsigned would turn into a time in the far future.
  return millis > 0 ? static_cast<uint64_t>(millis) : 0;
}

Result<AssetTranslationBatchCounts> set_asset_translations_batch(const AppDb& db,
                                                                  const std::vector<AssetTranslationInput>& inputs,
                                                                  const std::function<uint64_t()>& now_ms) {
  // Returns before a connection is taken or a write lock requested.
  if (inputs.empty()) return AssetTranslationBatchCounts{};
  return db.with_connection([&](const Connection& conn) -> Result<AssetTranslationBatchCounts> {
    auto tx = Transaction::begin(conn, "BEGIN IMMEDIATE");
    if (!tx) return err(fmt::format("failed to begin translation write transaction: {}", tx.error()));
    auto update = conn.prepare(kTranslationUpdateSql);
    if (!update) return err(fmt::format("failed to prepare translation write: {}", update.error()));

    AssetTranslationBatchCounts counts;
    for (size_t index = 0; index < inputs.size(); ++index) {
      const auto& input = inputs[index];
      const std::string_view path = text::trim_unicode_white_space(input.path);
      if (path.empty()) {
        ++counts.skipped;
        continue;
      }
      update->reset();
      // The SQL depends on an absent text being bound as NULL. All five parameters are bound each
      // time, so no text of the previous input remains in the statement.
      auto done = update->bind_all(path, input.filename_tr, input.description_tr, input.keywords_tr, input.fx_name_tr);
      if (done) done = update->run();
      // changes() reports the connection's latest completed write, so it is read before anything
      // else runs there. After a failed update it would still hold the count of an earlier
      // statement, hence the 0.
      const int64_t changed = done ? conn.changes() : 0;
      update->reset();
      if (!done) {
        ++counts.skipped;
        write_stderr(
            fmt::format("[Quillmar][db] set_asset_translations_batch skipped path={} error={}", path, done.error()));
        // Most statement errors undo only that statement, but some (a trigger's
        // RAISE(ROLLBACK), a full disk) end the whole transaction. Going on would then
        // commit the later inputs one by one and report the earlier ones as written.
        if (!conn.in_transaction()) {
          return err(fmt::format(
              "failed to write translations: the transaction was rolled back after {} of {} inputs, "
              "nothing was saved: {}",
              index + 1, inputs.size(), done.error()));
        }
        continue;
      }
      // Zero changes without an error means that no live asset has this path or that the input
      // held no text. The count is per input, whatever the number of rows changed.
      if (changed > 0) {
        ++counts.updated;
      } else {
        ++counts.skipped;
      }
    }

    if (auto committed = tx->commit(); !committed) {
      return err(fmt::format("failed to commit translation write transaction: {}", committed.error()));
    }
    // The claim is made only when something was updated, so a batch without effect does not use up
    // the interval. When the claim is refused the index is still invalidated; only the scheduled
    // rebuild is left out.
    if (counts.updated > 0) {
      db.invalidate_asset_memory_index();
      if (claim_translation_prewarm(TRANSLATION_PREWARM_LAST_MS, now_ms())) {
        db.schedule_asset_memory_index_prewarm("set_asset_translations_batch");
      }
    }
    return counts;
  });
}

Result<std::vector<std::vector<AssetMetadataFieldDto>>> load_asset_metadata_field_lists(
    const Connection& conn, std::span<const std::string> ids, std::string_view label) {
  std::unordered_map<std::string, std::vector<AssetMetadataFieldDto>> by_id;
  // 1200 ids are loaded by three statements with 500, 500 and 200 ids. This bounds the number of
  // bound parameters per statement, which SQLite limits.
  for (size_t start = 0; start < ids.size(); start += METADATA_FIELD_LOAD_CHUNK) {
    const size_t count = std::min(METADATA_FIELD_LOAD_CHUNK, ids.size() - start);
    std::string placeholders;
    for (size_t i = 1; i <= count; ++i) {
      if (i > 1) placeholders += ',';
      placeholders += fmt::format("?{}", i);
    }
    // The length limit takes the number after the ids: three ids give IN (?1,?2,?3) and <= ?4.
    // SQLite's length() counts characters for text, not bytes. Sorting by asset and then by name
    // decides which entries survive the cap applied while reading.
    const std::string sql = fmt::format(
        "SELECT assets.id, metadata_keys.name, asset_metadata_values.value FROM asset_metadata_values "
        "JOIN metadata_keys ON metadata_keys.id = asset_metadata_values.key_id "
        "JOIN assets ON assets.local_id = asset_metadata_values.asset_id "
        "WHERE assets.id IN ({}) "
        "AND metadata_keys.name NOT IN ('[iXML] Raw', '[BWF] UMID', '(EXML) Raw', '(BWF) UMID') "
        "AND length(asset_metadata_values.value) <= ?{} "
        "ORDER BY asset_metadata_values.asset_id, metadata_keys.name COLLATE NOCASE ASC",
        placeholders, count + 1);
    auto stmt = conn.prepare(sql);
    if (!stmt) return err(fmt::format("failed to prepare {} metadata fields: {}", label, stmt.error()));
    // Carries the first binding failure through the loop and past the limit's binding, so one
    // check below covers them all. Parameters count from 1 while the ids count from 0.
    Result<void> bound = ok();
    for (size_t i = 0; i < count && bound; ++i) bound = stmt->bind(static_cast<int>(i + 1), ids[start + i]);
    if (bound) bound = stmt->bind(static_cast<int>(count + 1), METADATA_FIELD_MAX_VALUE_CHARS);
    if (!bound) return err(fmt::format("failed to query {} metadata fields: {}", label, bound.error()));
    while (true) {
      auto row = stmt->step();
      if (!row) return err(fmt::format("failed to read {} metadata fields: {}", label, row.error()));
      if (!*row) break;
      auto& list = by_id[stmt->column_text(0)];
      // Skips the row but reads on, because rows of other assets may follow. Entries beyond the
      // cap are those whose names sort last.
      if (list.size() >= METADATA_FIELD_MAX_PER_ASSET) continue;
      list.push_back({stmt->column_text(1), stmt->column_text(2)});
    }
  }
  // Sized by the ids and not by what was found, so an asset without entries keeps an empty list
  // and positions match the caller's rows.
  std::vector<std::vector<AssetMetadataFieldDto>> lists(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    // Each gathered list is handed out once; a repeated id gets an empty list.
    if (auto found = by_id.find(ids[i]); found != by_id.end()) {
      lists[i] = std::move(found->second);
      by_id.erase(found);
    }
  }
  return lists;
}

}  // namespace quillmar::db

namespace quillmar::workflow_commands {

Result<db::WorkflowApplyResultDto> workflow_apply_changes(const app_runtime::AppHandle& app,
                                                          std::vector<db::WorkflowApplyItemDto> items) {
  // The lambda captures `app` and `items` by reference, so this function has to stay in
  // await_result until the work is done. `items` is moved from inside the lambda and holds nothing
  // useful afterwards.
  return app_runtime::async_runtime::spawn_blocking([&] {
           return db::workflow_apply_changes(*app.state<db::AppDb>(), std::move(items));
         })
      .await_result();
}

}  // namespace quillmar::workflow_commands
