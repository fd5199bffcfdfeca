/*
 * Turns a translate request into one run of a Python worker and returns the path of the result
 * file. read_translate_request parses the body into a TranslateRequest, and
 * validate_translate_request checks the limits on its items. generate_translate then prepares the
 * folders, stages the worker's files, resolves the output, events and control paths and hands a
 * single JSON command to run_worker_jsonl. The preparation must be finished before the worker
 * starts, because the worker runs inside the staged folder and its logs go below it.
 */
#include "ai-voice-service/translation.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <system_error>

#include "ai-voice-service/embedded_resources.h"
#include "ai-voice-service/generation.h"
#include "ai-voice-service/model_inspection.h"
#include "ai-voice-service/service_config.h"
#include "ai-voice-service/worker_run.h"
#include "core/base/strict_json.h"
#include "core/base/text.h"
#include "core/base/utf8.h"

namespace quillmar::ai_voice_service {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace strict_json;

// The order matters: the index given to each reader below, and the slot of its error, is the key's
// place in this list, so moving a key here means changing those numbers too.
constexpr std::array<std::string_view, 12> kRequestKeys = {
    "requestId", "items",        "src",       "tgt",           "modelPath",  "nmtModelPath",
    "glossaryPath", "batchSize", "useDictionary", "outputPath", "eventsPath", "controlPath"};
constexpr std::array<std::string_view, 3> kItemKeys = {"id", "field", "text"};

// One field read into the record, or its error kept for first_record_error.
template <typename T>
void take(Result<T> value, T& into, std::string& error) {
  // On failure `into` keeps its default value and the caller goes on to the next field.
  if (value) {
    into = std::move(*value);
  } else {
    error = value.error();
  }
}

bool blank(const std::optional<std::string>& text) { return !text || text::trim_unicode_white_space(*text).empty(); }

Result<TranslateItem> read_item(const Node& node) {
  auto fields = record_fields(node, kItemKeys, "TranslateItem");
  if (!fields) return err(fields.error());
  TranslateItem item;
  std::array<std::string, kItemKeys.size()> e;
  take(required_string(*fields, 0, "id"), item.id, e[0]);
  take(required_string(*fields, 1, "field"), item.field, e[1]);
  take(required_string(*fields, 2, "text"), item.text, e[2]);
  if (auto first = first_record_error(*fields, e)) return err(*first);
  return item;
}

// Position 1 is "items". An absent key is reported at the end of the record, and the first bad
// entry ends the reading. An empty array passes here and is refused by generate_translate.
Result<std::vector<TranslateItem>> read_items(const RecordFields& record) {
  const Node* node = record.fields[1];
  if (node == nullptr) return err(error_at("missing field `items`", record.end));
  if (node->kind != Node::Kind::Array) return err(invalid_type(*node, "a sequence"));
  std::vector<TranslateItem> items;
  items.reserve(node->items.size());
  for (const Node& entry : node->items) {
    auto item = read_item(entry);
    if (!item) return err(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

// Step 7 of the run: the events file, emptied so it holds only this run's lines. Both paths
// come back resolved (the canonical output folder and the bare file name), so one file
// spelled two ways compares equal: its event lines would be appended to the result file
// and the result would no longer parse, so such a request is refused before anything is
// deleted or written.
Result<std::optional<fs::path>> prepare_events_file(const fs::path& data_root, const TranslateRequest& r,
                                                    const fs::path& output) {
  // Events are optional: a missing or blank path gives an empty optional, and no file is touched.
  if (blank(r.eventsPath)) return std::optional<fs::path>();
  auto events = resolve_output_file_path(data_root, r.eventsPath, fs::path(), "翻译事件");
  if (!events) return err(events.error());
  if (*events == output) return err(fmt::format("翻译事件文件不能与翻译输出文件相同：{}", display_path(output)));
  std::error_code ec;
  fs::create_directories(events->parent_path(), ec);
  if (ec) return err(fmt::format("无法创建翻译事件目录 {}：{}", display_path(events->parent_path()), ec.message()));
  fs::remove(*events, ec);
  return std::optional<fs::path>(*events);
}

json translate_command(const TranslateRequest& r, const fs::path& output, const std::optional<fs::path>& control) {
  json items = json::array();
  for (const TranslateItem& item : r.items) items.push_back({{"field", item.field}, {"id", item.id}, {"text", item.text}});
  // nmtModelPath wins whenever it is present, modelPath is the fallback, and with neither the
  // command carries null.
  const std::optional<std::string>& model = r.nmtModelPath ? r.nmtModelPath : r.modelPath;
  json c = json::object();
  // Defaults are filled in here and not while reading, so the request itself still tells an absent
  // value from a given one.
  c["batch_size"] = r.batchSize.value_or(50);
  c["command"] = "translate_batch";
  // Goes through display_path because invalid UTF-8 in a string makes the JSON library throw when
  // the value is dumped.
  c["control_path"] = control ? json(display_path(*control)) : json();
  c["glossary_path"] = r.glossaryPath ? json(*r.glossaryPath) : json();
  c["id"] = r.requestId;
  c["items"] = std::move(items);
  c["nmt_model_path"] = model ? json(*model) : json();
  c["output_path"] = display_path(output);
  c["src"] = r.src;
  c["tgt"] = r.tgt;
  c["use_dictionary"] = r.useDictionary.value_or(true);
  return c;
}

process_utils::Command translate_process(const fs::path& interpreter, const fs::path& engine) {
  // Dropping PYTHONPATH and the user site-packages keeps modules of the user's own Python set-up
  // out of the worker. Removing the token variable keeps the service's secret from being inherited
  // by the child process, and unbuffered output lets each line arrive as it is printed.
  process_utils::Command process = voxcpm_python_command(interpreter);
  process.arg((engine / STAGED_TRANSLATE_WORKER).string())
      .current_dir(engine)
      .env_remove("PYTHONPATH")
      .env_remove(std::string(TOKEN_ENV))
      .env("PYTHONNOUSERSITE", "1")
      .env("PYTHONUNBUFFERED", "1");
  apply_packaged_python_home(process, engine);
  return process;
}

// Steps 6 to 10: the result, events and control files and the logs folder.
struct RunFiles {
  fs::path output;
  std::optional<fs::path> events;
  std::optional<fs::path> control;
};

Result<RunFiles> prepare_run_files(const fs::path& data_root, const fs::path& engine, const TranslateRequest& r) {
  RunFiles files;
  // Offers a file named after the request as the default: requestId "job7" gives job7.json in the
  // output folder.
  auto output = resolve_output_file_path(data_root, r.outputPath,
                                         data_root / OUTPUT_DIR / fmt::format("{}.json", r.requestId), "翻译输出");
  if (!output) return err(output.error());
  files.output = *output;
  std::error_code ec;
  fs::create_directories(files.output.parent_path(), ec);
  if (ec) return err(fmt::format("无法创建翻译输出目录 {}：{}", display_path(files.output.parent_path()), ec.message()));
  // Must follow the output's resolution, since the events path is compared with the resolved
  // output path.
  auto events = prepare_events_file(data_root, r, files.output);
  if (!events) return err(events.error());
  files.events = *events;
  fs::create_directories(engine / "logs", ec);
  if (ec) return err(fmt::format("无法创建 Translate 日志目录：{}", ec.message()));
  // Only the path is worked out; the control file is neither created nor emptied here.
  if (!blank(r.controlPath)) {
    auto control = resolve_output_file_path(data_root, r.controlPath, fs::path(), "翻译控制");
    if (!control) return err(control.error());
    files.control = *control;
  }
  return files;
}

}  // namespace

Result<TranslateRequest> read_translate_request(std::string_view body) {
  auto root = parse(body);
  if (!root) return err(root.error());
  auto fields = record_fields(*root, kRequestKeys, "TranslateRequest");
  if (!fields) return err(fields.error());
  const RecordFields& f = *fields;
  TranslateRequest r;
  std::array<std::string, kRequestKeys.size()> e;
  // All twelve fields are read before any error is looked at. Stopping at the first failure would
  // report problems in the order of the keys, not in the order of the text.
  take(required_string(f, 0, "requestId"), r.requestId, e[0]);
  take(read_items(f), r.items, e[1]);
  take(required_string(f, 2, "src"), r.src, e[2]);
  take(required_string(f, 3, "tgt"), r.tgt, e[3]);
  take(optional_string(f, 4), r.modelPath, e[4]);
  take(optional_string(f, 5), r.nmtModelPath, e[5]);
  take(optional_string(f, 6), r.glossaryPath, e[6]);
  take(optional_u32(f, 7), r.batchSize, e[7]);
  take(optional_bool(f, 8), r.useDictionary, e[8]);
  take(optional_string(f, 9), r.outputPath, e[9]);
  take(optional_string(f, 10), r.eventsPath, e[10]);
  take(optional_string(f, 11), r.controlPath, e[11]);
  // The first problem as the text is read: a bad value before any missing field.
  if (auto first = first_record_error(f, e)) return err(*first);
  return r;
}

// Returns the message of the broken limit, or nothing. Exactly 2000 items and 1000000 characters
// still pass; only the texts are counted, not the ids or field names. generate_translate does not
// repeat these checks.
std::optional<std::string> validate_translate_request(const std::vector<TranslateItem>& items) {
  if (items.size() > MAX_TRANSLATE_ITEMS) return fmt::format("翻译项目不能超过 {} 条", MAX_TRANSLATE_ITEMS);
  std::size_t chars = 0;
  for (const TranslateItem& item : items) chars += utf8::char_count(item.text);
  if (chars > MAX_TRANSLATE_CHARS) return fmt::format("翻译文本总量不能超过 {} 个字符", MAX_TRANSLATE_CHARS);
  return std::nullopt;
}

Result<void> stage_translate_files(const fs::path& engine) {
  for (const TranslateStagedFile& file : TRANSLATE_STAGED_FILES) {
    // by_size picks both the source and the writer: the audio dictionary goes through
    // ensure_embedded_large_file, which is given just the target, the other files through
    // ensure_embedded_worker with their content.
    const std::string_view content = file.by_size ? embedded_audio_dict_json() : embedded_ai_file(file.resource_name);
    // A dictionary this build does not carry (made from tables absent at build time) is
    // left to the worker's own vocabulary rather than staged empty.
    if (content.empty()) continue;
    const fs::path target = engine / file.staged_name;
    auto staged = file.by_size ? ensure_embedded_large_file(target) : ensure_embedded_worker(target, content);
    if (!staged) return staged;
  }
  return {};
}

Result<fs::path> generate_translate(const fs::path& data_root, TranslateRequest r) {
  // Checked before the folders are made, so an empty request leaves nothing on disk.
  if (r.items.empty()) return err("EmptyItems: translate items is empty");
  if (auto dirs = ensure_service_dirs(data_root); !dirs) return err(dirs.error());
  const ModelStatus status = inspect_translate(data_root);
  // Of the inspection's findings only the interpreter is required here.
  if (!status.runtimePython) return err("Translate runtime 未就绪，缺少：Python runtime");
  const fs::path engine = data_root / ENGINE_DIR / "translate";
  if (auto staged = stage_translate_files(engine); !staged) return err(staged.error());
  // Done before the worker starts, because this folder is its working directory and the old
  // dictionary would still lie there.
  if (auto removed = remove_legacy_user_translation_dictionary(engine); !removed) return err(removed.error());
  auto files = prepare_run_files(data_root, engine, r);
  if (!files) return err(files.error());
  // The command carries the resolved output path and not the client's text, so the worker and the
  // check after the run mean the same file.
  WorkerRun run{translate_process(fs::path(*status.runtimePython), engine), translate_command(r, files->output, files->control),
                r.requestId, engine / "logs" / "quillmar_service_translate.stdout.log",
                engine / "logs" / "quillmar_service_translate.stderr.log", files->events};
  if (auto ran = run_worker_jsonl(std::move(run)); !ran) return err(ran.error());
  // A run that ends without an error does not prove there is a result, so the output file itself
  // is checked before its path is returned.
  if (auto checked = ensure_generated_output(files->output); !checked) return err(checked.error());
  return files->output;
}

}  // namespace quillmar::ai_voice_service
