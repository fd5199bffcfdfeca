/*
 * Runs one batch translation through the worker and turns its files into results.
 * translate_asset_batch_local gathers settings and paths, creates the history and control files,
 * then blocks in run_translation_worker while a second thread polls the events file. The two sides
 * share the run's files on disk and a stop flag. That thread must be joined before finish_run
 * touches the history, because both rewrite the same file. finish_run then reads the result file,
 * closes the history, optionally updates the library and logs the outcome.
 */
#include "core/translate/translate_batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/annotations/asset_fields.h"
#include "core/base/clock.h"
#include "core/base/fatal_error.h"
#include "core/base/file_handle.h"
#include "core/base/log.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/db/app_db.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/translate/translate_files.h"
#include "core/translate/translate_messages.h"
#include "core/translate/translation_folders.h"
#include "core/translate/translation_settings.h"
#include "core/translate/translation_worker.h"

namespace quillmar::translate_commands {
namespace fs = std::filesystem;
using nlohmann::json;
using user_text::fill;

namespace {

// The pause between two passes over the events file, so there are at most about eight passes a
// second; stopping the forwarder can also wait this long.
constexpr auto FORWARD_INTERVAL = std::chrono::milliseconds(120);
// Limits how often a failing history update is recorded as an app event; the line on standard
// error is not held back by it.
constexpr auto HISTORY_ERROR_WINDOW = std::chrono::seconds(5);

// All files of one run. The first four are named after the request id and so belong to this run
// alone; the two logs have fixed names that every run reuses.
struct RunPaths {
  fs::path result;
  fs::path events;
  fs::path control;
  fs::path history;
  fs::path stdout_log;
  fs::path stderr_log;
};

// What a run knows once the pack has been found.
struct RunSetup {
  AiTranslationSettings settings;
  fs::path engine_root;
  fs::path python;
  fs::path worker;
  std::string model;
  std::string request_id;
  // Steady clock, so a change of the system time during the run does not distort the logged
  // duration.
  std::chrono::steady_clock::time_point started;
};

std::string count_text(std::size_t n) { return std::to_string(n); }

// The fields shared by the start and finish events, so the two can be matched by request id.
log::Fields run_fields(const RunSetup& setup, const TranslateAssetBatchRequest& request) {
  return {{"request_id", setup.request_id},
          {"src", request.src},
          {"tgt", request.tgt},
          {"requested", count_text(request.items.size())}};
}

// Checks what the run needs before anything is created for it and stops at the first thing
// missing. An error here leaves no history entry or run folder, and the caller gets only the
// message.
Result<RunSetup> prepare_run(const app_runtime::AppHandle& app, const TranslateAssetBatchRequest& request) {
  RunSetup setup;
  auto settings = read_settings();
  if (!settings) return err(settings.error());
  setup.settings = std::move(*settings);
  if (request.items.empty()) return err(std::string(messages::EMPTY_ITEMS));
  (void)app.state<TranslationWorkerManager>();
  auto root = translation_engine_root();
  if (!root) return err(root.error());
  setup.engine_root = *root;
  auto python = translation_runtime_python(*root);
  if (!python) return err(std::string(messages::NO_RUNTIME));
  auto worker = translation_worker_path(*root);
  if (!worker) return err(std::string(messages::NO_WORKER));
  setup.python = *python;
  setup.worker = *worker;
  auto model = ai_translation_model_path_for_request(request.src, request.tgt);
  if (!model) return err(model.error());
  setup.model = std::move(*model);
  // The clock and the id are taken last: the duration leaves out the lookups above, and a refused
  // request uses up no id.
  setup.started = std::chrono::steady_clock::now();
  setup.request_id = next_translate_request_id();
  return setup;
}

// Creates the progress and log folders and derives the file names; the files themselves are made
// later. With the id quillmar-translate-1000 the result is progress/quillmar-translate-1000.json,
// and the events and control files differ only in their endings.
Result<RunPaths> make_run_folders(const RunSetup& setup) {
  auto engine = translation_engine_dir();
  if (!engine) return err(engine.error());
  const fs::path progress = *engine / "progress";
  std::error_code ec;
  ec = create_private_folders(progress);
  if (ec) return err(fill(messages::PROGRESS_DIR_FAILED, {system_errors::error_text(ec)}));
  auto history = translation_history_dir();
  if (!history) return err(history.error());
  RunPaths paths;
  paths.result = progress / (setup.request_id + ".json");
  paths.events = progress / (setup.request_id + ".events.jsonl");
  paths.control = progress / (setup.request_id + ".control.json");
  // Has the same file name as the result file but lies in the history folder, so the two do not
  // collide as long as the folders differ.
  paths.history = *history / (setup.request_id + ".json");
  const fs::path logs = setup.engine_root / "logs";
  ec = create_private_folders(logs);
  if (ec) return err(fill(messages::LOG_DIR_FAILED, {system_errors::error_text(ec)}));
  paths.stdout_log = logs / "quillmar_translate_worker.stdout.log";
  paths.stderr_log = logs / "quillmar_translate_worker.stderr.log";
  return paths;
}

// Unlike the worker's request, the history also keeps each item's path.
TranslationHistoryRequest history_request(const TranslateAssetBatchRequest& request) {
  TranslationHistoryRequest out{request.src, request.tgt, request.source_field, {}};
  for (const TranslateItem& item : request.items) out.items.push_back({item.id, item.text, item.field, item.path});
  return out;
}

// Everything the worker is told about the run. The id must be the one the forwarder filters by,
// and the three paths must be those this side reads and writes, or events and results would be
// missed.
TranslationWorkerRequest worker_request(const RunSetup& setup, const TranslateAssetBatchRequest& request,
                                        const RunPaths& paths) {
  TranslationWorkerRequest out;
  out.id = setup.request_id;
  for (const TranslateItem& item : request.items) out.items.push_back({item.id, item.text, item.field});
  out.src = request.src;
  out.tgt = request.tgt;
  out.nmt_model_path = setup.model;
  out.glossary_path = request.glossary_path;
  out.batch_size = setup.settings.batch_size;
  out.use_dictionary = setup.settings.use_dictionary;
  out.output_path = display_path(paths.result);
  out.events_path = display_path(paths.events);
  out.control_path = display_path(paths.control);
  return out;
}

// The extra fields follow the common ones and the duration, and carry the status that differs by
// outcome.
void record_finish(const RunSetup& setup, const TranslateAssetBatchRequest& request, log::Fields extra) {
  log::Fields fields = run_fields(setup, request);
  fields.emplace_back("duration_ms", std::to_string(clock::elapsed_ms(setup.started)));
  for (auto& field : extra) fields.push_back(std::move(field));
  log::record_app_event("translation.batch.finish", fields);
}

// Turns the worker's result file into results, in a fixed order: parse everything, finalise the
// history, then write to the library if asked. Unreadable or malformed results therefore never
// reach the library, and neither do results whose history could not be finalised.
Result<std::vector<TranslateResult>> collect_results(const app_runtime::AppHandle& app,
                                                     const TranslateAssetBatchRequest& request, const RunPaths& paths) {
  auto text = read_text_file(paths.result);
  if (!text) return err(fill(messages::RESULT_READ_FAILED, {text.error()}));
  auto results = parse_worker_result_file(*text);
  if (!results) return err(fill(messages::RESULT_PARSE_FAILED, {results.error()}));
  if (auto finalised = finalize_translation_history(paths.history, *results); !finalised) {
    return err(finalised.error());
  }
  if (request.write_to_database) {
    if (auto written = write_translation_results(app, request.items, *results); !written) return err(written.error());
  }
  return results;
}

// Called after the forwarder has been joined, so nothing else in this run is writing the history.
// Every failure is put into the history and the log before it is returned.
Result<std::vector<TranslateResult>> finish_run(const app_runtime::AppHandle& app, const RunSetup& setup,
                                                const TranslateAssetBatchRequest& request, const RunPaths& paths,
                                                const Result<void>& worker, const Result<void>& cleared) {
  // The result file is read only when the worker succeeded and the control path was cleared. If
  // both failed, the message carries both errors, and the logged kind is "worker".
  if (!worker || !cleared) {
    const std::string message = !worker ? (cleared ? worker.error()
                                                   : fill(messages::CLEAR_CONTROL_FAILED, {worker.error(), cleared.error()}))
                                        : cleared.error();
    record_translation_history_failure(paths.history, message);
    record_finish(setup, request, {{"status", "failed"}, {"error_kind", !worker ? "worker" : "clear_control_state"}});
    return err(message);
  }
  auto results = collect_results(app, request, paths);
  if (!results) {
    // This covers a failed library write too, which happens after the history was finalised.
    record_translation_history_failure(paths.history, results.error());
    record_finish(setup, request,
                  {{"status", "failed"}, {"completed", "0"}, {"failed", count_text(request.items.size())}});
    return results;
  }
  // A run counts as a success even when single items failed. Completed is the number of all
  // results, failed ones included: ten results with three not ok log completed 10 and failed 3.
  std::size_t failed = 0;
  for (const TranslateResult& result : *results) failed += result.ok ? 0 : 1;
  record_finish(setup, request,
                {{"status", "success"}, {"completed", count_text(results->size())}, {"failed", count_text(failed)}});
  return results;
}

// Reads one entry strictly: the first missing or wrongly typed field ends it with an error naming
// that field. Keys it does not know are ignored.
Result<TranslateResult> parse_result(const json& value) {
  if (!value.is_object()) return err("`items`: expected objects");
  TranslateResult result;
  // Each key is paired with the member it fills, so the four required texts share one check.
  for (auto [key, into] : {std::pair{"id", &result.id}, std::pair{"field", &result.field},
                           std::pair{"text", &result.text}, std::pair{"provider", &result.provider}}) {
    auto found = value.find(key);
    if (found == value.end()) return err(fill("missing field `{}`", {key}));
    if (!found->is_string()) return err(fill("invalid type for `{}`: expected a string", {key}));
    *into = found->get<std::string>();
  }
  auto ok_value = value.find("ok");
  if (ok_value == value.end()) return err("missing field `ok`");
  if (!ok_value->is_boolean()) return err("invalid type for `ok`: expected a boolean");
  result.ok = ok_value->get<bool>();
  // These two are optional: absent and null both leave the member unset, while any other type that
  // is not a string is an error.
  for (auto [key, into] : {std::pair{"error", &result.error}, std::pair{"review", &result.review}}) {
    auto found = value.find(key);
    if (found == value.end() || found->is_null()) continue;
    if (!found->is_string()) return err(fill("invalid type for `{}`: expected a string", {key}));
    *into = found->get<std::string>();
  }
  return result;
}

// The run's lines of what was appended since `offset`, as text and the bytes consumed.
std::optional<std::string> read_from(const fs::path& events, std::uint64_t offset) {
  // The worker's own log: never through a link, never waiting on a pipe at its name.
  UniqueFd fd(::open(events.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  // The file may not exist until the worker first writes to it. No text simply means the caller
  // keeps its offset and tries again on the next pass.
  if (!fd.valid()) return std::nullopt;
  if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  // Nothing new is reported like an unreadable file, so a returned text is never empty.
  if (text.empty()) return std::nullopt;
  return text;
}

// The event object of one line of this run, or none (not JSON, or another run's line).
std::optional<json> run_event(std::string_view request_id, std::string_view line) {
  json event = json::parse(line, nullptr, false);
  if (event.is_discarded()) return std::nullopt;
  if (event.is_object()) {
    // Only a textual id that differs rejects the line. An event without an id, or with one that is
    // not a string, is taken as this run's.
    auto id = event.find("request_id");
    if (id != event.end() && id->is_string() && id->get_ref<const std::string&>() != request_id) return std::nullopt;
  }
  return event;
}

// A history that cannot be updated is reported but not returned as an error, so the translation
// and its progress events go on without it.
void report_history_failure(const std::string& error) {
  diagnostic_log_commands::record_app_event_throttled("translation.history-update-error", "translation.error",
                                                      {{"error_kind", "history_update"}}, HISTORY_ERROR_WINDOW);
  diagnostic_log_commands::write_stderr(fill(messages::HISTORY_UPDATE_FAILED, {error}));
}

// The pass's events applied to the history in order, each stamped and recounted as it
// comes, with one read and one write for the whole pass: a job of thousands of small
// batches would otherwise rewrite its whole history thousands of times.
void update_history(const fs::path& history, const std::vector<json>& events) {
  // The whole file is read again on each pass, so nothing is carried over in memory. If the read
  // fails, nothing is written back.
  auto file = read_translation_history_file(history);
  if (!file) return report_history_failure(file.error());
  for (const json& event : events) {
    apply_translation_event(*file, event);
    file->updated_at = unix_ms_now();
    refresh_translation_history_counts(*file);
  }
  if (auto written = write_translation_history_file(history, *file); !written) report_history_failure(written.error());
}

}  // namespace

std::string next_translate_request_id() {
  // Strictly increasing within the process: two runs started in one millisecond must not
  // share their job files.
  static std::atomic<std::uint64_t> last{0};
  // If the clock gives 0 or goes backwards, the ids still rise, because the last one plus one is
  // used: with last at 1000 and the clock at 1000 or 990, the result is 1001.
  std::uint64_t now = unix_ms_now();
  std::uint64_t previous = last.load();
  // A failed exchange reloads previous with the value another thread stored, and the maximum is
  // worked out anew. After success previous still holds the replaced value, so the return below
  // computes exactly the number that was stored.
  while (!last.compare_exchange_weak(previous, std::max(now, previous + 1))) {
  }
  return "quillmar-translate-" + std::to_string(std::max(now, previous + 1));
}

// All or nothing: one bad entry fails the whole file, so the caller never gets a partial list. An
// empty items array is valid and gives an empty list.
Result<std::vector<TranslateResult>> parse_worker_result_file(std::string_view text) {
  json object = json::parse(text, nullptr, false);
  if (object.is_discarded()) return err("not valid JSON");
  if (!object.is_object()) return err("expected a JSON object");
  auto items = object.find("items");
  if (items == object.end() || !items->is_array()) return err("missing field `items`");
  std::vector<TranslateResult> results;
  // Results keep the order of the file; they are matched to the request by id later, not by
  // position.
  for (const json& element : *items) {
    auto result = parse_result(element);
    if (!result) return err(result.error());
    results.push_back(std::move(*result));
  }
  return results;
}

std::uint64_t forward_translation_events(const app_runtime::AppHandle& app, std::string_view request_id,
                                         const fs::path& events, const fs::path& history, std::uint64_t offset) {
  auto text = read_from(events, offset);
  if (!text) return offset;
  const std::uint64_t next = offset + text->size();
  std::vector<json> run_events;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // Without a line break end is npos, and substr then takes all that is left; the next statement
    // empties rest, which ends the loop.
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto event = run_event(request_id, line)) run_events.push_back(std::move(*event));
  }
  // Without events of this run the history is neither read nor rewritten, but the offset still
  // moves on, so other runs' lines are not parsed again.
  if (run_events.empty()) return next;
  // The history is on disk before the window hears of the events, so a window that reads
  // it on an event finds the event in it.
  update_history(history, run_events);
  // The event is moved because this is its last use; the history update above only needed to read
  // it. A failed emit is ignored and does not stop the rest.
  for (json& event : run_events) (void)app.emit(app_runtime::EVENT_TRANSLATION_PROGRESS, std::move(event));
  return next;
}

// The caller must set stop and then join the thread; destroying a std::thread that is still
// joinable ends the process.
TranslationEventForwarder start_translation_event_forwarder(const app_runtime::AppHandle& app, std::string request_id,
                                                            fs::path events, fs::path history) {
  TranslationEventForwarder forwarder;
  forwarder.stop = std::make_shared<std::atomic<bool>>(false);
  try {
    // The thread owns copies of everything it uses, including a share of the stop flag, so it does
    // not depend on the caller's variables.
    forwarder.thread = std::thread([app, id = std::move(request_id), events = std::move(events),
                                    history = std::move(history), stop = forwarder.stop] {
      std::uint64_t offset = 0;
      // Stop is checked before each pass. Once it is set, the pass after the loop picks up what
      // the worker appended since the last one, so the closing events are not lost.
      while (!stop->load()) {
        offset = forward_translation_events(app, id, events, history, offset);
        std::this_thread::sleep_for(FORWARD_INTERVAL);
      }
      (void)forward_translation_events(app, id, events, history, offset);
    });
  } catch (const std::system_error&) {
    fatal_error("failed to spawn thread");
  }
  return forwarder;
}

// Turns each usable result into an update of one translated field. Results that failed, are blank,
// match no requested item or name another field are skipped without an error.
Result<void> write_translation_results(const app_runtime::AppHandle& app, const std::vector<TranslateItem>& items,
                                       const std::vector<TranslateResult>& results) {
  // Points into items, which must outlive the map. If two items share an id, the later one wins.
  std::unordered_map<std::string, const TranslateItem*> by_id;
  for (const TranslateItem& item : items) by_id[item.id] = &item;
  std::vector<db::AssetTranslationInput> inputs;
  for (const TranslateResult& result : results) {
    if (!result.ok || text::trim_unicode_white_space(result.text).empty()) continue;
    auto item = by_id.find(result.id);
    if (item == by_id.end()) continue;
    db::AssetTranslationInput input;
    const auto& path = item->second->path;
    // An item without a path, or with a blank one, is addressed by its id instead: id "a.wav" with
    // path "  " gives "a.wav".
    input.path = path && !text::trim_unicode_white_space(*path).empty() ? *path : item->second->id;
    if (result.field == "filename_tr" || result.field == "name") {
      input.filename_tr = result.text;
    } else if (result.field == "description_tr") {
      input.description_tr = result.text;
    } else if (result.field == "keywords_tr") {
      input.keywords_tr = result.text;
    } else if (result.field == "fx_name_tr") {
      input.fx_name_tr = result.text;
    } else {
      continue;
    }
    // One input per result, so an asset with a translated name and description yields two inputs
    // with one field set in each.
    inputs.push_back(std::move(input));
  }
  const std::shared_ptr<AppDb> library = app.state<AppDb>();
  auto written = db::set_asset_translations_batch(*library, inputs);
  if (!written) return err(written.error());
  return ok();
}

Result<std::vector<TranslateResult>> translate_asset_batch_local(const app_runtime::AppHandle& app,
                                                                 const TranslateAssetBatchRequest& request,
                                                                 const TranslateProgressSender* progress) {
  auto setup = prepare_run(app, request);
  if (!setup) return err(setup.error());
  log::Fields start = run_fields(*setup, request);
  start.emplace_back("write_to_database", request.write_to_database ? "true" : "false");
  log::record_app_event("translation.batch.start", start);
  auto paths = make_run_folders(*setup);
  if (!paths) return err(paths.error());
  if (progress != nullptr) (void)progress->send({setup->request_id, paths->events});
  // Must come before the forwarder starts, since its passes read this file and update it in place
  // of creating it.
  if (auto made = initialize_translation_history(paths->history, setup->request_id, history_request(request)); !made) {
    return err(made.error());
  }
  // Written before the worker starts, because the worker request already names this path.
  if (auto written = write_translation_control_file(paths->control, false); !written) return err(written.error());
  const TranslationRunFiles files{paths->stdout_log, paths->stderr_log, paths->events};
  TranslationWorkerManager& manager = *app.state<TranslationWorkerManager>();
  TranslationEventForwarder forwarder =
      start_translation_event_forwarder(app, setup->request_id, paths->events, paths->history);
  // The control path becomes the active one only once this run owns the manager, so a
  // run that is refused leaves the running job pausable.
  bool activated = false;
  Result<void> worker = run_translation_worker(setup->engine_root, setup->python, setup->worker,
                                               worker_request(*setup, request, *paths), files, manager,
                                               WorkerControl{paths->control, &activated});
  // Stop only after the worker has returned, and join before going on: the last pass then sees the
  // complete events file, and finish_run has the history to itself.
  forwarder.stop->store(true);
  forwarder.thread.join();
  // A run that never activated its path must not clear the active one, which may belong to another
  // job.
  Result<void> cleared = activated ? set_active_translation_control_path(std::nullopt) : ok();
  return finish_run(app, *setup, request, *paths, worker, cleared);
}

}  // namespace quillmar::translate_commands
