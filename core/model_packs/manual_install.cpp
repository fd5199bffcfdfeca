#include "core/model_packs/manual_install.h"

#include <fmt/format.h>

#include <system_error>

#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/base/utf8.h"
#include "core/model_packs/browser_handoff.h"
#include "core/runtime/chip_family.h"

namespace quillmar::model_download {
namespace {

namespace fs = std::filesystem;

Result<std::string> manual_platform_key(const ModelFeatureSpec& spec) {
  if (quillmar_core::BUILD_IS_LINUX_X64) return std::string(PLATFORM_KEY_LINUX_X64);
  return err(fmt::format("{} 暂不支持在当前平台（{} {}）通过浏览器手动下载。", user_text::say(spec.label), quillmar_core::BUILD_OS_NAME,
                         quillmar_core::BUILD_PROCESSOR_NAME));
}

Result<ModelFeatureSpec> checked_spec(std::string_view feature) {
  auto spec = feature_spec(text::trim_unicode_white_space(feature));
  if (!spec) return err(spec.error());
  if (auto ok = ensure_feature_architecture_supported(*spec); !ok) return err(ok.error());
  return spec;
}

}  // namespace

Result<SelectedAsset> manual_download_asset_from_manifest(const RemoteManifest& manifest, const ModelFeatureSpec& spec) {
  if (!manifest.models.contains(std::string(manifest_entry_key(spec)))) {
    return err(fmt::format("模型服务器暂无 {} 组件。", user_text::say(spec.label)));
  }
  auto key = manual_platform_key(spec);
  if (!key) return err(key.error());
  return select_pack_asset(spec, manifest, *key, true);
}

Result<ManualDownloadPlan> prepare_manual_download_plan(const ModelFeatureSpec& spec, const ModelDownloadControl& control,
                                                        const JobSeams& seams) {
  auto fetched = fetch_model_manifest_with_fallback(control, seams.server);
  if (!fetched) return err(fetched.error());
  auto selected = manual_download_asset_from_manifest(fetched->manifest, spec);
  if (!selected) return err(selected.error());
  auto ai_engine = ai_engine_dir();
  if (!ai_engine) return err(ai_engine.error());
  const std::string fallback = fmt::format("{}.{}", spec.engine, package_extension_for_url(selected->asset.url));
  auto name = browser_download_name_for_url(selected->asset.url, fallback);
  if (!name) return err(name.error());
  return ManualDownloadPlan{std::string(spec.id), selected->asset.url, *name, selected->entry.version,
                            utf8::to_valid((*ai_engine / spec.engine).string())};
}

Result<ModelDownloadResult> install_manual_download_package(const ModelFeatureSpec& spec, const fs::path& package,
                                                            const ModelDownloadControl& control,
                                                            const JobSeams& seams) {
  auto fetched = fetch_model_manifest_with_fallback(control, seams.server);
  if (!fetched) return err(fetched.error());
  auto selected = manual_download_asset_from_manifest(fetched->manifest, spec);
  if (!selected) return err(selected.error());
  std::error_code ec;
  const auto length = fs::file_size(package, ec);
  if (ec) return err(fmt::format("读取安装包大小失败：{}", system_errors::error_text(ec)));
  if (length != selected->asset.size) {
    return err(fmt::format("{}大小不匹配。期望 {} bytes，实际 {} bytes", user_text::say(spec.label), selected->asset.size, length));
  }
  auto digest = sha256_file(package);
  if (!digest) return err(digest.error());
  if (*digest != selected->asset.sha256) {
    return err(fmt::format("{}校验失败（sha256 不匹配）。期望 {}，实际 {}", user_text::say(spec.label), selected->asset.sha256, *digest));
  }
  auto ai_engine = ai_engine_dir();
  if (!ai_engine) return err(ai_engine.error());
  const fs::path target = *ai_engine / spec.engine;
  if (auto ok = install_from_archive(package, *ai_engine, target, silent_reporter(), length, seams.install); !ok) {
    return err(ok.error());
  }
  return ModelDownloadResult{std::string(spec.id), utf8::to_valid(target.string()), selected->entry.version,
                             fmt::format("{}模型已安装。", user_text::say(spec.label))};
}

Result<ManualDownloadPlan> model_download_prepare_manual(const app_runtime::AppHandle& /*app*/, std::string_view feature,
                                                         const JobSeams& seams) {
  auto spec = checked_spec(feature);
  if (!spec) return err(spec.error());
  return prepare_manual_download_plan(*spec, ModelDownloadControl{}, seams);
}

Result<ModelDownloadResult> model_download_install_manual_package(const app_runtime::AppHandle& /*app*/,
                                                                  std::string_view feature, std::string_view package,
                                                                  const ModelDownloadControl& control,
                                                                  const JobSeams& seams) {
  auto spec = checked_spec(feature);
  if (!spec) return err(spec.error());
  return install_manual_download_package(*spec, fs::path(std::string(package)), control, seams);
}

}  // namespace quillmar::model_download
