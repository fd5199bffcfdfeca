#pragma once
// The list header's menu on the shell's side: what the column chooser's buttons and cells
// do to the list's columns (saved under "asset-column-view"), with one reload when the
// visible columns come to need each row's metadata.
#include "gui/app/app_state.h"
#include "gui/widgets/column_chooser.h"

namespace quillmar::app {

struct ColumnChooserChange {
  bool changed = false;   // "asset-column-view" was marked for saving
  bool reloaded = false;  // the list is fetched again with each row's metadata
};
// At most one change per frame: show every column, restore the default list (and forget
// the auto-fit widths), or flip the clicked column.
ColumnChooserChange apply_column_chooser(QuillmarApp& app, const widgets::ColumnChooserOutcome& outcome);

}  // namespace quillmar::app
