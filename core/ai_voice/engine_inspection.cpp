#include "core/ai_voice/engine_inspection.h"

#include <array>
#include <initializer_list>
#include <system_error>

#include "core/ai_voice/ai_voice_paths.h"
#include "core/ai_voice/worker_scripts.h"
#include "core/base/user_text.h"
#include "core/model_packs/model_download.h"
#include "core/runtime/chip_family.h"

namespace quillmar::ai_voice_commands {
namespace fs = std::filesystem;
using quillmar_core::MacChipFamily;
using user_text::fill;

namespace {

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}
bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}
// Every name a regular file in the folder; stops at the first absent one.
bool all_files(const fs::path& folder, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (!is_file(folder / name)) return false;
  }
  return true;
}

// The platform folder of this chip family's own runtime; none on other systems.
std::optional<std::string_view> platform_runtime_folder() {
  switch (quillmar_core::mac_chip_family()) {
    case MacChipFamily::AppleSilicon:
      return "macos-arm64";
    case MacChipFamily::Intel:
      return "macos-x64";
    case MacChipFamily::Other:
      break;
  }
  return std::nullopt;
}

// One engine's column of the inspection table.
struct EngineSpec {
  std::string_view pack;
  std::string_view hidden_worker;
  std::string_view (*script)();
  std::vector<std::string> interpreters;
  std::vector<std::string_view> workers;
  std::vector<std::string_view> model_folders;  // "" is the root itself
  bool (*model_folder_test)(const fs::path&);
  bool (*valid)(const fs::path&);
  std::string_view label;
  std::string_view not_found;
  std::string_view ready_text;
  std::string_view incomplete;
};

std::vector<std::string> voxcpm_interpreters() {
  std::vector<std::string> list;
  if (auto platform = platform_runtime_folder()) list.push_back("runtime/" + std::string(*platform) + "/bin/python3");
  for (const char* entry :
       {"runtime/bin/python3", "runtime/python/bin/python3.11", "runtime/python/bin/python3",
        "runtime/python/python.exe", "runtime/bin/python3.bat", ".venv/bin/python3", ".venv/bin/python"}) {
    list.emplace_back(entry);
  }
  return list;
}

bool indextts2_model_folder(const fs::path& folder) {
  return indextts2_model_directory_valid(folder) || is_dir(folder / "apple_mlx");
}

EngineSpec voxcpm_spec() {
  return {"voxcpm",
          VOXCPM_HIDDEN_WORKER,
          voxcpm_worker_script,
          voxcpm_interpreters(),
          {"app/quillmar_voxcpm_worker.py", ".quillmar_voxcpm_worker.py", "src/voxcpm/__init__.py"},
          {"models/checkpoints", "pretrained_models/VoxCPM2", "VoxCPM/pretrained_models/VoxCPM2"},
          is_dir,
          [](const fs::path& f) { return model_directory_valid("voxcpm", f); },
          "VoxCPM 目录",
          "尚未找到 VoxCPM。",
          "VoxCPM 已就绪，可以直接生成。",
          "VoxCPM 不完整，缺少：{}"};
}

EngineSpec qwen3tts_spec() {
  return {"qwen3tts",
          QWEN3TTS_HIDDEN_WORKER,
          qwen3tts_worker_script,
          {".venv/bin/python", ".venv/bin/python3", ".venv/bin/python3.11", "runtime/bin/python3",
           "runtime/python/bin/python3.11", "runtime/python/bin/python3"},
          {"app/quillmar_qwen3tts_worker.py", ".quillmar_qwen3tts_worker.py"},
          {"models/checkpoints", "models/Qwen3-TTS-12Hz-0.6B-Base-4bit", ""},
          is_dir,
          [](const fs::path& f) { return model_directory_valid("qwen3tts", f); },
          "Qwen3-TTS 目录",
          "尚未找到 Qwen3-TTS。",
          "Qwen3-TTS 已就绪，可以直接生成。",
          "Qwen3-TTS 不完整，缺少：{}"};
}

EngineSpec indextts2_spec() {
  return {"indextts2",
          INDEXTTS2_HIDDEN_WORKER,
          indextts2_worker_script,
          {"runtime/bin/python3", "runtime/python/bin/python3.10", "runtime/python/bin/python3.11",
           "runtime/python/bin/python3", ".venv/bin/python", ".venv/bin/python3", ".venv/bin/python3.11",
           ".venv/bin/python3.10"},
          {"app/quillmar_indextts2_worker.py", ".quillmar_indextts2_worker.py"},
          {"models/checkpoints", ""},
          indextts2_model_folder,
          indextts2_model_directory_valid,
          "IndexTTS2 目录",
          "尚未找到 IndexTTS2。请选择已转换 MLX 权重的模型目录。",
          "IndexTTS2 已就绪，可以直接生成。",
          "IndexTTS2 不完整，缺少：{}"};
}

template <typename List>
std::optional<fs::path> first_file(const fs::path& root, const List& entries) {
  for (const auto& entry : entries) {
    if (is_file(root / entry)) return root / entry;
  }
  return std::nullopt;
}

std::optional<fs::path> first_model_folder(const fs::path& root, const EngineSpec& spec) {
  for (std::string_view entry : spec.model_folders) {
    fs::path candidate = entry.empty() ? root : root / entry;
    if (spec.model_folder_test(candidate)) return candidate;
  }
  return std::nullopt;
}

// Steps 5 to 10 of the inspection, on a chosen root.
AiVoiceEngineStatus inspect_root(const fs::path& root, const EngineSpec& spec) {
  const bool root_exists = is_dir(root);
  const auto python = first_file(root, spec.interpreters);
  const auto worker = first_file(root, spec.workers);
  const auto model = first_model_folder(root, spec);
  AiVoiceEngineStatus status;
  if (!root_exists) status.missing.emplace_back(spec.label);
  if (!python) status.missing.emplace_back("Python 运行环境");
  if (!worker) status.missing.emplace_back("AI 服务");
  if (!model || !spec.valid(*model)) status.missing.emplace_back("模型文件");
  if (!root_exists && !python && !worker) {
    status.installed = model.has_value();
    status.message = model ? fill(spec.incomplete, {joined_missing(status.missing)}) : std::string(spec.not_found);
  } else {
    status.installed = true;
    status.message =
        status.missing.empty() ? std::string(spec.ready_text) : fill(spec.incomplete, {joined_missing(status.missing)});
  }
  status.ready = status.missing.empty();
  status.engine_dir = display_path(root);
  if (python) status.runtime_python = display_path(*python);
  if (worker) status.worker_path = display_path(*worker);
  if (model) status.model_dir = display_model_path(*model);
  return status;
}

Result<AiVoiceEngineStatus> inspect_engine(const EngineSpec& spec) {
  auto engine = quillmar_ai_engine_dir();
  if (!engine) return err(engine.error());
  const fs::path root = resolve_engine_root(*engine / spec.pack);
  // No development folders are looked for in these builds: a root that is not there
  // stays as it is and is reported missing.
  stage_embedded_worker(root, spec.hidden_worker, spec.script());
  return inspect_root(root, spec);
}

}  // namespace

std::string joined_missing(const std::vector<std::string>& missing) {
  // The message around the list is translated whole by the window, which cannot split a
  // list it did not make; the parts are said here.
  const std::string separator = user_text::say("、");
  std::string out;
  for (const std::string& part : missing) {
    if (!out.empty()) out += separator;
    out += user_text::say(part);
  }
  return out;
}

bool is_engine_root(const fs::path& folder) {
  return is_file(folder / "manifest.json") || (is_dir(folder / "runtime") && is_dir(folder / "app"));
}

fs::path resolve_engine_root(const fs::path& pack) {
  // No companion application bundle is looked for in these builds.
  std::vector<fs::path> candidates{pack, pack / "Contents" / "Resources"};
  std::error_code ec;
  fs::directory_iterator it(pack, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec) || entry_ec) continue;
    candidates.push_back(it->path());
    candidates.push_back(it->path() / "Contents" / "Resources");
  }
  for (const fs::path& candidate : candidates) {
    if (is_engine_root(candidate)) return candidate;
  }
  return pack;
}

bool model_directory_valid(std::string_view model_id, const fs::path& folder) {
  if (model_id == "voxcpm" || model_id == "voxcpm_mps") {
    return all_files(folder, {"config.json", "model.safetensors", "audiovae.pth", "tokenizer.json"});
  }
  if (model_id == "qwen3tts") {
    return all_files(folder, {"config.json", "model.safetensors", "tokenizer_config.json"}) &&
           is_dir(folder / "speech_tokenizer");
  }
  if (model_id == "indextts2") return indextts2_model_directory_valid(folder);
  if (model_id == "qwen3-asr") return qwen3_asr_model_directory_valid(folder);
  if (model_id == "sensevoice") return sensevoice_model_directory_valid(folder);
  return false;
}

bool indextts2_model_directory_valid(const fs::path& folder) {
  return all_files(
      folder, {"config.yaml", "bpe.model", "apple_mlx/native_pipeline.py", "apple_mlx/weights/gpt_full/manifest.json",
               "apple_mlx/weights/native/s2mel/weights-0000.safetensors",
               "apple_mlx/weights/native/bigvgan/weights-0000.safetensors",
               "apple_mlx/weights/native/campplus/weights-0000.safetensors",
               "apple_mlx/weights/native/reference_stats/weights-0000.safetensors",
               "apple_mlx/weights/native/emotion_vectors/weights-0000.safetensors",
               "hf_cache/models--facebook--w2v-bert-2.0/blobs/"
               "eb890c9660ed6e3414b6812e27257b8ce5454365d5490d3ad581ea60b93be043",
               "hf_cache/models--amphion--MaskGCT/blobs/"
               "ec947271175d8cad75ec37e83aa487e27c97a0f72a303393772da5ffa84bddf2"});
}

bool qwen3_asr_model_directory_valid(const fs::path& folder) {
  return all_files(folder, {"config.json", "model.safetensors", "preprocessor_config.json", "tokenizer_config.json",
                            "chat_template.json", "merges.txt", "vocab.json"});
}

bool sensevoice_model_directory_valid(const fs::path& folder) {
  return all_files(folder, {"config.yaml", "configuration.json", "model.pt", "tokens.json",
                            "chn_jpn_yue_eng_ko_spectok.bpe.model", "am.mvn"});
}

std::optional<fs::path> voxcpm_mps_runtime_source_dir(const fs::path& engine_root) {
  std::vector<fs::path> candidates;
  if (auto platform = platform_runtime_folder()) {
    candidates.push_back(engine_root / "runtime" / *platform / "python/lib/python3.11/site-packages/voxcpm");
  }
  candidates.push_back(engine_root / "runtime/python/lib/python3.11/site-packages/voxcpm");
  candidates.push_back(engine_root / "runtime/lib/python3.11/site-packages/voxcpm");
  candidates.push_back(engine_root / "src/voxcpm");
  // No development checkouts are looked for in these builds.
  for (const fs::path& candidate : candidates) {
    if (is_dir(candidate) && all_files(candidate, {"model/utils.py", "model/voxcpm2.py", "modules/minicpm4/model.py",
                                                   "modules/minicpm4/cache.py", "modules/locdit/unified_cfm.py"})) {
      return candidate;
    }
  }
  return std::nullopt;
}

void stage_embedded_worker(const fs::path& root, std::string_view file_name, std::string_view script) {
  if (!is_dir(root)) return;
  (void)ensure_voice_worker(root / file_name, script);
}

Result<AiVoiceEngineStatus> inspect_voxcpm() { return inspect_engine(voxcpm_spec()); }
Result<AiVoiceEngineStatus> inspect_qwen3tts() { return inspect_engine(qwen3tts_spec()); }
Result<AiVoiceEngineStatus> inspect_indextts2() { return inspect_engine(indextts2_spec()); }

Result<AiVoiceEngineStatus> inspect_voxcpm_mps() {
  auto inspected = inspect_voxcpm();
  if (!inspected) return inspected;
  AiVoiceEngineStatus status = std::move(*inspected);
  std::string engine = status.engine_dir;
  for (char& c : engine) {
    if (c == '\\') c = '/';
  }
  const bool managed = engine.find("/AIEngine/voxcpm") != std::string::npos;
  const fs::path root(status.engine_dir);
  const bool addon_ok = !managed || model_download::voxcpm_mps_addon_ready(root);
  if (!(addon_ok && voxcpm_mps_runtime_source_dir(root))) status.missing.emplace_back("MPS 运行时文件");
  status.ready = status.missing.empty();
  if (status.ready) {
    status.message = "VoxCPM MPS 已就绪，可以直接生成。";
  } else if (status.installed) {
    status.message = fill("VoxCPM MPS 不完整，缺少：{}", {joined_missing(status.missing)});
  } else {
    status.message = "尚未找到 VoxCPM MPS。";
  }
  return status;
}

}  // namespace quillmar::ai_voice_commands
