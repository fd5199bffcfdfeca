/*
 * Turns a source file into one that the Pro Tools scripting route can import, and holds the
 * helpers for route texts, events and timing around it. The preparation is a chain: the region
 * cut, the channel subset and the WAV conversion each read the path that the step before left
 * behind. The cut and subset files are listed in the result, so that the caller can delete them
 * with cleanup_temp_paths once the import is over. The only state kept between calls is the
 * endpoint override, read and written under one mutex.
 */
#include "core/protools/ptsl_commands.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "core/audio/audio_file_utils.h"
#include "core/audio/renders.h"
#include "core/audio/transfer_conversion.h"
#include "core/base/system_errors.h"
#include "core/base/utf8.h"
#include "core/diagnostics/daw_import_log.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/runtime/path_utils.h"

namespace quillmar::ptsl_commands {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Guards g_endpoint, which is empty while the default endpoint applies.
std::mutex g_endpoint_mutex;
std::optional<std::string> g_endpoint;

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Continues after the inserted text, so a replacement that contains the search word is not
    // matched again. The search word must not be empty: find would succeed at every position and
    // the loop would not end.
    at += to.size();
  }
  return text;
}

std::string sanitize_route_words(std::string_view text, std::string_view route1, std::string_view route2) {
  struct Step {
    std::string_view from;
    bool first;
  };
  // The steps run in order over the whole text, so a longer spelling has to come before its own
  // prefix: with "Apple Event" first, "Apple Events" would turn into "ptspot2s" in a log. Matching
  // is by exact case and also hits inside longer words.
  static constexpr Step kSteps[] = {
      {"方案1", true},         {"方案2", false},       {"PTSL", true},         {"ptsl", true},
      {"Apple Events", false}, {"Apple Event", false}, {"Apple events", false}, {"Apple event", false},
      {"apple events", false}, {"apple event", false}, {"AppleEvents", false},  {"appleEvents", false},
      {"apple_events", false}, {"apple-events", false}};
  std::string out(text);
  for (const auto& step : kSteps) out = replace_all(std::move(out), step.from, step.first ? route1 : route2);
  return out;
}

std::optional<double> json_number(const json& value) {
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

}  // namespace

// The finite checks are there for infinities: 0 < infinity holds, so the comparison alone would
// accept an endless region.
bool PtslSourceRegionDto::usable() const { return std::isfinite(start) && std::isfinite(end) && start < end; }

// Checks the shape and the number types only. A reversed region such as [5, 2] parses and is left
// for usable() to turn down.
Result<PtslSourceRegionDto> source_region_from_json(const json& value) {
  const std::string expected = "struct PtslSourceRegionDto";
  if (value.is_array()) {
    if (value.size() != 2) return err(fmt::format("invalid length {}, expected {}", value.size(), expected));
    const auto start = json_number(value[0]);
    const auto end = json_number(value[1]);
    if (!start || !end) return err(fmt::format("invalid type: expected {}", expected));
    return PtslSourceRegionDto{*start, *end};
  }
  if (!value.is_object()) return err(fmt::format("invalid type: {}, expected {}", value.type_name(), expected));
  // operator[] on a const json object is undefined for a missing key, so both keys are tested
  // before either is read.
  for (const char* key : {"startTime", "endTime"}) {
    if (!value.contains(key)) return err(fmt::format("missing field `{}`", key));
  }
  const auto start = json_number(value["startTime"]);
  const auto end = json_number(value["endTime"]);
  if (!start || !end) return err(fmt::format("invalid type: expected f64 in {}", expected));
  return PtslSourceRegionDto{*start, *end};
}

std::string source_clip_name(const fs::path& path) {
  const std::string stem = path.stem().native();
  if (stem.empty() || !utf8::is_valid(stem)) return std::string(kFallbackClipName);
  std::string name = path_utils::sanitize_file_stem(stem);
  return name.empty() ? std::string(kFallbackClipName) : name;
}

Result<fs::path> next_temp_wav_path(const fs::path& folder, const fs::path& source) {
  return audio_file_utils::unique_destination_path(folder, source_clip_name(source) + ".wav");
}

CleanupCounts cleanup_temp_paths(const std::vector<fs::path>& paths) {
  CleanupCounts counts;
  for (const auto& path : paths) {
    std::error_code ec;
    // remove returns false without an error when the file does not exist, so a path that is
    // already gone counts as failed. The loop goes on to the remaining paths either way.
    if (fs::remove(path, ec) && !ec) {
      ++counts.cleaned;
    } else {
      ++counts.failed;
    }
  }
  return counts;
}

std::vector<std::uint64_t> normalize_channel_indices(const std::vector<std::uint64_t>& indices) {
  std::vector<std::uint64_t> kept;
  for (auto index : indices) {
    if (index < kChannelIndexLimit) kept.push_back(index);
  }
  // unique drops only adjacent repeats, so the sort must come first: {3, 1, 600, 3} is filtered to
  // {3, 1, 3}, sorted to {1, 3, 3} and returned as {1, 3}.
  std::ranges::sort(kept);
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

std::string sanitize_route_log(std::string_view text) { return sanitize_route_words(text, kRoute1Label, kRoute2Label); }

std::string sanitize_route_error(std::string_view text) {
  return sanitize_route_words(text, kRoute1Name, kRoute2Name);
}

void record_protools_route_event(const std::optional<std::string>& operation_id, std::string_view event, bool route1,
                                 std::optional<std::string_view> reason_category,
                                 std::optional<std::uint64_t> elapsed_ms) {
  diagnostic_log_commands::Fields fields{{"daw", "protools"},
                                         {"backend", std::string(route1 ? kRoute1Label : kRoute2Label)}};
  if (operation_id) fields.emplace_back("operation_id", *operation_id);
  if (reason_category) fields.emplace_back("reason_category", std::string(*reason_category));
  if (event == "daw_import.route_fallback") {
    fields.emplace_back("fallback_backend", std::string(route1 ? kRoute2Label : kRoute1Label));
  }
  if (elapsed_ms) fields.emplace_back("elapsed_ms", std::to_string(*elapsed_ms));
  diagnostic_log_commands::record_daw_import_event(event, fields);
}

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point since) {
  const auto elapsed = std::chrono::steady_clock::now() - since;
  // A negative duration cast to unsigned would become a huge number, so a start time in the future
  // gives 0.
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::string ptsl_endpoint() {
  std::lock_guard lock(g_endpoint_mutex);
  return g_endpoint.value_or(std::string(ptsl_client::kDefaultEndpoint));
}

// Passing nullopt drops the override and brings back the default endpoint.
void set_ptsl_endpoint(std::optional<std::string> endpoint) {
  std::lock_guard lock(g_endpoint_mutex);
  g_endpoint = std::move(endpoint);
}

Result<PreparedPtslImportSource> prepare_ptsl_import_source(const fs::path& source,
                                                            const std::optional<PtslSourceRegionDto>& region,
                                                            const std::vector<std::uint64_t>& indices) {
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return err(std::string(kInvalidAudioFile));
  const fs::path folder = path_utils::quillmar_temp_subdir(ptsl_client::kPtslImportTempFolder);
  fs::create_directories(folder, ec);
  if (ec) return err(fmt::format("创建 PTSL 导入缓存失败：{}", system_errors::error_text(ec)));
  PreparedPtslImportSource prepared{source, {}};
  // An absent or unusable region is not an error: the whole file goes on to the next step.
  if (region && region->usable()) {
    auto free = next_temp_wav_path(folder, source);
    if (!free) return err(fmt::format("创建 PTSL 选区音频失败：{}", free.error()));
    const fs::path target = std::move(*free);
    if (auto made = audio_convert::create_region_wav(prepared.path, target, "linear", region->start, region->end, 3.0,
                                                     3.0);
        !made) {
      return err(fmt::format("创建 PTSL 选区音频失败：{}", made.error()));
    }
    prepared.temp_paths.push_back(target);
    prepared.path = target;
  }
  if (!indices.empty()) {
    // A name is asked for again here, after the region file was written, because both files are
    // named after the same source and the first name may now be taken.
    auto free = next_temp_wav_path(folder, source);
    if (!free) return err(fmt::format("创建 PTSL 声道子集失败：{}", free.error()));
    const fs::path target = std::move(*free);
    if (auto made = audio_convert::create_channel_subset_wav(prepared.path, target, indices); !made) {
      return err(fmt::format("创建 PTSL 声道子集失败：{}", made.error()));
    }
    prepared.temp_paths.push_back(target);
    prepared.path = target;
  }
  // An empty optional inside a successful result means that no conversion was needed and the path
  // stays. A converted file replaces the path but is not added to temp_paths, which lists just the
  // region and channel files.
  auto converted = audio_file_utils::convert_for_daw_if_needed(prepared.path);
  if (!converted) return err(std::move(converted.error()));
  if (*converted) {
    diagnostic_log_commands::write_stderr(
        "[Quillmar][ptsl-import] converted source to WAV source=\"{}\" output=\"{}\"",
        diagnostic_log_commands::hash_sensitive_value(utf8::to_valid(prepared.path.native())),
        diagnostic_log_commands::hash_sensitive_value(utf8::to_valid((*converted)->native())));
    prepared.path = **converted;
  }
  return prepared;
}

}  // namespace quillmar::ptsl_commands
