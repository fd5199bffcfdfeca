#pragma once
// Every exact text the backend writes or answers: diagnostic lines, event names, error
// messages. Texts that tests compare live here once; each area of the backend keeps its
// own block.
#include <string_view>

namespace quillmar::backend::messages {

// --- Construction, event pump, post-start-up thread, drop (backend.cpp) ---

// Leads every diagnostic line the backend writes about itself.
inline constexpr std::string_view GUI_DIAGNOSTIC_TAG = "[Quillmar][gui]";
// After each construction step: tag, blank, then this with the step's name and timings.
inline constexpr std::string_view CONSTRUCTION_STEP_LINE = "{} backend.new.step {} elapsed_ms={} total_ms={}";
inline constexpr std::string_view AUTH_RUNTIME_FAILED = "授权 runtime 创建失败: {}";
inline constexpr std::string_view FAILED_TO_SPAWN_THREAD = "failed to spawn thread";
inline constexpr std::string_view WORKER_ENDED_ABNORMALLY = "{} backend worker thread ended abnormally: {}";
inline constexpr std::string_view PORTABLE_DISCOVERY_FAILED = "[Quillmar][portable-paths] mounted root discovery failed: {}";
inline constexpr std::string_view TEMP_CLEANUP_LINE = "[Quillmar][temp-cleanup] scanned={} migrated={} removed={} failed={}";
inline constexpr std::string_view UPDATE_CLEANUP_LINE = "[Quillmar][update-cleanup] scanned={} removed={} failed={}";
inline constexpr std::string_view POST_STARTUP_SUMMARY =
    "{} post_startup_background_tasks portable_ms={} folder_watch_ms={} download_ms={} temp_ms={} update_ms={} "
    "total_ms={}";
inline constexpr std::string_view SCAN_MARK_CLEAR_FAILED =
    "[Quillmar][folder-watch] failed to clear scan_in_progress on backend drop: {}";

// The construction steps, in order.
inline constexpr std::string_view STEP_DB_OPEN = "db_open";
inline constexpr std::string_view STEP_STARTUP_CONTEXT = "startup_context";
inline constexpr std::string_view STEP_PORTABLE_PATHS = "portable_paths";
inline constexpr std::string_view STEP_AUDIO_MANAGERS = "audio_managers";
inline constexpr std::string_view STEP_AUTH_RUNTIME = "auth_runtime";
inline constexpr std::string_view STEP_BRIDGE_STATES = "bridge_states";
inline constexpr std::string_view STEP_GLOBAL_DB = "global_db";
inline constexpr std::string_view STEP_EVENT_PUMP = "event_pump";
inline constexpr std::string_view STEP_APP_HANDLE = "app_handle";
inline constexpr std::string_view STEP_PROTOOLS_MONITOR = "protools_monitor";
inline constexpr std::string_view STEP_RUNTIME_STATE = "runtime_state";
inline constexpr std::string_view STEP_CONSTRUCT = "construct";
inline constexpr std::string_view STEP_SPAWN_POST_STARTUP = "spawn_post_startup";

// --- Event polling (backend_events.cpp) ---

// The import phases during which a run is on screen.
inline constexpr std::string_view IMPORT_SOURCE_COMMAND = "command";
inline constexpr std::string_view IMPORT_PHASE_BUSY = "busy";
inline constexpr std::string_view IMPORT_PHASE_FINISHED = "finished";
inline constexpr std::string_view IMPORT_PHASE_CANCELED = "canceled";

// --- Database operation ids and diagnostics (database_operations.cpp) ---

inline constexpr std::string_view DATABASE_RUNTIME_REFRESH_LINE =
    "{} database runtime refresh portable_ms={} folder_watch_ms={} total_ms={}";
inline constexpr std::string_view FOLDER_WATCH_REFRESH_FAILED =
    "[Quillmar][folder-watch] refresh after database change failed: {}";

// --- Query pages and bulk listings (backend_query.cpp, backend_listings.cpp) ---

// Search diagnostics: the events of a page request.
inline constexpr std::string_view SEARCH_START_EVENT = "search.start";
inline constexpr std::string_view SEARCH_BACKEND_SELECTED_EVENT = "search.backend_selected";
inline constexpr std::string_view SEARCH_FINISH_EVENT = "search.finish";
inline constexpr std::string_view SEARCH_ERROR_EVENT = "search.error";
inline constexpr std::string_view SEARCH_TIMEOUT_EVENT = "search.timeout";
inline constexpr std::string_view SEARCH_CANCELLED_EVENT = "search.cancelled";
// The query kinds, error kinds and the strategy logged for a page without diagnostics.
inline constexpr std::string_view QUERY_KIND_ASSETS = "assets";
inline constexpr std::string_view QUERY_KIND_UCS = "ucs";
inline constexpr std::string_view QUERY_KIND_SEARCH = "search";
inline constexpr std::string_view SEARCH_ERROR_CANCELLED = "cancelled";
inline constexpr std::string_view SEARCH_ERROR_TIMEOUT = "timeout";
inline constexpr std::string_view SEARCH_ERROR_QUERY = "query_error";
inline constexpr std::string_view SEARCH_BACKEND_UNKNOWN = "unknown";
// The strategy of the empty page the engine answers while its in-memory index warms.
inline constexpr std::string_view INDEX_WARMING_BACKEND = "index_warming";
// Bulk listings.
inline constexpr std::string_view LISTING_EMPTY_PAGE_WITH_MORE = "素材分页返回空页但仍标记有更多记录";
inline constexpr std::string_view LISTING_PAGE_LIMIT_REACHED = "素材分页超过安全上限，已停止工作流读取";

// --- Preview loads and channel-derived previews (backend_preview.cpp) ---

inline constexpr std::string_view PLAYBACK_STATS_WRITE_SKIPPED = "[Quillmar][play] playback_stats_write skipped error={}";

// --- Inspector reads (backend_inspector.cpp) ---

// --- Sidebar snapshot (backend_sidebar.cpp) ---

// A loader's failed row write: the prefix, then the database's error text.
inline constexpr std::string_view DIRECTORY_TREE_SNAPSHOT_WRITE_FAILED = "directory tree snapshot write failed: ";
inline constexpr std::string_view ASSET_TAGS_SNAPSHOT_WRITE_FAILED = "asset tags snapshot write failed: ";
inline constexpr std::string_view UCS_SNAPSHOT_WRITE_FAILED = "UCS category snapshot write failed: ";
// Tag, then "hit" or "miss", the number of groups and the loader's whole milliseconds.
inline constexpr std::string_view UCS_SNAPSHOT_LINE = "{} UCS category snapshot cache={} groups={} elapsed_ms={}";
// Tag, the three list lengths, the assets version and whether the rows were written.
inline constexpr std::string_view SIDEBAR_REFRESHED_LINE =
    "{} sidebar snapshots refreshed directories={} tags={} ucs={} assets_version={} persisted={}";

// --- Pass-through operations (backend_passthrough.cpp) ---

// Merging projects: the three steps' failures (not translated) and the missing target
// (translated).
inline constexpr std::string_view MERGE_READ_PROJECTS_FAILED = "读取项目失败: {}";
inline constexpr std::string_view MERGE_TARGET_MISSING = "目标项目不存在";
inline constexpr std::string_view MERGE_RECORD_FAILED = "合并记录失败: {}";
inline constexpr std::string_view MERGE_DELETE_SOURCE_FAILED = "删除源项目失败: {}";
inline constexpr std::string_view PLUGIN_CATALOGUE_UNAVAILABLE = "VST 插件缓存库不可用";

// --- Artwork (backend_artwork.cpp) ---

inline constexpr std::string_view CHOOSE_IMAGE_PROMPT = "选择默认图片";
inline constexpr std::string_view IMAGE_FILTER_NAME = "图片";
inline constexpr std::string_view ARTWORK_NO_ASSET_SELECTED = "请先选择素材。";
inline constexpr std::string_view ARTWORK_IMAGE_EMPTY = "图片内容为空。";

}  // namespace quillmar::backend::messages
