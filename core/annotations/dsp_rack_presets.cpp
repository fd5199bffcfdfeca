/*
 * Saves and reads DSP Rack presets, and records which rendered file came from which original,
 * operation and parameters. A preset gets a random id on each save and is read back through the
 * same row mapping that the lookup and the list use. A mod record instead gets an id computed from
 * its inputs, so repeating a render updates its row. Both writes use the write connection; the
 * preset lookup and list go through a read connection.
 */
#include "core/base/text.h"
#include "core/db/app_db.h"
#include "core/annotations/dsp_rack_presets.h"

#include <filesystem>
#include <utility>

#include "core/base/uuid.h"
#include "core/catalogue/asset_batch.h"
#include "core/catalogue/file_signatures.h"
#include "core/portable_paths/portable_paths.h"

namespace quillmar::db {
namespace {

// The column order is a contract with row_to_dsp_rack_preset, which reads by position; the list
// query below must keep the same order.
constexpr std::string_view kSelectPresetByIdSql =
    "SELECT id, name, payload_json, created_at, updated_at FROM dsp_rack_presets WHERE id = ?1";

// datetime('now') has a resolution of one second, so presets saved in quick succession can tie on
// updated_at; the name then decides, ignoring ASCII case.
constexpr std::string_view kListPresetsSql =
    "SELECT id, name, payload_json, created_at, updated_at FROM dsp_rack_presets "
    "ORDER BY updated_at DESC, name COLLATE NOCASE ASC";

constexpr std::string_view kInsertPresetSql =
    "INSERT INTO dsp_rack_presets(id, name, payload_json, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, datetime('now'), datetime('now'))";

// The id test spares the record's own row. Deleting that too would turn the following upsert into
// a fresh insert and lose its created_at.
constexpr std::string_view kDeleteReplacedAssetModSql = "DELETE FROM asset_mods WHERE mod_path = ?1 AND id <> ?2";

// On a conflict original_path, operation and params_json are not reassigned, because the id is
// derived from them. created_at is left out as well and keeps the time of the first render.
constexpr std::string_view kUpsertAssetModSql =
    "INSERT INTO asset_mods (id, original_path, mod_path, operation, params_json, "
    "source_file_size, source_file_mtime, mod_file_size, mod_file_mtime, "
    "created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, datetime('now'), datetime('now')) "
    "ON CONFLICT(id) DO UPDATE SET "
    "mod_path=excluded.mod_path,"
    "source_file_size=excluded.source_file_size,"
    "source_file_mtime=excluded.source_file_mtime,"
    "mod_file_size=excluded.mod_file_size,"
    "mod_file_mtime=excluded.mod_file_mtime,"
    "updated_at=datetime('now')";

// A file that cannot be examined counts as (0, 0) rather than NULL, so the record always
// carries comparable numbers.
std::pair<int64_t, int64_t> size_and_mtime_or_zero(const std::string& path) {
  const auto signature = file_signature(std::filesystem::path(path));
  if (!signature) return {0, 0};
  return {signature->file_size, signature->file_mtime};
}

}  // namespace

// The output path is not part of the id, so the same render written to a new file moves the
// existing record to that file. The parameters are passed as raw text: {"a":1} and {"a": 1} are
// different input although they mean the same JSON.
std::string asset_mod_id(std::string_view original_path, std::string_view operation, std::string_view params_json) {
  return "mod-" + stable_parts_hash({original_path, operation, params_json});
}

// The statement must be standing on a row, that is, its last step returned one.
DspRackPresetDto row_to_dsp_rack_preset(const Statement& row) {
  return DspRackPresetDto{
      .id = row.column_text(0),
      .name = row.column_text(1),
      .payload_json = row.column_text(2),
      .created_at = row.column_text(3),
      .updated_at = row.column_text(4),
  };
}

// Keeps two outcomes apart: an error means that SQLite failed, while a success holding no value
// means that no preset has this id. It takes a connection, not the AppDb, so that saving can call
// it on the connection it already holds.
Result<std::optional<DspRackPresetDto>> read_dsp_rack_preset(const Connection& conn, std::string_view id) {
  auto stmt = conn.prepare(kSelectPresetByIdSql);
  if (!stmt) return err("failed to read DSP Rack preset: " + stmt.error());
  if (auto bound = stmt->bind(1, id); !bound) return err("failed to read DSP Rack preset: " + bound.error());
  auto row = stmt->step();
  if (!row) return err("failed to read DSP Rack preset: " + row.error());
  if (!*row) return std::optional<DspRackPresetDto>();
  return std::optional<DspRackPresetDto>(row_to_dsp_rack_preset(*stmt));
}

Result<std::optional<DspRackPresetDto>> get_dsp_rack_preset(const AppDb& db, std::string_view id) {
  const std::string trimmed(text::trim_unicode_white_space(id));
  // A blank id is answered as "no such preset", not as an error, and without asking for a
  // connection.
  if (trimmed.empty()) return std::optional<DspRackPresetDto>();
  return db.with_read_connection("get_dsp_rack_preset",
                                 [&](const Connection& conn) { return read_dsp_rack_preset(conn, trimmed); });
}

Result<DspRackPresetDto> save_dsp_rack_preset(const AppDb& db, std::string_view name, std::string_view payload_json) {
  const std::string trimmed(text::trim_unicode_white_space(name));
  if (trimmed.empty()) return err("DSP Rack preset name is empty");
  return db.with_connection([&](const Connection& conn) -> Result<DspRackPresetDto> {
    // A new id each time means that saving never overwrites an existing preset, even one of the
    // same name.
    const std::string id = uuid::random_v4();
    auto stmt = conn.prepare(kInsertPresetSql);
    if (!stmt) return err("failed to save DSP Rack preset: " + stmt.error());
    if (auto bound = stmt->bind_all(id, trimmed, payload_json); !bound) {
      return err("failed to save DSP Rack preset: " + bound.error());
    }
    if (auto done = stmt->run(); !done) return err("failed to save DSP Rack preset: " + done.error());
    // Read back because SQLite sets both timestamps inside the INSERT; the returned preset then
    // carries the stored values.
    auto stored = read_dsp_rack_preset(conn, id);
    if (!stored) return err(stored.error());
    // The row was written by this statement under the same lock; not finding it means
    // something outside this program removed it.
    if (!stored->has_value()) return err("failed to read DSP Rack preset: preset vanished after save");
    // The first dereference opens the Result, the second the optional checked just above.
    return std::move(**stored);
  });
}

Result<std::vector<DspRackPresetDto>> list_dsp_rack_presets(const AppDb& db) {
  return db.with_read_connection("list_dsp_rack_presets",
                                 [](const Connection& conn) -> Result<std::vector<DspRackPresetDto>> {
                                   auto stmt = conn.prepare(kListPresetsSql);
                                   if (!stmt) return err("failed to prepare DSP Rack preset query: " + stmt.error());
                                   std::vector<DspRackPresetDto> presets;
                                   bool first = true;
                                   while (true) {
                                     auto row = stmt->step();
                                     if (!row) {
                                       return err((first ? "failed to query DSP Rack presets: "
                                                         : "failed to read DSP Rack preset row: ") +
                                                  row.error());
                                     }
                                     // Cleared after the first successful step, so later failures
                                     // are reported as row errors. An empty table ends the loop on
                                     // that first step and returns an empty vector.
                                     first = false;
                                     if (!*row) break;
                                     presets.push_back(row_to_dsp_rack_preset(*stmt));
                                   }
                                   return presets;
                                 });
}

Result<AssetModDto> upsert_asset_mod(const AppDb& db, const AssetModInput& input) {
  return db.with_connection([&](const Connection& conn) -> Result<AssetModDto> {
    std::string id = asset_mod_id(input.original_path, input.operation, input.params_json);
    // Both files are examined before this function opens its transaction, so slow file access does
    // not lengthen it. The source numbers come from source_path, while the row is stored under
    // original_path.
    const auto [source_size, source_mtime] = size_and_mtime_or_zero(input.source_path);
    const auto [mod_size, mod_mtime] = size_and_mtime_or_zero(input.mod_path);
    // SQLite rejects BEGIN inside an open transaction, so a nested call uses a savepoint. Its
    // changes then become permanent only when the outer transaction commits.
    auto transaction = Transaction::begin(conn, conn.in_transaction() ? "SAVEPOINT upsert_asset_mod" : "BEGIN IMMEDIATE");
    if (!transaction) return err("failed to save asset mod: " + transaction.error());
    // A render under other parameters that wrote to the same file (mod paths are unique)
    // has just been replaced by this one, so its row no longer describes the file.
    if (auto replaced = run_changes(conn, kDeleteReplacedAssetModSql, input.mod_path, id); !replaced) {
      return err("failed to save asset mod: " + replaced.error());
    }
    // Has to follow the delete, since ON CONFLICT(id) does not cover a clash on the unique
    // mod_path. If render A wrote out.wav and render B now writes it too, A's row is removed first
    // and B's can then be inserted.
    auto stmt = conn.prepare(kUpsertAssetModSql);
    if (!stmt) return err("failed to save asset mod: " + stmt.error());
    // The argument order must match ?1 to ?9 in kUpsertAssetModSql. The four numbers are all
    // int64_t, so swapping two of them would compile and store wrong values.
    if (auto bound = stmt->bind_all(id, input.original_path, input.mod_path, input.operation, input.params_json,
                                    source_size, source_mtime, mod_size, mod_mtime);
        !bound) {
      return err("failed to save asset mod: " + bound.error());
    }
    if (auto done = stmt->run(); !done) return err("failed to save asset mod: " + done.error());
    if (auto committed = transaction->commit(); !committed) return err("failed to save asset mod: " + committed.error());
    // Built from the input instead of being read back: the fields returned here are the values
    // just bound, and file numbers and timestamps are not included.
    return AssetModDto{
        .id = std::move(id),
        .original_path = input.original_path,
        .mod_path = input.mod_path,
        .operation = input.operation,
        .params_json = input.params_json,
    };
  });
}

}  // namespace quillmar::db
