#pragma once
// The translation service: the window's way to the local translation pack. One request
// runs in the background with live progress (a batch: the core job on a thread of its own,
// a second thread tailing the job's events file into progress updates); the deletion of
// the model runs in the background too; pausing, the search terms, the histories, the
// settings and the engine's status are quick reads and writes on the calling thread.
//
// No request asks for a repaint: while a batch runs the frame loop polls both receivers.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/translate/translate_batch.h"
#include "gui/backend/channel.h"
#include "gui/backend/core_handles.h"

namespace quillmar::backend {

// One row of a batch: the asset's path and the text to translate.
struct TranslateBatchRow {
  std::string path;
  std::string text;
};

// One translated item, from a finished batch or a loaded history.
struct TranslateResultItem {
  std::string id;  // the asset's path
  std::string source_text;
  std::string text;
  std::optional<std::string> error;
  std::optional<std::string> review;
  bool ok = false;

  bool operator==(const TranslateResultItem&) const = default;
};

struct TranslateProgressItem {
  std::string id;
  std::optional<std::string> text;
  std::optional<std::string> error;
  std::optional<std::string> review;
  bool ok = false;

  bool operator==(const TranslateProgressItem&) const = default;
};

// One line of the events file that the window hears about.
struct TranslateProgressUpdate {
  std::string event;
  std::optional<std::uint64_t> total;
  std::vector<TranslateProgressItem> items;

  bool operator==(const TranslateProgressUpdate&) const = default;
};

struct TranslationHistoryEntry {
  std::string id;
  std::string label;  // "{} · {}/{}": the field, done, total
  std::uint64_t done = 0;
  std::uint64_t total = 0;

  bool operator==(const TranslationHistoryEntry&) const = default;
};

struct TranslationLanguages {
  std::string source;
  std::string target;
};

struct TranslationBatchSettings {
  std::string source;
  std::string target;
  std::uint32_t batch_size = 0;
};

// The translation engine as the settings page and the model check read it.
struct TranslationEngineSummary {
  std::optional<std::string> path;  // the model folder
  bool installed = false;
  bool ready = false;
  bool running = false;
  std::string message;  // translated
};

struct TranslateReadiness {
  bool ready = false;
  std::vector<std::string> missing;  // as the core names them
};

struct TranslateBatchReceivers {
  Rx<Result<std::vector<TranslateResultItem>>> result;  // exactly one answer
  Rx<TranslateProgressUpdate> progress;                 // in the events file's order
};

// The target column of a translatable field ("description" → "description_tr"), or none.
std::optional<std::string_view> translation_target_field(std::string_view source_field);

// The core's request of a batch; "当前字段不支持翻译：{}" for a field without a target column.
Result<translate_commands::TranslateAssetBatchRequest> build_translate_batch_request(
    const std::vector<TranslateBatchRow>& rows, std::string_view source_field, std::string_view source_language,
    std::string_view target_language);

// The update one complete line of the events file gives, or none (not JSON, no event
// name, an event the window does not hear about, an item event without an id).
std::optional<TranslateProgressUpdate> translate_progress_from_line(std::string_view line);
// Whether the update ends the tail ("done", "error").
bool ends_translation_tail(const TranslateProgressUpdate& update);

// Follows the events file until a "done" or "error" line, or until `stop` is set (after
// one last read, so nothing the job wrote before it ended is missed). A line is handled
// only once its line feed has arrived; what stands after the last line feed waits for the
// rest, and is handled as it is only in the last read. A file that does not exist yet is
// waited for.
struct TailTiming {
  std::chrono::milliseconds interval{120};
};
void tail_translation_events(const std::filesystem::path& events, const Tx<TranslateProgressUpdate>& progress,
                             const std::shared_ptr<std::atomic<bool>>& stop, TailTiming timing = {});

// The label of a history: its source field, else its target field, else "字段".
std::string translation_history_label(const std::optional<std::string>& source_field,
                                      const std::optional<std::string>& target_field, std::uint64_t done,
                                      std::uint64_t total);

// The batch size the settings store: 0 becomes 1, above 200 becomes 200.
std::uint32_t clamp_translation_batch_size(std::uint32_t size);

class TranslationService {
 public:
  explicit TranslationService(CoreHandles core);
  TranslationService(const TranslationService&) = delete;
  TranslationService& operator=(const TranslationService&) = delete;

  // Starts a batch; every progress update is in its channel before the result is sent.
  // The later row's text wins for a path given twice.
  TranslateBatchReceivers spawn_translate_batch(std::vector<TranslateBatchRow> rows, std::string source_field,
                                                std::string source_language, std::string target_language) const;
  // Stops the worker and removes the model folder; one answer.
  Rx<Result<void>> spawn_delete_translation_model() const;

  // The state written into the running batch's control file; none without a batch or
  // when the write failed.
  std::optional<bool> set_translation_paused(bool paused) const;
  // The dictionary's terms for a search text; empty on any failure, and until the
  // dictionary's background load (started with the program) is done: the GUI thread never
  // waits for some twenty megabytes of JSON.
  std::vector<std::string> translate_search_terms(std::string_view text) const;
  // Empty on any failure.
  std::vector<TranslateResultItem> load_translation_history(std::string_view id) const;
  std::vector<TranslationHistoryEntry> list_translation_histories() const;
  // Reads the settings, changes the languages (and the batch size, clamped) and stores
  // them; the values as stored.
  Result<TranslationBatchSettings> set_translation_settings(std::string_view source, std::string_view target,
                                                            std::uint32_t batch_size) const;
  Result<TranslationLanguages> set_translation_languages(std::string_view source, std::string_view target) const;
  // Never fails: an unreadable status says "状态查询失败：{}" with all flags false.
  TranslationEngineSummary translation_engine_status() const;
  TranslateReadiness ai_translate_ready() const;
  Result<void> translation_open_engine_directory() const;

 private:
  CoreHandles core_;
};

}  // namespace quillmar::backend
