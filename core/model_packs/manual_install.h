#pragma once
// A pack fetched by the user in the browser and handed over as a file: the plan (the
// address to open, the file name the browser will save, the version and the install
// folder) and the install of the picked file after its size and SHA-256 match the
// manifest. The user's file is theirs: it is never deleted.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/model_packs/download_control.h"
#include "core/model_packs/manifest.h"
#include "core/model_packs/model_download.h"

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar::model_download {

struct ManualDownloadPlan {
  std::string feature;
  std::string url;
  std::string file_name;
  std::string version;
  std::string target_dir;
};

// The entry and its asset for a browser download on this build.
Result<SelectedAsset> manual_download_asset_from_manifest(const RemoteManifest& manifest, const ModelFeatureSpec& spec);

Result<ManualDownloadPlan> prepare_manual_download_plan(const ModelFeatureSpec& spec, const ModelDownloadControl& control,
                                                        const JobSeams& seams = {});
Result<ModelDownloadResult> install_manual_download_package(const ModelFeatureSpec& spec,
                                                            const std::filesystem::path& package,
                                                            const ModelDownloadControl& control,
                                                            const JobSeams& seams = {});

Result<ManualDownloadPlan> model_download_prepare_manual(const app_runtime::AppHandle& app, std::string_view feature,
                                                         const JobSeams& seams = {});
Result<ModelDownloadResult> model_download_install_manual_package(const app_runtime::AppHandle& app,
                                                                  std::string_view feature, std::string_view package,
                                                                  const ModelDownloadControl& control,
                                                                  const JobSeams& seams = {});

}  // namespace quillmar::model_download
