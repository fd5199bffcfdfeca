#include "gui/views/player/player_view.h"

#include "gui/i18n/i18n.h"
#include "gui/widgets/panel_placeholder.h"

namespace quillmar::views::player {

void draw_player_panel(requests::RequestQueue& /*queue*/) { widgets::panel_placeholder(i18n::translate("播放器")); }

}  // namespace quillmar::views::player
