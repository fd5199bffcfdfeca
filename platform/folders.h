#pragma once
// The user's standard folders, as a Linux desktop names them (XDG base directories and
// user-dirs). Every lookup reads the environment afresh, so tests can redirect them.
#include <filesystem>
#include <optional>

namespace quillmar::platform {

// HOME when set and not empty.
std::optional<std::filesystem::path> home_dir();

// Per-user application data ($XDG_DATA_HOME, else ~/.local/share).
std::optional<std::filesystem::path> user_data_dir();
// Per-user configuration ($XDG_CONFIG_HOME, else ~/.config).
std::optional<std::filesystem::path> user_config_dir();
// Per-user state such as logs ($XDG_STATE_HOME, else ~/.local/state).
std::optional<std::filesystem::path> user_state_dir();
// Per-user caches ($XDG_CACHE_HOME, else ~/.cache).
std::optional<std::filesystem::path> user_cache_dir();

enum class UserDir { Documents, Desktop, Downloads, Music, Videos, Pictures };

// A user folder from user-dirs.dirs, else its usual name in the home folder.
std::optional<std::filesystem::path> user_dir(UserDir which);

// The system temporary folder ($TMPDIR when absolute, else /tmp); always given.
std::filesystem::path temp_dir();

}  // namespace quillmar::platform
