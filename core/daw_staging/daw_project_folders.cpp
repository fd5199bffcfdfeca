#include "core/daw_staging/daw_project_folders.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <sstream>
#include <system_error>

#include "core/audio/audio_file_utils.h"
#include "core/base/file_handle.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/base/utf8.h"
#include "core/daw_staging/clipboard_spot_commands.h"
#include "core/daw_staging/daw_export.h"
#include "core/runtime/audio_file_rules.h"
#include "platform/running_apps.h"

namespace quillmar::clipboard_spot_commands {
namespace {

namespace fs = std::filesystem;

constexpr int kSearchDepth = 7;
constexpr std::string_view kSongSuffixes[] = {".song", ".song.autosave", ".songtemplate"};
constexpr std::string_view kSkippedSearchNames[] = {"cache", "media", "macos", "contents", "history"};

std::string text_of(const fs::path& path) { return utf8::to_valid(path.native()); }

std::string with_detail(std::string_view pattern, std::string_view value) {
  return user_text::say_filled(pattern, {value});
}

bool is_song_file_named(const fs::path& file, std::string_view song) {
  const std::string name = file.filename().string();
  return std::ranges::any_of(kSongSuffixes, [&](std::string_view suffix) { return name == std::string(song) + std::string(suffix); });
}

std::optional<std::string> read_text_file(const fs::path& path) {
  std::string text;
  if (read_file_to_string(path.c_str(), text) != 0) return std::nullopt;
  return text;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? text.size() - at : end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(line);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return out;
}

// Adds `weight` to the folder's count, a new folder starting at the end of the list.
void add_weight(std::vector<std::pair<std::string, std::uint64_t>>& weighted, const std::string& folder,
                std::uint64_t weight) {
  const auto found = std::ranges::find(weighted, folder, &std::pair<std::string, std::uint64_t>::first);
  if (found != weighted.end()) {
    found->second += weight;
  } else {
    weighted.emplace_back(folder, weight);
  }
}

// The highest count; a tie goes to the one found later.
std::optional<std::string> heaviest(const std::vector<std::pair<std::string, std::uint64_t>>& weighted,
                                    std::optional<std::string_view> named) {
  std::optional<std::string> best;
  std::uint64_t best_weight = 0;
  for (const auto& [folder, weight] : weighted) {
    if (named && fs::path(folder).filename().string() != *named) continue;
    if (!best || weight >= best_weight) {
      best = folder;
      best_weight = weight;
    }
  }
  return best;
}

bool has_readable_steinberg_project(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code status_error;
    (void)it->status(status_error);
    if (!status_error && is_steinberg_project_path_name(it->path())) return true;
  }
  return false;
}

// The first ancestor of `file` (its own folder first) whose name is one of `names` in any
// letter case: its index in `names` and its parent.
std::optional<std::pair<std::size_t, fs::path>> first_named_ancestor(const fs::path& file,
                                                                     std::initializer_list<std::string_view> names) {
  for (fs::path folder = file.parent_path(); !folder.empty() && folder != folder.parent_path();
       folder = folder.parent_path()) {
    const std::string name = folder.filename().string();
    std::size_t index = 0;
    for (const auto candidate : names) {
      if (text::eq_ignore_ascii_case(name, candidate)) return std::pair{index, folder.parent_path()};
      ++index;
    }
  }
  return std::nullopt;
}

std::vector<std::string> recent_paths_of(const fs::path& support_dir) {
  const auto text = read_text_file(support_dir / "RecentDocuments.settings");
  return text ? studioone_recent_song_paths_from_settings(*text) : std::vector<std::string>{};
}

std::optional<fs::path> document_path_setting(const fs::path& settings_file) {
  const auto text = read_text_file(settings_file);
  if (!text) return std::nullopt;
  constexpr std::string_view kKey = "documentPath=\"";
  const auto at = text->find(kKey);
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + kKey.size();
  const auto end = text->find('"', start);
  if (end == std::string::npos) return std::nullopt;
  return fs::path(text::trimmed(std::string_view(*text).substr(start, end - start)));
}

std::vector<fs::path> search_roots() {
  std::vector<fs::path> roots;
  for (const auto& support : studioone_support_directories()) {
    for (const char* file : {"Studio Pro.settings", "Studio One.settings"}) {
      if (auto folder = document_path_setting(support / file)) push_unique_dir(roots, *folder);
    }
    for (const auto& recent : recent_paths_of(support)) {
      const fs::path parent = fs::path(recent).parent_path();
      push_unique_dir(roots, parent);
      push_unique_dir(roots, parent.parent_path());
    }
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    push_unique_dir(roots, fs::path(home) / "Documents" / "Studio Pro" / "Songs");
    push_unique_dir(roots, fs::path(home) / "Documents" / "Studio One" / "Songs");
  }
  return roots;
}

}  // namespace

bool is_studioone_song_file_name(std::string_view name) {
  if (name.size() < 5) return false;
  const std::string lower = text::ascii_lowercase(name);
  return std::ranges::any_of(kSongSuffixes, [&](std::string_view suffix) { return lower.ends_with(suffix); });
}

bool is_steinberg_project_path_name(const fs::path& path) {
  const std::string extension = path.extension().string();
  if (extension.size() != 4) return false;
  const std::string_view bare = std::string_view(extension).substr(1);
  return text::eq_ignore_ascii_case(bare, "cpr") || text::eq_ignore_ascii_case(bare, "npr");
}

bool is_external_volume_path(const fs::path& path) {
  auto it = path.begin();
  if (it == path.end() || *it != "/") return false;
  if (++it == path.end() || *it != "Volumes") return false;
  return ++it != path.end() && !it->empty();
}

std::vector<fs::path> listing_file_paths(std::string_view listing) {
  std::vector<fs::path> out;
  constexpr std::string_view kDeleted = " (deleted)";
  for (const auto& line : lines_of(listing)) {
    if (!line.starts_with('n')) continue;
    std::string path = text::trimmed(std::string_view(line).substr(1));
    if (path.ends_with(kDeleted)) path.erase(path.size() - kDeleted.size());
    if (path.empty()) continue;
    out.emplace_back(path);
  }
  return out;
}

std::optional<std::string> steinberg_project_folder_from_listing(std::string_view listing) {
  std::vector<std::pair<std::string, std::uint64_t>> candidates;
  for (const auto& path : listing_file_paths(listing)) {
    if (is_steinberg_project_path_name(path)) {
      if (!path.has_parent_path()) return std::nullopt;
      return text_of(path.parent_path());
    }
    if (!import_commands::is_supported_audio(path)) continue;
    const auto above = first_named_ancestor(path, {"audio"});
    if (!above) continue;
    const fs::path& project = above->second;
    if (has_readable_steinberg_project(project) || is_external_volume_path(project)) {
      add_weight(candidates, text_of(project), 1);
    }
  }
  return heaviest(candidates, std::nullopt);
}

std::optional<std::string> studioone_song_name_from_window_title(std::string_view title) {
  std::string_view rest = text::trim_unicode_white_space(title);
  if (!rest.starts_with("Studio One") && !rest.starts_with("Studio Pro")) return std::nullopt;
  rest = text::trim_unicode_white_space(rest.substr(10));
  if (const auto space = rest.find(' '); space != std::string_view::npos) {
    const std::string_view word = rest.substr(0, space);
    if (word.find_first_not_of("0123456789") == std::string_view::npos) {
      rest = text::trim_unicode_white_space(rest.substr(space + 1));
    }
  }
  bool dashed = false;
  for (const std::string_view dash : {"-", "\u2013", "\u2014"}) {
    if (rest.starts_with(dash)) {
      rest.remove_prefix(dash.size());
      dashed = true;
      break;
    }
  }
  if (!dashed) return std::nullopt;
  std::string_view name = text::trim_unicode_white_space(rest);
  for (bool changed = true; changed;) {
    changed = false;
    for (const std::string_view mark : {"*", "\u2022"}) {
      if (name.ends_with(mark)) {
        name.remove_suffix(mark.size());
        changed = true;
      }
    }
  }
  name = text::trim_unicode_white_space(name);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::vector<std::string> studioone_recent_song_paths_from_settings(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string> out;
  constexpr std::string_view kKey = "url=\"";
  std::size_t at = 0;
  for (;;) {
    const auto found = text.find(kKey, at);
    if (found == std::string_view::npos) break;
    const auto start = found + kKey.size();
    const auto end = text.find('"', start);
    if (end == std::string_view::npos) break;
    at = end + 1;
    std::string_view value = text::trim_unicode_white_space(text.substr(start, end - start));
    if (!value.starts_with("file://")) continue;
    value.remove_prefix(7);
    if (value.starts_with("localhost")) value.remove_prefix(9);
    if (value.empty()) continue;
    std::string decoded;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '%' && i + 2 < value.size() + 0 && std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
        decoded += static_cast<char>(std::stoi(std::string(value.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        decoded += value[i];
      }
    }
    std::string path = utf8::to_valid(decoded);
    if (is_studioone_song_file_name(fs::path(path).filename().string())) out.push_back(std::move(path));
  }
  return out;
}

std::optional<std::string> studioone_project_folder_from_recent_paths(std::optional<std::string_view> song_name,
                                                                      const std::vector<std::string>& paths) {
  const std::string name = song_name ? text::trimmed(*song_name) : std::string();
  for (const auto& text : paths) {
    const fs::path path(text);
    if (!path.has_parent_path() || path.parent_path() == path) continue;
    bool qualifies = false;
    if (!name.empty()) {
      qualifies = path.parent_path().filename().string() == name || is_song_file_named(path, name);
    } else {
      std::error_code error;
      const bool song_exists =
          is_studioone_song_file_name(path.filename().string()) && fs::exists(path, error) && !error;
      qualifies = song_exists || is_external_volume_path(path);
    }
    if (qualifies) return text_of(path.parent_path());
  }
  return std::nullopt;
}

StudioOneEvidence studioone_evidence(const std::vector<std::string>& window_titles,
                                     std::optional<std::string_view> listing) {
  StudioOneEvidence evidence;
  for (const auto& title : window_titles) {
    if (auto name = studioone_song_name_from_window_title(title)) {
      evidence.song_name = std::move(name);
      break;
    }
  }
  if (!listing) return evidence;
  for (const auto& path : listing_file_paths(*listing)) {
    if (is_studioone_song_file_name(path.filename().string())) {
      if (!path.has_parent_path()) continue;
      const std::string folder = text_of(path.parent_path());
      if (std::ranges::find(evidence.open_song_folders, folder) == evidence.open_song_folders.end()) {
        evidence.open_song_folders.push_back(folder);
      }
      continue;
    }
    if (!import_commands::is_supported_audio(path)) continue;
    const auto above = first_named_ancestor(path, {"media", "cache", "history"});
    if (!above) continue;
    const fs::path& song = above->second;
    if (song_dir_has_studioone_song(song) || is_external_volume_path(song)) {
      add_weight(evidence.weighted, text_of(song), above->first == 0 ? 1 : 10);
    }
  }
  return evidence;
}

std::optional<std::string> studioone_folder_from_evidence(const StudioOneEvidence& evidence) {
  const std::string name = evidence.song_name ? text::trimmed(*evidence.song_name) : std::string();
  if (!name.empty()) {
    for (const auto& folder : evidence.open_song_folders) {
      if (fs::path(folder).filename().string() == name) return folder;
    }
    if (auto found = heaviest(evidence.weighted, name)) return found;
  }
  if (!evidence.open_song_folders.empty()) return evidence.open_song_folders.front();
  return heaviest(evidence.weighted, std::nullopt);
}

std::optional<std::string> studioone_folder_from_settings(std::optional<std::string_view> song_name) {
  std::vector<std::string> collected;
  for (const auto& support : studioone_support_directories()) {
    for (auto& path : recent_paths_of(support)) {
      const bool seen = std::ranges::any_of(collected, [&](const std::string& other) {
        return daw_export::same_path_components(other, path);
      });
      if (!seen) collected.push_back(std::move(path));
    }
  }
  if (auto folder = studioone_project_folder_from_recent_paths(song_name, collected)) return folder;
  if (!song_name || text::trimmed(*song_name).empty()) return std::nullopt;
  return studioone_folder_search(*song_name);
}

std::optional<std::string> studioone_project_folder_for_pid(std::int32_t pid, platform::RunningApps& apps) {
  const StudioOneEvidence evidence = studioone_evidence(apps.window_titles(pid), apps.open_files_listing(pid));
  if (auto folder = studioone_folder_from_evidence(evidence)) return folder;
  return studioone_folder_from_settings(evidence.song_name);
}

std::vector<fs::path> studioone_support_directories() {
  std::vector<fs::path> out;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return out;
  const fs::path support = fs::path(home) / "Library" / "Application Support";
  push_studioone_named_support_dirs(support / "Fender", "Studio Pro", out);
  push_studioone_named_support_dirs(support / "PreSonus", "Studio One", out);
  return out;
}

void push_studioone_named_support_dirs(const fs::path& folder, std::string_view prefix, std::vector<fs::path>& list) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code type_error;
    if (name.size() <= 9 || !it->is_directory(type_error) || type_error) continue;
    if (std::string_view(name).substr(0, 10) == prefix.substr(0, 10)) list.push_back(it->path());
  }
}

void collect_studioone_song_dirs_inner(const fs::path& folder, int depth, std::vector<fs::path>& found) {
  std::error_code error;
  if (depth >= kSearchDepth || !fs::is_directory(folder, error) || error) return;
  if (depth > 0) {
    const std::string name = folder.filename().string();
    if (std::ranges::any_of(kSkippedSearchNames, [&](std::string_view skipped) {
          return text::eq_ignore_ascii_case(name, skipped);
        })) {
      return;
    }
  }
  if (song_dir_has_studioone_song(folder)) {
    const bool known = std::ranges::any_of(found, [&](const fs::path& f) { return daw_export::same_path_components(f, folder); });
    if (!known) found.push_back(folder);
    return;
  }
  std::vector<fs::path> children;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code type_error;
    if (it->is_directory(type_error) && !type_error) children.push_back(it->path());
  }
  for (const auto& child : children) collect_studioone_song_dirs_inner(child, depth + 1, found);
}

bool song_dir_has_studioone_song(const fs::path& folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!is_studioone_song_file_name(it->path().filename().string())) continue;
    std::error_code status_error;
    (void)fs::status(it->path(), status_error);
    if (!status_error) return true;
  }
  return false;
}

std::optional<fs::file_time_type> studioone_song_dir_mtime(const fs::path& folder) {
  std::optional<fs::file_time_type> latest;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!is_studioone_song_file_name(it->path().filename().string())) continue;
    std::error_code time_error;
    const auto when = fs::last_write_time(it->path(), time_error);
    if (time_error) continue;
    if (!latest || when > *latest) latest = when;
  }
  return latest;
}

void push_unique_dir(std::vector<fs::path>& list, const fs::path& folder) {
  std::error_code error;
  if (folder.empty() || !fs::is_directory(folder, error) || error) return;
  if (std::ranges::any_of(list, [&](const fs::path& f) { return daw_export::same_path_components(f, folder); })) return;
  list.push_back(folder);
}

std::optional<std::string> studioone_folder_search(std::string_view song_name) {
  const std::string name = text::trimmed(song_name);
  if (name.empty()) return std::nullopt;
  std::vector<fs::path> found;
  for (const auto& root : search_roots()) collect_studioone_song_dirs_inner(root, 0, found);
  std::vector<fs::path> kept;
  for (const auto& folder : found) {
    bool keep = folder.filename().string() == name;
    for (const auto suffix : kSongSuffixes) {
      std::error_code error;
      if (!keep && fs::is_regular_file(folder / (name + std::string(suffix)), error) && !error) keep = true;
    }
    if (keep) kept.push_back(folder);
  }
  if (kept.empty()) return std::nullopt;
  std::vector<std::pair<std::optional<fs::file_time_type>, fs::path>> timed;
  for (auto& folder : kept) timed.emplace_back(studioone_song_dir_mtime(folder), std::move(folder));
  std::ranges::stable_sort(timed, [](const auto& a, const auto& b) {
    if (!a.first) return b.first.has_value();
    return b.first && *a.first < *b.first;
  });
  return text_of(timed.back().second);
}

std::string studioone_media_folder(std::string_view song_folder) {
  return text_of(fs::path(std::string(song_folder)) / "Media");
}

std::optional<std::string> studioone_song_dir_from_transfer_path(std::string_view transfer_path) {
  const std::string trimmed = text::trimmed(transfer_path);
  if (trimmed.empty()) return std::nullopt;
  fs::path path(trimmed);
  if (!path.has_filename()) path = path.parent_path();
  if (text::eq_ignore_ascii_case(path.filename().string(), "media") && path.has_parent_path() &&
      path.parent_path() != path) {
    return text_of(path.parent_path());
  }
  return trimmed;
}

Result<std::string> copy_into_studioone_media_folder(const fs::path& source, const fs::path& song_folder) {
  std::error_code error;
  if (!fs::is_regular_file(source, error) || error) return err(with_detail("文件不存在：{}", text_of(source)));
  const fs::path media = song_folder / "Media";
  fs::create_directories(media, error);
  if (error) return err(with_detail("创建 Studio One Media 目录失败：{}", system_errors::error_text(error)));
  if (daw_export::same_path_components(source.parent_path(), media)) return text_of(source);
  const std::string name = source.filename().string();
  if (name.empty() || !utf8::is_valid(name)) return err(with_detail("无法解析文件名：{}", text_of(source)));
  auto free = audio_file_utils::unique_destination_path(media, name);
  if (!free) return err(with_detail("复制到 Studio One 工程失败：{}", free.error()));
  const fs::path destination = std::move(*free);
  fs::copy_file(source, destination, fs::copy_options::none, error);
  if (error) return err(with_detail("复制到 Studio One 工程失败：{}", system_errors::error_text(error)));
  return text_of(destination);
}

std::optional<std::string> daw_project_folder(std::string_view target, platform::RunningApps& apps) {
  const std::string trimmed = text::trimmed(target);
  if (trimmed.starts_with("com.cockos.reaper")) return std::nullopt;
  const auto app = first_running_app_matching(trimmed, apps.running_applications());
  if (!app) return std::nullopt;
  if (trimmed.starts_with("com.fender.studioapp") || trimmed.starts_with("com.presonus.studioone")) {
    return studioone_project_folder_for_pid(app->pid, apps);
  }
  const auto listing = apps.open_files_listing(app->pid);
  if (!listing) return std::nullopt;
  return steinberg_project_folder_from_listing(*listing);
}

}  // namespace quillmar::clipboard_spot_commands
