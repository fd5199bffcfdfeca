#pragma once
// The folder of the project open in Studio One, Cubase or Nuendo, inferred from what the
// running application shows and touches (none of them names it): its window titles, the
// files its process holds open (the `lsof -Fn` form, here read from /proc), Studio One's
// own settings files and the usual song folders. All of it is best effort and silent: a
// folder that cannot be read or a file that cannot be parsed adds nothing. Only the copy
// into a song's "Media" folder reports failures.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::platform {
class RunningApps;
}  // namespace quillmar::platform

namespace quillmar::clipboard_spot_commands {

// A name ending, in ASCII lower case, with ".song", ".song.autosave" or ".songtemplate"
// (never one shorter than 5 bytes).
bool is_studioone_song_file_name(std::string_view name);
// An extension of exactly "cpr" or "npr" in any letter case.
bool is_steinberg_project_path_name(const std::filesystem::path& path);
// "/Volumes/<something>…" ("/Volumes" alone is not).
bool is_external_volume_path(const std::filesystem::path& path);

// The paths of the "n" lines of an open-file listing, trimmed, blanks skipped, a trailing
// " (deleted)" dropped.
std::vector<std::filesystem::path> listing_file_paths(std::string_view listing);

// Cubase and Nuendo: a listed project file's folder (the first wins); else the project
// above the "Audio" folder of the listed audio files that holds a readable project file or
// lies on an external volume, the one counted most often (a tie goes to the later one).
std::optional<std::string> steinberg_project_folder_from_listing(std::string_view listing);

// "Studio One 6 - Chase Scene *" → "Chase Scene"; none for titles of another shape.
std::optional<std::string> studioone_song_name_from_window_title(std::string_view title);
// The song paths named by url="file://…" entries of a RecentDocuments.settings text.
std::vector<std::string> studioone_recent_song_paths_from_settings(std::string_view text);
std::optional<std::string> studioone_project_folder_from_recent_paths(std::optional<std::string_view> song_name,
                                                                      const std::vector<std::string>& paths);

// What Studio One's process shows: the song name of the first window title that names one
// and the open-file listing; the song folder they point to (steps of its own below).
struct StudioOneEvidence {
  std::optional<std::string> song_name{};
  std::vector<std::string> open_song_folders{};
  std::vector<std::pair<std::string, std::uint64_t>> weighted{};  // folder, weight, in finding order
};
StudioOneEvidence studioone_evidence(const std::vector<std::string>& window_titles,
                                     std::optional<std::string_view> listing);
std::optional<std::string> studioone_folder_from_evidence(const StudioOneEvidence& evidence);
// The recent documents of every support folder, then the folder search by song name.
std::optional<std::string> studioone_folder_from_settings(std::optional<std::string_view> song_name);
std::optional<std::string> studioone_project_folder_for_pid(std::int32_t pid, platform::RunningApps& apps);

// HOME/Library/Application Support/Fender/Studio Pro*, then …/PreSonus/Studio One*.
std::vector<std::filesystem::path> studioone_support_directories();
void push_studioone_named_support_dirs(const std::filesystem::path& folder, std::string_view prefix,
                                       std::vector<std::filesystem::path>& list);
void collect_studioone_song_dirs_inner(const std::filesystem::path& folder, int depth,
                                       std::vector<std::filesystem::path>& found);
bool song_dir_has_studioone_song(const std::filesystem::path& folder);
std::optional<std::filesystem::file_time_type> studioone_song_dir_mtime(const std::filesystem::path& folder);
void push_unique_dir(std::vector<std::filesystem::path>& list, const std::filesystem::path& folder);
// The search roots for a song name, searched, filtered by the name and the newest kept.
std::optional<std::string> studioone_folder_search(std::string_view song_name);

std::string studioone_media_folder(std::string_view song_folder);
std::optional<std::string> studioone_song_dir_from_transfer_path(std::string_view transfer_path);
// The file inside the song's "Media" folder (copied there under a free name unless it
// lies there already): "文件不存在：{}", "创建 Studio One Media 目录失败：{}",
// "无法解析文件名：{}", "复制到 Studio One 工程失败：{}".
Result<std::string> copy_into_studioone_media_folder(const std::filesystem::path& source,
                                                     const std::filesystem::path& song_folder);

// The open project's folder of the running application of `target`; none for REAPER.
std::optional<std::string> daw_project_folder(std::string_view target, platform::RunningApps& apps);

}  // namespace quillmar::clipboard_spot_commands
