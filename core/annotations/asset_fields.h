#pragma once
// The editable descriptive fields of an asset. A few well-known fields are columns of
// the asset row; every other named field is an entry of the metadata dictionary
// (`asset_metadata_values`, names kept once in `metadata_keys`). Here: the table of
// fields the user interface may edit, the single-field edit, the batch workflow write,
// the machine-translation write and the load of a page's dictionary entries.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar::db {

// One dictionary entry of an asset as the GUI sees it: the stored name and its value.
struct AssetMetadataFieldDto {
  std::string key;
  std::string value;

  bool operator==(const AssetMetadataFieldDto&) const = default;
};

// One editable field: stored either in the asset column `column`, or in the dictionary
// under the name `label`.
struct MetadataEditorField {
  std::string_view key;
  std::string_view label;                  // dictionary name; empty for a column field
  std::optional<std::string_view> column;  // the `assets` column; none for a dictionary field
};

// The field of an editor key, matched byte for byte (no trimming, no case folding);
// none for a key that is not editable.
std::optional<MetadataEditorField> metadata_editor_field(std::string_view key);

// Writes one value of the asset with text id `asset_id` on `conn`, inside the caller's
// transaction, and refreshes the asset's search text. A column field stores NULL for an
// empty value (the file name stores the empty text); a dictionary field deletes its
// entry for an empty value. The first failing statement ends the write; nothing is
// rolled back here.
Result<void> metadata_editor_write_value(const Connection& conn, const MetadataEditorField& field,
                                         std::string_view asset_id, std::string_view value);

// Edits one field of the live asset stored at `path`. A value equal to the stored one
// (absent counts as empty) writes nothing. Leaves the in-memory index alone: the GUI
// patches the rows it shows.
Result<void> set_asset_metadata_field(const AppDb& db, std::string_view path, std::string_view key,
                                      std::string_view value);

// One field of many live assets in one transaction, each asset behind a savepoint of its
// own: an asset the library refuses (no live asset at the path, a failed statement) keeps
// its stored value and gets its reason, the others are written. Values equal to the stored
// ones write nothing. One answer per write, in order (none: written); the call fails as a
// whole only when its transaction cannot begin or commit, or the key is not editable.
struct AssetFieldWrite {
  std::string path;
  std::string value;
};
Result<std::vector<std::optional<std::string>>> set_asset_metadata_field_batch(const AppDb& db, std::string_view key,
                                                                               const std::vector<AssetFieldWrite>& writes);

// One asset's changes in a batch workflow.
struct WorkflowApplyItemDto {
  std::string path = {};                           // stored path; trimmed before use
  std::optional<std::string> filename = {};        // replaces fields["filename"] when present
  std::optional<std::string> description = {};     // replaces fields["description"] when present
  std::map<std::string, std::string> fields = {};  // editor key -> new value
};

struct WorkflowApplyResultDto {
  uint64_t total = 0;    // items received, skipped ones included
  uint64_t updated = 0;  // items with at least one field written

  bool operator==(const WorkflowApplyResultDto&) const = default;
};

// Writes every item in one transaction: all of the call's changes are stored or none.
// Items with an empty or unknown path and keys that are not editable (keys are trimmed
// here) are skipped; values are written as given, also when equal to the stored ones.
// After a write the in-memory index is invalidated and its rebuild scheduled.
Result<WorkflowApplyResultDto> workflow_apply_changes(const AppDb& db, std::vector<WorkflowApplyItemDto> items);

// One asset's machine translations: an absent text leaves its column as it is; a present
// one, even empty, replaces it.
struct AssetTranslationInput {
  std::string path = {};
  std::optional<std::string> filename_tr = {};
  std::optional<std::string> description_tr = {};
  std::optional<std::string> keywords_tr = {};
  std::optional<std::string> fx_name_tr = {};
};

// updated + skipped is the number of inputs.
struct AssetTranslationBatchCounts {
  uint64_t updated = 0;
  uint64_t skipped = 0;

  bool operator==(const AssetTranslationBatchCounts&) const = default;
};

// The process-wide time (milliseconds since the Unix epoch) at which a translation write
// last asked for an index rebuild; empty until the first one.
struct TranslationPrewarmLastMs {
  std::mutex mutex;
  std::optional<uint64_t> last_ms;
};
inline TranslationPrewarmLastMs TRANSLATION_PREWARM_LAST_MS;

// Translation writes ask for an index rebuild at most this often.
inline constexpr uint64_t TRANSLATION_PREWARM_INTERVAL_MS = 30000;

// Whether a rebuild is due at `now_ms`: none was asked for yet, or at least the interval
// has passed (a clock that went backwards counts as no time passed). When due, records
// `now_ms`.
bool claim_translation_prewarm(TranslationPrewarmLastMs& throttle, uint64_t now_ms);

// Milliseconds since the Unix epoch; 0 for a clock before it.
uint64_t unix_millis_now();

// Writes the translations of many assets in one transaction, inputs in order. An input
// with an empty path, nothing to write, no live asset or a failing statement is skipped
// (a failing one with a diagnostic line) and the batch goes on, unless the failure made
// SQLite roll the whole transaction back: then nothing was stored and the batch fails.
// With an update, the in-memory index is invalidated and, at most once per
// TRANSLATION_PREWARM_INTERVAL_MS process-wide, its rebuild scheduled.
Result<AssetTranslationBatchCounts> set_asset_translations_batch(
    const AppDb& db, const std::vector<AssetTranslationInput>& inputs,
    const std::function<uint64_t()>& now_ms = unix_millis_now);

// Dictionary entries loaded per statement, and what a page loads at most.
inline constexpr std::size_t METADATA_FIELD_LOAD_CHUNK = 500;
inline constexpr int64_t METADATA_FIELD_MAX_VALUE_CHARS = 16384;
inline constexpr std::size_t METADATA_FIELD_MAX_PER_ASSET = 128;

// The dictionary entries of the assets `ids` (one list per id, in id order), without the
// raw iXML and UMID entries and values longer than METADATA_FIELD_MAX_VALUE_CHARS, at
// most METADATA_FIELD_MAX_PER_ASSET per asset by name ignoring case. An id that occurs
// again gets an empty list. `label` names the calling operation in errors.
Result<std::vector<std::vector<AssetMetadataFieldDto>>> load_asset_metadata_field_lists(
    const Connection& conn, std::span<const std::string> ids, std::string_view label);

// Replaces the `metadata_fields` of every row (each row has a text `id`) with its loaded
// entries; on an error every row is left unchanged.
template <typename Row>
Result<void> load_asset_metadata_fields(const Connection& conn, std::span<Row> rows, std::string_view label) {
  if (rows.empty()) return ok();
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const Row& row : rows) ids.push_back(row.id);
  auto lists = load_asset_metadata_field_lists(conn, ids, label);
  if (!lists) return err(lists.error());
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].metadata_fields = std::move((*lists)[i]);
  return ok();
}

}  // namespace quillmar::db

namespace quillmar::workflow_commands {

// The batch workflow's write as a command: the library database comes from the handle's
// state (a handle without one is a programming error) and the items pass through.
Result<db::WorkflowApplyResultDto> workflow_apply_changes(const app_runtime::AppHandle& app,
                                                          std::vector<db::WorkflowApplyItemDto> items);

}  // namespace quillmar::workflow_commands
