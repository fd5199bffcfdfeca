#include "ai-voice-service/model_inspection.h"

#include <fmt/format.h>

#include <span>
#include <system_error>

#include "ai-voice-service/embedded_resources.h"
#include "ai-voice-service/service_config.h"
#include "platform/process_translation.h"

namespace quillmar::ai_voice_service {
namespace {

namespace fs = std::filesystem;

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::optional<fs::path> first_file(const fs::path& root, std::span<const std::string_view> candidates) {
  for (std::string_view c : candidates) {
    if (is_file(root / c)) return root / c;
  }
  return std::nullopt;
}

std::optional<std::string> shown(const std::optional<fs::path>& p) {
  return p ? std::optional<std::string>(display_path(*p)) : std::nullopt;
}

// One engine's facts, condensed into its status by the rules every engine shares.
struct Findings {
  std::string_view id;
  std::string_view name;
  fs::path root;
  std::optional<fs::path> python = std::nullopt;
  std::optional<fs::path> worker = std::nullopt;
  std::optional<fs::path> model = std::nullopt;
  bool model_valid = false;
  bool translate = false;
};

ModelStatus condense(const Findings& f) {
  ModelStatus s;
  s.modelId = std::string(f.id);
  s.engineDir = display_path(f.root);
  s.runtimePython = shown(f.python);
  s.workerPath = shown(f.worker);
  s.modelDir = shown(f.model);
  const bool root_is_dir = is_dir(f.root);
  if (!root_is_dir) s.missing.push_back(fmt::format("{} 目录", f.name));
  if (!f.python) s.missing.push_back("Python runtime");
  if (!f.worker) s.missing.push_back(f.translate ? "翻译脚本" : "AI worker");
  if (f.translate ? !f.model : !f.model_valid) s.missing.push_back(f.translate ? "模型目录" : "模型文件");
  if (!f.python && !f.worker && !root_is_dir && !f.model) {
    s.message = f.id == "indextts2" ? "尚未找到 IndexTTS2。请选择已转换 MLX 权重的模型目录。"
                                    : fmt::format("尚未找到 {}。", f.name);
    return s;
  }
  s.installed = true;
  if (s.missing.empty()) {
    s.ready = true;
    s.message = f.translate ? "Translate 已就绪，可以本地翻译。" : fmt::format("{} 已就绪，可以直接生成。", f.name);
    return s;
  }
  s.message = fmt::format("{} 不完整，缺少：{}", f.name, fmt::join(s.missing, "、"));
  return s;
}

bool all_files(const fs::path& folder, std::span<const std::string_view> names) {
  for (std::string_view n : names) {
    if (!is_file(folder / n)) return false;
  }
  return true;
}

}  // namespace

nlohmann::json model_status_json(const ModelStatus& s) {
  const auto optional = [](const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); };
  nlohmann::json out = nlohmann::json::object();
  out["modelId"] = s.modelId;
  out["installed"] = s.installed;
  out["ready"] = s.ready;
  out["running"] = s.running;
  out["engineDir"] = s.engineDir;
  out["runtimePython"] = optional(s.runtimePython);
  out["workerPath"] = optional(s.workerPath);
  out["modelDir"] = optional(s.modelDir);
  out["missing"] = s.missing;
  out["message"] = s.message;
  return out;
}

bool is_engine_root(const fs::path& folder) {
  return is_file(folder / "manifest.json") || (is_dir(folder / "runtime") && is_dir(folder / "app"));
}

fs::path resolve_engine_root(const fs::path& engine_folder) {
  if (is_engine_root(engine_folder)) return engine_folder;
  if (is_engine_root(engine_folder / "Contents/Resources")) return engine_folder / "Contents/Resources";
  std::error_code ec;
  fs::directory_iterator it(engine_folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    if (is_engine_root(it->path())) return it->path();
    if (is_engine_root(it->path() / "Contents/Resources")) return it->path() / "Contents/Resources";
  }
  return engine_folder;
}

bool model_directory_valid(std::string_view model_id, const fs::path& folder) {
  if (model_id == "voxcpm") {
    static constexpr std::string_view files[] = {"config.json", "model.safetensors", "audiovae.pth", "tokenizer.json"};
    return all_files(folder, files);
  }
  if (model_id == "qwen3tts") {
    static constexpr std::string_view files[] = {"config.json", "model.safetensors", "tokenizer_config.json"};
    return all_files(folder, files) && is_dir(folder / "speech_tokenizer");
  }
  return false;
}

bool indextts2_model_directory_valid(const fs::path& folder) {
  static constexpr std::string_view files[] = {
      "config.yaml",
      "bpe.model",
      "apple_mlx/native_pipeline.py",
      "apple_mlx/weights/gpt_full/manifest.json",
      "apple_mlx/weights/native/s2mel/weights-0000.safetensors",
      "apple_mlx/weights/native/bigvgan/weights-0000.safetensors",
      "apple_mlx/weights/native/campplus/weights-0000.safetensors",
      "apple_mlx/weights/native/reference_stats/weights-0000.safetensors",
      "apple_mlx/weights/native/emotion_vectors/weights-0000.safetensors",
      "hf_cache/models--facebook--w2v-bert-2.0/blobs/eb890c9660ed6e3414b6812e27257b8ce5454365d5490d3ad581ea60b93be043",
      "hf_cache/models--amphion--MaskGCT/blobs/ec947271175d8cad75ec37e83aa487e27c97a0f72a303393772da5ffa84bddf2",
  };
  return all_files(folder, files);
}

ModelStatus inspect_voxcpm(const fs::path& data_root) {
  static constexpr std::string_view pythons[] = {"runtime/bin/python3", "runtime/python/bin/python3.11",
                                                 "runtime/python/bin/python3", ".venv/bin/python3", ".venv/bin/python"};
  static constexpr std::string_view workers[] = {"app/quillmar_voxcpm_worker.py", STAGED_VOXCPM_WORKER,
                                                 "src/voxcpm/__init__.py"};
  static constexpr std::string_view models[] = {"models/checkpoints", "pretrained_models/VoxCPM2",
                                                "VoxCPM/pretrained_models/VoxCPM2"};
  Findings f{"voxcpm", "VoxCPM", resolve_engine_root(data_root / ENGINE_DIR / "voxcpm")};
  f.python = first_file(f.root, pythons);
  f.worker = first_file(f.root, workers);
  for (std::string_view m : models) {
    if (is_dir(f.root / m)) {
      f.model = f.root / m;
      break;
    }
  }
  f.model_valid = f.model && model_directory_valid("voxcpm", *f.model);
  return condense(f);
}

ModelStatus inspect_qwen3tts(const fs::path& data_root) {
  static constexpr std::string_view pythons[] = {".venv/bin/python", ".venv/bin/python3", ".venv/bin/python3.11",
                                                 "runtime/bin/python3", "runtime/python/bin/python3.11",
                                                 "runtime/python/bin/python3"};
  static constexpr std::string_view workers[] = {"app/quillmar_qwen3tts_worker.py", STAGED_QWEN3TTS_WORKER};
  Findings f{"qwen3tts", "Qwen3-TTS", resolve_engine_root(data_root / ENGINE_DIR / "qwen3tts")};
  f.python = first_file(f.root, pythons);
  f.worker = first_file(f.root, workers);
  for (const fs::path& m : {f.root / "models/checkpoints", f.root / "models/Qwen3-TTS-12Hz-0.6B-Base-4bit", f.root}) {
    if (is_dir(m)) {
      f.model = m;
      break;
    }
  }
  f.model_valid = f.model && model_directory_valid("qwen3tts", *f.model);
  return condense(f);
}

ModelStatus inspect_indextts2(const fs::path& data_root) {
  static constexpr std::string_view pythons[] = {
      "runtime/bin/python3",  "runtime/python/bin/python3.10", "runtime/python/bin/python3.11",
      "runtime/python/bin/python3", ".venv/bin/python",        ".venv/bin/python3",
      ".venv/bin/python3.11", ".venv/bin/python3.10"};
  static constexpr std::string_view workers[] = {"app/quillmar_indextts2_worker.py", STAGED_INDEXTTS2_WORKER};
  Findings f{"indextts2", "IndexTTS2", resolve_engine_root(data_root / ENGINE_DIR / "indextts2")};
  if (is_dir(f.root)) {
    // A failed staging leaves the pack's own or an older staged worker to be found below.
    (void)ensure_voice_worker(f.root / STAGED_INDEXTTS2_WORKER, "quillmar_indextts2_worker.py");
  }
  f.python = first_file(f.root, pythons);
  f.worker = first_file(f.root, workers);
  for (const fs::path& m : {f.root / "models/checkpoints", f.root}) {
    if (indextts2_model_directory_valid(m) || is_dir(m / "apple_mlx")) {
      f.model = m;
      break;
    }
  }
  f.model_valid = f.model && indextts2_model_directory_valid(*f.model);
  return condense(f);
}

ModelStatus inspect_translate(const fs::path& data_root) {
  static constexpr std::string_view pythons[] = {
      ".venv-mlx/bin/python3", ".venv-mlx/bin/python", ".venv/bin/python3",          ".venv/bin/python",
      "runtime/bin/python3",   "runtime/python/bin/python3.11", "runtime/python/bin/python3",
      "runtime/Scripts/python.exe", ".venv/Scripts/python.exe"};
  static constexpr std::string_view workers[] = {STAGED_TRANSLATE_WORKER, "app/quillmar_translate_worker.py"};
  Findings f{"translate", "Translate", data_root / ENGINE_DIR / "translate"};
  f.translate = true;
  f.python = first_file(f.root, pythons);
  f.worker = first_file(f.root, workers);
  for (std::string_view m : {std::string_view("models"), std::string_view("translate/models")}) {
    if (is_dir(f.root / m)) {
      f.model = f.root / m;
      break;
    }
  }
  return condense(f);
}

std::optional<ModelStatus> inspect_model(const fs::path& data_root, std::string_view model_id) {
  if (model_id == "voxcpm") return inspect_voxcpm(data_root);
  if (model_id == "qwen3tts") return inspect_qwen3tts(data_root);
  if (model_id == "indextts2" && platform::process_is_rosetta_translated()) return inspect_indextts2(data_root);
  if (model_id == "translate") return inspect_translate(data_root);
  return std::nullopt;
}

}  // namespace quillmar::ai_voice_service
