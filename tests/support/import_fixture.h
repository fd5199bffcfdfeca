#pragma once
// A library set up the way the import runs in the program: the database with folder
// watching on, a root binding store beside it, the one-run import control, and an
// application handle whose events the test receives.
#include <filesystem>
#include <memory>

#include "core/runtime/app_runtime.h"
#include "core/base/channel.h"
#include "core/db/app_db.h"
#include "core/import/import_commands.h"
#include "core/base/result.h"

namespace quillmar::testing {

struct ImportLibrary {
  std::shared_ptr<db::AppDb> db;
  Receiver<app_runtime::CoreEvent> events;
  app_runtime::AppHandle app;
};

// Opens "library.db" and "PortableRoots/root-bindings.json" under `base`; `control` is
// registered in the handle.
Result<ImportLibrary> open_import_library(const std::filesystem::path& base,
                                          const std::shared_ptr<ImportControl>& control);

// The same around a database that is open already.
Result<ImportLibrary> import_library_for(std::shared_ptr<db::AppDb> db, const std::filesystem::path& base,
                                         const std::shared_ptr<ImportControl>& control);

}  // namespace quillmar::testing
