/*
 * Prepares a home folder, starts the companion script in it and waits until that process holds its
 * lock file, which serves as the sign that it is up. The folder, the state file and the script are
 * written before the spawn, because the process may read them at once. Afterwards a test replaces
 * the state with write_state() and reads it back, recorded calls included, through state() and
 * calls(). A failed start does not throw, so running() has to be checked first.
 */
#pragma once
// The Resolve companion as the program writes it out, run under Debian's /usr/bin/python3
// with the fake DaVinciResolveScript module (tests/support/resolve_fake), serving the
// exchange folder of the process's home over the fake Resolve kept in a JSON state file.
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/daw_bridges/nle_commands.h"
#include "core/runtime/process_utils.h"
#include "tests/support/test_env.h"

namespace quillmar::testing {

class ResolveCompanionHost {
 public:
  ResolveCompanionHost(const std::filesystem::path& home, const nlohmann::json& state, const std::string& fake_dir)
      : state_(home / "resolve.json") {
    const std::filesystem::path folder = home / ".quillmar" / "resolve_spot";
    // As the program makes it: closed to everyone else.
    std::filesystem::create_directories(folder);
    // Replacing sets exactly owner access, whatever the umask left on the new folder.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    write_state(state);
    const std::filesystem::path script = home / "companion" / std::string(nle_commands::RESOLVE_COMPANION_SCRIPT_NAME);
    write_file(script, std::string(nle_commands::resolve_companion_script_text()));
    process_utils::Command command("/usr/bin/python3");
    // -B keeps Python from writing bytecode files into the folders it imports from.
    command.arg("-B").arg(script.native());
    command.env("PYTHONPATH", fake_dir);
    command.env("QUILLMAR_FAKE_RESOLVE_STATE", state_.native());
    command.env("HOME", home.native());
    auto started = process_utils::spawn(command, process_utils::Stdio::Null, process_utils::Stdio::Null);
    if (started) child_.emplace(std::move(*started));
    // Polls for at most 1000 times 10 ms, about ten seconds. Without a child the loop is skipped
    // and running_ stays false.
    for (int i = 0; i < 1000 && child_ && !lock_held(folder / ".companion.lock"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    running_ = child_ && lock_held(folder / ".companion.lock");
  }
  ~ResolveCompanionHost() {
    if (child_) {
      (void)child_->kill();
      (void)child_->wait();
    }
  }
  ResolveCompanionHost(const ResolveCompanionHost&) = delete;
  ResolveCompanionHost& operator=(const ResolveCompanionHost&) = delete;

  bool running() const { return running_; }
  void write_state(const nlohmann::json& state) const {
    // The rename swaps the whole file in one step, so a process reading the state meanwhile sees
    // the old text or the new one, never half of it.
    write_file(std::filesystem::path(state_.native() + ".new"), state.dump());
    std::filesystem::rename(state_.native() + ".new", state_);
  }
  nlohmann::json state() const { return nlohmann::json::parse(read_file(state_)); }
  std::vector<nlohmann::json> calls(std::string_view name) const {
    std::vector<nlohmann::json> found;
    // A state without "calls" counts as no calls. write_state() replaces the entire document, so
    // earlier calls are gone unless the new state carries them.
    for (const auto& call : state().value("calls", nlohmann::json::array())) {
      if (call["call"] == name) found.push_back(call["args"]);
    }
    return found;
  }

  // An edit page with one timeline of `audio_tracks` tracks at 25 fps.
  static nlohmann::json edit_state(int audio_tracks) {
    // The start frame matches the timecode: one hour at 25 fps is 3600 × 25 = 90000. The playhead
    // stands ten seconds, or 250 frames, further on.
    nlohmann::json timeline = {{"name", "Cut 3"},
                               {"frame_rate", "25"},
                               {"start_timecode", "01:00:00:00"},
                               {"start_frame", 90000},
                               {"current_timecode", "01:00:10:00"},
                               {"audio_tracks", audio_tracks}};
    return {{"page", "edit"}, {"project", {{"name", "Reel One"}, {"timeline", std::move(timeline)}}}};
  }

 private:
  static bool lock_held(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A refused non-blocking lock means another descriptor holds it. If it is granted, the close
    // below gives it back at once. A file that does not exist yet counts as not held.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
  }

  std::filesystem::path state_;
  std::optional<process_utils::ChildProcess> child_;
  bool running_ = false;
};

}  // namespace quillmar::testing
