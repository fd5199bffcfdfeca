#pragma once
// A private temporary folder per test, and scoped changes of environment variables.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::testing {

// Creates a unique empty folder (in the temporary folder, or in `base`); removes it with
// everything inside on destruction.
class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::filesystem::path& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets or unsets environment variables; restores the previous values on destruction.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh home folder: HOME and the XDG folders point inside a new TempDir.
class ScopedHome {
 public:
  ScopedHome();
  const std::filesystem::path& home() const { return dir_.path(); }
  ScopedEnv& env() { return env_; }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// Writes `content` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, const std::string& content);
// The whole file, or an empty text when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// The bytes of a text, and the text of bytes.
std::vector<std::uint8_t> bytes_of(std::string_view text);
std::string text_of(const std::vector<std::uint8_t>& bytes);
// The lines of a text, without their line ends.
std::vector<std::string> split_lines(const std::string& text);
// The id of a process that no longer runs: a child that has ended and been reaped.
std::int64_t ended_process_id();

}  // namespace quillmar::testing
