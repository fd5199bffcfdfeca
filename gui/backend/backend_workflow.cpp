/*
 * Reads the rows the batch metadata editor works on and, on request, runs the chosen action over
 * them, all inside one background job. A directory scope takes precedence over the selected rows,
 * which are then ignored. The rows and the preview results leave in one answer, so the window
 * never pairs results with rows from another read.
 */
#include "gui/backend/backend_workflow.h"

#include <utility>

#include "core/import/metadata_commands.h"
#include "core/query/asset_list_pages.h"
#include "gui/backend/backend.h"
#include "gui/backend/backend_inspector.h"
#include "gui/backend/backend_listings.h"
#include "gui/backend/request.h"

namespace quillmar::backend {

namespace {

Result<std::vector<db::AssetRowDto>> read_scope(const CoreHandles& core, const std::optional<db::AssetQueryScopeDto>& directory,
                                                std::vector<db::AssetRowDto> selected) {
  if (!core.db) return std::unexpected(std::string("数据库后端未就绪"));
  // The whole folder scope in one statement: paging it would run the list query once per page.
  if (directory) return db::list_every_asset_in_scope(*core.db, *directory, true);
  const MetadataReader read = inspector_readers_for(core.db, core.path_resolver).metadata;
  for (auto& row : selected) {
    // Fields already present are kept, so edits of the files on disk since then are not picked up
    // here.
    if (row.metadata_fields.empty()) row.metadata_fields = read_metadata_fields(read, row.path);
  }
  return selected;
}

}  // namespace

Rx<Result<WorkflowScopeAnswer>> spawn_workflow_scope_rows(const Backend& backend,
                                                         std::optional<db::AssetQueryScopeDto> directory,
                                                         std::vector<db::AssetRowDto> selected,
                                                         std::optional<WorkflowPreviewAsk> preview) {
  CoreHandles core = backend.core();
  // Copied out first, because the same call below moves core into the job and the order in which
  // arguments are evaluated is not fixed.
  Repaint repaint = core.repaint;
  return spawn_request<Result<WorkflowScopeAnswer>>(
      std::move(repaint), RepaintAfter::Now,
      [core = std::move(core), directory = std::move(directory), selected = std::move(selected),
       preview = std::move(preview)]() mutable -> Result<WorkflowScopeAnswer> {
        auto rows = read_scope(core, directory, std::move(selected));
        if (!rows) return std::unexpected(rows.error());
        WorkflowScopeAnswer answer;
        answer.rows = std::move(*rows);
        // Must follow the move into answer.rows, since the action reads the rows from there.
        // Without a preview, results stays unset, which differs from an empty list for a scope
        // without rows.
        if (preview) answer.results = workflow_actions::apply_action(preview->action_id, preview->params, answer.rows);
        return answer;
      });
}

}  // namespace quillmar::backend
