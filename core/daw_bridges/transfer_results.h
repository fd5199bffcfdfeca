#pragma once
// What the Reaper and video-editor routes report back: one sent file, the state of a
// detected application, an installed companion. Each is written as a JSON object with
// every key present; a float that is not finite and an unknown optional count are null.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quillmar::nle_commands {

struct NleIntegrationInstallDto {
  bool ok = false;
  std::string message{};
  std::string install_dir{};
  std::string entry_path{};
  std::string manifest_path{};  // empty when the integration has none
};

struct NleImportDto {
  bool ok = false;
  std::string message{};
  std::string source_path{};
  std::string rendered_path{};
  std::string converted_path{};
  std::string imported_path{};
  std::int64_t total_frames = 0;
  std::uint32_t sample_rate = 0;
  std::string project_name{};
  std::string timeline_name{};
  std::string start_ticks{};  // Premiere: ticks; Audition: samples; Resolve: empty
  std::string end_ticks{};
};

struct NleSessionDto {
  bool running = false;
  bool companion_connected = false;
  std::string project_name{};
  std::string timeline_name{};
  std::string page{};  // Resolve: "edit", "fairlight", …
  std::string audio_dir{};
  std::optional<std::uint64_t> audio_track_count{};
  std::string source{};
};

nlohmann::json to_json_value(const NleIntegrationInstallDto& record);
nlohmann::json to_json_value(const NleImportDto& record);
nlohmann::json to_json_value(const NleSessionDto& record);

}  // namespace quillmar::nle_commands

namespace quillmar::reaper_commands {

struct ReaperIntegrationInstallDto {
  bool ok = false;
  std::string message{};
  std::string resource_dir{};
  std::string script_path{};
  std::string startup_path{};
};

struct ReaperImportDto {
  bool ok = false;
  std::string message{};
  std::string source_path{};
  std::string rendered_path{};
  std::string converted_path{};
  std::string imported_path{};
  std::int64_t track = -1;
  double position_seconds = -1.0;
  std::uint32_t inserted_items = 0;
  std::int64_t total_frames = 0;
  std::uint32_t sample_rate = 0;
  double start_position = -1.0;  // -1.0: not reported
  double end_position = -1.0;    // where the next file of a batch goes
};

struct ReaperSessionDto {
  bool running = false;
  std::int32_t pid = 0;
  bool companion_connected = false;
  std::optional<std::uint32_t> sample_rate{};
  std::string audio_dir{};
  std::string source{};
};

nlohmann::json to_json_value(const ReaperIntegrationInstallDto& record);
nlohmann::json to_json_value(const ReaperImportDto& record);
nlohmann::json to_json_value(const ReaperSessionDto& record);

}  // namespace quillmar::reaper_commands
