#include "ai-voice-service/generation.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <system_error>

#include "ai-voice-service/embedded_resources.h"
#include "ai-voice-service/model_inspection.h"
#include "ai-voice-service/service_config.h"
#include "ai-voice-service/worker_run.h"
#include "core/base/strict_json.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "platform/process_translation.h"

namespace quillmar::ai_voice_service {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::array<std::string_view, 16> kGenerateKeys = {
    "modelId",           "text",
    "promptPath",        "outputPath",
    "voxcpmMode",        "voxcpmPromptText",
    "voxcpmCfgValue",    "voxcpmInferenceTimesteps",
    "voxcpmNormalize",   "voxcpmDenoise",
    "qwen3ttsMode",      "qwen3ttsPromptText",
    "indextts2EmoAudioPath", "indextts2EmoWeight",
    "indextts2EmoVector",    "indextts2EmoText"};

bool blank(const std::optional<std::string>& text) { return !text || text::trim_unicode_white_space(*text).empty(); }

// One field read into the record, or its error kept for first_record_error.
template <typename T>
void take(Result<T> value, T& into, std::string& error) {
  if (value) {
    into = std::move(*value);
  } else {
    error = value.error();
  }
}

// An engine's fixed names and its inspector.
struct Engine {
  std::string_view id;
  std::string_view name;
  ModelStatus (*inspect)(const fs::path&);
  std::string_view staged_worker;
  std::string_view script_resource;
};

constexpr Engine kVoxcpm{"voxcpm", "VoxCPM", inspect_voxcpm, STAGED_VOXCPM_WORKER, "quillmar_voxcpm_worker.py"};
constexpr Engine kQwen3tts{"qwen3tts", "Qwen3-TTS", inspect_qwen3tts, STAGED_QWEN3TTS_WORKER,
                           "quillmar_qwen3tts_worker.py"};
constexpr Engine kIndextts2{"indextts2", "IndexTTS2", inspect_indextts2, STAGED_INDEXTTS2_WORKER,
                            "quillmar_indextts2_worker.py"};

const Engine& choose_engine(const std::optional<std::string>& model_id) {
  const std::string id = model_id ? text::trimmed(*model_id) : std::string();
  if (id == "indextts2") return kIndextts2;
  if (id == "qwen3tts") return kQwen3tts;
  return kVoxcpm;
}

// An existing audio file named by the client, home-expanded.
Result<fs::path> existing_audio(const std::string& text, std::string_view missing_message) {
  const fs::path path = expand_user_path(text);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return err(fmt::format(fmt::runtime(missing_message), display_path(path)));
  return path;
}

std::string trimmed_or_empty(const std::optional<std::string>& text) { return text ? text::trimmed(*text) : ""; }

void prestage_worker(const Engine& engine, const fs::path& data_root) {
  const ModelStatus status = engine.inspect(data_root);
  const bool no_worker = std::ranges::find(status.missing, "AI worker") != status.missing.end();
  std::error_code ec;
  if (status.installed && no_worker && fs::is_directory(status.engineDir, ec)) {
    (void)ensure_voice_worker(fs::path(status.engineDir) / engine.staged_worker, engine.script_resource);
  }
}

// What every engine's run needs once its own inputs are checked.
struct Prepared {
  ModelStatus status;
  fs::path reference;
  std::optional<fs::path> emotion;
  std::string mode;
};

// The engine steps that depend on the engine: readiness, mode and audio inputs.
Result<Prepared> check_engine_inputs(const Engine& engine, const fs::path& data_root, const GenerateRequest& r) {
  Prepared p;
  if (&engine != &kVoxcpm) prestage_worker(engine, data_root);
  p.status = engine.inspect(data_root);
  if (!p.status.ready) return err(fmt::format("{} 未就绪，缺少：{}", engine.name, fmt::join(p.status.missing, "、")));
  const std::string mode = r.voxcpmMode ? text::trimmed(*r.voxcpmMode) : std::string("ultimate");
  if (&engine == &kVoxcpm) {
    p.mode = mode == "clone" || mode == "design" ? mode : "ultimate";
    if (p.mode == "design") return p;
    if (blank(r.promptPath)) return err("VoxCPM 克隆模式需要参考音频。");
  } else if (blank(r.promptPath)) {
    return err(fmt::format("{} 需要参考音频。", engine.name));
  }
  auto reference = existing_audio(*r.promptPath, "参考音频不存在：{}");
  if (!reference) return err(reference.error());
  p.reference = *reference;
  if (&engine == &kQwen3tts && blank(r.qwen3ttsPromptText)) return err("Qwen3-TTS 需要参考音频文字稿。");
  if (&engine == &kIndextts2) {
    p.mode = mode == "clone" ? "clone" : "ultimate";
    if (!blank(r.indextts2EmoAudioPath)) {
      auto emotion = existing_audio(*r.indextts2EmoAudioPath, "情感参考音频不存在：{}");
      if (!emotion) return err(emotion.error());
      p.emotion = *emotion;
    }
  }
  return p;
}

json path_text(const fs::path& p) { return display_path(p); }

json worker_command(const Engine& engine, const GenerateRequest& r, const Prepared& p, const std::string& id,
                    const fs::path& output) {
  json c = json::object();
  c["id"] = id;
  c["command"] = "generate";
  c["text"] = text::trimmed(r.text);
  c["output_path"] = path_text(output);
  if (&engine == &kVoxcpm) {
    c["mode"] = p.mode;
    c["reference_audio"] = p.mode == "design" ? json() : path_text(p.reference);
    c["prompt_audio"] = p.mode == "ultimate" ? path_text(p.reference) : json();
    c["prompt_text"] = p.mode == "ultimate" ? trimmed_or_empty(r.voxcpmPromptText) : "";
    c["cfg_value"] = r.voxcpmCfgValue.value_or(2.0);
    c["inference_timesteps"] = r.voxcpmInferenceTimesteps.value_or(10);
    c["normalize"] = r.voxcpmNormalize.value_or(false);
    c["denoise"] = r.voxcpmDenoise.value_or(false);
  } else if (&engine == &kQwen3tts) {
    c["reference_audio"] = path_text(p.reference);
    c["prompt_text"] = trimmed_or_empty(r.qwen3ttsPromptText);
  } else {
    c["mode"] = p.mode;
    c["reference_audio"] = path_text(p.reference);
    c["emo_audio"] = p.emotion ? path_text(*p.emotion) : json();
    c["emo_weight"] = r.indextts2EmoWeight.value_or(1.0);
    c["emo_vector"] = r.indextts2EmoVector ? json(*r.indextts2EmoVector) : json();
    const std::string emo_text = trimmed_or_empty(r.indextts2EmoText);
    c["emo_text"] = emo_text.empty() ? json() : json(emo_text);
  }
  return c;
}

// Steps i to p: interpreter, model folder, worker copy, output, logs, command and run.
Result<fs::path> run_engine(const Engine& engine, const fs::path& data_root, const GenerateRequest& r,
                            const Prepared& p) {
  if (!p.status.runtimePython) return err(fmt::format("未找到 {} Python runtime", engine.name));
  if (!p.status.modelDir) return err(fmt::format("未找到 {} 模型文件", engine.name));
  const fs::path root(p.status.engineDir);
  const fs::path worker = root / engine.staged_worker;
  if (auto staged = ensure_voice_worker(worker, engine.script_resource); !staged) return err(staged.error());
  const std::string stamp = decimal(timestamp_ms());
  const std::string request_id = fmt::format("quillmar-service-{}-{}", engine.id, stamp);
  auto output = resolve_output_path(data_root, r.outputPath, engine.id, text::trimmed(r.text), stamp);
  if (!output) return err(output.error());
  std::error_code ec;
  fs::create_directories(root / "logs", ec);
  if (ec) return err(fmt::format("无法创建 {} 日志目录：{}", engine.name, ec.message()));
  process_utils::Command process = voxcpm_python_command(fs::path(*p.status.runtimePython));
  const fs::path model(*p.status.modelDir);
  if (&engine == &kIndextts2) {
    configure_indextts2_command(process, root, worker, model);
  } else {
    configure_speech_command(process, root, worker, model);
  }
  WorkerRun run{std::move(process), worker_command(engine, r, p, request_id, *output), request_id,
                root / "logs" / fmt::format("quillmar_service_{}.stdout.log", engine.id),
                root / "logs" / fmt::format("quillmar_service_{}.stderr.log", engine.id), std::nullopt};
  if (auto ran = run_worker_jsonl(std::move(run)); !ran) return err(ran.error());
  if (auto checked = ensure_generated_output(*output); !checked) return err(checked.error());
  return *output;
}

bool forbidden_in_name(char32_t c) {
  return c == U'"' || c == U'*' || c == U'/' || c == U':' || c == U'<' || c == U'>' || c == U'?' || c == U'\\' ||
         c == U'|' || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

Result<GenerateRequest> read_generate_request(std::string_view body) {
  auto root = strict_json::parse(body);
  if (!root) return err(root.error());
  auto fields = strict_json::record_fields(*root, kGenerateKeys, "GenerateRequest");
  if (!fields) return err(fields.error());
  GenerateRequest r;
  std::array<std::string, kGenerateKeys.size()> e;
  using namespace strict_json;
  const RecordFields& f = *fields;
  take(optional_string(f, 0), r.modelId, e[0]);
  take(required_string(f, 1, "text"), r.text, e[1]);
  take(optional_string(f, 2), r.promptPath, e[2]);
  take(optional_string(f, 3), r.outputPath, e[3]);
  take(optional_string(f, 4), r.voxcpmMode, e[4]);
  take(optional_string(f, 5), r.voxcpmPromptText, e[5]);
  take(optional_f64(f, 6), r.voxcpmCfgValue, e[6]);
  take(optional_u32(f, 7), r.voxcpmInferenceTimesteps, e[7]);
  take(optional_bool(f, 8), r.voxcpmNormalize, e[8]);
  take(optional_bool(f, 9), r.voxcpmDenoise, e[9]);
  take(optional_string(f, 10), r.qwen3ttsMode, e[10]);
  take(optional_string(f, 11), r.qwen3ttsPromptText, e[11]);
  take(optional_string(f, 12), r.indextts2EmoAudioPath, e[12]);
  take(optional_f64(f, 13), r.indextts2EmoWeight, e[13]);
  take(optional_f64_list(f, 14), r.indextts2EmoVector, e[14]);
  take(optional_string(f, 15), r.indextts2EmoText, e[15]);
  if (auto first = first_record_error(f, e)) return err(*first);
  return r;
}

std::optional<std::string> validate_generate_request(const GenerateRequest& r) {
  if (utf8::char_count(r.text) > MAX_GENERATE_TEXT_CHARS) {
    return fmt::format("生成文本不能超过 {} 个字符", MAX_GENERATE_TEXT_CHARS);
  }
  for (const auto* prompt : {&r.voxcpmPromptText, &r.qwen3ttsPromptText}) {
    if (*prompt && utf8::char_count(**prompt) > MAX_GENERATE_TEXT_CHARS) {
      return fmt::format("参考文本不能超过 {} 个字符", MAX_GENERATE_TEXT_CHARS);
    }
  }
  return std::nullopt;
}

Result<fs::path> generate_audio(const fs::path& data_root, GenerateRequest request) {
  if (!platform::process_is_rosetta_translated()) return err("AI 语音和 AI 字幕仅支持 Apple 芯片 Mac，当前设备无法使用");
  if (auto dirs = ensure_service_dirs(data_root); !dirs) return err(dirs.error());
  const Engine& engine = choose_engine(request.modelId);
  if (&engine == &kIndextts2 && !platform::process_is_rosetta_translated()) return err("IndexTTS2 仅支持 Apple Silicon。");
  if (text::trim_unicode_white_space(request.text).empty()) return err("请输入要生成的文本。");
  if (&engine == &kIndextts2 && request.voxcpmMode == "design") return err("IndexTTS2 不支持无参考声音设计。");
  auto prepared = check_engine_inputs(engine, data_root, request);
  if (!prepared) return err(prepared.error());
  return run_engine(engine, data_root, request, *prepared);
}

std::string default_output_stem(std::string_view text, std::string_view engine_id) {
  std::string stem;
  const std::string_view head = utf8::first_chars(text, 24);
  for (std::size_t i = 0; i < head.size();) {
    const auto d = utf8::decode_at(head, i);
    if (forbidden_in_name(d.code_point)) {
      stem += '_';
    } else {
      stem.append(head.substr(i, d.length));
    }
    i += d.length;
  }
  std::string_view cut = text::trim_unicode_white_space(stem);
  while (!cut.empty() && cut.front() == '.') cut.remove_prefix(1);
  while (!cut.empty() && cut.back() == '.') cut.remove_suffix(1);
  return cut.empty() ? std::string(engine_id) : std::string(cut);
}

Result<fs::path> resolve_output_path(const fs::path& data_root, const std::optional<std::string>& output_path,
                                     std::string_view engine_id, std::string_view text, std::string_view timestamp) {
  const fs::path default_path =
      data_root / OUTPUT_DIR / fmt::format("{}_{}.wav", default_output_stem(text, engine_id), timestamp);
  return resolve_output_file_path(data_root, output_path, default_path, "语音输出");
}

Result<fs::path> resolve_output_file_path(const fs::path& data_root, const std::optional<std::string>& client_path,
                                          const fs::path& default_path, std::string_view label) {
  const fs::path path = blank(client_path) ? default_path : expand_user_path(*client_path);
  return validate_output_path(data_root, path, label);
}

Result<fs::path> validate_output_path(const fs::path& data_root, const fs::path& path, std::string_view label) {
  const fs::path folder = data_root / OUTPUT_DIR;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(fmt::format("无法创建输出目录 {}：{}", display_path(folder), ec.message()));
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return err(fmt::format("无法检查输出目录 {}：{}", display_path(folder), std::error_code(errno, std::generic_category()).message()));
  }
  if (!S_ISDIR(info.st_mode)) return err(fmt::format("{}目录必须是 Quillmar 输出目录，不能是符号链接或普通文件。", label));
  const fs::path canonical_folder = fs::canonical(folder, ec);
  if (ec) return err(fmt::format("无法解析输出目录 {}：{}", display_path(folder), ec.message()));
  const fs::path name = path.filename();
  if (name.empty() || name == "." ) return err(fmt::format("{}路径必须指向一个文件。", label));
  if (std::ranges::any_of(path, [](const fs::path& part) { return part == ".."; })) {
    return err(fmt::format("{}路径无效。", label));
  }
  const fs::path parent = fs::canonical(path.parent_path(), ec);
  if (ec) return err(fmt::format("{}目录无法解析，请使用 Quillmar 输出目录中的文件：{}", label, ec.message()));
  if (parent != canonical_folder) {
    return err(fmt::format("{}必须写入 Quillmar 输出目录：{}", label, display_path(canonical_folder)));
  }
  if (fs::is_symlink(fs::symlink_status(path, ec))) return err(fmt::format("{}不能覆盖符号链接。", label));
  return canonical_folder / name;
}

}  // namespace quillmar::ai_voice_service
