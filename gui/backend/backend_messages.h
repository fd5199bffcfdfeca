#pragma once
// Every exact text the backend writes or answers: diagnostic lines, event names, error
// messages. Texts that tests compare live here once; each area of the backend keeps its
// own block.
#include <cstdint>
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
inline constexpr std::string_view OPERATION_LEFTOVERS_REMOVED =
    "{} removed {} leftover files of interrupted backups, restores and syncs";
inline constexpr std::string_view RENDER_SCRATCH_REMOVED = "{} removed {} scratch files of interrupted renders in Mods";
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

// --- Import, workflow and folder-watch requests (backend_import.cpp, backend_folder_watch.cpp) ---

// The last record of an import that ended by an error instead of a result.
inline constexpr std::string_view IMPORT_PHASE_FAILED = "failed";
// Tag, the number of requested paths and the error.
inline constexpr std::string_view IMPORT_FAILED_LINE = "{} import failed before its end requested_paths={} error={}";

// --- Database UI snapshot, switch and sync (backend_database_snapshot.cpp,
// backend_database_switch.cpp, backend_database_sync.cpp) ---

// Tag, the three list lengths and the whole milliseconds of the read.
inline constexpr std::string_view DATABASE_UI_SNAPSHOT_LINE =
    "{} database UI snapshot directories={} tags={} projects={} elapsed_ms={}";
inline constexpr std::string_view DATABASE_SESSION_SNAPSHOT_LINE = "{} database session snapshot elapsed_ms={}";
inline constexpr std::string_view DATABASE_SWITCH_START_EVENT = "database.switch.start";
inline constexpr std::string_view DATABASE_SWITCH_FINISH_EVENT = "database.switch.finish";
inline constexpr std::string_view DATABASE_SYNC_START_EVENT = "database.sync.start";
inline constexpr std::string_view DATABASE_SYNC_FINISH_EVENT = "database.sync.finish";
inline constexpr std::string_view DATABASE_SWITCH_ACTION = "switch";
inline constexpr std::string_view DATABASE_SYNC_ACTION = "sync";
// The source hash of a switch made while no library path can be read.
inline constexpr std::string_view UNKNOWN_DATABASE_HASH = "unknown";
inline constexpr std::string_view STATUS_SUCCESS = "success";
inline constexpr std::string_view STATUS_FAILED = "failed";
inline constexpr std::string_view STATUS_CONFLICT = "conflict";
inline constexpr std::string_view ERROR_KIND_DATABASE = "database";
inline constexpr std::string_view SYNC_DIRECTION_PUSH = "push";
inline constexpr std::string_view SYNC_DIRECTION_PULL = "pull";
// Tag, then the maintenance's error text.
inline constexpr std::string_view POST_SWITCH_MAINTENANCE_FAILED = "{} database post-switch maintenance failed: {}";
// The reason the in-memory index rebuild after a switch is asked for.
inline constexpr std::string_view POST_SWITCH_PREWARM_REASON = "post_switch";

// --- Asset deletion and the health report (backend_asset_deletion.cpp, backend_health_report.cpp) ---

// What a failure report's operation id begins with, per batch operation.
inline constexpr std::string_view REPORT_KIND_DELETE_FROM_DATABASE = "delete-from-database";
inline constexpr std::string_view REPORT_KIND_DELETE_ORIGINAL_ASSETS = "delete-original-assets";
inline constexpr std::string_view REPORT_KIND_WRITE_METADATA = "write-metadata";
// One failed path of a deletion: the stored path, then the reason.
inline constexpr std::string_view ASSET_DELETE_ERROR = "{}: {}";
inline constexpr std::string_view ORIGINAL_FILE_MISSING = "原文件不存在，已保留数据库记录";
inline constexpr std::string_view MOVE_TO_TRASH_FAILED = "移入系统废纸篓失败：{}";
inline constexpr std::string_view MOVE_TO_TRASH_FAILED_LINE = "[delete_original] 移入系统废纸篓失败 {}: {}";
inline constexpr std::string_view ASSET_DELETE_RESULT_MISSING = "资产删除结果缺失";
// The health report line: quick check, problems, visible assets, full-text rows, all assets.
inline constexpr std::string_view HEALTH_REPORT_LINE = "数据库健康检查：quick_check={}；{}；可见素材 {}；FTS {}；总素材 {}。";
inline constexpr std::string_view HEALTH_NO_PROBLEMS = "无异常";
inline constexpr std::string_view HEALTH_PROBLEM_SEPARATOR = " / ";
inline constexpr std::string_view HEALTH_FTS_UNAVAILABLE = "不可用";
inline constexpr std::string_view HEALTH_MISSING_TABLES = "缺表 {}";
inline constexpr std::string_view HEALTH_MISSING_INDEXES = "缺索引 {}";
inline constexpr std::string_view HEALTH_MISSING_TRIGGERS = "缺触发器 {}";
inline constexpr std::string_view HEALTH_MISSING_VIEWS = "缺视图 {}";
inline constexpr std::string_view HEALTH_FTS_MISMATCH = "FTS 未匹配";
inline constexpr std::string_view HEALTH_DIRECTORY_COUNT_MISMATCH = "目录计数不一致";
inline constexpr std::string_view HEALTH_EMPTY_PATH_HASHES = "空路径哈希";
inline constexpr std::string_view HEALTH_ORPHAN_METADATA = "孤立元数据";
inline constexpr std::string_view HEALTH_ORPHAN_TAGS = "孤立标签";
inline constexpr std::string_view HEALTH_UNMATCHED_PROJECT_RECORDS = "未匹配项目记录";
inline constexpr std::string_view HEALTH_MISSING_STATISTICS = "缺少统计信息";

// --- Database actions (backend_database_actions.cpp) ---

inline constexpr std::string_view DATABASE_ACTION_START_EVENT = "database.action.start";
inline constexpr std::string_view DATABASE_ACTION_FINISH_EVENT = "database.action.finish";
// Refresh Library reads the libraries again and says how many it found.
inline constexpr std::string_view DATABASES_REFRESHED = "已重新读取数据库：共 {} 个。";
inline constexpr std::string_view BACKUPS_REFRESHED = "数据库备份列表已刷新。";
inline constexpr std::string_view DELETED_DATABASES_REFRESHED = "已删除数据库列表已刷新。";
// The watcher's own removals of the last 24 hours that are brought back.
inline constexpr std::int64_t WATCHER_RESTORE_WINDOW_MINUTES = 1440;
inline constexpr std::string_view WATCHER_DELETES_RESTORED = "已恢复最近 24 小时内被监听机制移除的 {} 个素材。";
inline constexpr std::string_view NO_WATCHER_DELETES_TO_RESTORE = "最近 24 小时没有可恢复的监听误删素材。";
// After an import from CSV: the path of the backup taken first.
inline constexpr std::string_view CSV_IMPORT_BACKUP_SUFFIX = "；自动备份：{}";
// The failure report labels of the batch operations.
inline constexpr std::string_view REPORT_LABEL_DELETE_FROM_DATABASE = "从数据库删除";
inline constexpr std::string_view REPORT_LABEL_DELETE_ORIGINAL_ASSETS = "原文件移入系统废纸篓并删除数据库记录";
inline constexpr std::string_view REPORT_LABEL_WRITE_METADATA = "写入元数据到文件";
// Records affected and failures.
inline constexpr std::string_view ASSETS_DELETED_FROM_DATABASE = "已从数据库删除 {} 个素材，失败 {} 个。";
inline constexpr std::string_view ORIGINAL_ASSETS_DELETED = "已删除 {} 个数据库记录，失败 {} 个。";
inline constexpr std::string_view METADATA_WRITTEN = "已写入 {} 个文件的元数据。";
// Every file of the write already holds what the library has for it: none was touched.
inline constexpr std::string_view METADATA_NOTHING_TO_WRITE = "没有需要写入的元数据：文件已包含素材库中的内容。";
// Succeeded, failed, then the first error suffix (or nothing).
inline constexpr std::string_view METADATA_WRITE_FINISHED = "元数据写入完成：成功 {}，失败 {}。{}";
inline constexpr std::string_view METADATA_FIRST_ERROR = "首个错误：{}";
// The finish event's status of a backup whose chooser was closed (the others are above).
inline constexpr std::string_view STATUS_CANCELLED = "cancelled";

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
