#pragma once
// What the settings window's similarity page draws from (the index, the running build,
// the CLAP model as the platform answers it, the page's message line) and what it asks.
#include <cstdint>
#include <optional>
#include <string>

namespace quillmar::settings_window {

struct SimilarityPageData {
  // The index statistics.
  std::string encoder{};
  std::uint64_t dim = 0;
  std::uint64_t indexed = 0;
  std::uint64_t total = 0;
  std::uint64_t pending = 0;
  // The build: running when its job is held or the snapshot says so.
  bool build_running = false;
  bool build_paused = false;
  std::uint64_t build_done = 0;
  std::uint64_t build_total = 0;
  std::optional<std::string> build_message{};  // the file in hand
  bool confirm_pending = false;
  // The CLAP model. Where the ONNX runtime cannot run only its message is shown.
  bool onnx_supported = false;
  std::string clap_message{};
  bool clap_ready = false;
  bool clap_busy = false;
  bool clap_installing = false;
  std::uint64_t clap_downloaded = 0;
  std::uint64_t clap_total = 0;
  std::optional<std::string> status{};
};

enum class SimilarityCommandKind : std::uint8_t {
  AskBuild,       // "建立索引": the confirmation shows
  ConfirmBuild,   // "开始建立索引"
  CancelConfirm,  // "取消"
  PauseOrResume,  // "暂停索引" / "继续索引"
  CancelBuild,    // "取消索引"
  QueryFromFile,  // "用外部音频查找相似"
};
struct SimilarityCommand {
  SimilarityCommandKind kind = SimilarityCommandKind::AskBuild;
  bool operator==(const SimilarityCommand&) const = default;
};

// "{:.1} / {:.1} MB" of the two sizes in 10^6 bytes, and the bar's fraction (a total of 0
// counts as 1; at most 1).
std::string clap_download_label(std::uint64_t downloaded, std::uint64_t total);
float clap_download_fraction(std::uint64_t downloaded, std::uint64_t total);
// done / total, at most 1 (0 for a total of 0).
float similarity_build_fraction(std::uint64_t done, std::uint64_t total);

}  // namespace quillmar::settings_window
