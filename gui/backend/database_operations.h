#pragma once
// What the database requests (actions, switches, syncs) share: one operation-id counter,
// their start and finish events, and the refresh of what depends on the open library's
// path.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime
namespace quillmar::db {
class AppDb;
}  // namespace quillmar::db
namespace quillmar::portable_paths {
class PortablePathResolver;
}  // namespace quillmar::portable_paths

namespace quillmar::backend {

// Process-wide; a request's id is the value after its fetch-and-add, so the first is 1.
inline std::atomic<std::uint64_t> NEXT_DATABASE_OPERATION_ID{0};

// The next database operation id.
inline std::uint64_t next_database_operation_id() { return NEXT_DATABASE_OPERATION_ID.fetch_add(1) + 1; }

// One event with the fields "operation_id", "action", then `fields` in their order.
void record_database_named_event(std::string_view event, std::uint64_t operation_id, std::string_view action,
                                 const std::vector<std::pair<std::string, std::string>>& fields);

// Re-binds the portable roots and refreshes the folder watcher for the open library, then
// writes one line with the timings; failures are logged, never returned.
void refresh_database_path_runtime_logged(const app_runtime::AppHandle& app, const db::AppDb& db,
                                          portable_paths::PortablePathResolver& resolver);

}  // namespace quillmar::backend
