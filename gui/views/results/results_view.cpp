#include "gui/views/results/results_view.h"

#include "gui/i18n/i18n.h"
#include "gui/widgets/panel_placeholder.h"

namespace quillmar::views::results {

void draw_results_panel(requests::RequestQueue& /*queue*/) { widgets::panel_placeholder(i18n::translate("音效列表")); }

}  // namespace quillmar::views::results
