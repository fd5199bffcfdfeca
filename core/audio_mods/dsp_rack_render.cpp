#include "core/audio_mods/dsp_rack_render.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "core/audio/decode.h"
#include "core/audio/dsp_rack_snapshot.h"
#include "core/audio/pcm24_lanes.h"
#include "core/audio/playback_mod.h"
#include "core/audio/renders.h"
#include "core/audio/sample_writers.h"
#include "core/audio/wav_writer.h"
#include "core/audio_mods/render_support.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/runtime/path_utils.h"

namespace quillmar::audio_mod_commands {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

inline constexpr std::string_view CATALOGUED_OK = "ok";

bool speed_in_range(double speed) {
  return std::isfinite(speed) && speed >= audio_convert::kMinPlaybackModSpeed &&
         speed <= audio_convert::kMaxPlaybackModSpeed;
}

std::optional<std::string> trimmed_nonempty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = text::trimmed(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The kept slot as the plug-in that runs, everything but its state from the catalogue.
Result<DspRackRenderPlugin> catalogued_plugin(const audio_convert::DspRackRenderSlotSnapshot& slot, GlobalDb& catalogue) {
  std::optional<VstPluginDto> row;
  if (auto id = trimmed_nonempty(slot.plugin_id)) {
    auto found = catalogue.get_vst_plugin(*id);
    if (!found) return err(found.error());
    row = std::move(*found);
  }
  if (!row || row->scan_status != CATALOGUED_OK || text::trim_unicode_white_space(row->path).empty()) {
    return err(std::string(SLOT_WITHOUT_PLUGIN));
  }
  DspRackRenderPlugin plugin;
  plugin.plugin_id = slot.plugin_id;
  plugin.plugin_path = text::trimmed(row->path);
  std::error_code ec;
  if (!fs::exists(plugin.plugin_path, ec)) return err(fmt::format("VST3 plugin path not found: {}", plugin.plugin_path));
  plugin.class_id = trimmed_nonempty(row->class_id);
  plugin.display_name = trimmed_nonempty(row->name).value_or(plugin.plugin_path);
  plugin.state_base64 = normalize_optional_string(slot.state_base64);
  return plugin;
}

std::string output_file_name(const fs::path& source, double speed, bool reverse, bool pitch, std::string_view short_id) {
  const long long thousandths = std::llround(speed * 1000.0);
  return mod_file_name(output_stem(source), fmt::format(" Mod_dsp{}{}{}_{}.wav", thousandths, reverse ? "_rev" : "",
                                                        pitch ? "_pitch" : "", short_id));
}

struct DryRender {
  bool reverse = false;
  double speed = 1.0;
  bool pitch = false;
};

audio_convert::PlaybackStretchAlgorithm algorithm_of(const DryRender& dry) {
  return dry.pitch ? audio_convert::PlaybackStretchAlgorithm::PitchPreserving
                   : audio_convert::PlaybackStretchAlgorithm::Varispeed;
}

// The region source the dry stage reads instead of the whole file.
Result<void> write_region_source(const fs::path& source, const RenderRegion& region, const fs::path& target) {
  if (auto made = audio_convert::create_region_wav(source, target, "linear", region.first, region.second, 0.0, 0.0); !made) {
    return err("failed to create DSP Rack region source: " + made.error());
  }
  return ok();
}

// The dry stage as the file that becomes the output when no plug-in runs.
Result<void> write_dry_render(const fs::path& input, const fs::path& dry, const DryRender& settings) {
  if (auto made = audio_convert::create_playback_mod_wav(input, dry, settings.reverse, settings.speed, algorithm_of(settings));
      !made) {
    return err("failed to create DSP Rack Mod file: " + made.error());
  }
  return ok();
}

// Each sample as a 24-bit file stores it and a reader gives it back.
void round_to_24_bit(std::span<float> samples) {
  namespace lanes = audio_convert::pcm24_lanes;
  constexpr float kStep = 1.0f / 8388608.0f;
  std::size_t i = 0;
  for (; i + 4 <= samples.size(); i += 4) {
    lanes::Floats4 four;
    std::memcpy(&four, samples.data() + i, sizeof four);
    four = __builtin_convertvector(lanes::encode(four), lanes::Floats4) * lanes::splat(kStep);
    std::memcpy(samples.data() + i, &four, sizeof four);
  }
  for (; i < samples.size(); ++i) samples[i] = static_cast<float>(audio_convert::pcm24_value(samples[i])) * kStep;
}

// The samples the chain gets: those of the dry render as its 24-bit file holds them. Made
// in memory where that gives the same samples (unchanged speed, or varispeed, whose file
// render writes the in-memory result as it goes), so a whole file is not written, synced
// and decoded again only to be run through the plug-ins; a pitch-keeping stretch goes
// through its file.
Result<audio_convert::DecodedAudio> dry_samples(const fs::path& input, const fs::path& mods, const DryRender& settings) {
  const bool unity = std::abs(settings.speed - 1.0) <= audio_convert::kUnitySpeedTolerance;
  if (settings.pitch && !unity) {
    const TempFileGuard dry(mods / process_unique_name(".quillmar-dsp-dry-", ".wav"));
    if (auto made = write_dry_render(input, dry.path(), settings); !made) return err(made.error());
    auto decoded = audio_convert::decode_to_f32_interleaved(dry.path());
    if (!decoded) return err("failed to decode DSP Rack dry render: " + decoded.error());
    return decoded;
  }
  auto decoded = audio_convert::decode_to_f32_interleaved(input);
  if (!decoded) return err("failed to create DSP Rack Mod file: " + decoded.error());
  auto shape = audio_convert::validate_decoded_sample_parts(decoded->samples.size(), decoded->sample_rate, decoded->channels);
  if (!shape) return err("failed to create DSP Rack Mod file: " + shape.error());
  if (!unity) {
    auto modified = audio_convert::playback_mod_samples_from_parts(decoded->samples, decoded->sample_rate,
                                                                   decoded->channels, settings.reverse, settings.speed,
                                                                   algorithm_of(settings));
    if (!modified) return err("failed to create DSP Rack Mod file: " + modified.error());
    decoded->samples = std::move(*modified);
  } else if (settings.reverse) {
    float* frames = decoded->samples.data();
    const std::size_t channels = decoded->channels;
    for (std::size_t front = 0, back = shape->frames - 1; front < back; ++front, --back) {
      std::swap_ranges(frames + front * channels, frames + (front + 1) * channels, frames + back * channels);
    }
  }
  round_to_24_bit(decoded->samples);
  return decoded;
}

// The dry samples with their tail through the chain into the output; the last plug-in's peak.
struct ChainRender {
  float peak = 0.0f;
  std::uint64_t cleaned_samples = 0;
};

Result<ChainRender> render_through_chain(const fs::path& input, const fs::path& mods, const DryRender& settings, double tail,
                                   const std::vector<DspRackRenderPlugin>& chain, const fs::path& output,
                                   const VstChainOptions& options) {
  auto decoded = dry_samples(input, mods, settings);
  if (!decoded) return err(decoded.error());
  if (auto padded = append_tail_silence(decoded->samples, decoded->sample_rate, decoded->channels, tail); !padded) {
    return err(padded.error());
  }
  auto processed =
      process_samples_with_vst_chain(decoded->samples, decoded->sample_rate, decoded->channels, chain, options);
  if (!processed) return err(processed.error());
  decoded->samples = {};  // the dry copy is not needed for the write
  if (auto wrote = write_dsp_rack_output(output, processed->samples, decoded->sample_rate, decoded->channels); !wrote) {
    return err(wrote.error());
  }
  return ChainRender{processed->output_peak, processed->cleaned_samples};
}

struct RenderFacts {
  bool pitch = false;
  bool reverse = false;
  double speed = 1.0;
  double tail = 0.0;
  std::vector<DspRackRenderPlugin> chain;
  std::optional<float> peak;
};

// The mod row's parameters, keys in ascending order.
std::string params_json(const RenderFacts& facts, const json& rack_snapshot) {
  nlohmann::ordered_json plugins = nlohmann::ordered_json::array();
  if (facts.peak) {
    for (const auto& plugin : facts.chain) plugins.push_back(plugin_json(plugin));
  }
  nlohmann::ordered_json params = nlohmann::ordered_json::object();
  params["operation"] = DSP_RACK_RENDER_OPERATION;
  params["pitchCompensation"] = facts.pitch;
  params["processingBackend"] = facts.peak ? "vst3-sidecar" : "dry";
  params["rackSnapshot"] = rack_snapshot;
  params["renderedPlugins"] = std::move(plugins);
  params["reverse"] = facts.reverse;
  params["speed"] = facts.speed;
  params["tailSeconds"] = facts.tail;
  params["vstOutputPeak"] = facts.peak ? float_json(*facts.peak) : nlohmann::ordered_json(nullptr);
  return params.dump();
}

Result<fs::path> prepare_output(const std::string& original_path, const fs::path& source, const std::optional<RenderRegion>& region,
                                const json& rack_snapshot, const RenderFacts& facts, fs::path& mods) {
  auto folder = path_utils::quillmar_documents_subdir("Mods");
  if (!folder) return err(folder.error());
  mods = *folder;
  remove_scratch_of_ended_renders(mods);
  const DspRackRenderKey key{original_path, facts.speed, facts.reverse, facts.pitch, region, facts.tail, &rack_snapshot};
  fs::path output = mods / output_file_name(source, facts.speed, facts.reverse, facts.pitch, dsp_rack_render_short_id(key));
  std::error_code ec;
  fs::create_directories(output.parent_path(), ec);
  if (ec) return err("failed to create Mods directory: " + system_errors::error_text(ec));
  return output;
}

}  // namespace

std::string dsp_rack_render_short_id(const DspRackRenderKey& key) {
  hash::Sha256Stream sha;
  sha.update(DSP_RACK_CACHE_KEY_PREFIX);
  hash_bytes(sha, key.original_path);
  hash_f64(sha, key.speed);
  hash_u8(sha, key.reverse ? 1 : 0);
  hash_u8(sha, key.pitch_compensation ? 1 : 0);
  if (key.region) {
    hash_u8(sha, 1);
    hash_f64(sha, key.region->first);
    hash_f64(sha, key.region->second);
  } else {
    hash_u8(sha, 0);
  }
  hash_f64(sha, key.tail_seconds);
  hash_json_value(sha, key.rack_snapshot != nullptr ? *key.rack_snapshot : json(nullptr));
  return short_hex(sha.finish(), 16);
}

bool snapshot_pitch_compensation(const json& rack_snapshot) {
  if (!rack_snapshot.is_object()) return false;
  const auto found = rack_snapshot.find("pitchCompensation");
  return found != rack_snapshot.end() && found->is_boolean() && found->get<bool>();
}

Result<std::vector<DspRackRenderPlugin>> dsp_rack_render_chain(const json& rack_snapshot, GlobalDb& catalogue) {
  auto snapshot = audio_convert::parse_dsp_rack_render_snapshot(rack_snapshot.dump());
  if (!snapshot) return err("failed to parse DSP Rack snapshot: " + snapshot.error());
  std::vector<DspRackRenderPlugin> chain;
  if (snapshot->enabled != true || !snapshot->slots) return chain;
  for (const auto& slot : *snapshot->slots) {
    if (slot.enabled == false || slot.bypassed == true) continue;
    auto plugin = catalogued_plugin(slot, catalogue);
    if (!plugin) return err(plugin.error());
    chain.push_back(std::move(*plugin));
  }
  return chain;
}

Result<void> write_dsp_rack_output(const fs::path& output, std::span<const float> samples, std::uint32_t sample_rate,
                                   std::uint16_t channels) {
  const std::string name = utf8::is_valid(output.filename().native()) ? output.filename().native() : "output.wav";
  TempFileGuard staging(output.parent_path() / scratch_name_beside(name, ".quillmar-dsp-tmp-", ".wav"));
  if (auto wrote = audio_convert::write_interleaved_f32_wav(staging.path(), samples, sample_rate, channels); !wrote) {
    return err("failed to write DSP Rack VST render: " + wrote.error());
  }
  if (auto moved = replace_file(staging.path(), output); !moved) return moved;
  staging.disarm();
  return ok();
}

Result<DspRackRenderOutcome> create_dsp_rack_mod(std::string original_path, fs::path source_path, bool reverse,
                                            std::optional<RenderRegion> region, json rack_snapshot, double speed,
                                            std::optional<double> tail_seconds, const db::AppDb& app_db,
                                            GlobalDb& catalogue, const VstChainOptions& chain_options) {
  if (!speed_in_range(speed)) {
    return err(fmt::format("playback rate must be within {}..={}", audio_convert::kMinPlaybackModSpeed,
                           audio_convert::kMaxPlaybackModSpeed));
  }
  std::error_code ec;
  if (!fs::is_regular_file(source_path, ec)) return err("source audio file not found");
  RenderFacts facts{.pitch = snapshot_pitch_compensation(rack_snapshot),
                    .reverse = reverse,
                    .speed = speed,
                    .tail = clamped_tail_seconds(tail_seconds.value_or(0.0)),
                    .chain = {},
                    .peak = std::nullopt};
  fs::path mods;
  auto output = prepare_output(original_path, source_path, region, rack_snapshot, facts, mods);
  if (!output) return err(output.error());
  auto chain = dsp_rack_render_chain(rack_snapshot, catalogue);
  if (!chain) return err(chain.error());
  facts.chain = std::move(*chain);

  std::optional<TempFileGuard> region_file;
  fs::path input = source_path;
  if (region) {
    region_file.emplace(mods / process_unique_name(".quillmar-dsp-region-", ".wav"));
    if (auto made = write_region_source(source_path, *region, region_file->path()); !made) return err(made.error());
    input = region_file->path();
  }
  const DryRender settings{.reverse = reverse, .speed = speed, .pitch = facts.pitch};
  std::uint64_t cleaned_samples = 0;
  if (!facts.chain.empty()) {
    auto rendered = render_through_chain(input, mods, settings, facts.tail, facts.chain, *output, chain_options);
    if (!rendered) return err(rendered.error());
    facts.peak = rendered->peak;
    cleaned_samples = rendered->cleaned_samples;
  } else {
    TempFileGuard dry(mods / process_unique_name(".quillmar-dsp-dry-", ".wav"));
    if (auto made = write_dry_render(input, dry.path(), settings); !made) return err(made.error());
    if (auto moved = replace_file(dry.path(), *output); !moved) return err("failed to move DSP Rack dry render: " + moved.error());
    dry.disarm();
  }
  const std::string params = params_json(facts, rack_snapshot);
  if (!utf8::is_valid(source_path.native())) return err("DSP Rack source path is not UTF-8");
  auto mod = db::upsert_asset_mod(app_db, db::AssetModInput{.original_path = std::move(original_path),
                                                            .source_path = source_path.native(),
                                                            .mod_path = path_text(*output),
                                                            .operation = std::string(DSP_RACK_RENDER_OPERATION),
                                                            .params_json = params});
  if (!mod) return err(mod.error());
  return DspRackRenderOutcome{std::move(*mod), cleaned_samples};
}

}  // namespace quillmar::audio_mod_commands
