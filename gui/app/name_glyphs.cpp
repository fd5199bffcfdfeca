#include "gui/app/name_glyphs.h"

#include <future>
#include <system_error>
#include <utility>

#include "core/query/asset_name_characters.h"
#include "gui/backend/backend.h"

namespace quillmar::app {

void start_name_glyphs(QuillmarApp& app) {
  auto& area = app.polls.name_glyphs;
  if (!area.bake || !app.backend || !app.backend->core().db) return;
  const auto& core = app.backend->core();
  area.bake([db = core.db, repaint = core.repaint]() -> std::shared_future<Result<std::vector<char32_t>>> {
    try {
      return std::async(std::launch::async, [db, repaint] {
               auto characters = db::asset_name_characters(*db);
               // The frame that hands them to the bake.
               if (repaint) repaint->request_repaint();
               return characters;
             }).share();
    } catch (const std::system_error&) {
      return {};  // no thread to spare: the names are baked as they are drawn
    }
  });
}

}  // namespace quillmar::app
