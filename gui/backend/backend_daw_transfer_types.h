#pragma once
// One transfer of sounds to an editing application: the request the window builds, the
// per-file report a route reads from its own result, a file that did not arrive, and the
// job's answer. Target ids are compared exactly: "protools", "reaper", "logic",
// "premiere", "audition", "resolve", "studioone", "cubase", "nuendo".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/daw_staging/daw_export.h"
#include "core/fast_fx/fast_fx_state.h"

namespace quillmar::backend {

struct DawImportRequest {
  std::string daw{};                 // the target id
  std::vector<std::string> paths{};  // stored paths, in the window's order
  // Seconds of the source; only for one path that is the file loaded for playback.
  std::optional<std::pair<double, double>> region{};
  std::vector<std::uint64_t> channel_indices{};  // the player's channel selection
  double playback_rate = 1.0;
  bool reverse = false;
  std::string stretch_algorithm = "varispeed";  // or "pitch-preserving"
  double fade_in_ms = 3.0;
  double fade_out_ms = 3.0;
  std::string fade_curve = "linear";
  std::optional<std::string> output_directory{};  // the folder for rendered files
  std::optional<fast_fx_commands::FastFxStateDto> fast_fx{};  // only with an active effect
  std::optional<daw_export::DawExportSettingsDto> export_settings{};  // absent when a no-op
  std::optional<std::uint64_t> resolve_track_index{};  // "premiere" and "resolve" only; from 1
  bool operator==(const DawImportRequest&) const = default;
};

// A file that did not arrive: the stored path as the request named it, and why (trimmed,
// never empty).
struct DawImportFailure {
  std::string path{};
  std::string message{};
  bool operator==(const DawImportFailure&) const = default;
};

// A route's report on one file (for the paste targets, on the whole batch).
struct DawImportItemOutcome {
  bool ok = false;
  std::string message{};
  std::optional<std::int64_t> total_frames{};
  std::optional<std::int64_t> track{};
  std::optional<double> end_position{};
  std::optional<std::string> end_ticks{};
  std::optional<std::uint32_t> sample_rate{};
  bool operator==(const DawImportItemOutcome&) const = default;
};

// The job's answer when it ran; `failures` follow the request's order and `failed` is
// their count.
struct DawImportOutcome {
  std::string daw{};
  std::string message{};  // the text shown to the user
  std::vector<DawImportFailure> failures{};
  std::size_t imported = 0;
  std::size_t failed = 0;
  bool cancelled = false;
  bool operator==(const DawImportOutcome&) const = default;
};

}  // namespace quillmar::backend
