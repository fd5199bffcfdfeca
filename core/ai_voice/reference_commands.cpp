/*
 * Serves the window's requests around reference recordings: listing, importing and transcribing
 * them. Import and transcription both pass through one lock into the preparation of a WAV. A
 * transcription then plans the run from the engine's status, starts the recogniser, reads its
 * whole output and picks the transcript out of it. Each step hands its error up unchanged, and
 * nothing is started before the plan is complete. The batch with timestamps takes a separate path
 * and is handed on as a whole.
 */
#include "core/ai_voice/reference_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "core/ai_voice/ai_voice_command_messages.h"
#include "core/ai_voice/ai_voice_messages.h"
#include "core/ai_voice/ai_voice_paths.h"
#include "core/ai_voice/engine_folders.h"
#include "core/ai_voice/engine_inspection.h"
#include "core/ai_voice/model_status.h"
#include "core/ai_voice/one_shot_generation.h"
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

namespace {

// One preparation into "AI REF" at a time: a conversion of a recording that already lies
// there writes the name beside it, which no exclusive create can claim.
std::mutex& reference_preparation_lock() {
  // A local static is created on first use, with initialisation that is safe between threads, and
  // is the one lock shared by import and transcription.
  static std::mutex lock;
  return lock;
}

Result<fs::path> prepare_serialised(const fs::path& source, const fs::path& folder) {
  // The lock is held for the entire preparation, conversion and length check included, so a long
  // recording makes other imports and transcriptions wait.
  std::lock_guard held(reference_preparation_lock());
  return prepare_reference_audio_file(source, folder);
}

// What one recogniser run needs, found before anything is started.
struct TranscribePlan {
  std::string model_id;  // normalised
  std::string name;      // display name
  fs::path python;
  fs::path engine_dir;
  fs::path model_dir;
  fs::path error_log;
  std::string device;
};

// The recogniser borrows the Python of a speech engine. Any id but the two named here, indextts2
// included, falls back to VoxCPM.
Result<AiVoiceEngineStatus> recogniser_engine(const std::string& model_id) {
  if (model_id == "qwen3tts") return inspect_qwen3tts();
  if (model_id == "voxcpm_mps") return inspect_voxcpm_mps();
  return inspect_voxcpm();
}

Result<TranscribePlan> plan_transcription(const std::string& model_id) {
  // The device starts as "cpu" and is changed further down for voxcpm_mps alone.
  TranscribePlan plan{model_id, ai_voice_model_display_name(model_id), {}, {}, {}, {}, "cpu"};
  auto status = recogniser_engine(model_id);
  if (!status) return err(status.error());
  // The engine must be complete as a speech engine before its Python is used for recognition; the
  // message lists the missing parts.
  if (!status->ready) return err(fill(messages::ENGINE_NOT_READY, {plan.name, joined_missing(status->missing)}));
  if (!status->runtime_python) return err(fill(messages::NO_PYTHON, {plan.name}));
  plan.python = *status->runtime_python;
  plan.engine_dir = status->engine_dir;
  // The recogniser's model is looked up from the engine folder, because the status's model_dir
  // describes the speech engine's model.
  auto model = packaged_sensevoice_model(plan.engine_dir);
  if (!model) return err(std::string(messages::SENSEVOICE_NOT_FOUND));
  plan.model_dir = *model;
  const fs::path logs = plan.engine_dir / "logs";
  std::error_code ec;
  // The folder must exist before run_recogniser opens the log, since O_CREAT makes a file but not
  // its parent folders.
  fs::create_directories(logs, ec);
  if (ec) return err(fill(messages::LOGS_FOLDER_FAILED, {plan.name, system_errors::error_text(ec)}));
  plan.error_log = logs / ("quillmar_" + model_id + "_asr.stderr.log");
  if (model_id == "voxcpm_mps") plan.device = "mps";
  return plan;
}

Command transcription_command(const TranscribePlan& plan, const fs::path& audio) {
  // The script gets its arguments by position: recording, model folder, device, then the temporary
  // folder. Their order has to match what the script reads.
  return recogniser_python_command(plan.python, plan.engine_dir, sensevoice_transcribe_script(),
                                   {audio.string(), display_path(plan.model_dir), plan.device,
                                    path_utils::quillmar_temp_subdir("quillmar-subtitle").string()});
}

// Everything the process writes until its output closes; a failed read ends it early.
std::string read_all(UniqueFd output) {
  std::string text;
  std::array<char, 8192> buffer{};
  for (;;) {
    const ssize_t got = ::read(output.get(), buffer.data(), buffer.size());
    // A read interrupted by a signal is tried again; treating it as the end would cut the
    // transcript short.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return text;
}

Result<std::string> run_recogniser(const TranscribePlan& plan, const fs::path& audio) {
  // Each run empties the log, so it holds the errors of the latest run for this model id. The
  // handle lives until the function returns and so is still open when the process starts.
  UniqueFd log(::open(plan.error_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!log.valid()) return err(fill(messages::TRANSCRIBE_STDERR_FAILED, {plan.name, system_errors::errno_text(errno)}));
  Command command = transcription_command(plan, audio);
  command.stderr_fd(log.get());
  auto child = process_utils::spawn(command, process_utils::Stdio::Null, process_utils::Stdio::Pipe,
                                    process_utils::Stdio::Inherit);
  if (!child) return err(fill(messages::TRANSCRIBE_START_FAILED, {plan.name, child.error()}));
  // The output is read to its end before the wait. In the other order a process with more output
  // than the pipe holds would block in its write and not exit.
  std::string output = read_all(UniqueFd(child->take_stdout()));
  auto status = child->wait_status();
  const std::string log_path = display_path(plan.error_log);
  if (!status) return err(fill(messages::TRANSCRIBE_BAD_EXIT, {plan.name, status.error(), log_path}));
  // A bad exit rejects the run even if a transcript was already printed; the message points to the
  // log.
  if (*status != process_utils::ExitStatus{}) {
    return err(fill(messages::TRANSCRIBE_BAD_EXIT, {plan.name, exit_status_text(*status), log_path}));
  }
  // Invalid UTF-8 has to be repaired before parsing, because the JSON parser rejects it with an
  // exception.
  return utf8::to_valid(output);
}

// The "text" of the last line that, trimmed, looks like one JSON object.
Result<std::string> transcript_from_output(std::string_view output, const std::string& name) {
  // The search runs from the end, so progress lines printed earlier do not matter. With the output
  // "loading", a line break, {"text":"hi"} and a final line break, the first piece is the empty
  // one after the last break and is skipped; the second is the object.
  std::string_view rest = output;
  while (!rest.empty()) {
    // The loop condition keeps rest non-empty, so size() - 1 cannot wrap around. If the break
    // found is at position 0, rest becomes empty and the loop ends after this line.
    const auto cut = rest.rfind('\n', rest.size() - 1);
    const std::string_view line = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(0, cut);
    const std::string_view candidate = text::trim_unicode_white_space(line);
    if (!candidate.starts_with('{') || !candidate.ends_with('}')) continue;
    json parsed;
    try {
      parsed = json::parse(candidate);
    } catch (const std::exception& e) {
      // A line in braces that does not parse ends the search with an error; earlier lines are not
      // tried in its place.
      return err(fill(messages::TRANSCRIBE_BAD_RESULT, {name, e.what()}));
    }
    const auto found = parsed.is_object() ? parsed.find("text") : parsed.end();
    // A missing "text", a value that is not a string and one of white space all become empty here
    // and share the "nothing recognised" message. Testing the type first keeps get from throwing.
    std::string text = found != parsed.end() && found->is_string() ? trimmed(found->get<std::string>()) : "";
    if (text.empty()) return err(fill(messages::TRANSCRIBE_NOTHING_RECOGNISED, {name}));
    return text;
  }
  return err(fill(messages::TRANSCRIBE_NO_RESULT, {name}));
}

}  // namespace

void to_json(json& out, const AiVoiceReferenceImportResult& result) {
  out = json{{"imported", result.imported}, {"references", result.references}, {"generated", result.generated}};
}

void to_json(json& out, const AiVoiceTranscribeResult& result) { out = json{{"text", result.text}}; }

// Both folders must resolve, or the whole call fails. A folder that resolves but cannot be opened
// just gives an empty list.
Result<AiVoiceAudioLibrary> list_audio_library() {
  auto references = quillmar_ai_voice_ref_dir();
  if (!references) return err(references.error());
  auto generated = quillmar_ai_voice_outputs_dir();
  if (!generated) return err(generated.error());
  return AiVoiceAudioLibrary{list_audio_files(*references), list_audio_files(*generated)};
}

// Results keep the order of the given paths. The first preparation that fails ends the import with
// its error, and files prepared before it stay in the folder.
Result<AiVoiceReferenceImportResult> ai_voice_import_reference_audio(const std::vector<std::string>& paths) {
  auto folder = quillmar_ai_voice_ref_dir();
  if (!folder) return err(folder.error());
  std::vector<fs::path> prepared;
  for (const std::string& given : paths) {
    const fs::path source = expand_user_path(trimmed(given));
    // Folders and paths with no file behind them are passed over without an error, so the imported
    // list can be shorter than the input.
    if (!path_is_file(source)) continue;
    auto file = prepare_serialised(source, *folder);
    if (!file) return err(file.error());
    prepared.push_back(std::move(*file));
  }
  // The listing is taken after the last preparation so that the references already include the new
  // files.
  auto library = list_audio_library();
  if (!library) return err(library.error());
  AiVoiceReferenceImportResult result;
  for (const fs::path& file : prepared) {
    // A file that vanished since its preparation has no record and is left out.
    if (auto dto = audio_file_dto(file)) result.imported.push_back(std::move(*dto));
  }
  result.references = std::move(library->references);
  result.generated = std::move(library->generated);
  return result;
}

Result<AiVoiceTranscribeResult> ai_voice_transcribe_reference_audio(std::string_view audio_path,
                                                                    std::optional<std::string_view> model_id) {
  const std::string id = normalize_ai_voice_model_id(model_id);
  const fs::path source = expand_user_path(trimmed(audio_path));
  if (!path_is_file(source)) return err(std::string(messages::TRANSCRIBE_SOURCE_MISSING));
  auto folder = quillmar_ai_voice_ref_dir();
  if (!folder) return err(folder.error());
  // The recording is prepared before the engine is examined, so a new WAV remains in the folder
  // even when the engine turns out not to be ready. The length limit of references applies to
  // transcriptions through this step as well.
  auto prepared = prepare_serialised(source, *folder);
  if (!prepared) return err(prepared.error());
  auto plan = plan_transcription(id);
  if (!plan) return err(plan.error());
  // This blocks the calling thread until the recogniser has closed its output and exited.
  auto output = run_recogniser(*plan, *prepared);
  if (!output) return err(output.error());
  auto text = transcript_from_output(*output, plan->name);
  if (!text) return err(text.error());
  return AiVoiceTranscribeResult{std::move(*text)};
}

// The paths go on as given, without the preparation into the reference folder and its length
// limit. The cancel flag is passed by reference and must stay alive for the whole call.
Result<AiSubtitleBatchOutcome> ai_voice_transcribe_audio_batch_with_timestamps(
    const app_runtime::AppHandle& app, Sender<AiSubtitleBatchProgress> progress, const std::vector<std::string>& paths,
    std::optional<std::string_view> model_id, const std::atomic<bool>& cancel, const SubtitleBatchLimits& limits) {
  const std::string id = normalize_ai_voice_model_id(model_id);
  return run_sensevoice_subtitle_batch(paths, id, app, cancel, progress, limits);
}

}  // namespace quillmar::ai_voice_commands
