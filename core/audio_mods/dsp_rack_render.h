#pragma once
// A library sound rendered offline through the plug-in rack and recorded as an asset mod:
// a dry render with the player's speed, reverse, pitch-keeping stretch and an optional
// region, then (with at least one active plug-in) the dry audio with a tail of silence
// through the plug-in chain, written to "<stem> Mod_dsp<speed‰>[_rev][_pitch]_<16 hex>.wav"
// in the Mods folder, and a row of `asset_mods`. The name's identifier hashes everything
// that decides the result, so the same render always lands on the same file, which is
// replaced only by a complete new one. Every call renders again.
//
// What runs is never taken from the snapshot: each active slot's bundle, class and name
// come from the catalogue row of its plug-in id (scanned "ok"); a slot without one fails
// the render.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/annotations/dsp_rack_presets.h"
#include "core/audio_mods/vst_chain.h"
#include "core/base/result.h"
#include "core/db/global_db.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::audio_mod_commands {

inline constexpr std::string_view DSP_RACK_RENDER_OPERATION = "dsp_rack_render";
inline constexpr std::string_view DSP_RACK_CACHE_KEY_PREFIX{"quillmar-dsp-rack-render-v2\0", 28};
inline constexpr std::string_view SLOT_WITHOUT_PLUGIN = "DSP Rack slot is missing a VST3 plugin path";
// The silence the rack's Apply appends to the rack's input, so a reverb or delay rings out
// in the file (the player's render appends as much).
inline constexpr double DSP_RACK_RENDER_TAIL_SECONDS = 2.0;

// Start and end seconds of the source.
using RenderRegion = std::pair<double, double>;

// Everything the output's identifier covers.
struct DspRackRenderKey {
  std::string_view original_path;
  double speed = 1.0;
  bool reverse = false;
  bool pitch_compensation = false;
  std::optional<RenderRegion> region;
  double tail_seconds = 0.0;  // clamped
  const nlohmann::json* rack_snapshot = nullptr;
};
// The first 16 hex digits of the key's SHA-256.
std::string dsp_rack_render_short_id(const DspRackRenderKey& key);

// True exactly when the snapshot is an object whose "pitchCompensation" is true.
bool snapshot_pitch_compensation(const nlohmann::json& rack_snapshot);

// The chain of the snapshot's active slots, in order (empty unless "enabled" is true).
Result<std::vector<DspRackRenderPlugin>> dsp_rack_render_chain(const nlohmann::json& rack_snapshot, GlobalDb& catalogue);

// Writes the samples as a 24-bit WAV beside the output and moves it onto the output.
Result<void> write_dsp_rack_output(const std::filesystem::path& output, std::span<const float> samples,
                                   std::uint32_t sample_rate, std::uint16_t channels);

// The recorded mod, and how many samples of the plug-ins' output the clean-up changed (not
// finite or beyond ±64): a render that needed it says so to the user. The count is not
// part of the mod's parameters, so the same render keeps its record.
struct DspRackRenderOutcome {
  db::AssetModDto mod;
  std::uint64_t cleaned_samples = 0;
};

Result<DspRackRenderOutcome> create_dsp_rack_mod(std::string original_path, std::filesystem::path source_path, bool reverse,
                                            std::optional<RenderRegion> region, nlohmann::json rack_snapshot,
                                            double speed, std::optional<double> tail_seconds, const db::AppDb& app_db,
                                            GlobalDb& catalogue, const VstChainOptions& chain_options = {});

}  // namespace quillmar::audio_mod_commands
