/*
 * Runs the library's list and text queries on detached workers, and writes the diagnostic events
 * that surround a page query. A page request is prepared on the caller's thread, where its
 * generation, request id, hashes and start time are fixed and the start event is written. The
 * worker then asks the engine, waits out a warming index, records the outcome and sends the page,
 * asking for a repaint only when the send succeeded. Directory searches take a shorter path, with
 * a generation supplied by the caller and no events or retries. The query service's methods at the
 * end forward to the free functions with the open library.
 */
#include "gui/backend/backend_query.h"

#include <fmt/format.h>

#include <thread>
#include <type_traits>
#include <utility>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/query/asset_list_pages.h"
#include "core/query/asset_search_pages.h"
#include "gui/backend/query_service.h"
#include "gui/backend/backend_messages.h"
#include "gui/backend/request.h"

namespace quillmar::backend {

namespace {

using diagnostic_log_commands::Fields;
using diagnostic_log_commands::hash_sensitive_value;
using diagnostic_log_commands::record_app_event;
using steady_clock = std::chrono::steady_clock;

// Shared by the whole process and atomic, so requests prepared on different threads still get
// distinct ids.
std::atomic<std::uint64_t> NEXT_SEARCH_REQUEST_ID{0};

std::string_view bool_text(bool value) { return value ? "true" : "false"; }

// Writes an optional as `None` or `Some(...)`. A list of strings gives only its size: two
// directories become `Some(2)`, so their paths stay out of the text and two scopes with equally
// long lists read the same.
template <typename T>
std::string optional_text(const std::optional<T>& value) {
  if (!value) return "None";
  if constexpr (std::is_same_v<T, bool>) {
    return fmt::format("Some({})", bool_text(*value));
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return fmt::format("Some({})", value->size());
  } else {
    return fmt::format("Some({})", *value);
  }
}

// The text in double quotes with quote, backslash and control characters escaped, so no
// two texts share a summary.
std::string debug_quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (byte < 0x20 || byte == 0x7F) out += fmt::format("\\u{{{:x}}}", byte);
    else out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// An absent list and an empty one both count as no filter here, though the summary text tells them
// apart as `None` and `Some(0)`.
bool present_and_not_empty(const std::optional<std::vector<std::string>>& list) { return list && !list->empty(); }

// Borrowed views and pointers into a ListQuery. They hold only while that query stays alive,
// unmoved and unchanged, so whatever is needed from them must be copied out first.
struct QueryParts {
  std::string_view kind;
  std::string_view text;
  const db::AssetQueryScopeDto* scope;
  const std::optional<db::AssetQuerySortDto>* sort;
};

// Gives the three query forms one shape for logging and sorting. The plain asset list has no
// search text, so its text is empty; the last branch takes the remaining form, the free-text
// search.
QueryParts parts_of(const ListQuery& query) {
  return std::visit(
      [](const auto& form) -> QueryParts {
        using Form = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<Form, ListQueryAssets>) {
          return {messages::QUERY_KIND_ASSETS, "", &form.scope, &form.sort};
        } else if constexpr (std::is_same_v<Form, ListQueryUcs>) {
          return {messages::QUERY_KIND_UCS, form.text, &form.scope, &form.sort};
        } else {
          return {messages::QUERY_KIND_SEARCH, form.text, &form.scope, &form.sort};
        }
      },
      query);
}

// Picks the engine call by query form. Only the UCS form carries a filter of its own; the
// free-text search passes a default one to the same function. The generation goes along unchanged
// in all three branches.
Result<db::AssetQueryResultDto> ask_engine(const db::AppDb& db, const ListQuery& query,
                                           const db::AssetQueryPageDto& page,
                                           const db::AdvancedAssetFilterDto& advanced, std::uint64_t generation) {
  return std::visit(
      [&](const auto& form) -> Result<db::AssetQueryResultDto> {
        using Form = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<Form, ListQueryAssets>) {
          return db::list_assets_at_generation(db, page, advanced, form.scope, generation);
        } else if constexpr (std::is_same_v<Form, ListQueryUcs>) {
          return db::search_assets_at_generation(db, form.text, form.filter, advanced, page, form.scope, generation);
        } else {
          return db::search_assets_at_generation(db, form.text, db::AssetFilterDto{}, advanced, page, form.scope,
                                                 generation);
        }
      },
      query);
}

}  // namespace

// fetch_add returns the value before the addition, so adding 1 makes the first id 1, not 0.
std::uint64_t next_search_request_id() { return NEXT_SEARCH_REQUEST_ID.fetch_add(1) + 1; }

// Builds the text that is hashed into the scope's summary. Field names and their order are part of
// the hashed text, so changing either changes the hash of every scope. `tagged_only` is appended
// only when it is present, even as false; scopes without it keep the shorter text.
std::string search_scope_summary_text(const db::AssetQueryScopeDto& scope) {
  std::optional<std::string> mark;
  // Quoting keeps a mark colour that contains `;` or `=` from reading like another field of the
  // summary.
  if (scope.mark_color) mark = debug_quoted(*scope.mark_color);
  std::optional<std::string> artwork;
  // The constant stands in for the real hash: the text tells whether an artwork filter is present,
  // not which artwork it names.
  if (scope.artwork_hash) artwork = debug_quoted("1");
  return fmt::format(
      "directories={};groups={};projects={};history={};tags={};mark={};marked_only={};rating_min={};rating_max={};"
      "favorite_only={};artwork={}",
      optional_text(scope.directory_paths), optional_text(scope.group_directory_paths),
      optional_text(scope.project_ids), optional_text(scope.history_paths), optional_text(scope.super_tags),
      optional_text(mark), optional_text(scope.marked_only), optional_text(scope.rating_min),
      optional_text(scope.rating_max), optional_text(scope.favorite_only), optional_text(artwork)) +
         (scope.tagged_only ? fmt::format(";tagged_only={}", optional_text(scope.tagged_only)) : std::string());
}

// Counts the filters that narrow the scope and pairs the count with the hash of its text. A list
// counts once however long it is, a flag only when true, and a mark colour or rating bound
// whenever present. Two directories, `marked_only` false and `rating_min` 3 give 2: one for the
// list, one for the bound.
ScopeSummary search_scope_summary(const db::AssetQueryScopeDto& scope) {
  std::uint32_t active = 0;
  for (const auto* list : {&scope.directory_paths, &scope.group_directory_paths, &scope.project_ids,
                           &scope.history_paths, &scope.super_tags}) {
    if (present_and_not_empty(*list)) ++active;
  }
  if (scope.mark_color) ++active;
  if (scope.marked_only.value_or(false)) ++active;
  if (scope.favorite_only.value_or(false)) ++active;
  if (scope.rating_min) ++active;
  if (scope.rating_max) ++active;
  // An artwork hash of nothing but white space is not counted as a filter.
  if (scope.artwork_hash && !text::trim_unicode_white_space(*scope.artwork_hash).empty()) ++active;
  if (scope.tagged_only.value_or(false)) ++active;
  return {hash_sensitive_value(search_scope_summary_text(scope)), active};
}

// Sorts an error into cancelled, timeout or plain query failure by words in its message, English
// or Chinese. Rewording the engine's messages can therefore change the kind. Cancellation is
// tested first, so a text naming both a cancel and a timeout counts as cancelled.
std::string_view classify_search_error(std::string_view error) {
  // Lowering only ASCII letters makes `Timeout` match `timeout` and leaves the bytes of the
  // Chinese words intact for the search.
  const std::string lowered = text::ascii_lowercase(error);
  auto has = [&](std::string_view word) { return lowered.find(word) != std::string::npos; };
  if (has("cancel") || has("取消")) return messages::SEARCH_ERROR_CANCELLED;
  if (has("timeout") || has("超时") || has("查询超过")) return messages::SEARCH_ERROR_TIMEOUT;
  return messages::SEARCH_ERROR_QUERY;
}

// Writes the events that close a request. A success writes the backend-selected and finish events
// with identical fields. A failure writes the error event with its kind, and for a timeout or a
// cancellation a second event that carries the ids alone.
void record_search_result_event(std::uint64_t request_id, std::uint64_t operation_id, std::string_view query_hash,
                                steady_clock::time_point started, const Result<db::AssetQueryResultDto>& answer) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - started);
  // Clamped at 0, so a start time later than now cannot log a negative duration.
  const std::string elapsed_ms = std::to_string(std::max<std::int64_t>(elapsed.count(), 0));
  Fields ids{{"request_id", std::to_string(request_id)},
             {"operation_id", std::to_string(operation_id)},
             {"query_hash", std::string(query_hash)}};
  if (answer) {
    const auto& diagnostics = answer->diagnostics;
    Fields fields = ids;
    fields.emplace_back("backend", diagnostics ? diagnostics->backend : std::string(messages::SEARCH_BACKEND_UNKNOWN));
    fields.emplace_back("rows", std::to_string(answer->rows.size()));
    fields.emplace_back("has_more", std::string(bool_text(answer->has_more)));
    fields.emplace_back("elapsed_ms", elapsed_ms);
    // Without diagnostics these three fields are left out, while `backend` above is still written
    // with its unknown marker.
    if (diagnostics) {
      fields.emplace_back("fallback_reason", diagnostics->fallback_reason.value_or("none"));
      // Three states: true, false, or `unknown` when the engine did not say.
      fields.emplace_back("used_fts", diagnostics->used_fts ? std::string(bool_text(*diagnostics->used_fts))
                                                            : std::string("unknown"));
      fields.emplace_back("diagnostics_elapsed_ms", std::to_string(diagnostics->elapsed_ms));
    }
    record_app_event(messages::SEARCH_BACKEND_SELECTED_EVENT, fields);
    record_app_event(messages::SEARCH_FINISH_EVENT, fields);
    return;
  }
  const std::string_view kind = classify_search_error(answer.error());
  Fields fields = ids;
  fields.emplace_back("error_kind", std::string(kind));
  fields.emplace_back("elapsed_ms", elapsed_ms);
  record_app_event(messages::SEARCH_ERROR_EVENT, fields);
  if (kind == messages::SEARCH_ERROR_TIMEOUT) record_app_event(messages::SEARCH_TIMEOUT_EVENT, ids);
  if (kind == messages::SEARCH_ERROR_CANCELLED) record_app_event(messages::SEARCH_CANCELLED_EVENT, ids);
}

// A scope whose one filter is this tag; the other fields keep their defaults, so its summary
// counts one active filter.
db::AssetQueryScopeDto scope_tag(std::string_view tag) {
  db::AssetQueryScopeDto scope;
  scope.super_tags = std::vector<std::string>{std::string(tag)};
  return scope;
}

// True only for a successful, empty page whose diagnostics name the warming backend. An ordinary
// search without hits and a failed query are both final answers and are not asked again.
bool is_index_warming_page(const Result<db::AssetQueryResultDto>& answer) {
  return answer && answer->rows.empty() && answer->diagnostics &&
         answer->diagnostics->backend == messages::INDEX_WARMING_BACKEND;
}

// Asks once, then again while the answer is a warming page, up to `max_retries` more times: with 3
// that is at most four asks and three waits. If the index is still warming after that, the last
// warming page is the answer. An empty `still_wanted` means the answer stays wanted throughout.
Result<db::AssetQueryResultDto> ask_through_index_warming(const std::function<Result<db::AssetQueryResultDto>()>& ask,
                                                          const IndexWarmingRetry& retry,
                                                          const std::function<bool()>& still_wanted) {
  Result<db::AssetQueryResultDto> answer = ask();
  for (int retries = 0; retries < retry.max_retries && is_index_warming_page(answer); ++retries) {
    if (still_wanted && !still_wanted()) break;
    // A supplied `sleep` replaces the real wait; otherwise this blocks the calling thread for the
    // delay.
    if (retry.sleep) retry.sleep(retry.delay);
    else std::this_thread::sleep_for(retry.delay);
    // Checked again because the receiver may have gone during the wait; the query is then not
    // repeated and the warming page is returned.
    if (still_wanted && !still_wanted()) break;
    answer = ask();
  }
  return answer;
}

// Fixes everything about a page before a worker exists and writes the start event. A page that is
// not the first leaves the generation alone and runs under the current one.
QueryPageRequest prepare_query_page(const db::AppDb& db, ListQuery query, db::AssetQueryPageDto page,
                                    db::AdvancedAssetFilterDto advanced, std::uint64_t list_generation,
                                    PageKind kind) {
  const bool is_first = kind == PageKind::first;
  // Moving the generation before reading it lets a first page run at the generation it
  // made, while every older list and search becomes stale.
  if (is_first) db::advance_asset_query_generation();
  const std::uint64_t generation = db::asset_query_generation(db);
  const std::uint64_t request_id = next_search_request_id();

  // `parts` points into `query`, so `query` must not be moved until the sort has been copied into
  // `page` below.
  const QueryParts parts = parts_of(query);
  const std::string sort_key = *parts.sort ? (*parts.sort)->key : std::string();
  const std::string sort_direction = *parts.sort ? (*parts.sort)->direction : std::string();
  const ScopeSummary scope = search_scope_summary(*parts.scope);
  // The events carry the search text only as this hash and a length.
  std::string query_hash = hash_sensitive_value(parts.text);
  // Taken before the worker starts, so the logged time also covers the wait for the thread and the
  // warming retries.
  const steady_clock::time_point started = steady_clock::now();

  // Request and operation id are the same number for a page query. `query_len` counts characters
  // rather than UTF-8 bytes, and an absent sort or page limit is logged as empty text.
  record_app_event(messages::SEARCH_START_EVENT,
                   Fields{{"request_id", std::to_string(request_id)},
                          {"operation_id", std::to_string(request_id)},
                          {"query_hash", query_hash},
                          {"query_len", std::to_string(utf8::char_count(parts.text))},
                          {"query_kind", std::string(parts.kind)},
                          {"scope_hash", scope.hash},
                          {"scope_active_count", std::to_string(scope.active_count)},
                          {"sort_key", sort_key},
                          {"sort_direction", sort_direction},
                          {"page_limit", page.limit ? std::to_string(*page.limit) : std::string()},
                          {"is_first", std::string(bool_text(is_first))}});

  // The list query's sort is the one in force; the caller's is dropped.
  page.sort = *parts.sort;
  // Moving the query ends the life of the views in `parts`; nothing after this may read them.
  return QueryPageRequest{std::move(query),      std::move(page), std::move(advanced),
                          generation,            request_id,      std::move(query_hash),
                          started,               list_generation, is_first};
}

// Blocks until the answer is final. Retries reuse the request's one generation, and a single
// result is recorded after the last ask, so warming pages in between leave no result event here.
// `list_generation` goes back to the caller as it came.
LoadPageMsg run_query_page(const db::AppDb& db, QueryPageRequest request, const IndexWarmingRetry& retry,
                           const std::function<bool()>& still_wanted) {
  Result<db::AssetQueryResultDto> answer = ask_through_index_warming(
      [&] { return ask_engine(db, request.query, request.page, request.advanced, request.generation); }, retry,
      still_wanted);
  record_search_result_event(request.request_id, request.request_id, request.query_hash, request.started, answer);
  return LoadPageMsg{std::move(answer), request.list_generation, request.is_first};
}

// The preparation runs on the caller's thread, so generations and request ids follow the order of
// the calls, not the order in which workers get to run. Dropping the receiver stops further
// warming retries, as the worker tests the channel around each wait.
Rx<LoadPageMsg> spawn_query_page(std::shared_ptr<db::AppDb> db, ListQuery query, db::AssetQueryPageDto page,
                                 db::AdvancedAssetFilterDto advanced, std::uint64_t list_generation, PageKind kind,
                                 Repaint repaint, IndexWarmingRetry retry) {
  auto [tx, rx] = unbounded<LoadPageMsg>();
  // Must come before the lambda below, which moves `db` away.
  QueryPageRequest request =
      prepare_query_page(*db, std::move(query), std::move(page), std::move(advanced), list_generation, kind);
  spawn_detached([db = std::move(db), request = std::move(request), retry = std::move(retry), tx = std::move(tx),
                  repaint = std::move(repaint)]() mutable {
    // The window sleeps until something asks for a frame: the answer does, once it is there.
    if (tx.send(run_query_page(*db, std::move(request), retry, [&tx] { return tx.is_connected(); }))) {
      request_repaint(repaint, RepaintAfter::Now);
    }
  });
  // `rx` is a structured binding, which a return statement does not move by itself.
  return std::move(rx);
}

// Searches directories under the generation the caller passes; it neither advances nor reads the
// current one. `list_generation`, `caller_text` and `caller_texts` take no part in the search and
// return in the message, so the receiver can match the answer to its request.
Rx<SearchDirectoriesMsg> spawn_search_directories(std::shared_ptr<db::AppDb> db, std::string text,
                                                  db::AssetFilterDto filter, db::AdvancedAssetFilterDto advanced,
                                                  db::AssetQueryScopeDto scope, std::uint64_t generation,
                                                  std::uint64_t list_generation, std::string caller_text,
                                                  std::vector<std::string> caller_texts, Repaint repaint) {
  auto [tx, rx] = answer_once<SearchDirectoriesMsg>();
  spawn_detached([db = std::move(db), text = std::move(text), filter = std::move(filter),
                  advanced = std::move(advanced), scope = std::move(scope), generation, list_generation,
                  caller_text = std::move(caller_text), caller_texts = std::move(caller_texts),
                  repaint = std::move(repaint), tx = std::move(tx)]() mutable {
    auto answer = db::search_asset_directories_at_generation(*db, text, std::move(filter), std::move(advanced),
                                                             std::move(scope), generation);
    SearchDirectoriesMsg message{std::move(answer), std::move(caller_text), std::move(caller_texts), list_generation};
    // A receiver that is gone makes the send fail, and then no frame is asked for.
    if (tx.send(std::move(message))) request_repaint(repaint, RepaintAfter::Now);
  });
  return std::move(rx);
}

// The query service: the free functions above over the open library.

Rx<LoadPageMsg> QueryService::spawn_query_page(ListQuery query, db::AssetQueryPageDto page,
                                               db::AdvancedAssetFilterDto advanced, std::uint64_t list_generation,
                                               PageKind kind) {
  // The `backend::` prefix is needed: inside the member the bare name would find the member
  // itself. No retry is passed, so the declared default applies.
  return backend::spawn_query_page(core_.db, std::move(query), std::move(page), std::move(advanced), list_generation,
                                   kind, core_.repaint);
}

// Unlike the page query above, this uses the caller's repaint handle rather than the service's
// own.
Rx<SearchDirectoriesMsg> QueryService::spawn_search_directories(std::string text, db::AssetFilterDto filter,
                                                                db::AdvancedAssetFilterDto advanced,
                                                                db::AssetQueryScopeDto scope, std::uint64_t generation,
                                                                std::uint64_t list_generation,
                                                                std::string caller_text,
                                                                std::vector<std::string> caller_texts,
                                                                Repaint repaint) {
  return backend::spawn_search_directories(core_.db, std::move(text), std::move(filter), std::move(advanced),
                                           std::move(scope), generation, list_generation, std::move(caller_text),
                                           std::move(caller_texts), std::move(repaint));
}

db::AssetQueryScopeDto QueryService::scope_tag(std::string_view tag) { return backend::scope_tag(tag); }

}  // namespace quillmar::backend
