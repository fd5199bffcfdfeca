/*
 * Starts the real service as a child process and talks to it over loopback, either through libcurl
 * or through a bare socket that sends bytes exactly as given. run_service waits for a process that
 * ends by itself, while RunningService keeps one alive, gathers its error output on a thread and
 * learns the port from it. That gathered text is shared between the thread and the tests under a
 * lock. Both ways of asking end in a Response, whose status keeps its initial value when no usable
 * answer came.
 */
#include "tests/ai-voice-service/service_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace quillmar::testing {
namespace {

// Bounds each wait for error text, not only the one at start-up.
constexpr auto kStartLimit = std::chrono::seconds(20);

// Cleared from the inherited environment, so that settings in the shell that runs the tests cannot
// change what the service does.
const char* const kServiceVariables[] = {"QUILLMAR_AI_VOICE_SERVICE_HOST", "QUILLMAR_AI_VOICE_SERVICE_PORT",
                                         "QUILLMAR_AI_VOICE_DATA_ROOT",    "QUILLMAR_DATA_ROOT",
                                         "QUILLMAR_AI_VOICE_SERVICE_TOKEN", "QUILLMAR_TEST_PROCESS_TRANSLATED",
                                         "QUILLMAR_TEST_SERVICE_READ_TIMEOUT_MS", "QUILLMAR_TEST_SERVICE_HEADER_DEADLINE_MS",
                                         "PYTHONPATH", "PYTHONHOME"};

// Reads until the other end closes. An error also ends the loop and looks the same to the caller,
// who gets whatever arrived before it.
std::string read_all(int fd) {
  std::string out;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

size_t collect(char* data, size_t size, size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  // libcurl aborts the transfer if the callback returns anything but the number of bytes it was
  // handed.
  return size * count;
}

}  // namespace

process_utils::Command service_command(const std::vector<std::string>& args, const EnvChanges& env) {
  process_utils::Command command(QUILLMAR_AI_VOICE_SERVICE);
  command.args(args);
  // The removals come before the caller's changes; the other way round they would wipe out what a
  // test has just set.
  for (const char* name : kServiceVariables) command.env_remove(name);
  for (const auto& [name, value] : env) {
    // An entry without a value removes the variable, which differs from setting it to an empty
    // text.
    if (value) {
      command.env(name, *value);
    } else {
      command.env_remove(name);
    }
  }
  return command;
}

Finished run_service(const std::vector<std::string>& args, const EnvChanges& env) {
  auto child = process_utils::spawn(service_command(args, env), process_utils::Stdio::Null, process_utils::Stdio::Pipe,
                                    process_utils::Stdio::Pipe);
  if (!child) throw std::runtime_error(child.error());
  Finished finished;
  const int err_fd = child->stderr_fd();
  // Both pipes are drained at the same time. Read one after the other, a child that fills the
  // second pipe would block while this side still waits for the end of the first.
  std::thread errors([&] { finished.err = read_all(err_fd); });
  finished.out = read_all(child->stdout_fd());
  errors.join();
  // Waits only after both streams have ended; -1 stands for a wait that gave no status.
  finished.status = child->wait().value_or(-1);
  return finished;
}

RunningService::RunningService(const std::filesystem::path& data_root, EnvChanges env, std::vector<std::string> args) {
  // An entry without a value counts as present too, so a test can start the service with no token
  // at all.
  if (!env.contains("QUILLMAR_AI_VOICE_SERVICE_TOKEN")) env["QUILLMAR_AI_VOICE_SERVICE_TOKEN"] = kServiceToken;
  // Port 0 lets the system pick a free port, so services started side by side do not collide.
  std::vector<std::string> all = {"--port", "0", "--data-root", data_root.string()};
  all.insert(all.end(), args.begin(), args.end());
  auto child = process_utils::spawn(service_command(all, env), process_utils::Stdio::Null,
                                    process_utils::Stdio::Null, process_utils::Stdio::Pipe);
  if (!child) throw std::runtime_error(child.error());
  child_.emplace(std::move(*child));
  const int fd = child_->stderr_fd();
  // Keeps reading for as long as the service lives, so that the service never blocks on a full
  // pipe. The lock is taken only to append, not during the read, which may wait for long.
  reader_ = std::thread([this, fd] {
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      std::lock_guard guard(lock_);
      errors_.append(chunk, static_cast<std::size_t>(n));
    }
    std::lock_guard guard(lock_);
    // Set after the last append and under the same lock: whoever sees ended_ also sees the
    // complete text.
    ended_ = true;
  });
  const std::string marker = "listening on http://127.0.0.1:";
  if (!wait_for_error_text(marker)) throw std::runtime_error("the service did not start: " + errors());
  const std::string text = errors();
  port_ = static_cast<std::uint16_t>(std::stoul(text.substr(text.find(marker) + marker.size())));
}

RunningService::~RunningService() {
  if (child_) {
    (void)child_->kill();
    (void)child_->wait();
  }
  // Must follow the kill: the thread leaves its loop when the pipe closes, and joining a reader of
  // a live service would hang.
  if (reader_.joinable()) reader_.join();
}

std::string RunningService::errors() const {
  std::lock_guard guard(lock_);
  return errors_;
}

// Looks through everything since the start, so text written before the call counts as well.
bool RunningService::wait_for_error_text(const std::string& text) const {
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard guard(lock_);
      if (errors_.find(text) != std::string::npos) return true;
      // Checked after the search, so that the last words of a service that has ended are still
      // found; without this check a dead service would cost the full time limit.
      if (ended_) return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// With exceptions turned off, a body that is not JSON gives a discarded value instead of a throw.
nlohmann::json Response::json() const { return nlohmann::json::parse(body, nullptr, false); }

Response curl_request(std::uint16_t port, const std::string& method, const std::string& path,
                      const std::vector<std::string>& headers, const std::optional<std::string>& body) {
  CURL* curl = curl_easy_init();
  Response response;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_slist* list = nullptr;
  for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
  // An entry without a value makes libcurl drop this header, which it may add to larger bodies and
  // then pause for a go-ahead from the server.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Replaces just the method word and sends it as given, which lets a test send "get" in small
  // letters.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    // libcurl keeps only the pointer to the body, and without a size it would measure up to the
    // first NUL.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.head);
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  // libcurl does not copy the list, so it may be freed only after the transfer.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return response;
}

Response authorized(std::uint16_t port, const std::string& method, const std::string& path,
                    const std::optional<std::string>& body) {
  return curl_request(port, method, path, {std::string("Authorization: Bearer ") + kServiceToken}, body);
}

RawConnection::RawConnection(std::uint16_t port) {
  // SOCK_CLOEXEC keeps the socket out of programs started later; a copy held there would keep the
  // connection open after close().
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect failed");
  }
}

RawConnection::~RawConnection() { close(); }

void RawConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second call do nothing: the destructor calls close() again after a test has done so,
  // and by then the number could belong to another descriptor.
  fd_ = -1;
}

void RawConnection::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error instead of a signal that would end the test program.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the service may answer and close before reading everything
    done += static_cast<std::size_t>(n);
  }
}

bool RawConnection::ended() const {
  pollfd ready{fd_, POLLIN, 0};
  // A timeout of 0 returns at once. The result is true when the peer has closed, and also while
  // unread bytes are waiting.
  return ::poll(&ready, 1, 0) > 0;
}

std::string RawConnection::receive_all() { return read_all(fd_); }

Response parse_raw(const std::string& raw) {
  Response response;
  const std::size_t end = raw.find("\r\n\r\n");
  // 12 bytes are what "HTTP/1.1 200" takes: the status starts at byte 9 and is three digits long.
  if (end == std::string::npos || raw.size() < 12) return response;
  // The blank line stays with the head, so that it can be compared with a complete expected head.
  response.head = raw.substr(0, end + 4);
  response.body = raw.substr(end + 4);
  response.status = std::stol(raw.substr(9, 3));
  return response;
}

Response raw_exchange(std::uint16_t port, const std::string& bytes) {
  RawConnection connection(port);
  connection.send(bytes);
  return parse_raw(connection.receive_all());
}

}  // namespace quillmar::testing
