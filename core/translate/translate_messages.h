/*
 * Holds each text as a compile-time view of a literal, so reading one allocates nothing and the
 * view stays valid for the whole run. A text without marks is copied into a std::string where it
 * is returned, while one with marks goes through user_text::fill with its values in a braced list.
 * The values are matched by position alone, so moving, adding or dropping a mark changes what the
 * call sites must pass. Some constants are fragments or fallbacks that other code places inside a
 * longer text or a history record.
 */
#pragma once
// The texts the translation feature reports, as the user (or, for the "failed to …"
// ones, a developer reading the log) reads them; "{}" marks are filled in order.
#include <string_view>

namespace quillmar::translate_commands::messages {

// Settings
inline constexpr std::string_view LANGUAGE_PAIR_UNSUPPORTED =
    "AI 翻译当前仅支持 English 与中文互译，且源语言和目标语言不能相同。";
inline constexpr std::string_view SETTINGS_READ_FAILED = "failed to read AI translation settings: {}";
inline constexpr std::string_view SETTINGS_PARSE_FAILED = "failed to parse AI translation settings: {}";
inline constexpr std::string_view SETTINGS_DIR_FAILED = "failed to create AI translation settings dir: {}";
inline constexpr std::string_view SETTINGS_ENCODE_FAILED = "failed to encode AI translation settings: {}";
inline constexpr std::string_view SETTINGS_WRITE_FAILED = "failed to write AI translation settings: {}";

// Folders and models
inline constexpr std::string_view PAIR_NOT_SUPPORTED = "暂不支持 {} → {} 的本地 AI 翻译。";
// The first two marks take the languages as the request spelled them, the third the folder from
// default_model_location, so the user can see where the model is expected.
inline constexpr std::string_view MODEL_NOT_FOUND = "未找到 {} → {} AI 翻译模型。请安装对应翻译组件。默认位置：{}";
inline constexpr std::string_view LINK_NEEDS_ENGINE = "请先安装 AI 翻译组件，再选择模型文件夹。";
inline constexpr std::string_view MOVE_NEEDS_ENGINE = "请先安装 AI 翻译组件，再自定义模型位置。";
inline constexpr std::string_view MOVE_NEEDS_MODEL = "请先安装模型，再自定义位置";
// For the folder the user picked, when it cannot be resolved at all; the next text is for a valid
// model found in it whose own path then fails to resolve.
inline constexpr std::string_view CHOSEN_UNREADABLE = "无法读取翻译模型文件夹 {}：{}";
inline constexpr std::string_view CHOSEN_UNRESOLVABLE = "无法解析翻译模型文件夹 {}：{}";
inline constexpr std::string_view CHOSEN_NOT_A_MODEL = "选择的文件夹不是有效的 Quillmar 翻译模型目录：{}";
inline constexpr std::string_view LINK_DIR_FAILED = "无法创建翻译模型链接目录 {}：{}";
// The link comes first and the folder it should lead to second, the reverse of the argument order
// of link_directory.
inline constexpr std::string_view LINK_FAILED = "无法创建模型目录链接 {} -> {}：{}";
inline constexpr std::string_view PATH_UNREADABLE = "无法读取路径 {}：{}";
inline constexpr std::string_view PATH_REMOVE_FAILED = "无法删除路径 {}：{}";
inline constexpr std::string_view DIR_REMOVE_FAILED = "无法删除目录 {}：{}";
// Filled with the path being moved, then the place it was to take, then the system's reason.
inline constexpr std::string_view REPLACE_FAILED = "无法替换路径 {} -> {}：{}";
inline constexpr std::string_view OPEN_FAILED = "无法打开目录 {}：{}";
inline constexpr std::string_view TRASH_FAILED = "无法将旧的翻译模型文件夹移到废纸篓 {}：{}";

// History
inline constexpr std::string_view HISTORY_DIR_FAILED = "failed to create translation history dir: {}";
inline constexpr std::string_view HISTORY_ENCODE_FAILED = "failed to encode translation history: {}";
// Used when ReplaceFailure names the step "write"; another step gives the next text, so the
// message tells whether the temporary file or the rename failed.
inline constexpr std::string_view HISTORY_TEMP_FAILED = "failed to write translation history temp file: {}";
inline constexpr std::string_view HISTORY_REPLACE_FAILED = "failed to replace translation history file: {}";
inline constexpr std::string_view HISTORY_READ_FAILED = "failed to read translation history {}: {}";
inline constexpr std::string_view HISTORY_PARSE_FAILED = "failed to parse translation history {}: {}";
// Written to stderr and not returned, since record_translation_history_failure gives its caller no
// result.
inline constexpr std::string_view HISTORY_RECORD_FAILED = "[Quillmar][translate] failed to record translation error: {}";
inline constexpr std::string_view HISTORY_LIST_DIR_FAILED = "failed to read translation history dir: {}";
inline constexpr std::string_view HISTORY_LIST_ENTRY_FAILED = "failed to read translation history entry: {}";
inline constexpr std::string_view HISTORY_INVALID_ID = "invalid translation history id";
// Stands in as an item's error when a failure event brings no error string, so a failed item still
// has a text to show.
inline constexpr std::string_view ITEM_FAILED = "翻译失败";

// Batch run
inline constexpr std::string_view EMPTY_ITEMS = "EmptyItems: translate items is empty";
inline constexpr std::string_view NO_RUNTIME = "AI 翻译组件缺少 Python runtime，请重新安装 AI 翻译组件。";
inline constexpr std::string_view NO_WORKER = "AI 翻译组件缺少翻译 worker，请重新安装 AI 翻译组件。";
inline constexpr std::string_view PROGRESS_DIR_FAILED = "failed to create translate progress dir: {}";
inline constexpr std::string_view LOG_DIR_FAILED = "无法创建 AI 翻译日志目录：{}";
inline constexpr std::string_view ALREADY_RUNNING = "已有 AI 翻译任务正在运行。";
inline constexpr std::string_view STDOUT_LOG_FAILED = "无法创建 AI 翻译 stdout 日志：{}";
inline constexpr std::string_view EVENTS_FILE_FAILED = "无法创建 AI 翻译进度文件：{}";
inline constexpr std::string_view STDERR_LOG_FAILED = "无法创建 AI 翻译 stderr 日志：{}";
inline constexpr std::string_view START_FAILED = "启动 AI 翻译 worker 失败：{}";
inline constexpr std::string_view NO_STDIN = "无法打开 AI 翻译 worker stdin。";
inline constexpr std::string_view NO_STDOUT = "无法打开 AI 翻译 worker stdout。";
inline constexpr std::string_view CANCELLED = "AI 翻译任务已取消。";
inline constexpr std::string_view ENCODE_REQUEST_FAILED = "编码 AI 翻译请求失败：{}";
inline constexpr std::string_view WRITE_REQUEST_FAILED = "写入 AI 翻译 worker 请求失败：{}";
inline constexpr std::string_view STDOUT_LOG_WRITE_FAILED = "写入 AI 翻译 stdout 日志失败：{}";
inline constexpr std::string_view EVENTS_WRITE_FAILED = "写入 AI 翻译进度失败：{}";
inline constexpr std::string_view WORKER_ERROR_DEFAULT = "AI 翻译 worker 执行失败";
inline constexpr std::string_view READ_OUTPUT_FAILED = "读取 AI 翻译 worker 输出失败：{}";
// Three marks: the exit state, then two log paths; ABNORMAL_EXIT takes the same three in the same
// order.
inline constexpr std::string_view NO_COMPLETION = "AI 翻译 worker 未返回完成事件，退出状态：{}。请查看日志：{} 和 {}";
inline constexpr std::string_view ABNORMAL_EXIT = "AI 翻译 worker 异常退出：{}。请查看日志：{} 和 {}";
inline constexpr std::string_view WAIT_FAILED = "等待 AI 翻译进程退出失败：{}";
// Starts with a mark, so the text of an earlier error can lead and the clean-up failure follows
// it.
inline constexpr std::string_view CLEAR_CONTROL_FAILED = "{}; 清理翻译控制状态失败：{}";
inline constexpr std::string_view CONTROL_DIR_FAILED = "failed to create translate control dir: {}";
inline constexpr std::string_view CONTROL_ENCODE_FAILED = "failed to encode translate control: {}";
inline constexpr std::string_view CONTROL_WRITE_FAILED = "failed to write translate control: {}";
inline constexpr std::string_view RESULT_READ_FAILED = "failed to read translate result: {}";
inline constexpr std::string_view RESULT_PARSE_FAILED = "failed to parse translate result: {}";
inline constexpr std::string_view HISTORY_UPDATE_FAILED = "[Quillmar][translate] failed to update translation history: {}";

// Engine status and commands
inline constexpr std::string_view MISSING_SERVICE_DIR = "翻译服务目录";
// Like its neighbours, a bare part name: inspect_translation_engine collects the absent ones and
// decide joins them into ENGINE_INCOMPLETE.
inline constexpr std::string_view MISSING_RUNTIME = "Python runtime";
inline constexpr std::string_view MISSING_WORKER = "翻译脚本";
inline constexpr std::string_view MISSING_MODEL = "模型文件";
inline constexpr std::string_view ENGINE_NOT_FOUND = "尚未找到翻译服务。";
// The single mark takes the whole joined list, not one part per mark.
inline constexpr std::string_view ENGINE_INCOMPLETE = "翻译服务不完整，缺少：{}";
inline constexpr std::string_view ENGINE_READY = "翻译服务已就绪，可以本地翻译。";
inline constexpr std::string_view MIGRATE_NEEDS_TARGET = "请选择模型迁移目标目录。";

// Search-term translation
inline constexpr std::string_view SEARCH_DIR_UNAVAILABLE =
    "[Quillmar][search-translate] external dictionary directory unavailable: {}";
inline constexpr std::string_view SEARCH_READ_FAILED = "[Quillmar][search-translate] failed to read {}: {}";
inline constexpr std::string_view SEARCH_LINE = "[Quillmar][search-translate] {}";
inline constexpr std::string_view SEARCH_PARSE_FAILED = "failed to parse search translation dictionary {}: {}";
inline constexpr std::string_view SEARCH_ONE_SIDED = "search translation dictionary {} is missing bidirectional entries";
inline constexpr std::string_view SEARCH_INFLATE_FAILED = "failed to decompress embedded search dictionary: {}";
inline constexpr std::string_view SEARCH_EMBEDDED_LABEL = "embedded audio_dict.json";
inline constexpr std::string_view SEARCH_NOT_LOADED = "search translation dictionary is still loading";

}  // namespace quillmar::translate_commands::messages
