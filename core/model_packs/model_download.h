#pragma once
// The model-download command: a feature id to an installed engine folder. The job reports
// its phases as "quillmar-model-download-progress" events, fetches the manifest, downloads
// and verifies the pack (size and SHA-256), installs it with staging and rollback, and for
// VoxCPM also installs the shared SenseVoiceSmall model unless a complete copy exists.
// The downloaded pack file is deleted at the end of every job; the partial download
// survives failures that can be resumed.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/model_packs/download.h"
#include "core/model_packs/download_control.h"
#include "core/model_packs/manifest.h"
#include "core/model_packs/pack_install.h"

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar::model_download {

struct ModelDownloadResult {
  std::string feature;
  std::string install_dir;
  std::string version;
  std::string message;
};

// Where a job reaches the network, the clock and the desktop; tests hand their own.
struct JobSeams {
  ModelServer server = ModelServer::built_in();
  DownloadSeams download = DownloadSeams::system();
  InstallSeams install;
};

// The pack file a job downloads into: ".download.{engine}.tar.gz" in AIEngine.
std::filesystem::path pack_download_target(const std::filesystem::path& ai_engine, const ModelFeatureSpec& spec);

Result<ModelDownloadResult> download_and_install(const ModelFeatureSpec& spec, const ModelDownloadControl& control,
                                                 bool browser_download, const DownloadProgressReporter& report,
                                                 const JobSeams& seams = {});
Result<ModelDownloadResult> run_download(const app_runtime::AppHandle& app, const ModelFeatureSpec& spec,
                                         const ModelDownloadControl& control, bool browser_download,
                                         const JobSeams& seams = {});
Result<ModelDownloadResult> model_download_start(const app_runtime::AppHandle& app, std::string_view feature,
                                                 const ModelDownloadControl& control, bool browser_download,
                                                 const JobSeams& seams = {});

// The VoxCPM MPS add-on needs Apple Silicon: on Linux it is never ready.
bool voxcpm_mps_addon_ready(const std::filesystem::path& engine);

// SenseVoiceSmall, in its own pack or inside the VoxCPM pack.
std::vector<std::filesystem::path> sensevoice_model_candidates();
bool sensevoice_directory_ready(const std::filesystem::path& folder);
bool sensevoice_model_ready();
bool sensevoice_model_installed();
std::optional<std::filesystem::path> sensevoice_model_dir();

}  // namespace quillmar::model_download
