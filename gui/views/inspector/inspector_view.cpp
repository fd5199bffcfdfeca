#include "gui/views/inspector/inspector_view.h"

#include "gui/i18n/i18n.h"
#include "gui/widgets/panel_placeholder.h"

namespace quillmar::views::inspector {

void draw_inspector_panel(requests::RequestQueue& /*queue*/) { widgets::panel_placeholder(i18n::translate("详情")); }

}  // namespace quillmar::views::inspector
