/*
 * Runs one recognition process over many audio files and turns its output lines into a result per
 * file. The entry function cleans the path list, plans the engine, sorts out unusable files,
 * writes the request file and hands the rest to a run object that lives as long as the process.
 * Within a run, a reader thread splits standard output into lines and passes them through a
 * channel, while the calling thread alone changes results, deadline and error. The caller's
 * trimmed path text is the key throughout: it goes out in the request and must come back unchanged
 * in each event. Failures of single files become results, whereas failures of setup or of waiting
 * are returned as errors.
 */
#include "core/ai_voice/subtitle_batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "core/ai_voice/ai_voice_command_messages.h"
#include "core/ai_voice/ai_voice_messages.h"
#include "core/ai_voice/ai_voice_paths.h"
#include "core/ai_voice/engine_folders.h"
#include "core/ai_voice/engine_inspection.h"
#include "core/ai_voice/model_status.h"
#include "core/ai_voice/one_shot_generation.h"
#include "core/ai_voice/reference_audio.h"
#include "core/ai_voice/worker_lines.h"
#include "core/ai_voice/worker_process.h"
#include "core/ai_voice/worker_scripts.h"
#include "core/base/file_handle.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/base/utf8.h"
#include "core/runtime/path_utils.h"
#include "core/runtime/process_utils.h"

namespace quillmar::ai_voice_commands {
namespace fs = std::filesystem;
using nlohmann::json;
using process_utils::Command;
using text::trimmed;
using user_text::fill;
using Clock = std::chrono::steady_clock;

namespace {

// The engine pack a model id selects: its id for names and logs, and its inspection.
struct SubtitleEngine {
  std::string id;  // "qwen3tts", "voxcpm_mps" or "voxcpm"
  std::string display_name;
  std::string label;
};

// The id is compared exactly, without trimming, and whatever matches neither named id, an empty
// one included, selects "voxcpm". A caller holding " qwen3tts" with a space would therefore get
// "voxcpm".
SubtitleEngine subtitle_engine(std::string_view model_id) {
  std::string id = model_id == "qwen3tts" ? "qwen3tts" : model_id == "voxcpm_mps" ? "voxcpm_mps" : "voxcpm";
  std::string name = ai_voice_model_display_name(id);
  std::string label = fill(messages::SUBTITLE_LABEL, {name});
  return {std::move(id), std::move(name), std::move(label)};
}

// Both VoxCPM ids share one inspection, which receives the id to tell them apart.
Result<AiVoiceEngineStatus> inspect_subtitle_engine(const SubtitleEngine& engine) {
  if (engine.id == "qwen3tts") return inspect_qwen3tts();
  return inspect_voxcpm_for_model(engine.id);
}

// Both spellings travel to the process: audio_path is the expanded one, path the key that its
// events must repeat.
struct RequestItem {
  std::string path;        // the caller's text, trimmed
  std::string audio_path;  // expanded, as text
};

// Each distinct path ends up in exactly one of the two lists, so their sizes add up to the batch
// total.
struct PreparedBatch {
  std::vector<AiSubtitleBatchFileResult> failed;
  std::vector<RequestItem> items;
};

// Keeps the first occurrence and the given order. Given "a.wav", " a.wav ", "" and "b.wav", the
// result is "a.wav", "b.wav". Duplicates are judged by text before "~" is expanded, so two
// spellings of one file remain two entries.
std::vector<std::string> distinct_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> distinct;
  std::set<std::string, std::less<>> seen;
  for (const std::string& given : paths) {
    // The text is made valid UTF-8 here because the JSON dump of the request throws on invalid
    // bytes, and because events are matched against this same text.
    std::string path = utf8::to_valid(trimmed(given));
    if (path.empty() || !seen.insert(path).second) continue;
    distinct.push_back(std::move(path));
  }
  return distinct;
}

// A file that is missing or unsupported becomes a finished result with its own error, and the
// remaining files still run.
PreparedBatch check_files(const std::vector<std::string>& paths) {
  PreparedBatch batch;
  for (const std::string& path : paths) {
    const fs::path expanded = expand_user_path(path);
    if (!path_is_file(expanded)) {
      batch.failed.push_back({path, {}, std::string(messages::SUBTITLE_FILE_MISSING)});
    } else if (!is_supported_audio_file(expanded)) {
      batch.failed.push_back({path, {}, std::string(messages::SUBTITLE_FILE_UNSUPPORTED)});
    } else {
      batch.items.push_back({path, display_path(expanded)});
    }
  }
  return batch;
}

// Serialises before opening, so a JSON failure leaves no file behind. A failed write can leave a
// partial one, which the caller removes.
Result<void> write_request_file(const fs::path& file, const std::vector<RequestItem>& items) {
  std::string body;
  try {
    json request = json::array();
    for (const RequestItem& item : items) request.push_back({{"path", item.path}, {"audio_path", item.audio_path}});
    body = request.dump();
  } catch (const std::exception& e) {
    return err(fill(messages::SUBTITLE_SERIALIZE_FAILED, {e.what()}));
  }
  UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out.valid()) return err(fill(messages::SUBTITLE_WRITE_FAILED, {system_errors::errno_text(errno)}));
  std::string_view rest = body;
  // A write may take only part of the text: if 4096 of 10000 bytes go out, the view shrinks to the
  // remaining 5904 and the loop goes on. An interrupted call is repeated, and a write of zero
  // bytes counts as a failure, so the loop cannot spin.
  while (!rest.empty()) {
    const ssize_t wrote = ::write(out.get(), rest.data(), rest.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return err(fill(messages::SUBTITLE_WRITE_FAILED, {system_errors::errno_text(errno)}));
    rest.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return ok();
}

// What the process's reader thread passes on: one output line, or the read's error.
struct OutputItem {
  std::string line;
  std::optional<std::string> read_error;
};

// Runs on the reader thread and owns the descriptor, which closes on return. A read error is
// passed on as the last item.
void read_output_lines(UniqueFd output, const Sender<OutputItem>& sender) {
  std::array<char, 8192> buffer{};
  std::string pending;
  for (;;) {
    const ssize_t got = ::read(output.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      sender.send({std::string(), system_errors::errno_text(errno)});
      return;
    }
    if (got == 0) break;
    pending.append(buffer.data(), static_cast<std::size_t>(got));
    // One read can hold several lines or part of one. From "ab\ncd" the line "ab" is sent and "cd"
    // waits in pending for the next read.
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      sender.send({pending.substr(0, end), std::nullopt});
      pending.erase(0, end + 1);
    }
  }
  // A last line without a newline still counts, so a final event is not lost when the process ends
  // right after it.
  if (!pending.empty()) sender.send({std::move(pending), std::nullopt});
}

struct RunPlan {
  std::string label;
  fs::path python;
  fs::path engine_dir;
  fs::path request_file;
  fs::path error_log;
  std::string recognition_model;
  std::string device;
};

// The four arguments are positional, in the order request file, model, device, temporary folder,
// so they must change together with the embedded script.
Command recognition_command(const RunPlan& plan) {
  return recogniser_python_command(plan.python, plan.engine_dir, subtitle_batch_script(),
                                   {plan.request_file.string(), plan.recognition_model, plan.device,
                                    path_utils::quillmar_temp_subdir("quillmar-subtitle").string()});
}

// The state of one run while the process lives.
class BatchRun {
 public:
  // Plan, items, cancel flag, progress sender and limits are held by reference and must outlive
  // the run. The results start with the files that failed the check, so progress counts include
  // them from the beginning.
  BatchRun(const RunPlan& plan, const std::vector<RequestItem>& items, std::vector<AiSubtitleBatchFileResult> results,
           std::size_t total, const std::atomic<bool>& cancel, const Sender<AiSubtitleBatchProgress>& progress,
           const SubtitleBatchLimits& limits)
      : plan_(plan),
        items_(items),
        results_(std::move(results)),
        total_(total),
        cancel_(cancel),
        progress_(progress),
        limits_(limits) {
    for (const RequestItem& item : items_) requested_.insert(item.path);
  }

  Result<AiSubtitleBatchOutcome> run();

 private:
  Result<process_utils::ChildProcess> start();
  // One pass of the loop: false when the run stops. A failing wait is returned.
  Result<bool> step(process_utils::ChildProcess& child, Receiver<OutputItem>& lines);
  void take_line(std::string_view line);
  void stop_process(process_utils::ChildProcess& child);
  AiSubtitleBatchOutcome finish();

  const RunPlan& plan_;
  const std::vector<RequestItem>& items_;
  std::vector<AiSubtitleBatchFileResult> results_;
  std::size_t total_;
  const std::atomic<bool>& cancel_;
  const Sender<AiSubtitleBatchProgress>& progress_;
  const SubtitleBatchLimits& limits_;
  // Paths an event may speak about. Lines naming another path are ignored and do not extend the
  // deadline.
  std::set<std::string, std::less<>> requested_;
  // Paths with a recorded result; it blocks a second result for the same file and tells at the end
  // which files went unreported.
  std::set<std::string, std::less<>> completed_;
  // Set when the reader starts and moved forward by each event about a requested file.
  Clock::time_point deadline_;
  // Set when a read error, a bad exit or a stall ends the run. It becomes the batch error and also
  // the error of each unreported file.
  std::optional<std::string> batch_error_;
  bool cancelled_ = false;
};

Result<process_utils::ChildProcess> BatchRun::start() {
  // The log is truncated at each start, so it holds the latest run only. The descriptor stays open
  // until this function returns, which is after the spawn that hands it to the process.
  UniqueFd log(::open(plan_.error_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!log.valid()) return err(fill(messages::SUBTITLE_STDERR_FAILED, {plan_.label, system_errors::errno_text(errno)}));
  Command command = recognition_command(plan_);
  command.stderr_fd(log.get());
  auto child = process_utils::spawn(command, process_utils::Stdio::Null, process_utils::Stdio::Pipe,
                                    process_utils::Stdio::Inherit);
  if (!child) return err(fill(messages::SUBTITLE_START_FAILED, {plan_.label, child.error()}));
  return child;
}

// Waiting after the kill collects the exit status, so no zombie process remains. Both results are
// dropped because the callers have already settled why the run ends.
void BatchRun::stop_process(process_utils::ChildProcess& child) {
  (void)child.kill();
  (void)child.wait_status();
}

void BatchRun::take_line(std::string_view line) {
  const std::string_view text = text::trim_unicode_white_space(line);
  // Other output of the process, such as plain text from libraries, is passed over cheaply before
  // any JSON parsing.
  if (!text.starts_with('{') || !text.ends_with('}')) return;
  auto event = parse_subtitle_batch_event(text);
  if (!event || !requested_.contains(event->path)) return;
  // Any event about a requested file counts as a sign of life, even a repeated "completed" that
  // adds no result.
  deadline_ = Clock::now() + limits_.stall_limit;
  // The insert both tests and records the path, so a file gets one result however often it is
  // reported.
  if (event->event == "completed" && completed_.insert(event->path).second) {
    results_.push_back(subtitle_batch_file_result_from_event(*event, plan_.label));
    send_ai_subtitle_batch_progress(progress_, results_, total_, event->path, false);
  } else if (event->event == "started") {
    send_ai_subtitle_batch_progress(progress_, results_, total_, event->path, false);
  }
}

Result<bool> BatchRun::step(process_utils::ChildProcess& child, Receiver<OutputItem>& lines) {
  // The flag is read once per pass, and a pass waits at most one receive slice for output, which
  // bounds how late a cancel is noticed.
  if (cancel_.load()) {
    stop_process(child);
    cancelled_ = true;
    return false;
  }
  auto item = lines.recv_timeout(limits_.receive_slice);
  if (item && !item->read_error) {
    take_line(item->line);
    return true;
  }
  if (item) {
    batch_error_ = fill(messages::SUBTITLE_READ_FAILED, {plan_.label, *item->read_error});
    stop_process(child);
    return false;
  }
  // The reader drops its sender when the output ends, so a disconnect means no more lines will
  // come and the exit status can be collected.
  if (item.error() == RecvError::Disconnected) {
    auto status = child.wait_status();
    if (!status) return err(fill(messages::SUBTITLE_WAIT_FAILED, {plan_.label, status.error()}));
    // Results already recorded are kept after a bad exit; the error reaches just the files that
    // were never reported.
    if (*status != process_utils::ExitStatus{}) {
      batch_error_ = fill(messages::SUBTITLE_BAD_EXIT,
                          {plan_.label, exit_status_text(*status), display_path(plan_.error_log)});
    }
    return false;
  }
  // Reached after a slice without a line. The default limits give 900 s against slices of 100 ms,
  // so a quiet process passes here about 9000 times before it is stopped.
  if (Clock::now() > deadline_) {
    batch_error_ = fill(messages::SUBTITLE_STALLED, {plan_.label, std::to_string(SUBTITLE_STALL_MINUTES),
                                                     display_path(plan_.error_log)});
    stop_process(child);
    return false;
  }
  // An empty slice within the deadline is normal, since recognising a long file may print nothing
  // for a while.
  return true;
}

// Gives each unreported file a result unless the run was cancelled. With three requested files,
// one completed and then a stall, the other two carry the stall text. After a clean exit they
// carry the no-result text and the batch error stays empty. A cancelled run leaves them out, so it
// may return fewer results than its total.
AiSubtitleBatchOutcome BatchRun::finish() {
  if (!cancelled_) {
    const std::string unreported = batch_error_ ? *batch_error_ : fill(messages::SUBTITLE_NO_RESULT, {plan_.label});
    for (const RequestItem& item : items_) {
      if (!completed_.contains(item.path)) results_.push_back({item.path, {}, unreported});
    }
  }
  // Sent before the results are moved into the outcome, because the counts are taken from them.
  send_ai_subtitle_batch_progress(progress_, results_, total_, std::nullopt, cancelled_);
  return AiSubtitleBatchOutcome{std::move(results_), std::move(batch_error_), total_, cancelled_};
}

Result<AiSubtitleBatchOutcome> BatchRun::run() {
  auto child = start();
  if (!child) return err(child.error());
  UniqueFd output(child->take_stdout());
  if (!output.valid()) {
    // No reader thread exists yet, so stopping the process is all the cleanup needed.
    stop_process(*child);
    return err(fill(messages::SUBTITLE_NO_OUTPUT, {plan_.label}));
  }
  auto [sender, receiver] = unbounded_channel<OutputItem>();
  // The thread owns both the output and the only sender, so its end disconnects the channel, and
  // that is how the loop learns that the output is over.
  std::thread reader([out = std::move(output), send = std::move(sender)]() mutable {
    read_output_lines(std::move(out), send);
  });
  // The clock starts before the first event, so loading the model counts towards the stall limit
  // too.
  deadline_ = Clock::now() + limits_.stall_limit;
  // Three states drive the loop: true goes on, false ends the run normally, and an error means
  // that waiting for the process failed.
  Result<bool> going = true;
  while (going && *going) going = step(*child, receiver);
  // The process has ended or been killed, so its output is closed and the reader ends.
  reader.join();
  // Checked only after the join, since destroying a thread that is still joinable terminates the
  // program.
  if (!going) return err(going.error());
  return finish();
}

// Steps 3 and 4: the engine, its interpreter, the recognition model and the logs folder.
Result<RunPlan> plan_run(const SubtitleEngine& engine) {
  auto status = inspect_subtitle_engine(engine);
  if (!status) return err(status.error());
  if (!status->ready) {
    return err(fill(messages::ENGINE_NOT_READY, {engine.display_name, joined_missing(status->missing)}));
  }
  if (!status->runtime_python) return err(fill(messages::SUBTITLE_NO_PYTHON, {engine.label}));
  const fs::path engine_dir(status->engine_dir);
  // Only a packaged model is used; there is no fallback to a model hub.
  auto model = packaged_sensevoice_model(engine_dir);
  if (!model) return err(std::string(messages::SENSEVOICE_NOT_FOUND));
  const fs::path logs = engine_dir / "logs";
  // Creating a folder that already exists sets no error, so later runs pass here as well.
  std::error_code ec;
  fs::create_directories(logs, ec);
  if (ec) return err(fill(messages::SUBTITLE_LOGS_FAILED, {engine.label, system_errors::error_text(ec)}));
  RunPlan plan;
  plan.label = engine.label;
  plan.python = *status->runtime_python;
  plan.engine_dir = engine_dir;
  // The name is fixed per engine, so the path quoted in error messages stays the same from run to
  // run.
  plan.error_log = logs / ("quillmar_" + engine.id + "_subtitle_batch.stderr.log");
  // Process id and milliseconds keep requests of different processes and moments apart, as in
  // ".subtitle-batch.4312.1700000000000.json".
  plan.request_file = logs / (".subtitle-batch." + std::to_string(::getpid()) + "." +
                              to_decimal(unix_timestamp_millis()) + ".json");
  plan.recognition_model = display_path(*model);
  plan.device = engine.id == "voxcpm_mps" ? "mps" : "cpu";
  return plan;
}

// The final progress message goes out before the results are moved away, because it counts them.
AiSubtitleBatchOutcome cancelled_outcome(std::vector<AiSubtitleBatchFileResult> results, std::size_t total,
                                         const Sender<AiSubtitleBatchProgress>& progress) {
  send_ai_subtitle_batch_progress(progress, results, total, std::nullopt, true);
  return AiSubtitleBatchOutcome{std::move(results), std::nullopt, total, true};
}

// Types are strict: a start of -5, 1.5 or "10" yields none, as does a missing key. An empty or
// reversed span such as 300 to 300 passes here and is dropped when the result is built.
std::optional<SubtitleSegment> parse_segment(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto start = value.find("start_ms");
  auto end = value.find("end_ms");
  auto text = value.find("text");
  if (start == value.end() || end == value.end() || text == value.end()) return std::nullopt;
  if (!start->is_number_unsigned() || !end->is_number_unsigned() || !text->is_string()) return std::nullopt;
  return SubtitleSegment{start->get<std::uint64_t>(), end->get<std::uint64_t>(), text->get<std::string>()};
}

}  // namespace

std::string subtitle_batch_label(std::string_view model_id) { return subtitle_engine(model_id).label; }

// Completed means finished either way. Five results of which two carry an error give completed 5,
// succeeded 3 and failed 2.
void send_ai_subtitle_batch_progress(const Sender<AiSubtitleBatchProgress>& progress,
                                     const std::vector<AiSubtitleBatchFileResult>& results, std::size_t total,
                                     std::optional<std::string> current_file, bool cancelled) {
  const auto succeeded = static_cast<std::size_t>(
      std::count_if(results.begin(), results.end(), [](const AiSubtitleBatchFileResult& r) { return !r.error; }));
  (void)progress.send(AiSubtitleBatchProgress{std::move(current_file), results.size(), total, succeeded,
                                              results.size() - succeeded, cancelled});
}

std::optional<SenseVoiceSubtitleBatchEvent> parse_subtitle_batch_event(std::string_view line) {
  // Parsing without exceptions yields a discarded value for broken JSON, which is not an object
  // and so ends at the next check.
  const json value = json::parse(line, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto event = value.find("event");
  auto path = value.find("path");
  if (event == value.end() || path == value.end() || !event->is_string() || !path->is_string()) return std::nullopt;
  SenseVoiceSubtitleBatchEvent parsed{event->get<std::string>(), path->get<std::string>(), {}, std::nullopt};
  // Missing segments are allowed, as a "started" event needs none. One bad segment rejects the
  // whole line, so its file counts as unreported unless a later line completes it.
  if (auto segments = value.find("segments"); segments != value.end()) {
    if (!segments->is_array()) return std::nullopt;
    for (const json& item : *segments) {
      auto segment = parse_segment(item);
      if (!segment) return std::nullopt;
      parsed.segments.push_back(std::move(*segment));
    }
  }
  // A null error is treated like an absent one.
  if (auto error = value.find("error"); error != value.end() && !error->is_null()) {
    if (!error->is_string()) return std::nullopt;
    parsed.error = error->get<std::string>();
  }
  return parsed;
}

AiSubtitleBatchFileResult subtitle_batch_file_result_from_event(const SenseVoiceSubtitleBatchEvent& event,
                                                                std::string_view label) {
  AiSubtitleBatchFileResult result{event.path, {}, std::nullopt};
  for (const SubtitleSegment& segment : event.segments) {
    std::string text = trimmed(segment.text);
    // Blank texts and spans without a positive length are dropped, so a file whose segments are
    // all of this kind counts as having nothing recognised.
    if (text.empty() || segment.start_ms >= segment.end_ms) continue;
    result.segments.push_back({segment.start_ms, segment.end_ms, std::move(text)});
  }
  // Sorted by start, then by end: 500–900, 0–400, 0–200 becomes 0–200, 0–400, 500–900. Segments
  // with equal times keep the order in which they were reported.
  std::stable_sort(result.segments.begin(), result.segments.end(),
                   [](const SubtitleSegment& a, const SubtitleSegment& b) {
                     return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.end_ms < b.end_ms;
                   });
  // An error of white space only counts as none. A real error marks the file as failed, though its
  // usable segments stay in the result.
  const std::string error = event.error ? trimmed(*event.error) : std::string();
  if (!error.empty()) {
    result.error = error;
  } else if (result.segments.empty()) {
    result.error = fill(messages::SUBTITLE_NOTHING_RECOGNISED, {label});
  }
  return result;
}

Result<AiSubtitleBatchOutcome> run_sensevoice_subtitle_batch(const std::vector<std::string>& paths,
                                                              std::string_view model_id,
                                                              const app_runtime::AppHandle& app,
                                                              const std::atomic<bool>& cancel,
                                                              const Sender<AiSubtitleBatchProgress>& progress,
                                                              const SubtitleBatchLimits& limits) {
  (void)app;  // the batch emits no core events: its progress goes to the caller's channel
  const std::vector<std::string> distinct = distinct_paths(paths);
  if (distinct.empty()) return err(std::string(messages::SUBTITLE_NO_FILES));
  // The total counts distinct paths, including those that later fail the check, so completed can
  // reach it.
  const std::size_t total = distinct.size();
  if (cancel.load()) return cancelled_outcome({}, total, progress);
  const SubtitleEngine engine = subtitle_engine(model_id);
  // Planned before the files are checked, so an engine that is not ready fails the whole call
  // before any progress is sent.
  auto plan = plan_run(engine);
  if (!plan) return err(plan.error());
  PreparedBatch batch = check_files(distinct);
  // Reports files that failed the check at once; when none are left to recognise, this is the only
  // progress message.
  send_ai_subtitle_batch_progress(progress, batch.failed, total, std::nullopt, false);
  if (batch.items.empty()) return AiSubtitleBatchOutcome{std::move(batch.failed), std::nullopt, total, false};
  // Inspecting the engine and the files takes time, so the flag is read again before anything is
  // written or started.
  if (cancel.load()) return cancelled_outcome(std::move(batch.failed), total, progress);
  if (auto written = write_request_file(plan->request_file, batch.items); !written) {
    std::error_code ec;
    // A failed write may have left part of the file; the removal's own error is ignored so that
    // the write error is the one returned.
    fs::remove(plan->request_file, ec);
    return err(written.error());
  }
  BatchRun run(*plan, batch.items, std::move(batch.failed), total, cancel, progress, limits);
  auto outcome = run.run();
  std::error_code ec;
  // Removed only after the run, since the process reads its request from this file, and on every
  // outcome, errors included.
  fs::remove(plan->request_file, ec);
  return outcome;
}

}  // namespace quillmar::ai_voice_commands
