#pragma once
// A self-updating install on a scoped home for the update tests: the bundle folder, its
// backup and markers, the staging root with the control files and the state file, and the
// watchdog's unit file, each made and aged on demand.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/test_env.h"

namespace quillmar::testing {

namespace update_fs = std::filesystem;

// Sets the entry's modification time `seconds` into the past (links not followed).
inline void age_by(const update_fs::path& path, int seconds) {
  const auto when = update_fs::file_time_type::clock::now() - std::chrono::seconds(seconds);
  std::error_code error;
  update_fs::last_write_time(path, when, error);
}

// A bundle folder as the installer lays it out: bundle.json, bin/Quillmar, lib/, share/.
inline void make_bundle(const update_fs::path& bundle, const std::string& identifier = "com.quillmar.app",
                        const std::string& program = "#!/bin/sh\nexit 0\n") {
  update_fs::create_directories(bundle / "lib");
  update_fs::create_directories(bundle / "share");
  write_file(bundle / "bundle.json",
             nlohmann::json{{"identifier", identifier}, {"executable", "Quillmar"}, {"version", "6.1.9"}}.dump());
  write_file(bundle / "bin" / "Quillmar", program);
  update_fs::permissions(bundle / "bin" / "Quillmar", update_fs::perms::owner_all | update_fs::perms::group_read |
                                                          update_fs::perms::group_exec);
  ::chmod(bundle.c_str(), 0755);
}

struct UpdateLayout {
  ScopedHome home;
  update_fs::path apps = home.home() / ".local/lib/quillmar";
  update_fs::path bundle = apps / "Quillmar.app";
  update_fs::path backup = apps / "Quillmar.app.quillmar-update-backup";
  update_fs::path marker = apps / "Quillmar.app.quillmar-update-backup.in-progress";
  update_fs::path health = apps / "Quillmar.app.quillmar-update-backup.in-progress.healthy";
  update_fs::path staging = home.home() / ".local/state/quillmar/updates";
  update_fs::path state_path = staging / ".watchdog-state.json";
  update_fs::path archive = staging / "Quillmar-6.2.0.app.tar.gz";
  update_fs::path helper = staging / ".install-Quillmar-helper";
  update_fs::path watchdog = staging / ".watchdog-program";
  update_fs::path unit_template = staging / ".com.quillmar.app.update-watchdog.service.in";
  update_fs::path unit = home.home() / ".config/systemd/user/com.quillmar.app.update-watchdog.service";

  // The state file's members as the installer writes them.
  nlohmann::json state() const {
    return {{"schema_version", 1},
            {"app_bundle_path", bundle.string()},
            {"backup_path", backup.string()},
            {"marker_path", marker.string()},
            {"health_path", health.string()},
            {"archive_path", archive.string()},
            {"helper_path", helper.string()},
            {"watchdog_path", watchdog.string()},
            {"state_path", state_path.string()},
            {"launch_agent_template_path", unit_template.string()},
            {"launch_agent_path", unit.string()},
            {"launch_agent_label", "com.quillmar.app.update-watchdog"},
            {"staging_path", staging.string()},
            {"bundle_name", "Quillmar.app"},
            {"identifier", "com.quillmar.app"},
            {"executable_name", "Quillmar"},
            {"target_version", "6.2.0"},
            {"target_arch", "x86_64"},
            {"health_timeout_seconds", 180}};
  }

  void write_state(const nlohmann::json& members) const { write_file(state_path, members.dump(1)); }
  // The control files besides the state.
  void write_control_files() const {
    for (const auto& path : {archive, helper, watchdog, unit_template, unit, staging / "watchdog.log"}) {
      write_file(path, "x");
    }
  }
  // An update in the middle: the new bundle, the backup, the marker, the state, the controls.
  void install_update() const {
    make_bundle(bundle);
    make_bundle(backup);
    write_file(marker, "");
    write_control_files();
    write_state(state());
  }
  bool exists(const update_fs::path& path) const {
    std::error_code error;
    return update_fs::symlink_status(path, error).type() != update_fs::file_type::not_found;
  }
};

}  // namespace quillmar::testing
