#pragma once
// The program after its configuration: "--once", the service folders and token file, the
// loopback listener, and the accept loop that serves each connection on a thread of its
// own. A connection must send its whole header block within HEADER_DEADLINE_MS; until it
// has shown the service token it takes none of the MAX_CONNECTIONS slots (a tokenless
// request must arrive whole within that deadline), so idle or trickling connections lock
// nobody out. Of the connections still sending their headers at most
// MAX_PENDING_CONNECTIONS are kept: a new one ends the oldest. An authorised connection
// over the slots is answered 429.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ai-voice-service/service_config.h"
#include "core/base/result.h"

namespace quillmar::ai_voice_service {

// Test-hook builds read a shorter read time-out of a connection, in milliseconds.
inline constexpr const char* READ_TIMEOUT_ENV = "QUILLMAR_TEST_SERVICE_READ_TIMEOUT_MS";
// ... and a shorter header deadline.
inline constexpr const char* HEADER_DEADLINE_ENV = "QUILLMAR_TEST_SERVICE_HEADER_DEADLINE_MS";

inline constexpr long HEADER_DEADLINE_MS = 5000;
inline constexpr std::size_t MAX_PENDING_CONNECTIONS = 256;

// One pass of a connection: read one request, route it, write one answer. `authorised`
// runs once the headers carried the service token, before the connection takes its slot.
// The caller closes the connection.
Result<void> handle_connection(int fd, const ServiceConfig& config, const std::function<void()>& authorised = {});
// Accepts for ever.
[[noreturn]] void run_server(int listener, const ServiceConfig& config);
// The whole program; its exit status.
int service_main(const std::vector<std::string>& args);

}  // namespace quillmar::ai_voice_service
