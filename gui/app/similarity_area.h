#pragma once
// The application's part of search by sound: the running search, index build and CLAP
// job, the page's message line and query label, and the snapshot the similarity page
// draws (read on a backend worker, at most every 0.2 s while a job runs and every 1 s
// otherwise, so the frame never waits on the library). The hits behind the list live with
// the list road (`ListRoadArea::similarity_scores`).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "gui/backend/backend_model_packs.h"
#include "gui/backend/channel.h"
#include "platform/folder_chooser.h"

namespace quillmar::app {

struct SimilaritySnapshot {
  backend::EmbedProgress progress{};
  backend::ClapModelStatus clap{};
  backend::AiSearchIndexStats stats{};
};

struct SimilarityArea {
  std::optional<std::string> status{};
  std::optional<std::string> query_label{};
  std::optional<backend::Rx<Result<backend::SimilaritySearchAnswer>>> search_rx{};
  std::optional<backend::Rx<Result<backend::EmbedBatchSummary>>> embed_rx{};
  std::optional<backend::Rx<Result<backend::ClapModelStatus>>> clap_rx{};
  bool clap_install_pending = false;
  bool index_confirm_pending = false;
  // The external-file question of "用外部音频查找相似", while the dialog is open.
  std::optional<Receiver<platform::FolderChoice>> file_question{};

  SimilaritySnapshot snapshot{};
  std::optional<backend::Rx<backend::SimilaritySnapshotRead>> snapshot_rx{};
  std::optional<std::chrono::steady_clock::time_point> last_refresh{};
  // A forced refresh asked while a read was in flight: it starts as soon as that one ends.
  bool forced_refresh_waiting = false;
  std::uint64_t snapshot_reads = 0;  // started reads, for the page's tests
};

}  // namespace quillmar::app
