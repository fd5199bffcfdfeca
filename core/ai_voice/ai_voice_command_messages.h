#pragma once
// The sentences of speech requests, reference recordings and subtitle batches, in one
// table so the window's translator finds every one of them. "{}" marks a value filled in
// order.
#include <string_view>

namespace quillmar::ai_voice_commands::messages {

// Speech requests ({} first: the engine's name where a pattern names it).
inline constexpr std::string_view NO_TEXT = "请输入要生成的文本。";
inline constexpr std::string_view VOXCPM_NEEDS_REFERENCE = "VoxCPM 克隆模式需要参考音频。";
inline constexpr std::string_view QWEN3TTS_NEEDS_REFERENCE = "Qwen3-TTS 需要参考音频。";
inline constexpr std::string_view QWEN3TTS_NEEDS_TRANSCRIPT = "Qwen3-TTS 需要参考音频文字稿。";
inline constexpr std::string_view INDEXTTS2_NO_DESIGN = "IndexTTS2 不支持无参考声音设计。";
inline constexpr std::string_view INDEXTTS2_NEEDS_REFERENCE = "IndexTTS2 需要参考音频。";
inline constexpr std::string_view EMOTION_REFERENCE_MISSING = "情感参考音频不存在：{}";
inline constexpr std::string_view NO_OUTPUT_NAMED = "{} 未产生输出文件：{}";

// Reference recordings.
inline constexpr std::string_view REFERENCE_UNREADABLE = "无法读取参考音频：{}";
inline constexpr std::string_view REFERENCE_FOLDER_UNREADABLE = "读取 AI 参考音频目录失败：{}";
inline constexpr std::string_view FOLDER_CREATE_FAILED = "无法创建目录 {}：{}";
inline constexpr std::string_view COPY_FAILED = "复制文件失败 {} -> {}：{}";
inline constexpr std::string_view REFERENCE_NOT_CONVERTIBLE = "参考音频无法转换为 WAV：{}";
inline constexpr std::string_view REFERENCE_LENGTH_UNREADABLE = "无法读取参考音频时长：{}";
inline constexpr std::string_view REFERENCE_LENGTH_UNKNOWN = "无法读取参考音频时长。";
inline constexpr std::string_view REFERENCE_TOO_LONG = "参考音频不能超过 {} 秒。";

// Subtitle batches ({} first: the label "{engine} SenseVoice + VAD" where a pattern names it).
inline constexpr std::string_view SUBTITLE_LABEL = "{} SenseVoice + VAD";
inline constexpr std::string_view SUBTITLE_NO_FILES = "请先选择要生成字幕的音频文件。";
inline constexpr std::string_view SUBTITLE_NO_PYTHON = "未找到 {} Python 运行环境";
inline constexpr std::string_view SUBTITLE_LOGS_FAILED = "无法创建 {} 日志目录：{}";
inline constexpr std::string_view SUBTITLE_FILE_MISSING = "音频文件不存在。";
inline constexpr std::string_view SUBTITLE_FILE_UNSUPPORTED = "不支持该音频文件格式。";
inline constexpr std::string_view SUBTITLE_SERIALIZE_FAILED = "序列化批量字幕请求失败：{}";
inline constexpr std::string_view SUBTITLE_WRITE_FAILED = "写入批量字幕请求失败：{}";
inline constexpr std::string_view SUBTITLE_STDERR_FAILED = "无法创建 {} 字幕识别错误日志：{}";
inline constexpr std::string_view SUBTITLE_START_FAILED = "启动 {} 批量字幕转写失败：{}";
inline constexpr std::string_view SUBTITLE_NO_OUTPUT = "无法读取 {} 批量字幕输出";
inline constexpr std::string_view SUBTITLE_READ_FAILED = "读取 {} 批量字幕输出失败：{}";
inline constexpr std::string_view SUBTITLE_WAIT_FAILED = "等待 {} 批量字幕转写失败：{}";
inline constexpr std::string_view SUBTITLE_BAD_EXIT = "{} 批量字幕转写失败：{}。请查看日志：{}";
inline constexpr std::string_view SUBTITLE_STALLED = "{} 单个文件转写超过 {} 分钟，请查看日志：{}";
inline constexpr std::string_view SUBTITLE_NO_RESULT = "{} 字幕转写未返回结果。";
inline constexpr std::string_view SUBTITLE_NOTHING_RECOGNISED = "{} 未识别出可用字幕。";

// Starting and stopping a model's service.
inline constexpr std::string_view STARTED_GENERIC = "AI 服务已启动。";
inline constexpr std::string_view STOPPED_VOXCPM = "VoxCPM 服务已关闭。";
inline constexpr std::string_view STOPPED_VOXCPM_MPS = "VoxCPM MPS 服务已关闭。";
inline constexpr std::string_view STOPPED_QWEN3TTS = "Qwen3-TTS 服务已关闭。";
inline constexpr std::string_view STOPPED_INDEXTTS2 = "IndexTTS2 服务已关闭。";
inline constexpr std::string_view STOPPED_GENERIC = "AI 服务已关闭。";

// Managing the installed models.
inline constexpr std::string_view REBUILD_DATA_FOLDER_FAILED = "无法重建 AI 数据目录 {}：{}";
inline constexpr std::string_view MOVE_NEEDS_TARGET = "请选择模型迁移目标目录。";

// Transcribing a reference recording ({} first: the engine's name where a pattern names it).
inline constexpr std::string_view TRANSCRIBE_SOURCE_MISSING = "参考音频不存在。";
inline constexpr std::string_view TRANSCRIBE_STDERR_FAILED = "无法创建 {} 识别错误日志：{}";
inline constexpr std::string_view TRANSCRIBE_START_FAILED = "启动 {} 语音识别失败：{}";
inline constexpr std::string_view TRANSCRIBE_BAD_EXIT = "{} 语音识别失败：{}。请查看日志：{}";
inline constexpr std::string_view TRANSCRIBE_NO_RESULT = "{} 语音识别未返回可用结果。";
inline constexpr std::string_view TRANSCRIBE_BAD_RESULT = "解析 {} 语音识别结果失败：{}";
inline constexpr std::string_view TRANSCRIBE_NOTHING_RECOGNISED = "{} 未识别出参考音频文本。";

}  // namespace quillmar::ai_voice_commands::messages
