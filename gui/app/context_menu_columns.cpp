/*
 * Applies one column chooser outcome to the list's columns, marks the column view dirty and
 * reloads the list when the newly visible columns call for it.
 */
#include "gui/app/context_menu_columns.h"

#include <algorithm>

#include "gui/app/list_reload.h"
#include "gui/app/session_flush.h"

namespace quillmar::app {

ColumnChooserChange apply_column_chooser(QuillmarApp& app, const widgets::ColumnChooserOutcome& outcome) {
  auto& columns = app.list.columns;
  // Read before the edit, because the branches below change the columns in place.
  const bool needed_before = list_engine::visible_columns_need_metadata_fields(columns);
  if (outcome.show_all) {
    for (auto& column : columns)
      if (!column.is_fill) column.visible = true;
  } else if (outcome.restore_default) {
    columns = list_engine::default_columns();
    app.results.column_autofit.clear();
  } else if (outcome.toggled) {
    const auto it = std::find_if(columns.begin(), columns.end(),
                                 [&](const list_engine::AssetColumn& c) { return c.key == *outcome.toggled; });
    if (it != columns.end()) it->visible = !it->visible;
  } else {
    return {};
  }
  mark_ui_key_dirty(app, "asset-column-view");
  ColumnChooserChange change{true, false};
  // Only a change from not needed to needed reloads; showing a second metadata column or hiding
  // the last one does not.
  if (list_engine::visible_columns_need_metadata_fields(columns) && !needed_before) {
    reload_current(app);
    change.reloaded = true;
  }
  return change;
}

}  // namespace quillmar::app
