/*
 * Resolves the user's folders from environment variables and, for folders such as Documents, from
 * the user-dirs.dirs file in the configuration folder. A lookup goes from a usable setting to a
 * fixed name below HOME, and gives nothing when HOME is missing as well; only the temporary folder
 * ends at a fixed path instead. The resulting folders are neither created nor checked for
 * existence, so a caller may get a path that is not there yet.
 */
#include "platform/folders.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace quillmar::platform {
namespace {

// An empty variable counts as unset; otherwise an empty HOME would turn ".config" into a path
// relative to the working directory.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// An XDG variable counts only when it holds an absolute path.
std::optional<std::filesystem::path> xdg_or_home(const char* variable, const char* home_relative) {
  if (auto value = env(variable)) {
    std::filesystem::path p(*value);
    // A relative value falls through to the default: XDG_CACHE_HOME=cache with HOME=/home/u gives
    // /home/u/.cache.
    if (p.is_absolute()) return p;
  }
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / home_relative;
}

struct UserDirName {
  const char* key;
  const char* fallback;
};

UserDirName user_dir_name(UserDir which) {
  switch (which) {
    case UserDir::Documents: return {"XDG_DOCUMENTS_DIR", "Documents"};
    case UserDir::Desktop: return {"XDG_DESKTOP_DIR", "Desktop"};
    case UserDir::Downloads: return {"XDG_DOWNLOAD_DIR", "Downloads"};
    case UserDir::Music: return {"XDG_MUSIC_DIR", "Music"};
    case UserDir::Videos: return {"XDG_VIDEOS_DIR", "Videos"};
    case UserDir::Pictures: return {"XDG_PICTURES_DIR", "Pictures"};
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so compilers
  // can warn when a new folder kind is not listed.
  return {"XDG_DOCUMENTS_DIR", "Documents"};
}

// Reads one entry of user-dirs.dirs: KEY="$HOME/Some Folder" or KEY="/absolute".
std::optional<std::filesystem::path> read_user_dirs_entry(const std::string& key) {
  auto config = user_config_dir();
  if (!config) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view view(line);
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    if (view.empty() || view.front() == '#') continue;
    // The '=' must follow the key directly, or a longer key with the same beginning would match.
    // The size test keeps the index in range.
    if (!view.starts_with(key) || view.size() <= key.size() || view[key.size()] != '=') continue;
    view.remove_prefix(key.size() + 1);
    if (view.size() < 2 || view.front() != '"') continue;
    auto close = view.find('"', 1);
    if (close == std::string_view::npos) continue;
    // For "$HOME/Music" in quotes the closing quote is at 12, so the 11 characters from 1 on are
    // the value.
    std::string value(view.substr(1, close - 1));
    if (value.starts_with("$HOME")) {
      auto home = home_dir();
      if (!home) return std::nullopt;
      // Skips the 5 characters of "$HOME". The slashes left in front must go too: appending
      // "/Music" with the path operator would discard the home folder.
      std::string rest = value.substr(5);
      while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      // "$HOME/" alone means the desktop has the folder switched off: use the home folder.
      return rest.empty() ? *home : *home / rest;
    }
    std::filesystem::path p(value);
    // A relative value does not end the search; a later line with the same key can still supply
    // the folder.
    if (p.is_absolute()) return p;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  auto value = env("HOME");
  if (!value) return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> user_data_dir() { return xdg_or_home("XDG_DATA_HOME", ".local/share"); }
std::optional<std::filesystem::path> user_config_dir() { return xdg_or_home("XDG_CONFIG_HOME", ".config"); }
std::optional<std::filesystem::path> user_state_dir() { return xdg_or_home("XDG_STATE_HOME", ".local/state"); }
std::optional<std::filesystem::path> user_cache_dir() { return xdg_or_home("XDG_CACHE_HOME", ".cache"); }

std::optional<std::filesystem::path> user_dir(UserDir which) {
  auto name = user_dir_name(which);
  // The configured entry can be found without HOME, but only when XDG_CONFIG_HOME is absolute and
  // the entry does not start with $HOME.
  if (auto configured = read_user_dirs_entry(name.key)) return configured;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / name.fallback;
}

std::filesystem::path temp_dir() {
  if (auto value = env("TMPDIR")) {
    std::filesystem::path p(*value);
    if (p.is_absolute()) return p;
  }
  return "/tmp";
}

}  // namespace quillmar::platform
