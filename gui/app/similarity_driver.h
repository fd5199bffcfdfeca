#pragma once
// Search by sound from the window: the index build over the whole library, searches from a
// library file (with the player's selection as the region when it is that file's), from an
// external file chosen in the file dialog, the hits replacing the results list's rows in
// the backend's order, and the similarity page's snapshot. Results are taken once per
// frame by the AI task poll; a job whose channel closes without an answer ends with an
// error, so it never blocks the next one of its kind.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"
#include "gui/models/similarity_page.h"

namespace quillmar::app {


inline constexpr std::size_t SIMILARITY_RESULT_LIMIT = 40;
// A selection shorter than this is no region.
inline constexpr double SIMILARITY_MIN_REGION_SECONDS = 0.03;
inline constexpr std::chrono::milliseconds SIMILARITY_BUSY_REFRESH{200};
inline constexpr std::chrono::milliseconds SIMILARITY_IDLE_REFRESH{1000};

// (start, length) in seconds.
using SimilarityRegion = std::pair<float, float>;

// The rows of the hits in the hits' order; hits without a row are dropped, and `scores`
// gets the score of each row kept.
std::vector<db::AssetRowDto> similarity_rows_in_hit_order(const std::vector<backend::AiSearchResultDto>& hits,
                                                          std::vector<db::AssetRowDto> found,
                                                          std::unordered_map<std::string, float>& scores);
// The label of a query: "name · 1.50s" with a region, "外部音频 · name" for an external
// file, else the name (the path's last part).
std::string similarity_query_label(std::string_view path, bool external, const std::optional<SimilarityRegion>& region);
// The region of the player's selection when the player holds `path` and the selection is
// at least 0.03 s long.
std::optional<SimilarityRegion> player_region_for(const QuillmarApp& app, std::string_view path);

void start_similarity_embed(QuillmarApp& app, Instant now);
void start_similarity_search(QuillmarApp& app, std::string_view path);
void start_similarity_search_from_file(QuillmarApp& app);
void start_similarity_query(QuillmarApp& app, std::string path, std::optional<std::string> external,
                            std::optional<SimilarityRegion> region);

// Whether a CLAP job, an index build or a download keeps the snapshot on its fast cadence.
bool similarity_snapshot_busy(const QuillmarApp& app);
// Starts a snapshot read on a backend worker when one is due (or forced) and none is in
// flight; takes a finished read first.
void refresh_similarity_snapshot_inner(QuillmarApp& app, Instant now, bool force);

// The AI task poll's similarity part, in this order: the search, the index build, the CLAP
// job; and the external file's question.
void poll_similarity_search(QuillmarApp& app);
void poll_similarity_embed(QuillmarApp& app, Instant now);
void poll_clap_job(QuillmarApp& app, Instant now);
void poll_similarity_file_question(QuillmarApp& app);
// A job whose answer the window waits for.
bool similarity_job_running(const QuillmarApp& app);

// The page's part before it draws: the throttled snapshot refresh and the frame that
// shows the next read.
void similarity_page_step(QuillmarApp& app, FrameContext& frame);
void run_similarity_command(QuillmarApp& app, FrameContext& frame, const settings_window::SimilarityCommand& command);
settings_window::SimilarityPageData similarity_page_data(const QuillmarApp& app);

}  // namespace quillmar::app
