#pragma once
// Child processes: the command being prepared, the removal of sensitive and loader
// variables from every child's environment, and starting a child without a shell.
//
// Every child of every program starts here, and every child dies with the program that
// started it: it leads a process group of its own (or a session, `new_session`), it gets
// SIGKILL the moment its parent ends (PR_SET_PDEATHSIG, asked for on one long-lived
// starter thread, since the signal follows the thread that started the child), its whole
// group is killed when it is killed and swept when it is reaped, and at the program's
// exit the window ends the groups still alive (`end_child_groups`). It sees
// descriptors 0, 1 and 2 only (and the open program of `executable_fd` while it needs it):
// everything else is closed in the child before exec, whatever its close-on-exec flag.
// The one exception is a program started for the user (`outlives_window`).
#include <sys/types.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace quillmar::process_utils {

// Removed from every child's environment, in this order. Secrets given to the program must
// not reach helpers, and loader variables would let code be injected into them.
// LD_AUDIT is the Linux loader's other way of forcing a library into a process.
inline constexpr std::array<std::string_view, 13> SENSITIVE_HELPER_ENV_VARS = {
    "QUILLMAR_AI_VOICE_SERVICE_TOKEN",
    "QUILLMAR_UPDATE_TEST_TOKEN",
    "QUILLMAR_UPDATER_PUBLIC_KEY",
    "QUILLMAR_PLUGIN_HOST_PATH",
    "DYLD_INSERT_LIBRARIES",
    "DYLD_LIBRARY_PATH",
    "DYLD_FRAMEWORK_PATH",
    "DYLD_FALLBACK_LIBRARY_PATH",
    "DYLD_FALLBACK_FRAMEWORK_PATH",
    "DYLD_FORCE_FLAT_NAMESPACE",
    "LD_PRELOAD",
    "LD_LIBRARY_PATH",
    "LD_AUDIT",
};

// A child process being prepared: program, arguments (without the program itself) and
// environment changes over the parent's environment, the last change of a name winning.
// A new command already has the sensitive variables removed, so no start can forget it;
// a variable the caller sets afterwards still reaches the child.
class Command {
 public:
  explicit Command(std::filesystem::path program);

  Command& arg(std::string value);
  Command& args(const std::vector<std::string>& values);
  Command& env(std::string name, std::string value);
  Command& env_remove(std::string name);
  Command& current_dir(std::filesystem::path folder);
  // Starts the file open at `fd` (the caller keeps it open until the start) rather than
  // looking the program's path up again, so the file that was checked is the one that
  // runs; the program's path is still the child's argv[0].
  Command& executable_fd(int fd);
  // The child's standard error goes to the file open at `fd` (the caller keeps it open
  // until the start), whatever stream mode the start asks for.
  Command& stderr_fd(int fd);
  // The child starts a session of its own (setsid) rather than only a process group, so
  // it also leaves the program's terminal (a fresh child is never a group leader, so
  // setsid cannot fail there). It still dies with the program.
  Command& new_session();
  // A program started for the user that must live on after this one ends: an opener
  // (xdg-open, the file manager) or the program an update relaunches. It starts a session
  // of its own, gets no parent-death signal and is not ended at exit; its descriptors are
  // closed like every child's.
  Command& outlives_window();

  const std::filesystem::path& program() const { return program_; }
  const std::vector<std::string>& arguments() const { return args_; }
  // In the order recorded; an absent value removes the name.
  const std::vector<std::pair<std::string, std::optional<std::string>>>& env_changes() const { return env_changes_; }
  const std::optional<std::filesystem::path>& working_dir() const { return working_dir_; }
  std::optional<int> executable_fd() const { return executable_fd_; }
  std::optional<int> stderr_fd() const { return stderr_fd_; }
  bool starts_new_session() const { return new_session_ || outlives_; }
  bool outlives() const { return outlives_; }

 private:
  std::filesystem::path program_;
  std::vector<std::string> args_;
  std::vector<std::pair<std::string, std::optional<std::string>>> env_changes_;
  std::optional<std::filesystem::path> working_dir_;
  std::optional<int> executable_fd_;
  std::optional<int> stderr_fd_;
  bool new_session_ = false;
  bool outlives_ = false;
};

// Records the removal of every SENSITIVE_HELPER_ENV_VARS name; earlier values set on the
// command for those names are dropped. Never fails; the program's own environment is
// untouched.
void strip_sensitive_helper_env(Command& command);

// The child's environment as "NAME=value" entries: the parent's environment (in its
// order) with the command's changes applied.
std::vector<std::string> child_environment(const Command& command);

enum class Stdio { Inherit, Null, Pipe };

// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
  bool signaled = false;
  int code = 0;    // when not signaled
  int signal = 0;  // when signaled
  bool core_dumped = false;

  bool operator==(const ExitStatus&) const = default;
};

// A started child. Pipe ends that the caller asked for are open in the parent; the
// destructor closes them and waits for the child unless wait() already did.
class ChildProcess {
 public:
  ChildProcess(pid_t pid, int stdin_fd, int stdout_fd, int stderr_fd);
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return stdin_fd_; }
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }
  void close_stdin();
  // Hands the parent's end of the input or output pipe to the caller, who closes it; the
  // child is still waited for by this handle. -1 when there is none.
  int take_stdin();
  int take_stdout();
  int take_stderr();
  // The exit code, or 128 + the signal number when a signal ended the child.
  Result<int> wait();
  // Without blocking: nothing while the child still runs. Once it has ended (or the query
  // failed) the child is reaped and the other waits fail.
  Result<std::optional<ExitStatus>> try_wait();
  // Blocks until the child ends.
  Result<ExitStatus> wait_status();
  // SIGKILL to the child's whole process group; the child still has to be waited for.
  Result<void> kill();
  // Sleeps until the child ends or `limit` passes, whichever is first, without reaping it:
  // a poll loop hears the end at once instead of at its next tick. Where the kernel has
  // no process descriptors it simply sleeps the limit.
  void await_end(std::chrono::milliseconds limit) const;

 private:
  void release();
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
};

// Starts the program directly (no shell) with the argument vector and the environment of
// child_environment(). A program name without a slash is looked up on this program's PATH.
Result<ChildProcess> spawn(const Command& command, Stdio in = Stdio::Null, Stdio out = Stdio::Inherit,
                           Stdio err = Stdio::Inherit);

// Told on the asking thread before every start (a test counts the starts a thread makes: an
// audio callback must make none); null for none.
using StartObserver = void (*)();
void set_start_observer(StartObserver observer);

// How long the children still alive at exit are given after SIGTERM before SIGKILL.
inline constexpr std::chrono::milliseconds CHILD_EXIT_GRACE{1000};
// SIGTERM to the process group of every child that dies with the program and has not been
// reaped, then SIGKILL to those groups once their leaders have ended or `grace` has
// passed; reaps nothing. The window calls it last in its exit, once its parts are gone:
// the threads still waiting on a child (a rack build stuck on a hung plug-in) then meet
// its end with nothing left to tear down. Without the call, the parent-death signal still
// ends every direct child when the program ends.
void end_child_groups(std::chrono::milliseconds grace = CHILD_EXIT_GRACE);

// Starts the program with every standard stream on /dev/null and does not wait for it (an
// opener or helper that outlives the request). A detached thread reaps it, so it never
// lingers as a zombie.
Result<void> spawn_detached(const Command& command);

// How much of a watched child's standard error is kept: its end, where the cause is said.
inline constexpr std::size_t WATCHED_STDERR_TAIL = 2048;

// Called once a watched child has ended, on the thread that reaped it: how it ended and the
// end of what it wrote to its standard error.
using ChildEnded = std::function<void(const ExitStatus& status, std::string stderr_tail)>;

// spawn_detached, and the child watched: its standard error goes to a file in memory (so a
// program it leaves running, a file manager an opener started, never blocks on a full pipe),
// and once it has ended `ended` hears how, with the last WATCHED_STDERR_TAIL bytes it wrote
// there. A child that cannot be waited for is reported as ended by no signal with code -1.
Result<void> spawn_detached_watched(const Command& command, ChildEnded ended);

struct CommandOutput {
  int exit_code = 0;  // as ChildProcess::wait reports it
  std::string stdout_text;
  std::string stderr_text;
};

// Runs the command to its end with standard input from /dev/null and collects both outputs.
Result<CommandOutput> run_command(const Command& command);

// Exit code of a helper program called with arguments it does not understand.
inline constexpr int USAGE_ERROR_EXIT_CODE = 2;

// The whole command line of a helper program that so far only states its usage: asked
// with "--help" (or "-h") it prints `usage` to standard output and answers 0; any other
// call prints it to standard error and answers USAGE_ERROR_EXIT_CODE.
int answer_with_usage(int argc, char** argv, std::string_view usage);

}  // namespace quillmar::process_utils
