// The voice service's loopback costs, each beside a peer in the same run:
//   health   GET "/v1/health", one new connection per request as the service requires, with
//            1, 8 and 32 concurrent clients: requests per second and latency p50/p95/p99,
//            ours (the real program) against a minimal cpp-httplib server process that
//            answers the same JSON body and does nothing else, driven by the same client.
//   memory   the service's resident memory idle and with 32 connections in service.
//   staging  the staging of one translation request (the content tests of about 4.5 MB of
//            files and the word dictionary's size test) against `cmp` of the same files.
// Usage: ai_voice_service_bench [--seconds S]   (S per health row, default 2)
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ai-voice-service/embedded_resources.h"
#include "ai-voice-service/http_io.h"
#include "ai-voice-service/routing.h"
#include "ai-voice-service/translation.h"
#include "core/runtime/process_utils.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quillmar::process_utils::ChildProcess;
using quillmar::process_utils::Command;
using quillmar::process_utils::Stdio;

// Handed to the service through its environment and sent back in the Authorization header by drive
// and memory_rows, so both sides must use this one constant.
constexpr const char* kToken = "bench-token-0123456789abcdef";

// The port a child names on the first line of `fd` after `marker`.
std::uint16_t read_port(int fd, const std::string& marker) {
  // Reads one byte at a time, so nothing past the announcing line is taken from the pipe. Lines
  // before the marker are gathered and passed over, and text.back() is reached only once the
  // marker was found, never on an empty string.
  std::string text;
  char c;
  while (text.find(marker) == std::string::npos || text.back() != '\n') {
    // End of output or a read error before the line is complete gives port 0.
    if (::read(fd, &c, 1) != 1) return 0;
    text += c;
  }
  // stoul stops at the first non-digit: "port 45123\n" with the marker "port " gives 45123.
  return static_cast<std::uint16_t>(std::stoul(text.substr(text.find(marker) + marker.size())));
}

// A running child and the port it announced. The port is 0 when the child's output ended before
// naming one.
struct Server {
  ChildProcess child{-1, -1, -1, -1};
  std::uint16_t port = 0;
};

Server start_service(const fs::path& root) {
  Command command(QUILLMAR_AI_VOICE_SERVICE);
  // Port 0 leaves the choice of a free port to the system, so the real one has to be read back
  // from the child's stderr below.
  command.args({"--port", "0", "--data-root", root.string()}).env("QUILLMAR_AI_VOICE_SERVICE_TOKEN", kToken);
  auto child = quillmar::process_utils::spawn(command, Stdio::Null, Stdio::Null, Stdio::Pipe);
  Server server{std::move(*child)};
  server.port = read_port(server.child.stderr_fd(), "listening on http://127.0.0.1:");
  return server;
}

Server start_peer(const char* self, const fs::path& root) {
  // Runs this same program again with --peer, which main routes to run_peer, so the peer is a
  // separate process just as the service is.
  Command command(self);
  command.args({"--peer", root.string()});
  auto child = quillmar::process_utils::spawn(command, Stdio::Null, Stdio::Pipe, Stdio::Inherit);
  Server server{std::move(*child)};
  server.port = read_port(server.child.stdout_fd(), "port ");
  return server;
}

// The peer: answers GET "/v1/health" with the service's own health body, nothing else.
int run_peer(const fs::path& root) {
  httplib::Server server;
  // Built once before serving, so the peer's cost per request holds no payload work. The handler
  // captures it by reference, which holds because listen_after_bind blocks while body is in scope.
  const std::string body = quillmar::ai_voice_service::json_body(quillmar::ai_voice_service::health_payload(root));
  server.Get("/v1/health", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, "application/json; charset=utf-8");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::printf("port %d\n", port);
  // stdout is a pipe here and therefore fully buffered. Without the flush the line would stay in
  // the buffer while listen_after_bind blocks, and the parent would wait in read_port.
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}

// One request on a new connection; its status (0 when the exchange failed).
int one_request(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int status = 0;
  // MSG_NOSIGNAL turns a connection closed by the server into a failed send instead of a SIGPIPE
  // that would end the bench. A failed connect or a short send leaves the status at 0.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    std::string answer;
    char chunk[4096];
    // Reads until the server closes the connection, so the measured time covers the whole answer
    // and the close, not just the first bytes.
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
    // The status code starts at offset 9, after "HTTP/1.1 ", and atoi stops at the space behind
    // it: "HTTP/1.1 200 OK" gives 200.
    if (answer.size() > 12) status = std::atoi(answer.c_str() + 9);
  }
  ::close(fd);
  return status;
}

struct Row {
  double per_second = 0;
  double p50 = 0, p95 = 0, p99 = 0, max = 0;  // microseconds
  long refused = 0;                  // answers other than 200
};

Row drive(std::uint16_t port, int clients, double seconds) {
  const std::string request = std::string("GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ") +
                              kToken + "\r\nConnection: close\r\n\r\n";
  // One vector per client, all created before the threads start, so each thread appends to its own
  // without a lock. They are merged only after the joins.
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(clients));
  std::atomic<long> refused{0};
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      // The deadline is tested only between requests, so one begun just before it still runs to
      // its end and is counted.
      while (Clock::now() < end) {
        const auto start = Clock::now();
        // An answer other than 200 is counted here and its latency is still recorded below, so it
        // also enters the rate and the percentiles.
        if (one_request(port, request) != 200) refused.fetch_add(1);
        latencies[static_cast<std::size_t>(c)].push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  // Takes the sample at the truncated rank: with 200 samples, 0.95 * 199 = 189.05 picks index 189,
  // and 1.0 picks the last, the maximum. No samples give 0.
  const auto at = [&](double q) { return all.empty() ? 0.0 : all[static_cast<std::size_t>(q * (all.size() - 1))]; };
  return {static_cast<double>(all.size()) / seconds, at(0.50), at(0.95), at(0.99), at(1.0), refused.load()};
}

void health_rows(const char* self, const fs::path& root, double seconds) {
  Server ours = start_service(root);
  Server peer = start_peer(self, root);
  std::printf("health: GET /v1/health, one connection per request, %.1f s per row\n", seconds);
  std::printf("%-8s %-10s %10s %9s %9s %9s %9s %8s\n", "clients", "server", "req/s", "p50 us", "p95 us", "p99 us",
              "max us", "non-200");
  for (int clients : {1, 8, 32}) {
    // The two servers are driven one after the other, never together, so neither row carries the
    // other's load.
    const Row a = drive(ours.port, clients, seconds);
    const Row b = drive(peer.port, clients, seconds);
    for (const auto& [name, row] : {std::pair{"service", a}, std::pair{"httplib", b}}) {
      std::printf("%-8d %-10s %10.0f %9.0f %9.0f %9.0f %9.0f %8ld\n", clients, name, row.per_second, row.p50, row.p95,
                  row.p99, row.max, row.refused);
    }
    std::printf("%-8d ratio (service/httplib req/s) %.2f\n", clients, a.per_second / b.per_second);
  }
  (void)ours.child.kill();
  (void)peer.child.kill();
}

// Takes the number from the VmRSS line of /proc/<pid>/status; stol skips the padding before it and
// stops at the unit. Gives -1 when the file or the line is absent, as for a process that is gone.
long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

void memory_rows(const fs::path& root) {
  Server ours = start_service(root);
  // Settle after start-up with one request.
  one_request(ours.port, std::string("GET /v1/health HTTP/1.1\r\nAuthorization: Bearer ") + kToken + "\r\n\r\n");
  const long idle = rss_kib(ours.child.pid());
  std::vector<int> held;
  for (int i = 0; i < 32; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(ours.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::send(fd, "GET /v1/health HTTP/1.1\r\n", 25, MSG_NOSIGNAL);  // never finished: each stays in service
    // Kept open until after the second memory reading, because closing a connection would end its
    // time in service.
    held.push_back(fd);
  }
  // Gives the service time to accept the connections and take up their partial requests before it
  // is measured.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long busy = rss_kib(ours.child.pid());
  std::printf("memory: resident %ld KiB idle, %ld KiB with 32 connections in service\n", idle, busy);
  for (int fd : held) ::close(fd);
  (void)ours.child.kill();
}

// Mean seconds per pass over the whole run, not a median, so a slow pass raises the result.
double seconds_of(const std::function<void()>& work, int passes) {
  const auto start = Clock::now();
  for (int i = 0; i < passes; ++i) work();
  return std::chrono::duration<double>(Clock::now() - start).count() / passes;
}

void staging_rows(const fs::path& root) {
  namespace svc = quillmar::ai_voice_service;
  const fs::path engine = root / "staging" / "translate";
  const fs::path copies = root / "staging" / "copies";
  fs::create_directories(copies);
  std::size_t bytes = 0;
  std::vector<std::pair<fs::path, fs::path>> pairs;
  for (const auto& file : svc::TRANSLATE_STAGED_FILES) {
    const std::string_view content = svc::embedded_ai_file(file.resource_name);
    // Files checked by size are left out so that cmp reads only what the staging compares by
    // content; empty resources have nothing to compare.
    if (file.by_size || content.empty()) continue;
    // The stream is a temporary, so the copy is flushed and closed at the end of this statement,
    // before any cmp opens it.
    std::ofstream(copies / file.staged_name, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    pairs.emplace_back(engine / file.staged_name, copies / file.staged_name);
    bytes += content.size();
  }
  // Must come first: it writes the engine files that the warm passes then find in place and that
  // cmp reads as the left side of each pair.
  const double first = seconds_of([&] { (void)svc::stage_translate_files(engine); }, 1);
  const int passes = 50;
  const double ours = seconds_of([&] { (void)svc::stage_translate_files(engine); }, passes);
  const double peer = seconds_of(
      [&] {
        for (const auto& [a, b] : pairs) {
          // Starts one process per file pair in each pass, so the peer's figure includes process
          // starts as well as the comparison. With -s, cmp prints nothing.
          Command cmp("/usr/bin/cmp");
          cmp.args({"-s", a.string(), b.string()});
          (void)quillmar::process_utils::run_command(cmp);
        }
      },
      passes);
  std::printf("staging: %zu files, %.2f MB compared by content (+ the word dictionary by size)\n", pairs.size(),
              static_cast<double>(bytes) / 1e6);
  std::printf("  first staging (writes) %.2f ms; warm staging %.3f ms; cmp of the same files %.3f ms; ratio %.2f\n",
              first * 1e3, ours * 1e3, peer * 1e3, ours / peer);
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before anything else, so a peer child neither makes a scratch directory nor runs the
  // benches itself.
  if (argc == 3 && std::string(argv[1]) == "--peer") return run_peer(argv[2]);
  double seconds = 2;
  if (argc == 3 && std::string(argv[1]) == "--seconds") seconds = std::stod(argv[2]);
  // The process id in the name keeps the directories of simultaneous runs apart.
  const fs::path root = fs::temp_directory_path() / ("quillmar-service-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  health_rows(argv[0], root / "data", seconds);
  memory_rows(root / "data");
  staging_rows(root);
  fs::remove_all(root);
  return 0;
}
