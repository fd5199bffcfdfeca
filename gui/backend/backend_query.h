#pragma once
// Pages of a library tab's list or search and the sidebar's folder search, each answered
// on a worker thread, with the search diagnostics around every page request: one
// "search.start" when it is made and the result events when its answer is in. What the
// user typed and the scope appear in the log only as keyed hashes and counts.
//
// The pieces are functions over explicit dependencies (the library, the engine call, the
// pause between re-asks) so each can be tested alone; the query service wires them to the
// core's handles.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "core/query/asset_directories_query.h"
#include "core/query/asset_order.h"
#include "core/query/asset_query.h"
#include "core/query/filter_clauses.h"
#include "gui/backend/channel.h"
#include "gui/backend/repaint.h"
#include "gui/models/call_options.h"
#include "gui/models/list_query.h"

namespace quillmar::db {
class AppDb;
}  // namespace quillmar::db

namespace quillmar::backend {

// One answered page request: the engine's answer, the caller's list generation echoed
// unchanged, and whether it was a first page.
struct LoadPageMsg {
  Result<db::AssetQueryResultDto> result;
  std::uint64_t list_generation = 0;
  bool is_first = false;
};

// The folders holding a search's matches, with the caller's values echoed unchanged.
struct SearchDirectoriesMsg {
  Result<std::vector<db::AssetDirectoryDto>> result;
  std::string text{};
  std::vector<std::string> texts{};
  std::uint64_t list_generation = 0;
};

// NEXT_SEARCH_REQUEST_ID: process-wide, never reset; the first request of a run is 1.
std::uint64_t next_search_request_id();

// The scope as logged: the hash of its summary text and how many of its parts restrict
// the list (0 to 12).
struct ScopeSummary {
  std::string hash{};
  std::uint32_t active_count = 0;
};
// "directories=Some(2);groups=None;...;artwork=None": list sizes, never entries, and only
// a marker for an artwork hash; ";tagged_only=Some(true)" follows only when the scope has
// that condition, so every other scope keeps its summary (and hash) as before.
std::string search_scope_summary_text(const db::AssetQueryScopeDto& scope);
ScopeSummary search_scope_summary(const db::AssetQueryScopeDto& scope);

// "cancelled", "timeout" or "query_error" for an engine error text.
std::string_view classify_search_error(std::string_view error);

// Writes "search.backend_selected" and "search.finish" for a page, or "search.error"
// (then "search.timeout" or "search.cancelled") for an error; never the error's text.
void record_search_result_event(std::uint64_t request_id, std::uint64_t operation_id, std::string_view query_hash,
                                std::chrono::steady_clock::time_point started,
                                const Result<db::AssetQueryResultDto>& answer);

// The scope that selects exactly one tag.
db::AssetQueryScopeDto scope_tag(std::string_view tag);

// While the in-memory index warms, the engine may answer an empty "index_warming" page.
// That is not an empty library: the request waits `delay` and asks again, as long as its
// receiver still waits, at most `max_retries` times (then the warming page is answered).
struct IndexWarmingRetry {
  std::chrono::milliseconds delay{200};
  int max_retries = 150;
  std::function<void(std::chrono::milliseconds)> sleep{};  // empty: the thread sleeps
};
bool is_index_warming_page(const Result<db::AssetQueryResultDto>& answer);
Result<db::AssetQueryResultDto> ask_through_index_warming(
    const std::function<Result<db::AssetQueryResultDto>()>& ask, const IndexWarmingRetry& retry,
    const std::function<bool()>& still_wanted);

// A page request as the GUI thread prepares it: the generation moved (first page) and
// read, the request id taken and "search.start" written.
struct QueryPageRequest {
  ListQuery query;
  db::AssetQueryPageDto page{};
  db::AdvancedAssetFilterDto advanced{};
  std::uint64_t generation = 0;
  std::uint64_t request_id = 0;
  std::string query_hash{};
  std::chrono::steady_clock::time_point started{};
  std::uint64_t list_generation = 0;
  bool is_first = false;
};
QueryPageRequest prepare_query_page(const db::AppDb& db, ListQuery query, db::AssetQueryPageDto page,
                                    db::AdvancedAssetFilterDto advanced, std::uint64_t list_generation,
                                    PageKind kind);
// The worker's part: the engine call (re-asked while the index warms), the result events
// and the message.
LoadPageMsg run_query_page(const db::AppDb& db, QueryPageRequest request, const IndexWarmingRetry& retry,
                           const std::function<bool()>& still_wanted);

// The whole request on a detached worker; the receiver gets exactly one message, then
// `repaint` is asked for a frame at once (the rows show without waiting for input).
Rx<LoadPageMsg> spawn_query_page(std::shared_ptr<db::AppDb> db, ListQuery query, db::AssetQueryPageDto page,
                                 db::AdvancedAssetFilterDto advanced, std::uint64_t list_generation, PageKind kind,
                                 Repaint repaint = nullptr, IndexWarmingRetry retry = {});

// The folder search at the caller's generation; a repaint only when the answer was
// delivered.
Rx<SearchDirectoriesMsg> spawn_search_directories(std::shared_ptr<db::AppDb> db, std::string text,
                                                  db::AssetFilterDto filter, db::AdvancedAssetFilterDto advanced,
                                                  db::AssetQueryScopeDto scope, std::uint64_t generation,
                                                  std::uint64_t list_generation, std::string caller_text,
                                                  std::vector<std::string> caller_texts, Repaint repaint);

}  // namespace quillmar::backend
