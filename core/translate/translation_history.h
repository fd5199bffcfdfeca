#pragma once
// The history file of each batch translation: "translate/history/{id}.json", created when
// the job starts, updated for every worker event, finalised with the results or marked
// failed, and kept afterwards; the list (newest first) and the load the window asks for.
// Every write goes through "{id}.json.tmp" and a rename, so a reader never meets half a
// file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace quillmar::translate_commands {

struct TranslationHistoryItem {
  std::string id;
  std::optional<std::string> path;
  std::string source_text;
  std::string field;
  std::string result_text;
  std::optional<bool> ok;
  std::optional<std::string> error;
  std::optional<std::string> provider;
  std::optional<std::string> review;

  bool operator==(const TranslationHistoryItem&) const = default;
};

struct TranslationHistorySummary {
  std::string id;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::string src;
  std::string tgt;
  std::optional<std::string> source_field;
  std::optional<std::string> target_field;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  std::uint64_t failed = 0;
  std::string status;

  bool operator==(const TranslationHistorySummary&) const = default;
};

struct TranslationHistoryFile : TranslationHistorySummary {
  std::vector<TranslationHistoryItem> items;

  bool operator==(const TranslationHistoryFile&) const = default;
};

// One item of a job's request as the history records it.
struct TranslationHistoryRequestItem {
  std::string id;
  std::string text;
  std::string field;
  std::optional<std::string> path;
};

struct TranslationHistoryRequest {
  std::string src;
  std::string tgt;
  std::optional<std::string> source_field;
  std::vector<TranslationHistoryRequestItem> items;
};

// One element of the worker's result file.
struct TranslateResult {
  std::string id;
  std::string field;
  std::string text;
  bool ok = false;
  std::optional<std::string> error;
  std::string provider;
  std::optional<std::string> review;

  bool operator==(const TranslateResult&) const = default;
};

Result<std::filesystem::path> translation_history_dir();
Result<std::string> sanitize_history_id(std::string_view id);

Result<void> initialize_translation_history(const std::filesystem::path& path, std::string_view request_id,
                                            const TranslationHistoryRequest& request);
Result<TranslationHistoryFile> read_translation_history_file(const std::filesystem::path& path);
Result<void> write_translation_history_file(const std::filesystem::path& path, const TranslationHistoryFile& file);
// The file as its bytes (pretty-printed, keys in order) and back.
std::string encode_translation_history(const TranslationHistoryFile& file);
Result<TranslationHistoryFile> parse_translation_history(std::string_view text);

void refresh_translation_history_counts(TranslationHistoryFile& file);
// What one worker event line changes (the stamp and the counts are the caller's).
void apply_translation_event(TranslationHistoryFile& file, const nlohmann::json& event);
// Reads, applies the event, stamps, recounts and writes.
Result<void> update_translation_history_with_event(const std::filesystem::path& path, const nlohmann::json& event);

Result<void> finalize_translation_history(const std::filesystem::path& path, const std::vector<TranslateResult>& results);
// Its own failures are written to the diagnostic log only.
void record_translation_history_failure(const std::filesystem::path& path, std::string_view message);

TranslationHistorySummary translation_history_summary(const TranslationHistoryFile& file);
Result<std::vector<TranslationHistorySummary>> list_translation_histories();
Result<TranslationHistoryFile> load_translation_history(std::string_view id);

}  // namespace quillmar::translate_commands
