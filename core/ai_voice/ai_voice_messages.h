#pragma once
// The sentences the voice engines' host side hands to the user, in one table so the
// window's translator finds every one of them: the waits and starts of the workers, the
// generation roads, the engine folders, the model status and the model locations. "{}"
// marks a value filled in order.
#include <string_view>

namespace quillmar::ai_voice_commands::messages {

// Waiting for a worker's answer, and the generation driver.
inline constexpr std::string_view CANCELLED = "AI 语音生成已取消。";
inline constexpr std::string_view ANSWER_TIMEOUT = "AI 服务响应超时。";
inline constexpr std::string_view OUTPUT_CLOSED = "AI 服务输出通道已断开。";
inline constexpr std::string_view WORKER_FAILED = "AI 服务执行失败。";
inline constexpr std::string_view NOT_STARTED = "AI 服务未启动。";
inline constexpr std::string_view WRITE_REQUEST_FAILED = "写入 AI 服务请求失败：{}";
inline constexpr std::string_view NO_OUTPUT_FILE = "AI 服务未返回输出文件。";
inline constexpr std::string_view WAIT_PROCESS_FAILED = "等待 AI 语音生成进程失败：{}";
inline constexpr std::string_view UNSUPPORTED_ENGINE = "不支持的 AI 语音引擎：{}";

// Starting Qwen3-TTS or IndexTTS2 ({} first: the engine's name).
inline constexpr std::string_view ENGINE_NOT_READY = "{} 未就绪，缺少：{}";
inline constexpr std::string_view NO_PYTHON = "未找到 {} Python 运行环境";
inline constexpr std::string_view NO_MODEL = "未找到 {} 模型文件";
inline constexpr std::string_view LOGS_FOLDER_FAILED = "无法创建 {} 日志目录：{}";
inline constexpr std::string_view SERVICE_STDERR_FAILED = "无法创建 {} 服务错误日志：{}";
inline constexpr std::string_view SERVICE_START_FAILED = "启动 {} 服务失败：{}";

// The one-shot generation process ({} first: the engine's name).
inline constexpr std::string_view ONE_SHOT_STDERR_FAILED = "无法创建 {} 错误日志：{}";
inline constexpr std::string_view ONE_SHOT_START_FAILED = "启动 {} 生成进程失败：{}";
inline constexpr std::string_view ONE_SHOT_NO_STDIN = "无法写入 {} 生成进程输入通道";
inline constexpr std::string_view ONE_SHOT_WRITE_FAILED = "写入 {} 生成请求失败：{}";
inline constexpr std::string_view ONE_SHOT_BAD_EXIT = "{} 生成进程异常退出：{}。请查看日志：{}";
inline constexpr std::string_view ONE_SHOT_NO_OUTPUT = "{} 未产生输出文件。请查看日志：{}";
inline constexpr std::string_view ONE_SHOT_DONE = "{} 语音生成完成。";

// Engine folders.
inline constexpr std::string_view NOT_DELETABLE = "不支持删除的 AI 语音模型：{}";
inline constexpr std::string_view OPEN_FOLDER_FAILED = "无法打开目录 {}：{}";

// Platform checks. The Linux wordings stand where an Intel Mac would be named.
inline constexpr std::string_view INDEXTTS2_APPLE_ONLY = "IndexTTS2 仅支持 Apple Silicon。";
inline constexpr std::string_view MACOS_ONLY = "AI 语音和 AI 字幕仅支持 macOS，当前设备无法使用";
inline constexpr std::string_view MPS_APPLE_ONLY_INTEL = "VoxCPM MPS 仅支持 Apple Silicon，Intel Mac 请使用 VoxCPM CPU 版本。";
inline constexpr std::string_view CPU_ONLY_INTEL = "当前 Intel Mac 仅支持 VoxCPM CPU 版本。";
inline constexpr std::string_view MPS_APPLE_ONLY_LINUX = "VoxCPM MPS 仅支持 Apple Silicon，当前设备请使用 VoxCPM CPU 版本。";
inline constexpr std::string_view CPU_ONLY_LINUX = "当前设备仅支持 VoxCPM CPU 版本。";

// Model status.
inline constexpr std::string_view RUNNING_VOXCPM = "VoxCPM 服务已启动。";
inline constexpr std::string_view RUNNING_VOXCPM_MPS = "VoxCPM MPS 服务已启动。";
inline constexpr std::string_view RUNNING_QWEN3TTS = "Qwen3-TTS 服务已启动。";
inline constexpr std::string_view RUNNING_INDEXTTS2 = "IndexTTS2 服务已启动。";
inline constexpr std::string_view QWEN3_ASR_READY = "Qwen3-ASR 已就绪，可以直接生成字幕。";
inline constexpr std::string_view QWEN3_ASR_NOT_FOUND = "尚未找到 Qwen3-ASR。";
inline constexpr std::string_view QWEN3_ASR_NOT_READY = "Qwen3-ASR 未就绪。";
inline constexpr std::string_view SENSEVOICE_READY = "SenseVoiceSmall 已就绪。";
inline constexpr std::string_view SENSEVOICE_INCOMPLETE = "SenseVoiceSmall 不完整，缺少模型文件。";
inline constexpr std::string_view SENSEVOICE_NOT_FOUND = "尚未找到 SenseVoiceSmall。";
inline constexpr std::string_view MISSING_MODEL = "模型文件";
inline constexpr std::string_view MISSING_ALIGNER = "Forced Aligner";
inline constexpr std::string_view MISSING_PYTHON = "Python 运行环境";
inline constexpr std::string_view GENERIC_SERVICE = "AI 服务";

// Model locations.
inline constexpr std::string_view NO_CUSTOM_LOCATION = "不支持自定义位置的 AI 语音模型：{}";
inline constexpr std::string_view ENGINE_MISSING_FOR_LOCATION = "请先安装 {} AI 服务组件，再自定义模型位置。";
inline constexpr std::string_view ENGINE_MISSING_FOR_RELINK = "请先安装 {} AI 服务组件，再选择模型文件夹。";
inline constexpr std::string_view INSTALL_MODEL_FIRST = "请先安装模型，再自定义位置";
inline constexpr std::string_view CHOSEN_UNREADABLE = "无法读取模型文件夹 {}：{}";
inline constexpr std::string_view FOUND_UNRESOLVABLE = "无法解析模型文件夹 {}：{}";
inline constexpr std::string_view CHOSEN_NOT_A_MODEL = "选择的文件夹不是有效的 {} 模型目录：{}";
inline constexpr std::string_view SENSEVOICE_LINK_NO_PARENT = "无法解析 SenseVoiceSmall 模型链接父目录。";
inline constexpr std::string_view INDEXTTS2_LINK_NO_PARENT = "无法解析 IndexTTS2 模型链接父目录。";
inline constexpr std::string_view LINK_NO_PARENT = "无法解析模型链接父目录。";
inline constexpr std::string_view LINK_PARENT_FAILED = "无法创建模型链接目录 {}：{}";
inline constexpr std::string_view REPLACE_FAILED = "无法替换路径 {} -> {}：{}";
inline constexpr std::string_view NOT_A_QWEN3_ASR_INSTALL = "选择的文件夹不是完整的 Qwen3-ASR 安装目录：{}";
inline constexpr std::string_view QWEN3_ASR_MARKER_FAILED = "无法保存 Qwen3-ASR 模型位置 {}：{}";
inline constexpr std::string_view TRASH_PARKED_FAILED = "无法将原模型目录移到废纸篓 {}：{}";

}  // namespace quillmar::ai_voice_commands::messages
