#include "ai-voice-service/server.h"

#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <variant>

#include "ai-voice-service/http_io.h"
#include "ai-voice-service/routing.h"
#include "core/base/fatal_error.h"

namespace quillmar::ai_voice_service {
namespace {

std::string system_error(int code) { return std::error_code(code, std::generic_category()).message(); }

void log_line(const std::string& line) { std::fputs(fmt::format("{}\n", line).c_str(), stderr); }

timeval read_timeout() {
  long ms = READ_TIMEOUT_SECONDS * 1000L;
#ifdef QUILLMAR_TEST_HOOKS
  if (const char* value = std::getenv(READ_TIMEOUT_ENV); value != nullptr && *value != '\0') {
    ms = std::strtol(value, nullptr, 10);
  }
#endif
  return timeval{ms / 1000, (ms % 1000) * 1000};
}

void serve(int fd, ServiceConfig config) {
  try {
    if (auto handled = handle_connection(fd, config); !handled) log_line(fmt::format("request failed: {}", handled.error()));
  } catch (const std::exception& e) {
    log_line(fmt::format("request failed: {}", e.what()));
  } catch (...) {
    log_line("request failed: connection thread ended abnormally");
  }
  // Uncounted before the close: a client that sees its connection end and comes straight
  // back must not find its own finished connection still counted.
  config.active_connections->fetch_sub(1);
  ::close(fd);
}

// The host and port text resolved and tried address by address; the bound listener, or
// the failure text.
Result<int> bind_listener(const ServiceConfig& config, std::uint16_t& bound_port) {
  const std::string address = fmt::format("{}:{}", config.host, config.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(config.port);
  if (const int rc = ::getaddrinfo(config.host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return err(fmt::format("failed to bind {}: {}", address, ::gai_strerror(rc)));
  }
  int last_error = EADDRNOTAVAIL;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) {
      sockaddr_storage local{};
      socklen_t length = sizeof local;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
      bound_port = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
      ::freeaddrinfo(found);
      return fd;
    }
    last_error = errno;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return err(fmt::format("failed to bind {}: {}", address, system_error(last_error)));
}

}  // namespace

Result<void> handle_connection(int fd, const ServiceConfig& config) {
  const timeval read_limit = read_timeout();
  const timeval write_limit{WRITE_TIMEOUT_SECONDS, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof read_limit);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_limit, sizeof write_limit);
  auto read = read_http_request(fd);
  if (const auto* failure = std::get_if<ReadFailure>(&read)) {
    (void)write_http_response(fd, failure->status, error_body(failure->code, failure->message));
    return err(failure->message);
  }
  const Answer answer = route_request(std::get<HttpRequest>(read), config);
  return write_http_response(fd, answer.status, answer.body);
}

void run_server(int listener, const ServiceConfig& config) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EINTR) log_line(fmt::format("connection failed: {}", system_error(errno)));
      continue;
    }
    const unsigned before = config.active_connections->fetch_add(1);
    if (before >= MAX_CONNECTIONS) {
      config.active_connections->fetch_sub(1);
      (void)write_http_response(fd, 429, error_body("too_many_connections", "too many concurrent connections"));
      ::close(fd);
      continue;
    }
    try {
      std::thread(serve, fd, config).detach();
    } catch (const std::exception& e) {
      fatal_error(fmt::format("failed to start a connection thread: {}", e.what()));
    }
  }
}

int service_main(const std::vector<std::string>& args) {
  ::signal(SIGPIPE, SIG_IGN);
  auto parsed = parse_config(args);
  if (auto* exit = std::get_if<ConfigExit>(&parsed)) {
    std::fputs(exit->message.c_str(), stderr);
    return exit->status;
  }
  const ServiceConfig& config = std::get<ServiceConfig>(parsed);
  if (config.once) {
    std::fputs(fmt::format("{}\n", json_body(models_status_payload(config))).c_str(), stdout);
    return 0;
  }
  if (auto dirs = ensure_service_dirs(config.data_root); !dirs) {
    log_line(dirs.error());
    return 1;
  }
  if (auto token = persist_service_token(config.data_root, config.token); !token) {
    log_line(token.error());
    return 1;
  }
  std::uint16_t port = config.port;
  auto listener = bind_listener(config, port);
  if (!listener) {
    log_line(listener.error());
    return 1;
  }
  // With "--port 0" the line names the port the system chose, so a client can find it.
  log_line(fmt::format("{} listening on http://{}:{}", SERVICE_NAME, config.host, port));
  run_server(*listener, config);
}

}  // namespace quillmar::ai_voice_service
