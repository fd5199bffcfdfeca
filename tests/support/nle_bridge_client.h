/*
 * Speaks HTTP/1.1 by hand over loopback TCP: `get` and `post` build the request text, `raw` sends
 * it on a fresh connection and reads until the peer closes, and `status` and `body` take the
 * answer apart. `PanelStandIn` drives the same client from its own thread, taking requests from
 * /request and posting answers to /response until it is destroyed. That thread shares the request
 * log with the test under a mutex, and the stop flag as an atomic.
 */
#pragma once
// A plain socket client standing in for the Premiere and Audition panels: one request per
// connection, the whole answer read until the bridge closes (empty when it writes none).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmar::testing::nle {

// Sole owner of a descriptor: a move leaves -1 behind, so the close happens once.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

class BridgeClient {
 public:
  BridgeClient(std::uint16_t port, std::string token) : port_(port), token_(std::move(token)) {}

  Socket open() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    // Limits each recv to 20 seconds, so a bridge that neither writes nor closes cannot hang the
    // test.
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The descriptor has no owner yet, so a failed connect has to close it here.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      throw std::runtime_error("connect");
    }
    return Socket(fd);
  }

  static std::string read_all(int fd) {
    std::string out;
    char chunk[4096];
    while (true) {
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      // Zero is the peer's close, a negative value an error or the timeout; each ends the answer
      // with what has arrived.
      if (got <= 0) break;
      out.append(chunk, static_cast<std::size_t>(got));
    }
    return out;
  }

  // Sends the bytes as they are; the answer, or "" when the bridge closed without one.
  std::string raw(const std::string& bytes) const {
    Socket fd = open();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a write to a
      // closed connection an error instead of a SIGPIPE, which would end the test process.
      const ssize_t n = ::send(fd.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      // The bridge may answer and close before it has taken the whole request, so a failed send
      // still goes on to read.
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    return read_all(fd.get());
  }

  std::string get(const std::string& path) const {
    return raw("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Quillmar-Bridge-Token: " + token_ + "\r\n\r\n");
  }
  std::string post(const std::string& path, const std::string& body) const {
    return raw("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Quillmar-Bridge-Token: " + token_ +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body);
  }

  static int status(const std::string& answer) {
    // "HTTP/1.1 200" is 12 characters: nine of prefix, then the code at 9 to 11. Other texts, the
    // empty answer included, count as status 0.
    if (answer.size() < 12 || !answer.starts_with("HTTP/1.1 ")) return 0;
    return std::stoi(answer.substr(9, 3));
  }
  static std::string body(const std::string& answer) {
    const auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
  }

  // A listening socket on a free loopback port, to hold that port taken.
  static std::pair<int, std::uint16_t> listen_anywhere() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port stays 0, so the kernel picks a free port, and getsockname below tells which.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 1);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    // The descriptor is a bare one: the caller closes it, and the port is held until then.
    return {fd, ntohs(address.sin_port)};
  }

 private:
  std::uint16_t port_;
  std::string token_;
};

// A panel that polls every few milliseconds, keeps each request it takes and posts the
// answer `answer` gives for it (its "request_id" filled in).
class PanelStandIn {
 public:
  using Answer = std::function<nlohmann::json(const nlohmann::json& request)>;
  PanelStandIn(std::uint16_t port, std::string token, Answer answer)
      : client_(port, std::move(token)), answer_(std::move(answer)), thread_([this] { run(); }) {}
  PanelStandIn(const PanelStandIn&) = delete;
  PanelStandIn& operator=(const PanelStandIn&) = delete;
  // The flag is looked at between rounds, so the join waits for a request or an `answer_` call in
  // progress.
  ~PanelStandIn() {
    stop_ = true;
    thread_.join();
  }
  std::vector<nlohmann::json> requests() const {
    std::lock_guard guard(mutex_);
    return requests_;
  }
  // Sends one ping body now.
  int ping(const nlohmann::json& body) const { return BridgeClient::status(client_.post("/ping", body.dump())); }

 private:
  // The bridge has to accept connections for this object's whole life: `open` throws when it
  // cannot connect, and an exception that leaves the thread ends the process.
  void run() {
    while (!stop_) {
      const std::string answer = client_.get("/request");
      if (BridgeClient::status(answer) == 200) {
        const nlohmann::json request = nlohmann::json::parse(BridgeClient::body(answer));
        {
          // Recorded before `answer_` runs and released at once, so `requests()` can be called
          // while an answer is being made.
          std::lock_guard guard(mutex_);
          requests_.push_back(request);
        }
        nlohmann::json result = answer_(request);
        // Set after the call, so it replaces an id that `answer_` gave itself.
        result["request_id"] = request["request_id"];
        client_.post("/response", result.dump());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  BridgeClient client_;
  Answer answer_;
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> requests_;
  std::atomic<bool> stop_{false};
  // Declared last: members are initialised in this order, so what `run` uses exists before the
  // thread starts.
  std::thread thread_;
};

}  // namespace quillmar::testing::nle
