#include "core/model_packs/model_download.h"

#include <fmt/format.h>

#include <system_error>

#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/base/utf8.h"
#include "core/model_packs/leftovers.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/chip_family.h"

namespace quillmar::model_download {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDownloadMessage = "正在下载模型...";

std::string path_text(const fs::path& path) { return utf8::to_valid(path.string()); }

std::string label_filled(std::string_view pattern, std::string_view label) {
  return fmt::format(fmt::runtime(std::string(pattern)), label);
}

}  // namespace

fs::path pack_download_target(const fs::path& ai_engine, const ModelFeatureSpec& spec) {
  return ai_engine / fmt::format(".download.{}.tar.gz", spec.engine);
}

Result<ModelDownloadResult> download_and_install(const ModelFeatureSpec& spec, const ModelDownloadControl& control,
                                                 bool browser_download, const DownloadProgressReporter& report,
                                                 const JobSeams& seams) {
  if (auto ok = ensure_feature_architecture_supported(spec); !ok) return err(ok.error());
  auto key = first_choice_platform_key(spec);
  if (!key) return err(key.error());
  auto fetched = fetch_model_manifest_with_fallback(control, seams.server);
  if (!fetched) return err(fetched.error());
  auto selected = select_pack_asset(spec, fetched->manifest, *key);
  if (!selected) return err(selected.error());
  auto ai_engine = ai_engine_dir();
  if (!ai_engine) return err(ai_engine.error());

  const fs::path target = pack_download_target(*ai_engine, spec);
  const ActiveEntry target_in_use(target);
  const ActiveEntry partial_in_use(partial_path_for(target));
  std::error_code ec;
  fs::remove(target, ec);

  report("download", 0, selected->asset.size, 0, kDownloadMessage);
  auto downloaded = download_asset_to_path(browser_download, *fetched->client, selected->asset, target, control,
                                           report, kDownloadMessage, seams.download);
  // The pack file goes at the end of the job; a file the browser saved is the user's.
  const auto remove_pack = [&] {
    if (!browser_download) fs::remove(target, ec);
  };
  if (!downloaded) {
    remove_pack();
    return err(downloaded.error());
  }
  const std::uint64_t size = downloaded->size;
  report("verify", size, size, 0, "正在校验 SHA256...");
  auto digest = sha256_file(downloaded->path);
  if (!digest) {
    remove_pack();
    return err(digest.error());
  }
  if (*digest != selected->asset.sha256) {
    remove_pack();
    return err(fmt::format("模型文件校验失败（sha256 不匹配）。期望 {}，实际 {}", selected->asset.sha256, *digest));
  }
  const fs::path installed = *ai_engine / spec.engine;
  auto outcome = install_from_archive(downloaded->path, *ai_engine, installed, report, size, seams.install);
  remove_pack();
  if (!outcome) return err(outcome.error());
  return ModelDownloadResult{std::string(spec.id), path_text(installed), selected->entry.version,
                             label_filled("{}模型已安装。", user_text::say(spec.label))};
}

Result<ModelDownloadResult> run_download(const app_runtime::AppHandle& app, const ModelFeatureSpec& spec,
                                         const ModelDownloadControl& control, bool browser_download,
                                         const JobSeams& seams) {
  const auto report = emitting_reporter(app, std::string(spec.id));
  const auto failed = [&](const std::string& message) -> Result<ModelDownloadResult> {
    report("error", 0, 0, 0, message);
    return err(message);
  };
  report("manifest", 0, 0, 0, "正在获取模型清单...");
  auto result = download_and_install(spec, control, browser_download, report, seams);
  if (!result) return failed(result.error());
  if (spec.id == "voxcpm" && !sensevoice_model_ready()) {
    report("manifest", 0, 0, 0, "正在准备下载共享 SenseVoiceSmall 模型...");
    auto shared = feature_spec("sensevoice");
    auto sensevoice = download_and_install(*shared, control, browser_download, report, seams);
    if (!sensevoice) return failed(sensevoice.error());
  }
  const bool apple_voxcpm =
      spec.id == "voxcpm" && quillmar_core::mac_chip_family() == quillmar_core::MacChipFamily::AppleSilicon;
  report("done", 1, 1, 0, apple_voxcpm ? "VoxCPM 模型权重、平台 Runtime 和 MPS 依赖安装完成。" : "模型安装完成。");
  return result;
}

Result<ModelDownloadResult> model_download_start(const app_runtime::AppHandle& app, std::string_view feature,
                                                 const ModelDownloadControl& control, bool browser_download,
                                                 const JobSeams& seams) {
  auto spec = feature_spec(text::trim_unicode_white_space(feature));
  if (!spec) return err(spec.error());
  // The Apple-only features, "voxcpm_mps" among them, end here before any request.
  if (auto ok = ensure_feature_architecture_supported(*spec); !ok) return err(ok.error());
  return run_download(app, *spec, control, browser_download, seams);
}

bool voxcpm_mps_addon_ready(const fs::path& /*engine*/) { return false; }

std::vector<fs::path> sensevoice_model_candidates() {
  auto dir = ai_engine_dir();
  if (!dir) return {};
  return {*dir / "sensevoice/models/sensevoice-small", *dir / "voxcpm/models/sensevoice-small"};
}

bool sensevoice_directory_ready(const fs::path& folder) {
  std::error_code ec;
  for (const char* name : {"config.yaml", "configuration.json", "model.pt", "tokens.json",
                           "chn_jpn_yue_eng_ko_spectok.bpe.model", "am.mvn"}) {
    if (!fs::is_regular_file(folder / name, ec)) return false;
  }
  return true;
}

bool sensevoice_model_ready() {
  for (const auto& candidate : sensevoice_model_candidates()) {
    if (sensevoice_directory_ready(candidate)) return true;
  }
  return false;
}

bool sensevoice_model_installed() {
  std::error_code ec;
  for (const auto& candidate : sensevoice_model_candidates()) {
    if (fs::is_directory(candidate, ec)) return true;
  }
  return false;
}

std::optional<fs::path> sensevoice_model_dir() {
  const auto candidates = sensevoice_model_candidates();
  for (const auto& candidate : candidates) {
    if (sensevoice_directory_ready(candidate)) return candidate;
  }
  std::error_code ec;
  for (const auto& candidate : candidates) {
    if (fs::is_directory(candidate, ec)) return candidate;
  }
  if (auto dir = ai_engine_dir()) return *dir / "sensevoice/models/sensevoice-small";
  return std::nullopt;
}

}  // namespace quillmar::model_download
