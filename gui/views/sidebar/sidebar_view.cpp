#include "gui/views/sidebar/sidebar_view.h"

#include "gui/i18n/i18n.h"
#include "gui/widgets/panel_placeholder.h"

namespace quillmar::views::sidebar {

void draw_sidebar_panel(requests::RequestQueue& /*queue*/) { widgets::panel_placeholder(i18n::translate("侧边栏")); }

}  // namespace quillmar::views::sidebar
