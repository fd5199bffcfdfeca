#include "gui/views/toolbar/toolbar_view.h"

#include "gui/i18n/i18n.h"
#include "gui/widgets/panel_placeholder.h"

namespace quillmar::views::toolbar {

void draw_toolbar_panel(requests::RequestQueue& /*queue*/) { widgets::panel_placeholder(i18n::translate("工具栏")); }

}  // namespace quillmar::views::toolbar
