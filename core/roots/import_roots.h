#pragma once
// Before imported files get portable locators, each imported folder (or a file's folder)
// must belong to a library root. This registers a root for every imported path that no
// bound root covers yet: portable when the folder lies on a removable volume that carries
// (or now gets) a volume marker, local otherwise; then binds it.
#include <string>
#include <string_view>
#include <vector>

#include "core/roots/portable_path_resolver.h"
#include "core/portable_paths/portable_paths.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::portable_paths {

// Registers and binds the roots of the imported paths (in the user's order) and gives
// every bound root of the library afterwards, by root UUID, each once. `label` names who
// started the import in the diagnostic lines. Paths that don't exist or are too broad to
// be a root are logged and skipped; any other failure ends the run, leaving the roots
// registered so far in place. Callers serialise runs.
Result<std::vector<RootCandidate>> prepare_import_roots(const db::AppDb& db, PortablePathResolver& resolver,
                                                        const std::vector<std::string>& paths,
                                                        std::string_view label);

}  // namespace quillmar::portable_paths
