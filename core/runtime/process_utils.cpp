#include "core/runtime/process_utils.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "core/base/text.h"

extern char** environ;

namespace quillmar::process_utils {

namespace fs = std::filesystem;

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

using text::errno_text;

// Frees the spawn attributes and file actions and closes the pipe ends on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  bool actions_ready = false;
  bool attributes_ready = false;
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};

  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
    for (auto& pair : pipes) {
      close_fd(pair[0]);
      close_fd(pair[1]);
    }
  }
};

}  // namespace

// ---- Command ------------------------------------------------------------------------------

Command::Command(fs::path program) : program_(std::move(program)) { strip_sensitive_helper_env(*this); }

Command& Command::arg(std::string value) {
  args_.push_back(std::move(value));
  return *this;
}

Command& Command::args(const std::vector<std::string>& values) {
  args_.insert(args_.end(), values.begin(), values.end());
  return *this;
}

Command& Command::env(std::string name, std::string value) {
  env_changes_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Command& Command::env_remove(std::string name) {
  env_changes_.emplace_back(std::move(name), std::nullopt);
  return *this;
}

Command& Command::current_dir(fs::path folder) {
  working_dir_ = std::move(folder);
  return *this;
}

Command& Command::executable_fd(int fd) {
  executable_fd_ = fd;
  return *this;
}

Command& Command::stderr_fd(int fd) {
  stderr_fd_ = fd;
  return *this;
}

Command& Command::new_session() {
  new_session_ = true;
  return *this;
}

void strip_sensitive_helper_env(Command& command) {
  for (std::string_view name : SENSITIVE_HELPER_ENV_VARS) command.env_remove(std::string(name));
}

std::vector<std::string> child_environment(const Command& command) {
  std::map<std::string, std::optional<std::string>, std::less<>> final_values;
  std::vector<std::string> order;  // names in the order first changed
  for (const auto& [name, value] : command.env_changes()) {
    auto [it, inserted] = final_values.insert_or_assign(name, value);
    if (inserted) order.push_back(name);
  }
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (final_values.find(name) != final_values.end()) continue;
    out.emplace_back(text);
  }
  for (const auto& name : order) {
    const auto& value = final_values.find(name)->second;
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

// ---- ChildProcess -------------------------------------------------------------------------

ChildProcess::ChildProcess(pid_t pid, int stdin_fd, int stdout_fd, int stderr_fd)
    : pid_(pid), stdin_fd_(stdin_fd), stdout_fd_(stdout_fd), stderr_fd_(stderr_fd) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  // Reap the child so it does not linger as a zombie.
  if (pid_ > 0) (void)wait();
}

void ChildProcess::close_stdin() { close_fd(stdin_fd_); }
int ChildProcess::take_stdin() { return std::exchange(stdin_fd_, -1); }
int ChildProcess::take_stdout() { return std::exchange(stdout_fd_, -1); }

namespace {

// waitpid past interruptions: the child's raw status, or none while a WNOHANG wait finds it running.
Result<std::optional<int>> reap(pid_t pid, int flags) {
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid, &status, flags);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    const int error = errno;
    return err(fmt::format("failed to wait for child process: {}", errno_text(error)));
  }
  if (rc == 0) return std::optional<int>();
  return std::optional<int>(status);
}

}  // namespace

Result<int> ChildProcess::wait() {
  if (pid_ <= 0) return err("failed to wait for child process: not running");
  const auto reaped = reap(pid_, 0);
  pid_ = -1;
  if (!reaped) return err(reaped.error());
  const int status = reaped->value_or(0);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

namespace {

ExitStatus exit_status_of(int status) {
  ExitStatus out;
  if (WIFSIGNALED(status)) {
    out.signaled = true;
    out.signal = WTERMSIG(status);
    out.core_dumped = WCOREDUMP(status);
  } else if (WIFEXITED(status)) {
    out.code = WEXITSTATUS(status);
  } else {
    out.code = status;
  }
  return out;
}

}  // namespace

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (pid_ <= 0) return err("failed to wait for child process: not running");
  const auto reaped = reap(pid_, WNOHANG);
  if (reaped && !*reaped) return std::optional<ExitStatus>();
  pid_ = -1;
  if (!reaped) return err(reaped.error());
  return std::optional<ExitStatus>(exit_status_of(**reaped));
}

Result<ExitStatus> ChildProcess::wait_status() {
  if (pid_ <= 0) return err("failed to wait for child process: not running");
  const auto reaped = reap(pid_, 0);
  pid_ = -1;
  if (!reaped) return err(reaped.error());
  return exit_status_of(reaped->value_or(0));
}

Result<void> ChildProcess::kill() {
  if (pid_ <= 0) return err("failed to kill child process: not running");
  if (::kill(pid_, SIGKILL) != 0) return err(fmt::format("failed to kill child process: {}", errno_text(errno)));
  return ok();
}

void ChildProcess::await_end(std::chrono::milliseconds limit) const {
  const int fd = pid_ > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)) : -1;
  if (fd < 0) {
    std::this_thread::sleep_for(limit);
    return;
  }
  pollfd entry{fd, POLLIN, 0};
  while (::poll(&entry, 1, static_cast<int>(limit.count())) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

// ---- spawn --------------------------------------------------------------------------------

Result<ChildProcess> spawn(const Command& command, Stdio in, Stdio out, Stdio err_mode) {
  SpawnSetup setup;
  if (posix_spawn_file_actions_init(&setup.actions) != 0) return err("failed to start process: out of memory");
  setup.actions_ready = true;
  if (posix_spawnattr_init(&setup.attributes) != 0) return err("failed to start process: out of memory");
  setup.attributes_ready = true;

  // The child starts with no blocked signals and the default SIGPIPE, whatever the GUI set.
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attributes, &empty);
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (command.starts_new_session()) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&setup.attributes, flags);

  const Stdio modes[3] = {in, out, err_mode};
  for (int target = 0; target < 3; ++target) {
    if (modes[target] == Stdio::Null) {
      posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    } else if (modes[target] == Stdio::Pipe) {
      if (::pipe2(setup.pipes[target], O_CLOEXEC) != 0) {
        return err(fmt::format("failed to start {}: {}", command.program().string(), errno_text(errno)));
      }
      // The child's end: the read end for its input, the write end for its outputs.
      const int child_end = setup.pipes[target][target == 0 ? 0 : 1];
      posix_spawn_file_actions_adddup2(&setup.actions, child_end, target);
    }
  }
  if (const auto fd = command.stderr_fd()) posix_spawn_file_actions_adddup2(&setup.actions, *fd, 2);
  if (command.working_dir()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions, command.working_dir()->c_str());
  }
  // The open file runs through its /proc entry; the child keeps the descriptor open (a
  // dup2 onto itself clears close-on-exec) so an interpreter of a script can read it too.
  std::string exec_path = command.program().native();
  if (const auto fd = command.executable_fd()) {
    posix_spawn_file_actions_adddup2(&setup.actions, *fd, *fd);
    exec_path = fmt::format("/proc/self/fd/{}", *fd);
  }

  std::vector<std::string> argv_text;
  argv_text.push_back(command.program().native());
  argv_text.insert(argv_text.end(), command.arguments().begin(), command.arguments().end());
  std::vector<char*> argv;
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> envp_text = child_environment(command);
  std::vector<char*> envp;
  for (auto& text : envp_text) envp.push_back(text.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const bool search_path = exec_path.find('/') == std::string::npos;
  const int rc =
      search_path
          ? posix_spawnp(&pid, exec_path.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data())
          : posix_spawn(&pid, exec_path.c_str(), &setup.actions, &setup.attributes, argv.data(), envp.data());
  if (rc != 0) return err(fmt::format("failed to start {}: {}", command.program().string(), errno_text(rc)));

  // Keep the parent's ends; the child's ends close with the setup.
  int parent_ends[3] = {-1, -1, -1};
  for (int target = 0; target < 3; ++target) {
    if (modes[target] != Stdio::Pipe) continue;
    int& end = setup.pipes[target][target == 0 ? 1 : 0];
    parent_ends[target] = std::exchange(end, -1);
  }
  return ChildProcess(pid, parent_ends[0], parent_ends[1], parent_ends[2]);
}

Result<CommandOutput> run_command(const Command& command) {
  auto child = spawn(command, Stdio::Null, Stdio::Pipe, Stdio::Pipe);
  if (!child) return err(child.error());
  CommandOutput output;
  struct Stream {
    int fd;
    std::string* text;
  };
  Stream streams[2] = {{child->stdout_fd(), &output.stdout_text}, {child->stderr_fd(), &output.stderr_text}};
  bool open[2] = {true, true};
  while (open[0] || open[1]) {
    pollfd fds[2];
    nfds_t count = 0;
    int index_of[2];
    for (int i = 0; i < 2; ++i) {
      if (!open[i]) continue;
      fds[count] = {streams[i].fd, POLLIN, 0};
      index_of[count++] = i;
    }
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return err(fmt::format("failed to read output of {}: {}", command.program().string(), errno_text(errno)));
    }
    for (nfds_t k = 0; k < count; ++k) {
      if (fds[k].revents == 0) continue;
      const int i = index_of[k];
      char buffer[4096];
      const ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        open[i] = false;
        continue;
      }
      streams[i].text->append(buffer, static_cast<std::size_t>(got));
    }
  }
  auto code = child->wait();
  if (!code) return err(code.error());
  output.exit_code = *code;
  return output;
}

Result<void> spawn_detached(const Command& command) {
  auto child = spawn(command, Stdio::Null, Stdio::Null, Stdio::Null);
  if (!child) return err(child.error());
  try {
    std::thread([process = std::move(*child)]() mutable {
      try {
        (void)process.wait();
      } catch (...) {
      }
    }).detach();
  } catch (...) {
    // Without a thread the child is reaped when `child` goes out of scope here, which
    // only delays the answer.
  }
  return ok();
}

int answer_with_usage(int argc, char** argv, std::string_view usage) {
  const bool help = argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h");
  std::FILE* out = help ? stdout : stderr;
  std::fwrite(usage.data(), 1, usage.size(), out);
  std::fflush(out);
  return help ? 0 : USAGE_ERROR_EXIT_CODE;
}

}  // namespace quillmar::process_utils
