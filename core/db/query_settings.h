#pragma once
// Settings of the asset query engine read from the environment, and the path function
// that defines an asset's folder throughout the library.
#include <string>
#include <string_view>

namespace quillmar::db {

// Which engine answers list and search queries: `Sql` answers with SQL only, `Memory`
// from the in-memory index, `Auto` lets the engine choose.
enum class AssetQueryBackendMode { Auto, Memory, Sql };

// Reads QUILLMAR_ASSET_QUERY_BACKEND on every call: "auto" gives Auto, "memory" and
// "ram" give Memory (trimmed, ASCII case ignored); anything else, blank, unset or
// invalid UTF-8 gives Sql.
AssetQueryBackendMode asset_query_backend_mode();

// The parent folder of a stored path, with '/' and '\' both separators; empty when the
// path has no parent. Never fails.
std::string parent_directory_path(std::string_view path);

}  // namespace quillmar::db
