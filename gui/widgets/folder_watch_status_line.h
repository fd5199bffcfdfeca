#pragma once
// The folder watcher's line in the player panel: a running sync's bar and rate, a batch
// waiting for its automatic retry, the last batch's summary (in the warning colour when
// files failed), or the drives away (in the warning colour). Drawn from the record the
// shell builds each frame.
#include "gui/models/folder_watch_state.h"
#include "gui/style/style_ctx.h"
#include "gui/style/theme_color.h"

namespace quillmar::widgets {

// The sync bar's width in a strip `strip_width` wide: 35 % of it within 110..190, never
// wider than the strip (the strip when the width is not a number).
float folder_watch_bar_width(float strip_width);

// Draws the line over the available width, 24 px high, in `label`'s colour (`normal_text`
// for a summary without failures); nothing when at most 1 px is available or there is no
// record. The strip is recorded for the theme editor as the player's path text.
void draw_folder_watch_status_line(const style::StyleCtx& ctx, const style::ResolvedStyle& label,
                                   theme::Color32 normal_text, const app::FolderWatchTransportStatus& status);

}  // namespace quillmar::widgets
