/*
 * Keeps one JSON file per translation run and rewrites it as the run goes on. A run starts with a
 * record whose items have no outcome, events are applied to the items by id, and the run ends with
 * either the final results or an error. Each change reads the whole file, alters it in memory,
 * stamps the time, recounts the outcomes and writes the file back, so no state lives between
 * calls. An unset ok means that an item is still open; the counts and the failure path depend on
 * that.
 */
#include "core/translate/translation_history.h"

#include <algorithm>
#include <system_error>

#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/translate/translate_files.h"
#include "core/translate/translate_messages.h"
#include "core/translate/translation_folders.h"
#include "core/translate/translation_settings.h"

namespace quillmar::translate_commands {
namespace fs = std::filesystem;
using nlohmann::json;
using ojson = nlohmann::ordered_json;
using user_text::fill;

namespace {

// A history holds the items of one run, a few lines each: far below this.
constexpr std::size_t kHistoryMostBytes = 64 * 1024 * 1024;

// The readers of one member: a required one must be there with its type; an optional one
// may be missing or null.
struct Reader {
  // A reference: the parsed document must outlive the reader.
  const json& object;
  std::string error;

  const json* member(const char* key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
  }
  void fail(const char* key, std::string_view wanted) {
    // Only the first mismatch is kept, for example "`id`: expected a string"; the getters go on
    // with empty values, so the caller must test error before using what it read.
    if (error.empty()) error = fill("`{}`: expected {}", {key, wanted});
  }
  std::string text(const char* key) {
    const json* value = member(key);
    if (value == nullptr || !value->is_string()) {
      fail(key, "a string");
      return {};
    }
    return value->get<std::string>();
  }
  std::optional<std::string> optional_text(const char* key) {
    const json* value = member(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_string()) {
      fail(key, "a string or null");
      return std::nullopt;
    }
    return value->get<std::string>();
  }
  std::uint64_t count(const char* key) {
    const json* value = member(key);
    // The parser marks only non-negative integers as unsigned, so 5 passes while -5 and 5.0 are
    // refused.
    if (value == nullptr || !value->is_number_unsigned()) {
      fail(key, "an unsigned integer");
      return 0;
    }
    return value->get<std::uint64_t>();
  }
  std::optional<bool> optional_flag(const char* key) {
    const json* value = member(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    if (!value->is_boolean()) {
      fail(key, "a boolean or null");
      return std::nullopt;
    }
    return value->get<bool>();
  }
};

ojson nullable(const std::optional<std::string>& value) { return value ? ojson(*value) : ojson(nullptr); }

ojson encode_item(const TranslationHistoryItem& item) {
  // The ordered type keeps the keys in the order they are assigned here; parse_item must read the
  // same names.
  ojson out;
  out["id"] = item.id;
  out["path"] = nullable(item.path);
  out["sourceText"] = item.source_text;
  out["field"] = item.field;
  out["resultText"] = item.result_text;
  out["ok"] = item.ok ? ojson(*item.ok) : ojson(nullptr);
  out["error"] = nullable(item.error);
  out["provider"] = nullable(item.provider);
  out["review"] = nullable(item.review);
  return out;
}

Result<TranslationHistoryItem> parse_item(const json& value) {
  if (!value.is_object()) return err("`items`: expected objects");
  Reader read{value, {}};
  TranslationHistoryItem item;
  item.id = read.text("id");
  item.path = read.optional_text("path");
  item.source_text = read.text("sourceText");
  item.field = read.text("field");
  // Null or missing reads as an empty text, unlike sourceText, which must be a string.
  item.result_text = read.optional_text("resultText").value_or("");
  item.ok = read.optional_flag("ok");
  item.error = read.optional_text("error");
  item.provider = read.optional_text("provider");
  item.review = read.optional_text("review");
  if (!read.error.empty()) return err(read.error);
  return item;
}

// The pointer leads into file.items and is good only until that vector grows or shrinks. With
// duplicate ids the first item is returned, and an id that is not a string matches nothing.
TranslationHistoryItem* item_with_id(TranslationHistoryFile& file, const json& id) {
  if (!id.is_string()) return nullptr;
  const std::string& wanted = id.get_ref<const std::string&>();
  for (TranslationHistoryItem& item : file.items) {
    if (item.id == wanted) return &item;
  }
  return nullptr;
}

const json& member_or_null(const json& object, const char* key) {
  // A lasting null to refer to, so that callers can test the type at once without first asking
  // whether the key exists.
  static const json null_value;
  auto found = object.find(key);
  return found == object.end() ? null_value : *found;
}

std::optional<std::string> string_member(const json& object, const char* key) {
  const json& value = member_or_null(object, key);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

void apply_total(TranslationHistoryFile& file, const json& event) {
  const json& total = member_or_null(event, "total");
  if (total.is_number_unsigned()) file.total = total.get<std::uint64_t>();
}

void apply_batch_done(TranslationHistoryFile& file, const json& event) {
  const json& items = member_or_null(event, "items");
  if (items.is_array()) {
    for (const json& element : items) {
      if (!element.is_object()) continue;
      TranslationHistoryItem* item = item_with_id(file, member_or_null(element, "id"));
      // Ids that the run does not hold are skipped, so an event never adds items.
      if (item == nullptr) continue;
      // Only the boolean true is success; a missing ok, 1 or "true" makes the item failed.
      const bool ok = member_or_null(element, "ok") == json(true);
      item->result_text = string_member(element, "text").value_or("");
      item->ok = ok;
      // Success clears an old error. A failure without an error string gets the default text,
      // while the text sent with it, if any, is still kept above.
      item->error = ok ? std::nullopt
                       : std::optional<std::string>(string_member(element, "error").value_or(std::string(messages::ITEM_FAILED)));
      item->provider = "local";
    }
  }
  apply_total(file, event);
}

void apply_item_event(TranslationHistoryFile& file, const json& event, bool succeeded) {
  TranslationHistoryItem* item = item_with_id(file, member_or_null(event, "id"));
  if (item == nullptr) return;
  item->result_text = succeeded ? string_member(event, "text").value_or("") : std::string();
  item->ok = succeeded;
  item->error = succeeded ? std::nullopt
                          : std::optional<std::string>(string_member(event, "error").value_or(std::string(messages::ITEM_FAILED)));
  item->provider = "local";
}

void apply_review(TranslationHistoryFile& file, const json& event) {
  const json& items = member_or_null(event, "items");
  if (!items.is_array()) return;
  for (const json& element : items) {
    if (!element.is_object()) continue;
    TranslationHistoryItem* item = item_with_id(file, member_or_null(element, "id"));
    // An element without a review string clears the earlier review; text and outcome are left
    // alone.
    if (item != nullptr) item->review = string_member(element, "review");
  }
}

// "run1.json" gives "run1.json.tmp". Its extension is then ".tmp", so list_translation_histories
// passes over a temporary file left behind.
std::string history_file_name_of(const fs::path& path) { return path.filename().string() + ".tmp"; }

}  // namespace

Result<fs::path> translation_history_dir() {
  auto folder = translation_engine_dir();
  if (!folder) return err(folder.error());
  // Lies directly in the engine folder and not under the resolved engine root, at the level where
  // delete_ai_translation_model spares the name "history".
  return *folder / "history";
}

Result<std::string> sanitize_history_id(std::string_view id) {
  std::string trimmed = text::trimmed(id);
  // The id becomes a file name, so separators and ".." are refused to keep it within the history
  // folder: " run1 " gives "run1", while "a/b" and "a..b" are errors.
  if (trimmed.empty() || trimmed.find('/') != std::string::npos || trimmed.find('\\') != std::string::npos ||
      trimmed.find("..") != std::string::npos) {
    return err(std::string(messages::HISTORY_INVALID_ID));
  }
  return trimmed;
}

Result<void> initialize_translation_history(const fs::path& path, std::string_view request_id,
                                            const TranslationHistoryRequest& request) {
  std::error_code ec;
  ec = create_private_folders(path.parent_path());
  if (ec) return err(fill(messages::HISTORY_DIR_FAILED, {system_errors::error_text(ec)}));
  TranslationHistoryFile file;
  file.id = std::string(request_id);
  file.created_at = file.updated_at = unix_ms_now();
  file.src = request.src;
  file.tgt = request.tgt;
  file.source_field = request.source_field;
  file.total = request.items.size();
  file.status = "running";
  for (const TranslationHistoryRequestItem& item : request.items) {
    // The first field that is not blank stands for the run: item fields "", "title", "note" give
    // "title". If all are blank it stays unset.
    if (!file.target_field && !text::trim_unicode_white_space(item.field).empty()) file.target_field = item.field;
    TranslationHistoryItem entry;
    entry.id = item.id;
    entry.path = item.path;
    entry.source_text = item.text;
    entry.field = item.field;
    file.items.push_back(std::move(entry));
  }
  return write_translation_history_file(path, file);
}

std::string encode_translation_history(const TranslationHistoryFile& file) {
  ojson out;
  out["id"] = file.id;
  out["createdAt"] = file.created_at;
  out["updatedAt"] = file.updated_at;
  out["src"] = file.src;
  out["tgt"] = file.tgt;
  out["sourceField"] = nullable(file.source_field);
  out["targetField"] = nullable(file.target_field);
  out["total"] = file.total;
  out["done"] = file.done;
  out["failed"] = file.failed;
  out["status"] = file.status;
  out["items"] = ojson::array();
  for (const TranslationHistoryItem& item : file.items) out["items"].push_back(encode_item(item));
  // The replace handler turns invalid UTF-8 into U+FFFD; the default one would throw and the
  // history would not be written.
  return out.dump(2, ' ', false, ojson::error_handler_t::replace);
}

Result<TranslationHistoryFile> parse_translation_history(std::string_view text) {
  // With exceptions off, bad JSON comes back as a discarded value, which is tested before anything
  // else.
  json object = json::parse(text, nullptr, false);
  if (object.is_discarded()) return err("not valid JSON");
  if (!object.is_object()) return err("expected a JSON object");
  Reader read{object, {}};
  TranslationHistoryFile file;
  file.id = read.text("id");
  file.created_at = read.count("createdAt");
  file.updated_at = read.count("updatedAt");
  file.src = read.text("src");
  file.tgt = read.text("tgt");
  file.source_field = read.optional_text("sourceField");
  file.target_field = read.optional_text("targetField");
  file.total = read.count("total");
  file.done = read.count("done");
  file.failed = read.count("failed");
  file.status = read.text("status");
  if (!read.error.empty()) return err(read.error);
  const json* items = read.member("items");
  if (items == nullptr || !items->is_array()) return err("`items`: expected an array");
  for (const json& element : *items) {
    // One bad item refuses the whole history; no partial record is returned.
    auto item = parse_item(element);
    if (!item) return err(item.error());
    file.items.push_back(std::move(*item));
  }
  return file;
}

Result<TranslationHistoryFile> read_translation_history_file(const fs::path& path) {
  auto text = read_own_text_file(path, kHistoryMostBytes);
  if (!text) return err(fill(messages::HISTORY_READ_FAILED, {display_path(path), text.error()}));
  auto parsed = parse_translation_history(*text);
  if (!parsed) return err(fill(messages::HISTORY_PARSE_FAILED, {display_path(path), parsed.error()}));
  return parsed;
}

Result<void> write_translation_history_file(const fs::path& path, const TranslationHistoryFile& file) {
  std::error_code ec;
  ec = create_private_folders(path.parent_path());
  if (ec) return err(fill(messages::HISTORY_DIR_FAILED, {system_errors::error_text(ec)}));
  const std::string bytes = encode_translation_history(file);
  auto replaced = replace_file(path, path.parent_path() / history_file_name_of(path), bytes);
  if (replaced) return ok();
  const ReplaceFailure& failure = replaced.error();
  return err(fill(failure.step == "write" ? messages::HISTORY_TEMP_FAILED : messages::HISTORY_REPLACE_FAILED,
                  {failure.reason}));
}

void refresh_translation_history_counts(TranslationHistoryFile& file) {
  // Comparing the optional with true or false leaves an unset ok out of both counts, so open items
  // are neither done nor failed.
  file.done = static_cast<std::uint64_t>(
      std::count_if(file.items.begin(), file.items.end(), [](const auto& item) { return item.ok == true; }));
  file.failed = static_cast<std::uint64_t>(
      std::count_if(file.items.begin(), file.items.end(), [](const auto& item) { return item.ok == false; }));
  // With total 3, two done and one failed give 3 >= 3 and the run is completed, even from
  // "paused"; with one item open, 2 < 3 leaves the status. "error" is kept, and a total of 0 is
  // completed at once.
  if (file.done + file.failed >= file.total && file.status != "error") file.status = "completed";
}

void apply_translation_event(TranslationHistoryFile& file, const json& event) {
  // An event without a known kind changes nothing here; update_translation_history_with_event
  // still renews the time and the counts.
  const std::string kind = string_member(event, "event").value_or("");
  if (kind == "done") file.status = "completed";
  if (kind == "paused") file.status = "paused";
  if (kind == "resumed") file.status = "running";
  if (kind == "error") file.status = "error";
  if (kind == "progress") apply_total(file, event);
  if (kind == "batch_done") apply_batch_done(file, event);
  if (kind == "item_done" || kind == "item_revised") apply_item_event(file, event, true);
  if (kind == "item_failed") apply_item_event(file, event, false);
  if (kind == "review_done") apply_review(file, event);
}

Result<void> update_translation_history_with_event(const fs::path& path, const json& event) {
  auto file = read_translation_history_file(path);
  if (!file) return err(file.error());
  apply_translation_event(*file, event);
  file->updated_at = unix_ms_now();
  // Runs after the event, as the counts depend on it; the last open item can complete the run
  // before a "done" event comes.
  refresh_translation_history_counts(*file);
  return write_translation_history_file(path, *file);
}

Result<void> finalize_translation_history(const fs::path& path, const std::vector<TranslateResult>& results) {
  auto file = read_translation_history_file(path);
  if (!file) return err(file.error());
  for (const TranslateResult& result : results) {
    auto item = std::find_if(file->items.begin(), file->items.end(), [&](const auto& it) { return it.id == result.id; });
    if (item == file->items.end()) continue;
    item->result_text = result.text;
    item->ok = result.ok;
    item->error = result.error;
    item->provider = result.provider;
    item->review = result.review;
  }
  // Set directly, so the run is completed even if some items are still open or an earlier status
  // was "error".
  file->status = "completed";
  file->updated_at = unix_ms_now();
  refresh_translation_history_counts(*file);
  return write_translation_history_file(path, *file);
}

void record_translation_history_failure(const fs::path& path, std::string_view message) {
  auto file = read_translation_history_file(path);
  if (!file) {
    diagnostic_log_commands::write_stderr(fill(messages::HISTORY_RECORD_FAILED, {file.error()}));
    return;
  }
  for (TranslationHistoryItem& item : file->items) {
    // Tests whether an outcome is set, not its value: items already done keep their text, items
    // already failed keep their own error, and only open ones take this message.
    if (item.ok) continue;
    item.ok = false;
    item.error = std::string(message);
  }
  // Must come before the recount: now that no item is open, done plus failed can reach the total,
  // and any other status would become "completed".
  file->status = "error";
  file->updated_at = unix_ms_now();
  refresh_translation_history_counts(*file);
  if (auto written = write_translation_history_file(path, *file); !written) {
    diagnostic_log_commands::write_stderr(fill(messages::HISTORY_RECORD_FAILED, {written.error()}));
  }
}

TranslationHistorySummary translation_history_summary(const TranslationHistoryFile& file) {
  // Copies only the base part of the record, so the items are left out.
  return static_cast<const TranslationHistorySummary&>(file);
}

Result<std::vector<TranslationHistorySummary>> list_translation_histories() {
  auto folder = translation_history_dir();
  if (!folder) return err(folder.error());
  std::error_code ec;
  if (!fs::exists(*folder, ec)) return std::vector<TranslationHistorySummary>{};
  fs::directory_iterator it(*folder, ec);
  if (ec) return err(fill(messages::HISTORY_LIST_DIR_FAILED, {system_errors::error_text(ec)}));
  std::vector<TranslationHistorySummary> summaries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return err(fill(messages::HISTORY_LIST_ENTRY_FAILED, {system_errors::error_text(ec)}));
    if (it->path().extension() != ".json") continue;
    auto text = read_own_text_file(it->path(), kHistoryMostBytes);
    // An unreadable or malformed history is left out without a report, so it does not hide the
    // others.
    if (!text) continue;
    auto parsed = parse_translation_history(*text);
    if (parsed) summaries.push_back(translation_history_summary(*parsed));
  }
  // A failed increment turns the iterator into the end, so the loop is left before its own test
  // runs; this one reports the error.
  if (ec) return err(fill(messages::HISTORY_LIST_ENTRY_FAILED, {system_errors::error_text(ec)}));
  // Newest change first; histories with equal times keep the order in which the folder gave them.
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  return summaries;
}

Result<TranslationHistoryFile> load_translation_history(std::string_view id) {
  auto clean = sanitize_history_id(id);
  if (!clean) return err(clean.error());
  auto folder = translation_history_dir();
  if (!folder) return err(folder.error());
  return read_translation_history_file(*folder / (*clean + ".json"));
}

}  // namespace quillmar::translate_commands
