/*
 * Runs one translation worker process at a time and turns its output into success or one error
 * text. A run claims the manager's slot, opens its log files, starts the worker, stores the
 * process with the manager, sends the request and reads output until the pipe ends; only then does
 * it collect the exit status. The manager's methods may be called from other threads, so a claim
 * number tells each run whether the slot is still its own. Pausing takes a separate path: a shared
 * slot holds the control file's path, and the pause state is written to that file.
 */
#include "core/translate/translation_worker.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/base/file_handle.h"
#include "core/base/system_errors.h"
#include "core/base/user_text.h"
#include "core/translate/translate_files.h"
#include "core/translate/translate_messages.h"
#include "core/translate/translation_folders.h"

namespace quillmar {
namespace fs = std::filesystem;
using process_utils::ChildProcess;
using process_utils::ExitStatus;

// The atomic exchange lets just one caller turn busy_ from false to true; the others get nothing
// at once instead of waiting. Claim numbers only go up, so a run that finishes late can't mistake
// a newer run's slot for its own.
std::optional<std::uint64_t> TranslationWorkerManager::claim() {
  bool expected = false;
  if (!busy_.compare_exchange_strong(expected, true)) return std::nullopt;
  std::lock_guard lock(mutex_);
  owner_ = ++claims_;
  return owner_;
}

// The slot may have been freed by terminate() between the claim and this call. The new process is
// then killed and reaped here, since no one else holds it, and false tells the caller that the run
// was cancelled.
bool TranslationWorkerManager::store(std::uint64_t claim, ChildProcess child) {
  {
    std::lock_guard lock(mutex_);
    if (busy_.load() && owner_ == claim) {
      active_child_.emplace(std::move(child));
      return true;
    }
  }
  (void)child.kill();
  (void)child.wait_status();
  return false;
}

// Reports a cancellation when the slot has passed to another claim or terminate() has already
// taken the process.
Result<ExitStatus> TranslationWorkerManager::wait_for(std::uint64_t claim) {
  std::optional<ChildProcess> child;
  {
    std::lock_guard lock(mutex_);
    if (owner_ != claim || !active_child_) return err(std::string(translate_commands::messages::CANCELLED));
    // Moving the process out lets the wait below, which can block for long, run without the mutex.
    // Holding it would stall claim(), store() and terminate().
    child.swap(active_child_);
  }
  auto status = child->wait_status();
  {
    std::lock_guard lock(mutex_);
    // The owner is checked again because the slot may have been freed and claimed anew during the
    // wait; clearing the flag then would let a third run start beside the second. A failed wait
    // frees the slot as well.
    if (owner_ == claim) busy_.store(false);
  }
  if (!status) return err(user_text::fill(translate_commands::messages::WAIT_FAILED, {status.error()}));
  return status;
}

Result<ExitStatus> TranslationWorkerManager::wait_for_active_child() {
  std::uint64_t claim = 0;
  {
    std::lock_guard lock(mutex_);
    claim = owner_;
  }
  return wait_for(claim);
}

// Cleans up a failed run. It does nothing once a newer claim owns the slot, and when the process
// has already been waited for it finds none to kill.
void TranslationWorkerManager::release(std::uint64_t claim) {
  std::optional<ChildProcess> child;
  {
    std::lock_guard lock(mutex_);
    if (owner_ != claim) return;
    child.swap(active_child_);
    busy_.store(false);
  }
  if (child) {
    (void)child->kill();
    (void)child->wait_status();
  }
}

// Takes no claim: it ends whichever run holds the slot. The killed worker's output pipe then
// closes, the reading thread leaves its loop, and its wait_for() finds no process and reports the
// cancellation.
void TranslationWorkerManager::terminate() {
  std::optional<ChildProcess> child;
  {
    std::lock_guard lock(mutex_);
    child.swap(active_child_);
    busy_.store(false);
  }
  if (!child) return;
  // A worker that has already exited is reaped by this check and needs no signal. If the check
  // fails or the worker still runs, it is killed and waited for, so no zombie is left.
  auto exited = child->try_wait();
  if (!exited || !*exited) {
    (void)child->kill();
    (void)child->wait_status();
  }
}

}  // namespace quillmar

namespace quillmar::translate_commands {
namespace {
using user_text::fill;

// An empty path means there is no run to pause. The mutex is needed because a pause request can
// come from another thread than the run.
struct ControlSlot {
  std::mutex mutex;
  std::optional<fs::path> path;
};

ControlSlot& control_slot() {
  static ControlSlot slot;
  return slot;
}




// All bytes past interruptions, with SIGPIPE blocked on this thread so a worker that has
// gone is an EPIPE error rather than the end of the program.
Result<void> write_without_sigpipe(int fd, std::string_view bytes) {
  // The mask is changed for this thread alone, so other threads keep their own handling of the
  // signal.
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &before);
  int error = 0;
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      error = errno;
      break;
    }
    // A write may take only part of the bytes: if 4 of 10 go out, the loop continues with the
    // remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  // The failed write leaves SIGPIPE pending on this thread, and restoring the old mask would
  // deliver it. The zero timeout takes the signal off without waiting. If the caller had it
  // blocked already, it is left pending, as nothing is delivered on return.
  if (error == EPIPE && !sigismember(&before, SIGPIPE)) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (error != 0) return err(errno_text(error));
  return ok();
}

// Empties what an earlier run left under the same name. A symbolic link as the last part of the
// path makes the open fail, the mode 0600 applies only when the file is created, and the
// close-on-exec flag keeps the descriptor out of started programs.
Result<UniqueFd> create_truncated(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return err(errno_text(errno));
  return fd;
}

std::string describe(const ExitStatus& status) {
  if (status.signaled) return "signal: " + std::to_string(status.signal);
  return "exit status: " + std::to_string(status.code);
}

// What the run has seen on the worker's output.
struct OutputOutcome {
  // Holds the text of the latest error event; an earlier one is overwritten.
  std::optional<std::string> error_event;
  bool generated = false;
};

struct RunStreams {
  UniqueFd stdout_log;
  UniqueFd events;
  UniqueFd stderr_log;
};

Result<RunStreams> create_streams(const TranslationRunFiles& files) {
  RunStreams streams;
  auto out = create_truncated(files.stdout_log);
  if (!out) return err(fill(messages::STDOUT_LOG_FAILED, {out.error()}));
  streams.stdout_log = std::move(*out);
  auto events = create_truncated(files.events);
  if (!events) return err(fill(messages::EVENTS_FILE_FAILED, {events.error()}));
  streams.events = std::move(*events);
  auto error_log = create_truncated(files.stderr_log);
  if (!error_log) return err(fill(messages::STDERR_LOG_FAILED, {error_log.error()}));
  streams.stderr_log = std::move(*error_log);
  return streams;
}

// With message "load failed" and detail "no model" the result is "load failed: no model". A
// message that is missing or not a string gives the default text, and an empty detail adds
// nothing.
std::string error_event_text(const nlohmann::json& event) {
  auto message = event.find("message");
  std::string text = message != event.end() && message->is_string() ? message->get<std::string>()
                                                                    : std::string(messages::WORKER_ERROR_DEFAULT);
  auto detail = event.find("detail");
  if (detail != event.end() && detail->is_string() && !detail->get_ref<const std::string&>().empty()) {
    text += ": " + detail->get<std::string>();
  }
  return text;
}

// One output line: the log copy, then, for a line of this run, the events file and the
// outcome.
Result<void> handle_output_line(std::string_view line, std::string_view request_id, RunStreams& streams,
                                OutputOutcome& outcome) {
  // The log copy comes before any parsing, so tracebacks and other plain text end up there even
  // though they are dropped below.
  if (auto logged = write_without_sigpipe(streams.stdout_log.get(), std::string(line) + "\n"); !logged) {
    return err(fill(messages::STDOUT_LOG_WRITE_FAILED, {logged.error()}));
  }
  nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
  if (event.is_discarded()) return ok();
  if (event.is_object()) {
    // Only a string id that differs from this run's excludes a line; an event with no request_id
    // is taken as belonging to the run.
    auto id = event.find("request_id");
    if (id != event.end() && id->is_string() && id->get_ref<const std::string&>() != request_id) return ok();
  }
  for (std::string_view part : {line, std::string_view("\n")}) {
    if (auto written = write_without_sigpipe(streams.events.get(), part); !written) {
      return err(fill(messages::EVENTS_WRITE_FAILED, {written.error()}));
    }
  }
  // Valid JSON that isn't an object, such as a bare 42, has been copied to the events file but
  // can't carry an event name.
  if (!event.is_object()) return ok();
  auto kind = event.find("event");
  if (kind == event.end() || !kind->is_string()) return ok();
  if (*kind == "error") outcome.error_event = error_event_text(event);
  if (*kind == "generated") outcome.generated = true;
  return ok();
}

// Collects bytes in `pending` until a newline completes a line, because a read can end anywhere.
// If one read brings a whole line and the start of the next, the first is handled, its bytes are
// erased and the rest waits for the following read. The loop ends when the pipe has no writer
// left.
Result<OutputOutcome> read_worker_output(int fd, std::string_view request_id, RunStreams& streams) {
  OutputOutcome outcome;
  std::string pending;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return err(fill(messages::READ_OUTPUT_FAILED, {errno_text(errno)}));
    if (got == 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string_view line(pending.data() + start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (auto handled = handle_output_line(line, request_id, streams, outcome); !handled) return err(handled.error());
    }
    pending.erase(0, start);
  }
  // The worker may exit without a final newline; its last line, perhaps the one that reports the
  // error, would be lost without this step.
  if (!pending.empty()) {
    std::string_view line(pending);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto handled = handle_output_line(line, request_id, streams, outcome); !handled) return err(handled.error());
  }
  return outcome;
}

Result<void> send_request(int fd, const TranslationWorkerRequest& request) {
  std::string line;
  try {
    line = encode_worker_request(request).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return err(fill(messages::ENCODE_REQUEST_FAILED, {e.what()}));
  }
  // The request is dumped on one line because the newline is what separates commands. The shutdown
  // command follows in the same write, so the worker already has it queued when the batch is done.
  line += "\n{\"command\":\"shutdown\"}\n";
  if (auto written = write_without_sigpipe(fd, line); !written) {
    return err(fill(messages::WRITE_REQUEST_FAILED, {written.error()}));
  }
  return ok();
}

// Starts the worker and hands its process to the manager; the output pipe stays here.
Result<UniqueFd> start_worker(const process_utils::Command& command, TranslationWorkerManager& manager,
                              std::uint64_t claim, const TranslationWorkerRequest& request) {
  auto child = process_utils::spawn(command, process_utils::Stdio::Pipe, process_utils::Stdio::Pipe,
                                    process_utils::Stdio::Inherit);
  if (!child) return err(fill(messages::START_FAILED, {child.error()}));
  // Both pipe ends are taken out now, since store() moves the process into the manager and it
  // can't be reached from here afterwards.
  UniqueFd input(child->take_stdin());
  UniqueFd output(child->take_stdout());
  if (!input.valid() || !output.valid()) {
    (void)child->kill();
    (void)child->wait_status();
    return err(std::string(input.valid() ? messages::NO_STDOUT : messages::NO_STDIN));
  }
  // The process is stored before the request is sent, so terminate() can reach it even while a
  // large request blocks in the write. If sending fails, the process stays with the manager and
  // run_translation_worker has it released.
  if (!manager.store(claim, std::move(*child))) return err(std::string(messages::CANCELLED));
  if (auto sent = send_request(input.get(), request); !sent) return err(sent.error());
  // Only the output end is handed on; the input end closes on return, which gives the worker an
  // end of file after the shutdown line.
  return output;
}

Result<void> run_claimed_worker(const process_utils::Command& base, const TranslationWorkerRequest& request,
                                const TranslationRunFiles& files, TranslationWorkerManager& manager,
                                std::uint64_t claim) {
  // The files are opened before the worker starts, so a failure here leaves no process behind.
  auto streams = create_streams(files);
  if (!streams) return err(streams.error());
  process_utils::Command command = base;
  command.stderr_fd(streams->stderr_log.get());
  auto output = start_worker(command, manager, claim, request);
  if (!output) return err(output.error());
  // Output is drained before the wait. In the other order a worker with a full pipe would block on
  // its write while this thread waited for it to exit.
  auto outcome = read_worker_output(output->get(), request.id, *streams);
  if (!outcome) return err(outcome.error());
  auto status = manager.wait_for(claim);
  if (!status) return err(status.error());
  const std::string logs[] = {display_path(files.stdout_log), display_path(files.stderr_log)};
  // The worker's own error text goes first, as it says more than an exit status. Exit status 0
  // isn't enough for success: without a "generated" event the run fails, and with one it still
  // fails if the worker then exits with 1 or by a signal.
  if (outcome->error_event) return err(*outcome->error_event);
  if (!outcome->generated) return err(fill(messages::NO_COMPLETION, {describe(*status), logs[0], logs[1]}));
  if (status->signaled || status->code != 0) {
    return err(fill(messages::ABNORMAL_EXIT, {describe(*status), logs[0], logs[1]}));
  }
  return ok();
}

}  // namespace

std::optional<fs::path> translation_runtime_python(const fs::path& engine_root) {
  // The first candidate that exists wins, so the order is the preference: a packed runtime comes
  // before a virtual environment.
  for (const char* candidate : {"runtime/bin/python3", "runtime/python/bin/python3.11", "runtime/python/bin/python3",
                                ".venv/bin/python3", ".venv/bin/python"}) {
    if (is_file_at(engine_root / candidate)) return engine_root / candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> translation_worker_path(const fs::path& engine_root) {
  for (const char* candidate : {"app/quillmar_translate_worker.py", ".quillmar_translate_worker.py"}) {
    if (is_file_at(engine_root / candidate)) return engine_root / candidate;
  }
  return std::nullopt;
}

// Writes {"paused":true} or {"paused":false} as the whole content, creating the parent folder when
// needed.
Result<void> write_translation_control_file(const fs::path& path, bool paused) {
  std::error_code ec;
  ec = create_private_folders(path.parent_path());
  if (ec) return err(fill(messages::CONTROL_DIR_FAILED, {system_errors::error_text(ec)}));
  const std::string bytes = nlohmann::json{{"paused", paused}}.dump();
  if (auto written = write_file_in_place(path, bytes); !written) {
    return err(fill(messages::CONTROL_WRITE_FAILED, {written.error()}));
  }
  return ok();
}

// Returns a copy made under the lock, so set_translation_paused can write the file without holding
// it.
Result<std::optional<fs::path>> active_translation_control_path() {
  ControlSlot& slot = control_slot();
  std::lock_guard lock(slot.mutex);
  return slot.path;
}

Result<void> set_active_translation_control_path(std::optional<fs::path> path) {
  ControlSlot& slot = control_slot();
  std::lock_guard lock(slot.mutex);
  slot.path = std::move(path);
  return ok();
}

Result<void> set_translation_paused(bool paused) {
  auto path = active_translation_control_path();
  if (!path) return err(path.error());
  // Pausing with no active run succeeds and writes nothing.
  if (!*path) return ok();
  return write_translation_control_file(**path, paused);
}

nlohmann::ordered_json encode_worker_request(const TranslationWorkerRequest& request) {
  nlohmann::ordered_json out;
  out["id"] = request.id;
  out["command"] = "translate_batch";
  out["items"] = nlohmann::ordered_json::array();
  for (const TranslationWorkerItem& item : request.items) {
    nlohmann::ordered_json entry;
    entry["id"] = item.id;
    entry["text"] = item.text;
    entry["field"] = item.field;
    out["items"].push_back(std::move(entry));
  }
  out["src"] = request.src;
  out["tgt"] = request.tgt;
  out["nmt_model_path"] = request.nmt_model_path;
  // The key is present even without a glossary, with null as its value.
  out["glossary_path"] = request.glossary_path ? nlohmann::ordered_json(*request.glossary_path) : nullptr;
  out["batch_size"] = request.batch_size;
  out["use_dictionary"] = request.use_dictionary;
  out["output_path"] = request.output_path;
  out["events_path"] = request.events_path;
  out["control_path"] = request.control_path;
  return out;
}

process_utils::Command translation_worker_command(const fs::path& engine_root, const fs::path& python,
                                                  const fs::path& worker) {
  // The pack's own interpreter is started itself: it is built for this machine.
  process_utils::Command command(python);
  process_utils::strip_sensitive_helper_env(command);
  command.current_dir(engine_root).arg(worker.string());
  // The first two settings keep the user's own Python packages out of the worker. Unbuffered
  // output matters for progress: Python otherwise collects output to a pipe in blocks, and events
  // would arrive late and in bunches.
  command.env_remove("PYTHONPATH")
      .env("PYTHONNOUSERSITE", "1")
      .env("PYTHONUNBUFFERED", "1")
      .env("TOKENIZERS_PARALLELISM", "false");
  // PYTHONHOME tells an interpreter where its standard library is and would override what a
  // virtual environment works out for itself. It is set only when there is no such environment and
  // the runtime folder exists; otherwise an inherited value is removed.
  const bool venv = is_file_at(engine_root / ".venv-mlx/bin/python3") ||
                    is_file_at(engine_root / ".venv/bin/python3") ||
                    is_file_at(engine_root / "runtime/python/venv/bin/python3");
  if (!venv && is_folder_at(engine_root / "runtime/python")) {
    command.env("PYTHONHOME", (engine_root / "runtime/python").string());
  } else {
    command.env_remove("PYTHONHOME");
  }
  return command;
}

Result<void> run_translation_worker(const fs::path& engine_root, const fs::path& python, const fs::path& worker,
                                    const TranslationWorkerRequest& request, const TranslationRunFiles& files,
                                    TranslationWorkerManager& manager, const WorkerControl& control) {
  auto claim = manager.claim();
  if (!claim) return err(std::string(messages::ALREADY_RUNNING));
  // The path is published only after the claim succeeds, so a refused second run can't redirect
  // pause requests away from the run in progress.
  if (control.path) {
    (void)set_active_translation_control_path(control.path);
    if (control.activated != nullptr) *control.activated = true;
  }
  auto ran = run_claimed_worker(translation_worker_command(engine_root, python, worker), request, files, manager, *claim);
  // Needed on failure only, because a successful run has already freed the slot in wait_for(). It
  // also ends a worker still running after, say, a failed log write.
  if (!ran) manager.release(*claim);
  return ran;
}

}  // namespace quillmar::translate_commands
