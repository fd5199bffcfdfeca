/*
 * Builds an import-ready library in two steps: the first function opens the database and hands it
 * to the second, which switches folder watching on, opens the root bindings and ties both to an
 * application handle. A failing step returns its error and skips the rest. The handle sends its
 * events into a channel whose receiving end goes to the caller.
 */
#include "tests/support/import_fixture.h"

#include <utility>

#include "core/folder_watch/watched_folders.h"
#include "core/roots/portable_path_resolver.h"

namespace quillmar::testing {

Result<ImportLibrary> open_import_library(const std::filesystem::path& base,
                                          const std::shared_ptr<ImportControl>& control) {
  auto db = db::AppDb::open_at(base / "library.db");
  if (!db) return err(db.error());
  return import_library_for(std::move(*db), base, control);
}

Result<ImportLibrary> import_library_for(std::shared_ptr<db::AppDb> db, const std::filesystem::path& base,
                                         const std::shared_ptr<ImportControl>& control) {
  // A fresh library has watching off; the import registers watched folders only when on.
  if (auto enabled = db::set_folder_watch_enabled(*db, true); !enabled) return err(enabled.error());
  auto resolver = portable_paths::PortablePathResolver::open_at(base / "PortableRoots" / "root-bindings.json");
  if (!resolver) return err(resolver.error());
  auto [sender, receiver] = unbounded_channel<app_runtime::CoreEvent>();
  ImportLibrary library;
  // `db` is empty after this move, so the builder below has to take the pointer from `library.db`.
  library.db = std::move(db);
  library.events = std::move(receiver);
  library.app = app_runtime::AppHandle::builder()
                    .event_sink(std::move(sender))
                    .manage(library.db)
                    .manage(control)
                    .manage(std::move(*resolver))
                    .build();
  return library;
}

}  // namespace quillmar::testing
