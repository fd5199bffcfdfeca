#pragma once
// The learned audio model of the similarity search (CLAP, one ONNX file in
// "models/clap" of the support root): its status for the window, the checked install of
// a copy, and moving its folder elsewhere. ONNX Runtime is not available to this build,
// so the model is never loaded, downloads and installs are refused with one message, and
// the search uses the built-in acoustic vectors; the status and the folder move work.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::ai_search_clap {

inline constexpr std::string_view CLAP_MODEL_ID = "laion-clap-htsat-unfused-v1";
inline constexpr std::uint64_t CLAP_DIM = 512;
inline constexpr std::string_view CLAP_MODEL_FILE = "audio_model.onnx";
inline constexpr std::uint64_t CLAP_MODEL_SIZE = 117'528'416;
inline constexpr std::string_view ONNX_RUNTIME_UNSUPPORTED =
    "当前平台无法加载 ONNX Runtime，CLAP 听感搜索暂不可用，已使用本地声学向量。";

struct ClapModelStatus {
  std::string model_id;
  std::string model_path;
  std::string message;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t dim = 0;
  bool ready = false;
  bool downloading = false;
  bool download_done = false;
};

bool onnx_runtime_supported();
std::string_view onnx_runtime_unsupported_message();
Result<std::filesystem::path> clap_model_dir();
Result<std::filesystem::path> clap_model_path();
ClapModelStatus clap_status();
bool clap_model_file_ready();
bool download_is_running();
// Releases the loaded model; this build never loads one.
void unload_clap_runtime();

Result<std::filesystem::path> resolve_clap_model_source(const std::filesystem::path& path);
// Against the build's size and digest (QUILLMAR_CLAP_MODEL_SHA256).
Result<void> verify_model_file(const std::filesystem::path& path);
Result<void> verify_model_file_against(const std::filesystem::path& path, std::uint64_t size, std::string_view digest);
Result<void> install_clap_model_file(const std::filesystem::path& source);
Result<ClapModelStatus> install_clap_model_from_path(const std::filesystem::path& path);
Result<ClapModelStatus> download_clap_model();
Result<ClapModelStatus> migrate_clap_model_directory(std::string_view target);

}  // namespace quillmar::ai_search_clap

namespace quillmar::ai_search_commands {
Result<ai_search_clap::ClapModelStatus> ai_search_download_clap_model();
Result<ai_search_clap::ClapModelStatus> ai_search_install_clap_model(std::string_view path);
Result<void> ai_search_migrate_clap_model(std::string_view target);
}  // namespace quillmar::ai_search_commands
