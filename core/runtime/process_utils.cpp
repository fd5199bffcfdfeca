#include "core/runtime/process_utils.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <expected>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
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

Command& Command::outlives_window() {
  outlives_ = true;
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
int ChildProcess::take_stderr() { return std::exchange(stderr_fd_, -1); }

namespace {

// The children that die with the program and have not been reaped: each leads its own
// process group, whose number is its process id. Never destroyed, so the exit's sweep
// finds it whatever the order of static destruction.
struct LiveChildren {
  std::mutex mutex;
  std::set<pid_t> leaders;
};

LiveChildren& live_children() {
  static LiveChildren* children = new LiveChildren();
  return *children;
}

// Kills what an ended child left in its group, then forgets it; the leader is a zombie
// still, so its number cannot name another group yet.
void sweep_group_of(pid_t pid) {
  std::lock_guard lock(live_children().mutex);
  if (live_children().leaders.erase(pid) > 0) (void)::killpg(pid, SIGKILL);
}

// The child's raw status once it has ended, or none while a WNOHANG wait finds it running.
// It is waited for without being reaped first: what it left in its group is killed while
// its number still names that group.
Result<std::optional<int>> reap(pid_t pid, int flags) {
  const auto failed = [] { return err(fmt::format("failed to wait for child process: {}", errno_text(errno))); };
  siginfo_t ended{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT | flags);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return failed();
  if (ended.si_pid == 0) return std::optional<int>();
  sweep_group_of(pid);
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped < 0) return failed();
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
  // Every child leads its own group; what it started dies with it.
  if (::killpg(pid_, SIGKILL) == 0 || ::kill(pid_, SIGKILL) == 0) return ok();
  return err(fmt::format("failed to kill child process: {}", errno_text(errno)));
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

namespace {

constexpr int kKeep = -1;  // the parent's own descriptor stays
constexpr int kNull = -2;  // /dev/null

// Everything the child needs, made before it starts: between the clone and the exec it
// shares this program's memory (CLONE_VM) and makes system calls only.
struct ChildPlan {
  const char* exec_path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int stdio[3] = {kKeep, kKeep, kKeep};  // a descriptor (3 or above) copied there, kNull or kKeep
  const char* working_dir = nullptr;
  int executable_fd = -1;              // stays at its number (3 or above)
  bool executable_is_script = false;   // its interpreter opens it by its /proc name after the exec
  bool new_session = false;
  bool dies_with_parent = true;
  pid_t parent = 0;
  // Written by the child when a step fails.
  int failed_errno = 0;
  const char* failed_step = nullptr;
};

// Closes [first, last]; without close_range (before Linux 5.9) one by one up to the limit.
void close_descriptors(unsigned first, unsigned last) {
  if (first > last) return;
  if (::syscall(SYS_close_range, first, last, 0) == 0) return;
  rlimit limit{};
  unsigned end = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < end) {
    end = static_cast<unsigned>(limit.rlim_cur);
  }
  for (unsigned fd = first; fd <= last && fd < end; ++fd) ::close(static_cast<int>(fd));
}

[[noreturn]] void child_fails(ChildPlan& plan, const char* step) {
  plan.failed_errno = errno;
  plan.failed_step = step;
  ::_exit(127);
}

// The child, on the starter's private stack. The parent's signal handlers must never run
// here, so every caught signal goes back to its default first (an ignored one stays
// ignored, except SIGPIPE: children start with its default whatever the window set); the
// signals stay blocked until just before the exec.
__attribute__((no_sanitize("address", "undefined"))) int child_main(void* argument) {
  ChildPlan& plan = *static_cast<ChildPlan*>(argument);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    if (current.sa_handler == SIG_DFL) continue;
    if (current.sa_handler == SIG_IGN && signal_number != SIGPIPE) continue;
    struct sigaction reset {};
    reset.sa_handler = SIG_DFL;
    ::sigemptyset(&reset.sa_mask);
    (void)::sigaction(signal_number, &reset, nullptr);
  }
  if (plan.new_session) {
    if (::setsid() < 0) child_fails(plan, "setsid");
  } else if (::setpgid(0, 0) != 0) {
    child_fails(plan, "setpgid");
  }
  if (plan.dies_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fails(plan, "prctl");
    // The parent may have ended before the signal was asked for.
    if (::getppid() != plan.parent) ::_exit(127);
  }
  for (int target = 0; target < 3; ++target) {
    if (plan.stdio[target] == kNull) {
      const int fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
      if (fd < 0) child_fails(plan, "open /dev/null");
      if (fd != target) {
        if (::dup2(fd, target) < 0) child_fails(plan, "dup2");
        ::close(fd);
      }
    } else if (plan.stdio[target] >= 0 && ::dup2(plan.stdio[target], target) < 0) {
      child_fails(plan, "dup2");
    }
  }
  if (plan.executable_fd >= 3) {
    const auto kept = static_cast<unsigned>(plan.executable_fd);
    close_descriptors(3, kept - 1);
    close_descriptors(kept + 1, ~0U);
    // A binary needs it only for the exec itself; a script's interpreter reads it after.
    if (::fcntl(plan.executable_fd, F_SETFD, plan.executable_is_script ? 0 : FD_CLOEXEC) != 0) {
      child_fails(plan, "fcntl");
    }
  } else {
    close_descriptors(3, ~0U);
  }
  if (plan.working_dir != nullptr && ::chdir(plan.working_dir) != 0) child_fails(plan, "chdir");
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.exec_path, plan.argv, plan.envp);
  child_fails(plan, "exec");
}

// The one thread that starts children, for the life of the program: PR_SET_PDEATHSIG
// fires when the thread that started a child ends, so a child started on a worker thread
// would die with that worker. It blocks every signal, and the child inherits that until
// just before its exec. Its stack for the children is made once.
class Starter {
 public:
  static Starter& instance() {
    static Starter* starter = new Starter();
    return *starter;
  }

  // The child's process id, or the system's reason.
  std::expected<pid_t, int> start(ChildPlan& plan, bool dies_with_program) {
    std::unique_lock lock(mutex_);
    if (!running_) return std::unexpected(start_error_);
    Job job{&plan, dies_with_program};
    queue_.push_back(&job);
    wake_.notify_all();
    done_.wait(lock, [&] { return job.finished; });
    if (job.pid < 0) return std::unexpected(job.error);
    return job.pid;
  }

 private:
  struct Job {
    ChildPlan* plan;
    bool registered;
    bool finished = false;
    pid_t pid = -1;
    int error = 0;
  };

  static constexpr std::size_t kStackBytes = 256 * 1024;

  Starter() {
    stack_ = ::mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack_ == MAP_FAILED) {
      start_error_ = errno;
      return;
    }
    try {
      std::thread([this] { run(); }).detach();
      running_ = true;
    } catch (const std::system_error& e) {
      start_error_ = e.code().value() != 0 ? e.code().value() : EAGAIN;
    }
  }

  void run() {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, nullptr);
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      Job* job = queue_.front();
      queue_.pop_front();
      job->plan->parent = ::getpid();
      const pid_t pid = ::clone(child_main, static_cast<char*>(stack_) + kStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD,
                                job->plan);
      if (pid < 0) {
        job->error = errno;
      } else if (job->plan->failed_step != nullptr) {
        // The child has ended without its exec; reaped here, it never needs a handle.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        job->error = job->plan->failed_errno != 0 ? job->plan->failed_errno : ECHILD;
      } else {
        job->pid = pid;
        if (job->registered) {
          std::lock_guard children(live_children().mutex);
          live_children().leaders.insert(pid);
        }
      }
      job->finished = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Job*> queue_;
  void* stack_ = nullptr;
  bool running_ = false;
  int start_error_ = EAGAIN;
};

// The file PATH names for a program name without a slash, as execvp finds it: the first
// executable regular file, else the reason (EACCES when one was found but not runnable).
std::expected<std::string, int> search_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string_view folders = path != nullptr ? path : "/bin:/usr/bin";
  int reason = ENOENT;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = std::min(folders.find(':', at), folders.size());
    const std::string_view folder = folders.substr(at, end - at);
    const std::string candidate = folder.empty() ? name : std::string(folder) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      reason = EACCES;
    }
    if (end >= folders.size()) return std::unexpected(reason);
    at = end + 1;
  }
}

// Whether the open program starts with "#!" (its interpreter then reads it by name); an
// unreadable one counts as a script, which only keeps it open.
bool opens_as_script(int fd) {
  const int readable = ::open(fmt::format("/proc/self/fd/{}", fd).c_str(), O_RDONLY | O_CLOEXEC);
  if (readable < 0) return true;
  char head[2] = {};
  const ssize_t got = ::pread(readable, head, sizeof head, 0);
  ::close(readable);
  return got != 2 || (head[0] == '#' && head[1] == '!');
}

// A descriptor at 3 or above standing for `fd` (the same one when it already is): the
// child lays 0, 1 and 2 out from such descriptors only, so none is overwritten before it
// is copied.
struct AboveStdio {
  int fd = -1;
  int owned = -1;
  ~AboveStdio() {
    if (owned >= 0) ::close(owned);
  }
};

bool place_above_stdio(int fd, AboveStdio& out) {
  if (fd >= 3) {
    out.fd = fd;
    return true;
  }
  out.owned = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  out.fd = out.owned;
  return out.owned >= 0;
}

}  // namespace

namespace {
std::atomic<StartObserver> g_start_observer{nullptr};
}  // namespace

void set_start_observer(StartObserver observer) { g_start_observer.store(observer); }

void end_child_groups(std::chrono::milliseconds grace) {
  LiveChildren& children = live_children();
  std::vector<int> ends;
  {
    std::lock_guard lock(children.mutex);
    for (const pid_t leader : children.leaders) {
      (void)::killpg(leader, SIGTERM);
      const int fd = static_cast<int>(::syscall(SYS_pidfd_open, leader, 0));
      if (fd >= 0) ends.push_back(fd);
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (const int fd : ends) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{fd, POLLIN, 0};
    while (left.count() > 0 && ::poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno == EINTR) {
    }
    ::close(fd);
  }
  std::lock_guard lock(children.mutex);
  for (const pid_t leader : children.leaders) (void)::killpg(leader, SIGKILL);
}

Result<ChildProcess> spawn(const Command& command, Stdio in, Stdio out, Stdio err_mode) {
  if (const StartObserver observe = g_start_observer.load(std::memory_order_relaxed)) observe();
  const auto failed = [&](int error) {
    return err(fmt::format("failed to start {}: {}", command.program().string(), errno_text(error)));
  };
  ChildPlan plan;
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  struct PipeEnds {
    int (&pipes)[3][2];
    ~PipeEnds() {
      for (auto& pair : pipes) {
        close_fd(pair[0]);
        close_fd(pair[1]);
      }
    }
  } pipe_ends{pipes};
  AboveStdio placed[5];  // the three pipe ends, the standard error file, the program

  const Stdio modes[3] = {in, out, err_mode};
  for (int target = 0; target < 3; ++target) {
    if (modes[target] == Stdio::Null) {
      plan.stdio[target] = kNull;
    } else if (modes[target] == Stdio::Pipe) {
      if (::pipe2(pipes[target], O_CLOEXEC) != 0) return failed(errno);
      // The child's end: the read end for its input, the write end for its outputs.
      if (!place_above_stdio(pipes[target][target == 0 ? 0 : 1], placed[target])) return failed(errno);
      plan.stdio[target] = placed[target].fd;
    }
  }
  if (const auto fd = command.stderr_fd()) {
    if (!place_above_stdio(*fd, placed[3])) return failed(errno);
    plan.stdio[2] = placed[3].fd;
  }
  // The open file runs through its /proc entry, so the child keeps the descriptor open
  // until the exec (and after it, for a script's interpreter).
  std::string exec_path = command.program().native();
  if (const auto fd = command.executable_fd()) {
    if (!place_above_stdio(*fd, placed[4])) return failed(errno);
    plan.executable_fd = placed[4].fd;
    plan.executable_is_script = opens_as_script(plan.executable_fd);
    exec_path = fmt::format("/proc/self/fd/{}", plan.executable_fd);
  } else if (exec_path.find('/') == std::string::npos) {
    auto found = search_path(exec_path);
    if (!found) return failed(found.error());
    exec_path = std::move(*found);
  }
  const std::string working_dir = command.working_dir() ? command.working_dir()->native() : std::string();
  if (command.working_dir()) plan.working_dir = working_dir.c_str();
  plan.new_session = command.starts_new_session();
  plan.dies_with_parent = !command.outlives();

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
  plan.exec_path = exec_path.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();

  auto pid = Starter::instance().start(plan, plan.dies_with_parent);
  if (!pid) return failed(pid.error());

  // Keep the parent's ends; the child's ends close with the setup.
  int parent_ends[3] = {-1, -1, -1};
  for (int target = 0; target < 3; ++target) {
    if (modes[target] != Stdio::Pipe) continue;
    parent_ends[target] = std::exchange(pipes[target][target == 0 ? 1 : 0], -1);
  }
  return ChildProcess(*pid, parent_ends[0], parent_ends[1], parent_ends[2]);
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

namespace {

// The last `limit` bytes written to the file open at `fd`.
std::string file_tail(int fd, std::size_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return {};
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::size_t from = size > limit ? size - limit : 0;
  std::string out(size - from, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace

Result<void> spawn_detached_watched(const Command& command, ChildEnded ended) {
  const int stderr_file = ::memfd_create("quillmar-child-stderr", MFD_CLOEXEC);
  if (stderr_file < 0) return err(fmt::format("failed to start {}: {}", command.program().string(), errno_text(errno)));
  Command watched = command;
  watched.stderr_fd(stderr_file);
  auto child = spawn(watched, Stdio::Null, Stdio::Null, Stdio::Null);
  if (!child) {
    ::close(stderr_file);
    return err(child.error());
  }
  const auto reap = [stderr_file, ended = std::move(ended)](ChildProcess process) {
    ExitStatus status{.code = -1};
    try {
      if (auto waited = process.wait_status()) status = *waited;
    } catch (...) {
    }
    std::string said = file_tail(stderr_file, WATCHED_STDERR_TAIL);
    ::close(stderr_file);
    try {
      if (ended) ended(status, std::move(said));
    } catch (...) {
    }
  };
  try {
    std::thread([reap, process = std::move(*child)]() mutable { reap(std::move(process)); }).detach();
  } catch (...) {
    // Without a thread the child is reaped here, which only delays the answer.
    reap(std::move(*child));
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
