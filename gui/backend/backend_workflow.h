#pragma once
// The batch metadata editor's reads off the GUI thread: the rows of its scope (a directory
// scope with every asset's metadata, or the selected rows with each file's fields read
// where they lack them) and, when asked, the chosen action run over them. A large library
// then never stops the frame; the window shows its previous rows until the answer.
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/query/asset_query.h"
#include "core/query/asset_rows.h"
#include "gui/backend/channel.h"
#include "gui/models/workflow_actions.h"

namespace quillmar::backend {

class Backend;

// The action to run over the rows once they are read.
struct WorkflowPreviewAsk {
  std::string action_id{};
  workflow_actions::ParamMap params{};
};

struct WorkflowScopeAnswer {
  std::vector<db::AssetRowDto> rows{};
  // Present when a preview was asked for: one result per row.
  std::optional<std::vector<workflow_actions::ActionResult>> results{};
};

// `directory` set: every asset of that scope with its metadata (the read's error is the
// answer's). Else `selected`, each row without metadata fields given the file's fields
// (a file that does not read keeps none). Exactly one answer, then a repaint.
Rx<Result<WorkflowScopeAnswer>> spawn_workflow_scope_rows(const Backend& backend,
                                                         std::optional<db::AssetQueryScopeDto> directory,
                                                         std::vector<db::AssetRowDto> selected,
                                                         std::optional<WorkflowPreviewAsk> preview);

}  // namespace quillmar::backend
