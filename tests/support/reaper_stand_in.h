#pragma once
// Reaper for the tests: a stand-in process named "reaper" (a copy of /bin/sleep, with a
// reaper.ini beside it when asked) that `pgrep` finds, and the real companion script run
// under Lua over the stub host (tests/support/reaper_stub_host.lua), polling the exchange
// folder of the home it is given. Both are killed and reaped when they go.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::testing {

std::filesystem::path reaper_companion_source();
std::filesystem::path reaper_stub_host_source();

// Held while a test depends on which "reaper" processes run: `pgrep` sees the whole
// machine, so such tests of every program take turns (an exclusive lock on a file in the
// temporary folder, released and removed when this goes).
class ReaperProcessTurn {
 public:
  ReaperProcessTurn();
  ~ReaperProcessTurn();
  ReaperProcessTurn(const ReaperProcessTurn&) = delete;
  ReaperProcessTurn& operator=(const ReaperProcessTurn&) = delete;

 private:
  std::filesystem::path lock_;
  int fd_ = -1;
};

class ReaperStandIn {
 public:
  // Starts `folder`/reaper; with `with_ini` the folder also gets a reaper.ini (a portable install).
  explicit ReaperStandIn(const std::filesystem::path& folder, bool with_ini = true);
  ~ReaperStandIn();
  ReaperStandIn(const ReaperStandIn&) = delete;
  ReaperStandIn& operator=(const ReaperStandIn&) = delete;
  void stop();
  pid_t pid() const { return pid_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
};

struct StubItem {
  int track = -1;
  double position = 0.0;
  double length = 0.0;
  std::string name;
  std::string file;
};

struct StubProject {
  int tracks = 0;
  std::vector<StubItem> items;
};

struct CompanionHostOptions {
  int tracks = 1;
  std::optional<int> selected = 0;  // the selected track, none when empty
  std::uint32_t sample_rate = 48000;
  std::string project_path{};
  std::string interval = "0.005";  // seconds between polls
  std::string lua = "lua5.4";
};

class ReaperCompanionHost {
 public:
  ReaperCompanionHost(const std::filesystem::path& home, CompanionHostOptions options = {});
  ~ReaperCompanionHost();
  ReaperCompanionHost(const ReaperCompanionHost&) = delete;
  ReaperCompanionHost& operator=(const ReaperCompanionHost&) = delete;
  void stop();
  // The stub project as the host last wrote it.
  StubProject project() const;

 private:
  std::filesystem::path record_;
  pid_t pid_ = -1;
};

}  // namespace quillmar::testing
