/*
 * Runs a private Xvfb for a test and learns its display from the first line on its output pipe.
 * The constructor blocks until that line comes, so a finished object has a display name. The line
 * reader and the ending of a child also serve other helper processes.
 */
#include "tests/support/xvfb.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace quillmar::testing {

using Clock = std::chrono::steady_clock;

VirtualXServer::VirtualXServer(int width, int height) {
  process_utils::Command command("Xvfb");
  // The server takes the first free display number and writes it to standard output;
  // -terminate ends it once its last client has gone.
  command.args({"-displayfd", "1", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                "-nolisten", "tcp", "-terminate"});
  auto started = process_utils::spawn(command, process_utils::Stdio::Null, process_utils::Stdio::Pipe,
                                      process_utils::Stdio::Null);
  if (!started) throw std::runtime_error("Xvfb did not start: " + started.error());
  server_.emplace(std::move(*started));
  LineReader reader(server_->stdout_fd());
  auto number = reader.next(std::chrono::seconds(60));
  if (!number) throw std::runtime_error("Xvfb did not tell its display number (run `Xvfb -displayfd 1` to see why)");
  // A server that writes "7" becomes display ":7".
  display_name_ = ":" + *number;
}

VirtualXServer::~VirtualXServer() {
  if (server_) end_child_process(*server_, std::chrono::seconds(5));
}

std::optional<std::string> LineReader::next(std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    // Buffered text is served before the pipe is read again: after "ab\ncd" arrives, "ab" is
    // returned and "cd" waits for its line feed.
    if (auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd fd{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, so `limit` covers the
    // whole call and not each wait.
    if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

void end_child_process(process_utils::ChildProcess& child, std::chrono::milliseconds grace) {
  ::kill(child.pid(), SIGTERM);
  const auto until = Clock::now() + grace;
  auto ended = [&] {
    siginfo_t info{};
    // WNOWAIT leaves an ended child unreaped, so its id cannot be reused before the SIGKILL below,
    // and child.wait() can still collect it.
    return ::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
  };
  while (!ended() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(child.pid(), SIGKILL);
  (void)child.wait();
}

}  // namespace quillmar::testing
