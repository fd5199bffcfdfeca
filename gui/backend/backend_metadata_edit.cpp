// One metadata field of one sound, written on a worker so the window never waits on the
// library: the inline editors of the list and the inspector poll the one answer.
#include <utility>

#include "core/annotations/asset_fields.h"
#include "core/db/app_db.h"
#include "gui/backend/library_service.h"
#include "gui/backend/request.h"

namespace quillmar::backend {

Rx<Result<void>> LibraryService::spawn_set_asset_metadata_field(std::string path, std::string key, std::string value) {
  return spawn_request<Result<void>>(core_.repaint, RepaintAfter::Now,
                                     [db = core_.db, path = std::move(path), key = std::move(key),
                                      value = std::move(value)]() -> Result<void> {
                                       return db::set_asset_metadata_field(*db, path, key, value);
                                     });
}

}  // namespace quillmar::backend
