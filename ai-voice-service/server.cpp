/*
 * Takes the service from its arguments to a running accept loop. service_main settles the
 * configuration, prepares the folders and the token file, binds a listener and hands it to
 * run_server, which gives each accepted connection a detached thread. That thread passes once
 * through handle_connection and then closes the descriptor. PendingConnections, shared by the
 * threads, lists connections that have not yet shown the token, while Slot counts authorised ones
 * in the shared ServiceConfig::active_connections. A descriptor must enter the list before its
 * thread starts and leave it before it closes.
 */
#include "ai-voice-service/server.h"

#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

#include "ai-voice-service/http_io.h"
#include "ai-voice-service/routing.h"
#include "core/base/fatal_error.h"

namespace quillmar::ai_voice_service {
namespace {

std::string system_error(int code) { return std::error_code(code, std::generic_category()).message(); }

// The line goes out in a single fputs, which locks the stream, so lines from several connection
// threads do not mix.
void log_line(const std::string& line) { std::fputs(fmt::format("{}\n", line).c_str(), stderr); }

// A time in milliseconds, shortened by the test hooks' variable.
long hooked_ms(long ms, [[maybe_unused]] const char* variable) {
#ifdef QUILLMAR_TEST_HOOKS
  if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') ms = std::strtol(value, nullptr, 10);
#endif
  return ms;
}

timeval read_timeout() {
  const long ms = hooked_ms(READ_TIMEOUT_SECONDS * 1000L, READ_TIMEOUT_ENV);
  // The remainder becomes microseconds: 1500 ms gives 1 s and 500 * 1000 = 500000 us.
  return timeval{ms / 1000, (ms % 1000) * 1000};
}

// The connections still sending their headers, oldest first. Full, the oldest is shut
// down (its thread then ends), so a crowd of idle connections cannot keep new ones out.
class PendingConnections {
 public:
  void admit(int fd) {
    // Held across the shutdown too: the owning thread must pass through leave() before it closes,
    // so the oldest descriptor's number cannot be reused in between.
    const std::lock_guard hold(lock_);
    if (fds_.size() >= MAX_PENDING_CONNECTIONS) {
      ::shutdown(fds_.front(), SHUT_RDWR);
      // The descriptor stays open for its own thread to close; that thread's later leave() finds
      // no entry.
      fds_.pop_front();
    }
    fds_.push_back(fd);
  }
  // Before the descriptor closes: it is never shut down after that.
  void leave(int fd) {
    const std::lock_guard hold(lock_);
    // Runs twice for an authorised connection, once from the callback and once in serve, so a
    // missing entry is normal.
    if (const auto found = std::find(fds_.begin(), fds_.end(), fd); found != fds_.end()) fds_.erase(found);
  }

 private:
  std::mutex lock_;
  std::deque<int> fds_;
};

// Takes its own copies because the detached thread shares no local variable with the accept loop.
// Exceptions from the handling stop here, since one escaping a thread would end the whole process.
void serve(int fd, ServiceConfig config, std::shared_ptr<PendingConnections> pending) {
  try {
    if (auto handled = handle_connection(fd, config, [&] { pending->leave(fd); }); !handled) {
      log_line(fmt::format("request failed: {}", handled.error()));
    }
  } catch (const std::exception& e) {
    log_line(fmt::format("request failed: {}", e.what()));
  } catch (...) {
    log_line("request failed: connection thread ended abnormally");
  }
  pending->leave(fd);
  ::close(fd);
}

// One of the MAX_CONNECTIONS slots, given back before the connection closes: a client that
// sees its connection end and comes straight back must not find it still counted.
class Slot {
 public:
  // fetch_add returns the count before this one: 31 takes the last slot, 32 is refused and its
  // increment undone. Adding first and testing the result keeps two threads from both getting the
  // last slot.
  explicit Slot(std::atomic<unsigned>& count) : count_(count), taken_(count.fetch_add(1) < MAX_CONNECTIONS) {
    if (!taken_) count_.fetch_sub(1);
  }
  ~Slot() {
    if (taken_) count_.fetch_sub(1);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  bool taken() const { return taken_; }

 private:
  std::atomic<unsigned>& count_;
  bool taken_;
};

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
      // Asks the socket for its port, since a configured 0 lets the system pick one. The port
      // field sits at the same offset in the IPv4 and IPv6 address structures, so one cast serves
      // both.
      sockaddr_storage local{};
      socklen_t length = sizeof local;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
      bound_port = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
      ::freeaddrinfo(found);
      return fd;
    }
    // Saved before close, which may overwrite errno.
    last_error = errno;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return err(fmt::format("failed to bind {}: {}", address, system_error(last_error)));
}

}  // namespace

Result<void> handle_connection(int fd, const ServiceConfig& config, const std::function<void()>& authorised) {
  const timeval read_limit = read_timeout();
  const timeval write_limit{WRITE_TIMEOUT_SECONDS, 0};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read_limit, sizeof read_limit);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write_limit, sizeof write_limit);
  // A fixed point on the steady clock, so neither bytes sent one by one nor a change of the system
  // time moves it.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(hooked_ms(HEADER_DEADLINE_MS, HEADER_DEADLINE_ENV));
  const auto refuse = [fd](const ReadFailure& failure) -> Result<void> {
    (void)write_http_response(fd, failure.status, error_body(failure.code, failure.message));
    return err(failure.message);
  };
  auto head = read_request_head(fd, deadline);
  if (const auto* failure = std::get_if<ReadFailure>(&head)) return refuse(*failure);
  const auto& token = std::get<RequestHead>(head).request.token;
  // Kept as a bool because `token` refers into `head`, which is moved from when the body is read.
  const bool has_token = token && token_matches(*token, config.token);
  // Without the token the request is only refused by routing; it takes no slot and its
  // body must come within the same deadline.
  std::optional<Slot> slot;
  if (has_token) {
    // Off the pending list first, so that a crowd of newcomers can no longer shut this connection
    // down.
    if (authorised) authorised();
    slot.emplace(*config.active_connections);
    if (!slot->taken()) {
      (void)write_http_response(fd, 429, error_body("too_many_connections", "too many concurrent connections"));
      return err(std::string("too many concurrent connections"));
    }
  }
  // An authorised body gets an empty Deadline, but the socket's receive time-out set above still
  // applies. The slot is held until the answer has been written.
  auto read = read_request_body(fd, std::move(std::get<RequestHead>(head)), has_token ? Deadline{} : Deadline{deadline});
  if (const auto* failure = std::get_if<ReadFailure>(&read)) return refuse(*failure);
  const Answer answer = route_request(std::get<HttpRequest>(read), config);
  return write_http_response(fd, answer.status, answer.body);
}

void run_server(int listener, const ServiceConfig& config) {
  const auto pending = std::make_shared<PendingConnections>();
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EINTR) log_line(fmt::format("connection failed: {}", system_error(errno)));
      continue;
    }
    // Listed before the thread exists: the other way round, a quick thread could leave first and
    // its closed descriptor would then stay in the list.
    pending->admit(fd);
    try {
      std::thread(serve, fd, config, pending).detach();
    } catch (const std::exception& e) {
      fatal_error(fmt::format("failed to start a connection thread: {}", e.what()));
    }
  }
}

// SIGPIPE is ignored first, so that writing to a client that has gone fails with an error instead
// of ending the process.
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
  // Written before the listening line is logged, so a client that waits for that line can already
  // read the token.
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
