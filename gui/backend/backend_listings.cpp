/*
 * Collects asset rows in bulk. The blocking listings build a page request and send it through a
 * `ListPage` function, which lets them run without a real library; the worker variant bypasses
 * paging and reads the scope with one statement. The first failed page ends a listing with its
 * error, and rows already gathered are dropped. The `QueryService` methods at the end bind these
 * functions to the open library.
 */
#include "gui/backend/backend_listings.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "core/db/app_db.h"
#include "core/query/asset_list_pages.h"
#include "gui/backend/query_service.h"
#include "gui/backend/backend_messages.h"
#include "gui/backend/request.h"
#include "gui/i18n/i18n.h"

namespace quillmar::backend {

namespace {

// Offset and cursor are alternative ways to say where the page starts; callers here set at most
// one, and with neither the page is the first.
db::AssetQueryPageDto listing_page(std::int64_t limit, std::optional<std::int64_t> offset,
                                   std::optional<db::AssetQueryCursorDto> cursor, MetadataFields fields) {
  db::AssetQueryPageDto page;
  page.limit = limit;
  page.offset = offset;
  page.cursor = std::move(cursor);
  page.include_metadata_fields = fields == MetadataFields::include;
  return page;
}

// Drops the answer's `has_more` and cursor, so a caller that needs every row must choose a limit
// that covers them.
Result<std::vector<db::AssetRowDto>> rows_of_one_page(const ListPage& list_page, db::AssetQueryPageDto page,
                                                      db::AssetQueryScopeDto scope) {
  auto answer = list_page(std::move(page), db::AdvancedAssetFilterDto{}, std::move(scope));
  if (!answer) return err(answer.error());
  return std::move(answer->rows);
}

}  // namespace

// The returned function keeps a reference to `db`, not a share in it, so it must not outlive the
// library.
ListPage list_page_of(const db::AppDb& db, IndexWarmingRetry retry) {
  return [&db, retry = std::move(retry)](db::AssetQueryPageDto page, db::AdvancedAssetFilterDto advanced,
                                         db::AssetQueryScopeDto scope) {
    // The request may be asked several times, so the arguments are passed on as they are and not
    // moved from.
    return ask_through_index_warming([&] { return db::list_assets(db, page, advanced, scope); }, retry, {});
  };
}

// Starts with offset paging and changes to the cursor as soon as a page offers one. If a later
// page has more rows but no cursor, it returns to offsets, which works because `rows` counts
// everything read by either way.
Result<std::vector<db::AssetRowDto>> list_all_assets_query_meta(const ListPage& list_page,
                                                                const db::AssetQueryScopeDto& scope,
                                                                MetadataFields fields) {
  std::vector<db::AssetRowDto> rows;
  std::optional<db::AssetQueryCursorDto> cursor;
  bool offset_paging = true;
  for (int pages = 1;; ++pages) {
    // The offset is the number of rows held so far: after two full pages of 500 it is 1000.
    auto page = offset_paging
                    ? listing_page(LISTING_PAGE_ROWS, static_cast<std::int64_t>(rows.size()), std::nullopt,
                                   fields)
                    : listing_page(LISTING_PAGE_ROWS, std::nullopt, cursor, fields);
    auto answer = list_page(std::move(page), db::AdvancedAssetFilterDto{}, scope);
    if (!answer) return err(answer.error());
    const bool page_was_empty = answer->rows.empty();
    rows.insert(rows.end(), std::make_move_iterator(answer->rows.begin()),
                std::make_move_iterator(answer->rows.end()));
    if (!answer->has_more) return rows;
    if (answer->next_cursor) {
      cursor = std::move(answer->next_cursor);
      offset_paging = false;
    } else if (page_was_empty) {
      // With no rows and no cursor the next offset would equal this one, and the same empty page
      // would be asked for until the page limit.
      return err(i18n::translate(messages::LISTING_EMPTY_PAGE_WITH_MORE));
    } else {
      cursor.reset();
      offset_paging = true;
    }
    // Tested after `has_more`, so a listing that ends exactly on page 5000, at most 2,500,000
    // rows, still succeeds.
    if (pages >= LISTING_MAX_PAGES) return err(i18n::translate(messages::LISTING_PAGE_LIMIT_REACHED));
  }
}

// Neither the page limit nor the retry while the index warms applies here. The worker shares
// ownership of the library, so the caller may let go of it at once.
Rx<Result<std::vector<db::AssetRowDto>>> spawn_list_all_assets_query_meta(std::shared_ptr<db::AppDb> db,
                                                                          db::AssetQueryScopeDto scope,
                                                                          MetadataFields fields, Repaint repaint) {
  using Answer = Result<std::vector<db::AssetRowDto>>;
  auto [tx, rx] = answer_once<Answer>();
  spawn_detached([db = std::move(db), scope = std::move(scope), fields, tx = std::move(tx), repaint = std::move(repaint)] {
    // One statement for the whole scope (a folder scope of a large library would otherwise
    // run the list query once per page). Runs to its end even when the receiver is gone;
    // the result is then dropped.
    if (tx.send(db::list_every_asset_in_scope(*db, scope, fields == MetadataFields::include))) {
      request_repaint(repaint, RepaintAfter::Now);
    }
  });
  // The move is needed because a structured binding is not moved implicitly on return.
  return std::move(rx);
}

// The engine's order holds only within a part; the parts follow the order of `paths`. A path that
// occurs in two parts is asked for in both.
Result<std::vector<db::AssetRowDto>> list_assets_for_paths(const ListPage& list_page,
                                                           const std::vector<std::string>& paths,
                                                           MetadataFields fields) {
  std::vector<db::AssetRowDto> rows;
  // The engine answers at most MAX_ASSET_PAGE_LIMIT rows a page: a longer list is asked
  // for in parts, so no path's row is silently left out.
  const auto chunk = static_cast<std::size_t>(db::MAX_ASSET_PAGE_LIMIT);
  for (std::size_t at = 0; at < paths.size(); at += chunk) {
    // The last part takes what is left: with a limit of 2000, 4500 paths give parts of 2000, 2000
    // and 500.
    const std::size_t count = std::min(chunk, paths.size() - at);
    db::AssetQueryScopeDto scope;
    scope.history_paths = std::vector<std::string>(paths.begin() + static_cast<std::ptrdiff_t>(at),
                                                   paths.begin() + static_cast<std::ptrdiff_t>(at + count));
    auto part = rows_of_one_page(
        list_page,
        listing_page(static_cast<std::int64_t>(count), std::nullopt, std::nullopt, fields),
        std::move(scope));
    if (!part) return part;
    // The first part that has rows is taken over whole, and later ones are appended.
    if (rows.empty()) rows = std::move(*part);
    else rows.insert(rows.end(), std::make_move_iterator(part->begin()), std::make_move_iterator(part->end()));
  }
  return rows;
}

Result<std::vector<db::AssetRowDto>> list_assets_with_metadata(const ListPage& list_page,
                                                               MetadataFields fields) {
  return rows_of_one_page(list_page,
                          listing_page(STARTUP_BATCH_ROWS, std::nullopt, std::nullopt, fields),
                          db::AssetQueryScopeDto{});
}

// The query service's listings over the open library.

QueryService::QueryService(CoreHandles core) : core_(std::move(core)) {}

// Blocks the calling thread. The page function borrows the library only for this call, while
// `core_` keeps it alive. The `backend::` prefix is needed because the member's name hides the
// free function.
Result<std::vector<db::AssetRowDto>> QueryService::list_all_assets_query_meta(db::AssetQueryScopeDto scope,
                                                                              MetadataFields fields) {
  return backend::list_all_assets_query_meta(list_page_of(*core_.db), scope, fields);
}

// Hands over the shared pointer itself, so the worker can finish even after this service is
// destroyed.
Rx<Result<std::vector<db::AssetRowDto>>> QueryService::spawn_list_all_assets_query_meta(db::AssetQueryScopeDto scope,
                                                                                        MetadataFields fields) {
  return backend::spawn_list_all_assets_query_meta(core_.db, std::move(scope), fields, core_.repaint);
}

Result<std::vector<db::AssetRowDto>> QueryService::list_assets_for_paths(const std::vector<std::string>& paths,
                                                                         MetadataFields fields) {
  return backend::list_assets_for_paths(list_page_of(*core_.db), paths, fields);
}

Result<std::vector<db::AssetRowDto>> QueryService::list_assets_with_metadata(MetadataFields fields) {
  return backend::list_assets_with_metadata(list_page_of(*core_.db), fields);
}

}  // namespace quillmar::backend
