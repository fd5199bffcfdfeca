#include "tests/support/reaper_stand_in.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/runtime/process_utils.h"
#include "tests/support/test_env.h"

namespace quillmar::testing {

namespace fs = std::filesystem;

namespace {

// Sets the pid to -1 once the child is reaped, so a stop() followed by the destructor signals
// nothing the second time. The guard matters because kill() takes 0 as the caller's own process
// group and -1 as every process it may signal.
void end_process(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  int status = 0;
  // A signal can interrupt the wait; giving up there would leave a zombie behind.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = -1;
}

// Started without a handle that would wait for it: end_process kills and reaps it.
pid_t start(const process_utils::Command& command) {
  std::vector<std::string> argv_text{command.program().native()};
  for (const auto& a : command.arguments()) argv_text.push_back(a);
  std::vector<std::string> env_text = process_utils::child_environment(command);
  // These pointers refer into the strings of argv_text and env_text, so both vectors must be
  // complete before the first pointer is taken and must stay alive until the spawn returns.
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself, which is why rc and not errno goes to strerror.
  // Standard error is not redirected, so the child's messages still reach the test's output.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv_text[0] + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

fs::path reaper_companion_source() {
  return fs::path(QUILLMAR_TEST_SOURCE_DIR) / "resources" / "companions" / "Quillmar_ReaperSpot.lua";
}

fs::path reaper_stub_host_source() { return fs::path(QUILLMAR_TEST_SOURCE_DIR) / "tests" / "support" / "reaper_stub_host.lua"; }

// The holder removes the lock file as it lets go, so that the suite leaves nothing in the
// temporary folder: a process that waited on the removed file finds its lock names no file
// any more, and takes its turn on the file at the name again.
ReaperProcessTurn::ReaperProcessTurn() : lock_(fs::temp_directory_path() / "quillmar-tests-reaper-process.lock") {
  for (;;) {
    // O_CLOEXEC matters here: a flock belongs to the open file description, so a child that
    // inherited the descriptor would keep the lock after this object closed its own.
    fd_ = ::open(lock_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) throw std::runtime_error("cannot open " + lock_.native());
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat held {}, named {};
    // Device and inode tell whether the name still leads to the locked file. If the last holder
    // unlinked it during the wait, they differ or stat fails, and the loop starts over.
    if (::fstat(fd_, &held) == 0 && ::stat(lock_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      return;
    }
    ::close(fd_);
  }
}

// Unlinks while the lock is still held. Closing first would let another process lock the file and
// then lose its name.
ReaperProcessTurn::~ReaperProcessTurn() {
  if (fd_ < 0) return;
  ::unlink(lock_.c_str());
  ::close(fd_);
}

ReaperStandIn::ReaperStandIn(const fs::path& folder, bool with_ini) : folder_(folder) {
  fs::create_directories(folder);
  const fs::path program = folder / "reaper";
  fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
  fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  if (with_ini) write_file(folder / "reaper.ini", "[REAPER]\n");
  process_utils::Command command(program);
  command.arg("1000");
  pid_ = start(command);
}

ReaperStandIn::~ReaperStandIn() { stop(); }

void ReaperStandIn::stop() { end_process(pid_); }

// Waits up to 500 times 10 ms for the record file and returns either way.
ReaperCompanionHost::ReaperCompanionHost(const fs::path& home, CompanionHostOptions options)
    : record_(home / ".reaper_stub_record") {
  process_utils::Command command(options.lua);
  command.arg(reaper_stub_host_source().native()).arg(reaper_companion_source().native());
  command.env("HOME", home.native());
  command.env("QUILLMAR_STUB_RECORD", record_.native());
  command.env("QUILLMAR_STUB_TRACKS", std::to_string(options.tracks));
  command.env("QUILLMAR_STUB_SELECTED", options.selected ? std::to_string(*options.selected) : "none");
  command.env("QUILLMAR_STUB_SRATE", std::to_string(options.sample_rate));
  command.env("QUILLMAR_STUB_PROJECT_PATH", options.project_path);
  command.env("QUILLMAR_STUB_INTERVAL", options.interval);
  pid_ = start(command);
  // The host writes its record once it has its project, before its first poll.
  for (int i = 0; i < 500 && !fs::exists(record_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

ReaperCompanionHost::~ReaperCompanionHost() { stop(); }

void ReaperCompanionHost::stop() { end_process(pid_); }

StubProject ReaperCompanionHost::project() const {
  StubProject project;
  std::istringstream lines(read_file(record_));
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
      // With five fields read, the rest of the line is the sixth: "item", "0", "1.5", "2", "hit"
      // and then "a<tab>b" give the file "a<tab>b".
      if (fields.size() == 5) {  // the file, tabs and all
        fields.push_back(line.substr(start));
        break;
      }
      const std::size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // Lines of another kind or field count are passed over; a malformed number makes stoi or stod
    // throw.
    if (fields[0] == "tracks" && fields.size() == 2) project.tracks = std::stoi(fields[1]);
    if (fields[0] == "item" && fields.size() == 6) {
      project.items.push_back(StubItem{std::stoi(fields[1]), std::stod(fields[2]), std::stod(fields[3]), fields[4], fields[5]});
    }
  }
  return project;
}

}  // namespace quillmar::testing
