/*
 * Gives tests a disposable folder, reversible environment changes and small helpers for files,
 * text and processes. Cleanup rests on destructors: a home object points the variables into its
 * own temporary folder, restores them first and then deletes the folder. The environment belongs
 * to the whole process, so scopes that overlap must end in reverse order of their start.
 */
#include "tests/support/test_env.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace quillmar::testing {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& base) {
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable string, and
  // it holds the real folder name only after the call.
  std::string pattern = (base / "quillmar-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

namespace {

// Makes every folder under `root` writable and enterable, so that its entries can go.
void open_up_folders(const std::filesystem::path& root) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a folder only on the next increment, so a folder opened here can be
    // walked right after. Links are left out because permissions follows them and would change a
    // target outside `root`.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
}

}  // namespace

TempDir::~TempDir() {
  // Tests may leave read-only folders behind; and a worker the test started may still be
  // putting a last file in as the folder goes (a log line, a cache entry), which fails the
  // removal with the folder not empty: another pass takes what came.
  for (int pass = 0; pass < 10; ++pass) {
    std::error_code ec;
    // The walk below yields only what is inside the root, so the root itself has to be opened
    // first.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    open_up_folders(path_);
    std::filesystem::remove_all(path_, ec);
    // Asks the file system rather than the result of remove_all. After ten passes the folder is
    // left behind without an error.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path_, ec))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
}

void ScopedEnv::remember(const std::string& name) {
  // Only the first change of a name is recorded: with "a" outside, setting "b" and then "c" still
  // restores "a".
  if (saved_.contains(name)) return;
  const char* current = std::getenv(name.c_str());
  // An empty optional marks a variable that was not set, which the destructor unsets; one set to
  // empty text is restored as empty.
  saved_[name] = current ? std::optional<std::string>(current) : std::nullopt;
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
}

ScopedHome::ScopedHome() {
  const auto& home = dir_.path();
  env_.set("HOME", home.string());
  env_.set("XDG_DATA_HOME", (home / ".local/share").string());
  env_.set("XDG_CONFIG_HOME", (home / ".config").string());
  env_.set("XDG_STATE_HOME", (home / ".local/state").string());
  env_.set("XDG_CACHE_HOME", (home / ".cache").string());
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  // A bare file name has no parent, and create_directories would throw on an empty path.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // "a\n\nb\n" gives "a", "" and "b": empty lines in the middle are kept, but the final line feed
  // adds none.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::int64_t ended_process_id() {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
  // otherwise be flushed twice.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

}  // namespace quillmar::testing
