#pragma once
// What the Pro Tools import routes need around the scripting commands: a file fitted to
// the target track's channel width, the per-channel entries of a clip cut to the
// selection, the clip ids a clip-creation answer lists, clip names, the clean-up of the
// temporary files, and the per-file result of an import.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace quillmar::ptsl_client {

// The result of importing one file into Pro Tools.
struct DawImportResult {
  bool ok = false;
  std::string message{};
  std::string source_path{};
  std::string imported_path{};
  std::optional<std::int64_t> total_frames{};
  std::optional<std::uint32_t> sample_rate{};
  bool operator==(const DawImportResult&) const = default;
};

// {"ok", "message", "source_path", "imported_path", "total_frames", "sample_rate"}; the
// two numbers are null when unknown.
nlohmann::json to_json_value(const DawImportResult& result);

// Folder of the matched copies under the application's temporary folder.
inline constexpr std::string_view kPtslImportTempFolder = "quillmar_ptsl_import";

// The file to import for a track of `target` channels: `path` itself for a target of 0 or
// a file that already has that many channels (neither is decoded); else a new 24-bit WAV
// "{stem}_{target}ch.wav" (a free numbered name when taken) in the temporary folder,
// appended to `temporary_paths`: more channels repeat the source's in turn (mono on every
// channel, stereo L R L R …), fewer keep the first ones. Written in blocks, never held
// whole in memory.
Result<std::filesystem::path> match_import_channels_to_track(const std::filesystem::path& path, std::uint32_t target,
                                                             std::vector<std::filesystem::path>& temporary_paths);

// One clip entry per destination channel of a clip `length` samples long: several file
// ids feed one channel each (source channel 0), a single one feeds channel d from its
// channel d. Nothing when there are no file ids, or several but fewer than the channels.
std::optional<std::vector<nlohmann::json>> cropped_clip_info(const std::vector<std::string>& file_ids,
                                                             std::uint32_t target, std::int64_t length);

// The non-blank "clip_ids" of each "clip_list" entry, untrimmed, duplicates kept.
std::vector<std::string> created_clip_ids(const nlohmann::json& body);

// `name` made safe, else the path's stem made safe, else "Quillmar Audio".
std::string display_clip_name(std::string_view name, const std::filesystem::path& path);

// Deletes each file; one that cannot be deleted is skipped.
void cleanup_temp_paths(const std::vector<std::filesystem::path>& paths);

}  // namespace quillmar::ptsl_client
