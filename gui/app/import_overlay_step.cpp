// The import overlay in the window's drawing order: drawn from the import record, its
// buttons carried out on the state at once.
#include <variant>

#include "gui/app/frame_dialogs.h"
#include "gui/app/import_flow.h"
#include "gui/app/theme_editor_mode.h"
#include "gui/views/dialogs/import_overlay.h"

namespace quillmar::app {

void show_import_overlay(QuillmarApp& app, FrameContext& frame) {
  if (!app.import.active) return;
  const style::StyleCtx styles{app.theme.style_registry, app.theme.te_hits, style::Page::Import,
                               te_recording(app, style::Page::Import)};
  requests::RequestQueue queue;
  views::dialogs::draw_import_overlay({app.import, styles, frame.now, false, library_modal_up(app)}, queue);
  for (auto& request : queue.take_all()) {
    const auto* button = std::get_if<requests::ImportOverlayButton>(&request);
    if (button == nullptr) continue;
    switch (button->kind) {
      case requests::ImportOverlayButton::Kind::close:
        dismiss_import_dialog(app);
        break;
      case requests::ImportOverlayButton::Kind::cancel:
        cancel_or_dismiss_import(app);
        break;
      case requests::ImportOverlayButton::Kind::open_failure_report:
        open_import_failure_report(app);
        break;
    }
  }
}

}  // namespace quillmar::app
