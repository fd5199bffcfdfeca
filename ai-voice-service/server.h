#pragma once
// The program after its configuration: "--once", the service folders and token file, the
// loopback listener, and the accept loop that serves each connection on a thread of its
// own (at most MAX_CONNECTIONS at once; the next one is answered 429 at once, unread).
#include <string>
#include <vector>

#include "ai-voice-service/service_config.h"
#include "core/base/result.h"

namespace quillmar::ai_voice_service {

// Test-hook builds read a shorter read time-out of a connection, in milliseconds.
inline constexpr const char* READ_TIMEOUT_ENV = "QUILLMAR_TEST_SERVICE_READ_TIMEOUT_MS";

// One pass of a connection: read one request, route it, write one answer. The caller
// closes the connection.
Result<void> handle_connection(int fd, const ServiceConfig& config);
// Accepts for ever.
[[noreturn]] void run_server(int listener, const ServiceConfig& config);
// The whole program; its exit status.
int service_main(const std::vector<std::string>& args);

}  // namespace quillmar::ai_voice_service
