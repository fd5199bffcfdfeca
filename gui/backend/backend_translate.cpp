/*
 * Runs translation batches in the background and turns the JSON lines a job writes to its events
 * file into progress updates for the window. A batch uses two threads: a worker builds the request
 * and runs the core job, while a tail thread waits for the events path on a one-shot channel and
 * then polls the file. Bytes become lines, lines become updates, and those without a known event
 * are dropped. The threads share a stop flag, set only after the job has returned; the tail is
 * joined before the result is delivered. The remaining calls go straight to the core and reduce
 * its answers to what the window shows.
 */
#include "gui/backend/backend_translate.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <exception>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/file_handle.h"
#include "core/base/text.h"
#include "core/translate/search_translation.h"
#include "core/translate/translation_engine_status.h"
#include "core/translate/translation_folders.h"
#include "core/translate/translation_history.h"
#include "core/translate/translation_settings.h"
#include "core/translate/translation_worker.h"
#include "gui/backend/request.h"
#include "gui/i18n/i18n.h"

namespace quillmar::backend {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The two status texts pass through i18n before they are returned; the other three leave this code
// as they stand, inside an error, a progress item or a label.
constexpr std::string_view UNSUPPORTED_FIELD = "当前字段不支持翻译：{}";
constexpr std::string_view ITEM_FAILED = "翻译失败";
constexpr std::string_view STATUS_FAILED = "状态查询失败";
constexpr std::string_view STATUS_FAILED_WITH = "状态查询失败：{}";
constexpr std::string_view NO_FIELD = "字段";

struct FieldPair {
  std::string_view source;
  std::string_view target;
};
// Both members view string literals, so translation_target_field can return a view that stays
// valid for the whole run.
constexpr std::array<FieldPair, 4> kTargetFields{{{"fx_name", "fx_name_tr"},
                                                  {"description", "description_tr"},
                                                  {"filename", "filename_tr"},
                                                  {"keywords", "keywords_tr"}}};

// A missing member, a null and a value of another type all give none: {"text": null} and {"text":
// 5} read the same as {}.
std::optional<std::string> string_member(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Only a non-negative integer counts: 12 gives 12, while -1, 12.0 and "12" give none. The parser
// stores plain non-negative integers as unsigned; the signed branch takes what is held as signed,
// such as -0.
std::optional<std::uint64_t> total_member(const json& line) {
  const auto found = line.find("total");
  if (found == line.end()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(found->get<std::int64_t>());
  return std::nullopt;
}

// "item_done" and "item_revised": the line itself is the item.
std::optional<TranslateProgressItem> done_item(const json& line) {
  // The id is the one member an item cannot do without, since the window has nothing else to match
  // it to a row; without it the line yields no update at all.
  auto id = string_member(line, "id");
  if (!id) return std::nullopt;
  // A missing text becomes an empty string rather than none, so a finished item has a text in
  // every case, whereas a missing review stays none.
  return TranslateProgressItem{std::move(*id), string_member(line, "text").value_or(""), std::nullopt,
                               string_member(line, "review"), true};
}

// The mirror of done_item: the text is none even if the line carries one, and the error is filled
// in every case, with ITEM_FAILED when the line gives no reason.
std::optional<TranslateProgressItem> failed_item(const json& line) {
  auto id = string_member(line, "id");
  if (!id) return std::nullopt;
  return TranslateProgressItem{std::move(*id), std::nullopt,
                               string_member(line, "error").value_or(std::string(ITEM_FAILED)), std::nullopt, false};
}

// "batch_done" and "review_done": one item per element of "items" that has an id.
std::vector<TranslateProgressItem> listed_items(const json& line) {
  // A missing or malformed list gives an empty vector, not a failure, so the batch event itself
  // still reaches the window.
  std::vector<TranslateProgressItem> items;
  const auto list = line.find("items");
  if (list == line.end() || !list->is_array()) return items;
  for (const json& element : *list) {
    // A bad element is skipped on its own; the usable ones around it are kept in their order.
    if (!element.is_object()) continue;
    auto id = string_member(element, "id");
    if (!id) continue;
    // Only an explicit false marks a failure. {"id":"a"} and {"id":"a","ok":0} both count as ok,
    // because 0 is not a boolean; {"id":"a","ok":false} does not.
    const auto ok = element.find("ok");
    items.push_back({std::move(*id), string_member(element, "text"), string_member(element, "error"),
                     string_member(element, "review"), ok == element.end() || !ok->is_boolean() || ok->get<bool>()});
  }
  return items;
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view candidate : names) {
    if (name == candidate) return true;
  }
  return false;
}

// Handles the complete lines in `pending` (all of it when `last`), keeping what stands
// after the last line feed; true when a line ended the tail.
bool handle_lines(std::string& pending, const Tx<TranslateProgressUpdate>& progress, bool last) {
  bool ended = false;
  // Start of the first line not yet handled; everything before it is erased in one go at the end.
  std::size_t from = 0;
  for (;;) {
    const std::size_t feed = pending.find('\n', from);
    // With "a\nbc", the first round handles "a" and sets from to 2. No feed follows, so an
    // ordinary pass stops and keeps "bc"; the last pass handles "bc" too and sets from to 4, where
    // the size check ends the loop.
    if (feed == std::string::npos && !(last && from < pending.size())) break;
    const std::size_t end = feed == std::string::npos ? pending.size() : feed;
    std::string_view line(pending.data() + from, end - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto update = translate_progress_from_line(line)) {
      // The update must be examined before it is moved into the channel. An ending line does not
      // break the loop, so further lines from the same read are still sent.
      ended = ended || ends_translation_tail(*update);
      (void)progress.send(std::move(*update));
    }
    from = feed == std::string::npos ? pending.size() : feed + 1;
  }
  // Erasing only after the loop keeps the offsets and the line views into pending valid while
  // lines are being handled.
  pending.erase(0, from);
  return ended;
}

// One pass: the bytes after `position`; true when a line ended the tail.
bool read_new_lines(const fs::path& events, std::uint64_t& position, std::string& pending,
                    const Tx<TranslateProgressUpdate>& progress, bool last) {
  // The worker's own log: never through a link, never waiting on a pipe at its name.
  UniqueFd file(::open(events.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  // The file is opened anew on each pass. If it cannot be opened, position and pending stay as
  // they are and the next pass tries again.
  if (!file.valid() || ::lseek(file.get(), static_cast<off_t>(position), SEEK_SET) < 0) return false;
  std::string chunk;
  std::array<char, 65536> buffer;
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    // Zero means the end of the file for now. A read error also ends the pass, but the bytes
    // already gathered are kept and counted, so the next pass resumes right after them.
    if (got <= 0) break;
    chunk.append(buffer.data(), static_cast<std::size_t>(got));
  }
  // The position counts bytes read, not bytes handled. If a file of 10 bytes has its last line
  // feed at offset 6, position becomes 10 and the 3 bytes after the feed wait in pending, so they
  // are not read twice.
  position += chunk.size();
  pending += chunk;
  return handle_lines(pending, progress, last);
}

// Joins a result with the text that was sent for it, looked up by id in a map keyed by asset path.
// An id that is not in the map gets an empty source text.
TranslateResultItem result_item(const translate_commands::TranslateResult& result,
                                const std::unordered_map<std::string, std::string>& sources) {
  const auto source = sources.find(result.id);
  return TranslateResultItem{result.id,     source == sources.end() ? std::string() : source->second,
                             result.text,   result.error,
                             result.review, result.ok};
}

using HandOver = std::pair<std::string, fs::path>;

// The tail's thread: waits for the events file's path, then follows it. Nothing of it
// may end the program: a failure only ends the progress.
std::thread start_tail(Rx<HandOver> hand_over, Tx<TranslateProgressUpdate> progress,
                       std::shared_ptr<std::atomic<bool>> stop) {
  return std::thread([hand_over = std::move(hand_over), progress = std::move(progress), stop]() mutable {
    try {
      // Blocks until the job hands over the path, or until the sender is dropped, which gives an
      // empty answer and ends the thread with no progress sent.
      auto pair = hand_over.recv();
      if (!pair) return;
      tail_translation_events(pair->second, progress, stop);
    } catch (...) {
      detail::report_worker_exception(std::current_exception());
    }
  });
}

// Blocks its caller until both the job and the tail have ended, so it belongs on a background
// worker, not on the GUI thread.
Result<std::vector<TranslateResultItem>> run_batch(const app_runtime::AppHandle& app,
                                                   const translate_commands::TranslateAssetBatchRequest& request,
                                                   const std::unordered_map<std::string, std::string>& sources,
                                                   Tx<TranslateProgressUpdate> progress) {
  auto [hand_tx, hand_rx] = answer_once<HandOver>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The tail has to run before the job starts: the core call below returns only when the whole
  // batch is over, and progress must flow meanwhile.
  std::thread tail = start_tail(std::move(hand_rx), std::move(progress), stop);
  auto results = translate_commands::translate_asset_batch_local(app, request, &hand_tx);
  // A job that ended before laying out its files never sent the path: the tail wakes here.
  hand_tx = Tx<HandOver>();
  // Set only after the job has returned, because the tail takes it as a promise that no more lines
  // will come. The tail may be asleep and notice it up to one polling interval later. The join
  // then guarantees that the last updates are sent before the result goes out.
  stop->store(true);
  tail.join();
  // The error is looked at only after the join: returning earlier would destroy a joinable
  // std::thread, which terminates the program.
  if (!results) return err(results.error());
  std::vector<TranslateResultItem> items;
  items.reserve(results->size());
  for (const auto& result : *results) items.push_back(result_item(result, sources));
  return items;
}

}  // namespace

std::optional<std::string_view> translation_target_field(std::string_view source_field) {
  for (const FieldPair& pair : kTargetFields) {
    if (pair.source == source_field) return pair.target;
  }
  return std::nullopt;
}

Result<translate_commands::TranslateAssetBatchRequest> build_translate_batch_request(
    const std::vector<TranslateBatchRow>& rows, std::string_view source_field, std::string_view source_language,
    std::string_view target_language) {
  // Checked before any row is copied, so an unsupported field fails as a whole and even with an
  // empty batch.
  const auto target = translation_target_field(source_field);
  if (!target) return err(fmt::format(fmt::runtime(UNSUPPORTED_FIELD), source_field));
  translate_commands::TranslateAssetBatchRequest request;
  request.items.reserve(rows.size());
  // The path fills two members of the item. result_item finds the source text by a result's id, so
  // ids must come back as these same paths.
  for (const TranslateBatchRow& row : rows) request.items.push_back({row.path, row.text, std::string(*target), row.path});
  request.src = std::string(source_language);
  request.tgt = std::string(target_language);
  request.source_field = std::string(source_field);
  return request;
}

std::optional<TranslateProgressUpdate> translate_progress_from_line(std::string_view line) {
  // Parsing without exceptions yields a discarded value for bad input, so a blank line or a
  // half-written one met in the last read is passed over quietly.
  const json parsed = json::parse(line, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto event = string_member(parsed, "event");
  if (!event) return std::nullopt;
  // The total is read for whichever event the line names: {"event":"progress","total":12} gives
  // that event with total 12 and no items.
  TranslateProgressUpdate update{*event, total_member(parsed), {}};
  if (is_one_of(*event, {"progress", "paused", "resumed", "done", "error"})) return update;
  // Unlike the batch events below, an item event without a usable id gives no update at all.
  if (is_one_of(*event, {"item_done", "item_revised", "item_failed"})) {
    auto item = *event == "item_failed" ? failed_item(parsed) : done_item(parsed);
    if (!item) return std::nullopt;
    update.items.push_back(std::move(*item));
    return update;
  }
  if (is_one_of(*event, {"batch_done", "review_done"})) {
    update.items = listed_items(parsed);
    return update;
  }
  return std::nullopt;
}

// Only events about the whole job count. A single "item_failed" does not end the tail, nor does
// "paused".
bool ends_translation_tail(const TranslateProgressUpdate& update) {
  return update.event == "done" || update.event == "error";
}

void tail_translation_events(const fs::path& events, const Tx<TranslateProgressUpdate>& progress,
                             const std::shared_ptr<std::atomic<bool>>& stop, TailTiming timing) {
  // Both outlive the single pass: the position because the file is reopened each time, pending
  // because a line may arrive in pieces over several passes.
  std::uint64_t position = 0;
  std::string pending;
  for (;;) {
    // The flag is looked at before the read: once it is set the job has ended, so this
    // read sees every line it wrote.
    const bool last = stop->load();
    // The read must stand first in the condition: with the flag tested first, the short circuit
    // would skip the final read.
    if (read_new_lines(events, position, pending, progress, last) || last) return;
    std::this_thread::sleep_for(timing.interval);
  }
}

std::string translation_history_label(const std::optional<std::string>& source_field,
                                      const std::optional<std::string>& target_field, std::uint64_t done,
                                      std::uint64_t total) {
  // Only absence moves on to the next choice; a source field that is present but empty is used as
  // it is. With no source field, target "keywords_tr", 3 done and 10 in total, the label is
  // "keywords_tr · 3/10".
  const std::string field = source_field ? *source_field : target_field ? *target_field : std::string(NO_FIELD);
  return fmt::format("{} · {}/{}", field, done, total);
}

std::uint32_t clamp_translation_batch_size(std::uint32_t size) {
  // Zero needs its own case because the minimum below would let it through.
  if (size == 0) return 1;
  return std::min(size, translate_commands::MAX_BATCH_SIZE);
}

TranslationService::TranslationService(CoreHandles core) : core_(std::move(core)) {}

TranslateBatchReceivers TranslationService::spawn_translate_batch(std::vector<TranslateBatchRow> rows,
                                                                  std::string source_field,
                                                                  std::string source_language,
                                                                  std::string target_language) const {
  auto [result_tx, result_rx] = answer_once<Result<std::vector<TranslateResultItem>>>();
  auto [progress_tx, progress_rx] = unbounded<TranslateProgressUpdate>();
  std::unordered_map<std::string, std::string> sources;
  // Filled before the rows are moved into the closure below.
  for (const TranslateBatchRow& row : rows) sources[row.path] = row.text;
  // The closure owns its data and a copy of the app handle and does not capture the service, so
  // the batch does not depend on the service object staying alive.
  spawn_detached([app = core_.app, rows = std::move(rows), field = std::move(source_field),
                  src = std::move(source_language), tgt = std::move(target_language), sources = std::move(sources),
                  result_tx = std::move(result_tx), progress_tx = std::move(progress_tx)]() mutable {
    auto request = build_translate_batch_request(rows, field, src, tgt);
    if (!request) {
      // Dropping the sender before answering closes the progress channel first, the same order as
      // in a batch that ran, where the tail has ended by then.
      progress_tx = Tx<TranslateProgressUpdate>();
      deliver(result_tx, Result<std::vector<TranslateResultItem>>(err(request.error())));
      return;
    }
    auto outcome = run_batch(app, *request, sources, std::move(progress_tx));
    deliver(result_tx, std::move(outcome));
  });
  return {std::move(result_rx), std::move(progress_rx)};
}

Rx<Result<void>> TranslationService::spawn_delete_translation_model() const {
  auto [tx, rx] = answer_once<Result<void>>();
  spawn_detached([app = core_.app, tx = std::move(tx)]() {
    // Looked up when the worker runs rather than when the request is made. A receiver has to cope
    // with the channel closing unanswered.
    auto manager = app.try_state<TranslationWorkerManager>();
    if (!manager) return;  // the channel closes without an answer
    deliver(tx, translate_commands::delete_ai_translation_model(app, *manager));
  });
  // The move is needed: a structured binding is not moved implicitly on return.
  return std::move(rx);
}

std::optional<bool> TranslationService::set_translation_paused(bool paused) const {
  auto control = translate_commands::active_translation_control_path();
  // Two layers are unwrapped: the lookup may fail, or succeed and find no active batch. The caller
  // sees none for both.
  if (!control || !control->has_value()) return std::nullopt;
  if (!translate_commands::write_translation_control_file(**control, paused)) return std::nullopt;
  // This is the state just written to the file; nothing here waits for the worker to act on it.
  return paused;
}

std::vector<std::string> TranslationService::translate_search_terms(std::string_view text) const {
  return translate_commands::translate_search_terms(text);
}

std::vector<TranslateResultItem> TranslationService::load_translation_history(std::string_view id) const {
  auto history = translate_commands::load_translation_history(id);
  if (!history) return {};
  std::vector<TranslateResultItem> items;
  items.reserve(history->items.size());
  for (auto& item : history->items) {
    // The path is preferred as the id so that the item matches an asset row; the stored id stands
    // in when there is none. A missing ok counts as failed here, while in a progress list it
    // counts as success.
    items.push_back({item.path ? *item.path : item.id, std::move(item.source_text), std::move(item.result_text),
                     std::move(item.error), std::move(item.review), item.ok.value_or(false)});
  }
  return items;
}

std::vector<TranslationHistoryEntry> TranslationService::list_translation_histories() const {
  auto summaries = translate_commands::list_translation_histories();
  // A failed listing looks the same to the caller as having no histories.
  if (!summaries) return {};
  std::vector<TranslationHistoryEntry> entries;
  entries.reserve(summaries->size());
  for (const auto& summary : *summaries) {
    entries.push_back({summary.id,
                       translation_history_label(summary.source_field, summary.target_field, summary.done,
                                                 summary.total),
                       summary.done, summary.total});
  }
  return entries;
}

Result<TranslationBatchSettings> TranslationService::set_translation_settings(std::string_view source,
                                                                              std::string_view target,
                                                                              std::uint32_t batch_size) const {
  // The full settings are read first and stored back whole, so members not changed here keep their
  // values.
  auto settings = translate_commands::get_ai_translation_settings(core_.app);
  if (!settings) return err(settings.error());
  settings->source_language = std::string(source);
  settings->target_language = std::string(target);
  settings->batch_size = clamp_translation_batch_size(batch_size);
  auto stored = translate_commands::set_ai_translation_settings(core_.app, std::move(*settings));
  if (!stored) return err(stored.error());
  // Built from what the core reports as stored, not from the arguments, so the window shows the
  // values in effect.
  return TranslationBatchSettings{stored->source_language, stored->target_language, stored->batch_size};
}

Result<TranslationLanguages> TranslationService::set_translation_languages(std::string_view source,
                                                                          std::string_view target) const {
  // Same read, change and store as in set_translation_settings, but the stored batch size is left
  // as it was read.
  auto settings = translate_commands::get_ai_translation_settings(core_.app);
  if (!settings) return err(settings.error());
  settings->source_language = std::string(source);
  settings->target_language = std::string(target);
  auto stored = translate_commands::set_ai_translation_settings(core_.app, std::move(*settings));
  if (!stored) return err(stored.error());
  return TranslationLanguages{stored->source_language, stored->target_language};
}

TranslationEngineSummary TranslationService::translation_engine_status() const {
  auto status = translate_commands::get_ai_translation_engine_status(core_.app);
  // The core's error is translated on its own before it is put into the translated sentence, so
  // both parts appear in the window's language.
  if (!status) return {std::nullopt, false, false, false, i18n::tf(STATUS_FAILED_WITH, {i18n::translate_filled(status.error())})};
  return {status->model_dir, status->installed, status->ready, status->running, i18n::translate(status->message)};
}

TranslateReadiness TranslationService::ai_translate_ready() const {
  auto status = translate_commands::get_ai_translation_engine_status(core_.app);
  // On failure the list of missing parts carries one translated message instead, so a caller that
  // shows the list still has a reason to display.
  if (!status) return {false, {i18n::translate(STATUS_FAILED)}};
  return {status->ready, status->missing};
}

Result<void> TranslationService::translation_open_engine_directory() const {
  auto folder = translate_commands::translation_engine_install_dir();
  // A folder that cannot be determined ends the call with the core's error, before any attempt to
  // open it.
  if (!folder) return err(folder.error());
  return translate_commands::open_path(*folder);
}

}  // namespace quillmar::backend
