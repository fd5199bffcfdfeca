#pragma once
// The batch metadata editor's work from the application's side: which rows its scope
// holds, reloading them, generating the preview and writing the changes in one
// transaction, and the write's answer. Scope reads and previews run on backend workers;
// the window keeps its previous rows with a busy status until they answer.
#include <optional>
#include <string>
#include <vector>

#include "core/query/asset_rows.h"
#include "core/query/filter_clauses.h"

namespace quillmar::app {

struct QuillmarApp;

// The rows selected in the results list, in list order (the single focused row when the
// selection set is empty).
std::vector<db::AssetRowDto> workflow_selected_rows(const QuillmarApp& app);
// The list query's directory scope on its own (blank entries dropped); none without one.
std::optional<db::AssetQueryScopeDto> workflow_directory_scope(const std::optional<db::AssetQueryScopeDto>& scope);
// The header's refresh: reloads the rows of the current scope into the window.
void workflow_refresh_selection(QuillmarApp& app);
// "生成预览".
void workflow_generate_preview(QuillmarApp& app);
// "写入元数据": a fresh preview of this moment, then every change in one write.
void workflow_write_metadata(QuillmarApp& app);
// Once per frame: the scope read, the preview and the editor write that answered.
void poll_workflow_jobs(QuillmarApp& app);

}  // namespace quillmar::app
