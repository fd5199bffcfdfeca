#include "gui/app/name_glyphs.h"

#include <future>
#include <system_error>
#include <utility>

#include "core/base/log.h"
#include "core/query/asset_name_characters.h"
#include "gui/app/name_characters_file.h"
#include "gui/backend/backend.h"

namespace quillmar::app {

void start_name_glyphs(QuillmarApp& app) {
  auto& area = app.polls.name_glyphs;
  if (!area.bake || !app.backend || !app.backend->core().db) return;
  const auto& core = app.backend->core();
  area.bake([db = core.db, repaint = core.repaint,
             file = area.names_file]() -> std::shared_future<Result<std::vector<char32_t>>> {
    try {
      return std::async(std::launch::async, [db, repaint, file] {
               auto characters = db::asset_name_characters(*db);
               // For the next start's first bake; written only when they changed.
               if (characters && file) {
                 if (auto kept = write_name_characters(*file, *characters); !kept) {
                   log::write_stderr("[Quillmar][fonts] " + kept.error());
                 }
               }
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
