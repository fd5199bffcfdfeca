#pragma once
// The voice service's configuration (environment, then command line), the loopback-only
// rule, the service token and the file that publishes it, the service folders, and the
// small helpers the endpoints share: path display, home expansion, the millisecond clock
// and the removal of an obsolete dictionary.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "core/runtime/path_utils.h"

namespace quillmar::ai_voice_service {

inline constexpr std::string_view SERVICE_NAME = "quillmar-ai-voice-service";
inline constexpr std::string_view SERVICE_VERSION = "0.1.0";
inline constexpr std::string_view DEFAULT_HOST = "127.0.0.1";
inline constexpr std::uint16_t DEFAULT_PORT = 47739;
inline constexpr unsigned MAX_CONNECTIONS = 32;
inline constexpr std::string_view TOKEN_FILE_NAME = "ai-voice-service.token";
inline constexpr std::string_view TOKEN_ENV = "QUILLMAR_AI_VOICE_SERVICE_TOKEN";
inline constexpr std::size_t MIN_TOKEN_BYTES = 16;

inline constexpr std::string_view USAGE =
    "usage: quillmar-ai-voice-service [--host 127.0.0.1] [--port 47739] [--data-root PATH] [--once]\n"
    "authentication: set QUILLMAR_AI_VOICE_SERVICE_TOKEN or read the generated token from "
    "<data-root>/ai-voice-service.token\n";

inline constexpr std::string_view ENGINE_DIR = path_utils::AI_ENGINE_DIR_NAME;
inline constexpr std::string_view OUTPUT_DIR = "AIVoiceOutput";
inline constexpr std::string_view REF_DIR = "AI REF";

// Built once; every connection gets a copy, the counter and the lock stay shared.
struct ServiceConfig {
  std::string host;
  std::uint16_t port = DEFAULT_PORT;
  std::filesystem::path data_root;
  std::string token;
  std::shared_ptr<std::atomic<unsigned>> active_connections = std::make_shared<std::atomic<unsigned>>(0);
  // Guards no data: held for one generation or translation, only ever tried.
  std::shared_ptr<std::mutex> generation_lock = std::make_shared<std::mutex>();
  bool once = false;
};

// How the program ends instead of serving: the status and what goes to standard error.
struct ConfigExit {
  int status = 0;
  std::string message;
};

// The environment as the program sees it, then the arguments after the program name.
std::variant<ServiceConfig, ConfigExit> parse_config(const std::vector<std::string>& args);

Result<void> persist_service_token(const std::filesystem::path& data_root, std::string_view token);
Result<void> ensure_service_dirs(const std::filesystem::path& data_root);

// The path's bytes as text, invalid UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);
// A client's path text, trimmed, with "~" and "~/..." taken from HOME.
std::filesystem::path expand_user_path(std::string_view text);
// Milliseconds since the Unix epoch by the system clock; 0 before it.
unsigned __int128 timestamp_ms();
std::string decimal(unsigned __int128 value);

Result<void> remove_legacy_user_translation_dictionary(const std::filesystem::path& folder);

}  // namespace quillmar::ai_voice_service
