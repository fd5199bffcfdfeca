#include "core/audio_mods/audiosuite_render.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/audio/decode.h"
#include "core/audio/wav_writer.h"
#include "core/audio_mods/render_support.h"
#include "core/base/system_errors.h"
#include "core/base/utf8.h"
#include "core/dsp_rack/plugin_host_runner.h"
#include "core/runtime/path_utils.h"

namespace quillmar::audio_mod_commands {

namespace fs = std::filesystem;

namespace {

void report(const RenderProgress& progress, float fraction) {
  if (progress) progress(fraction);
}

Result<fs::path> output_path_for(std::string_view original_path, const fs::path& source,
                                 const AudioSuiteRenderPlugin& plugin, const std::optional<std::string>& state,
                                 bool library) {
  if (!library) {
    return path_utils::quillmar_temp_subdir(AUDIOSUITE_SCRATCH_FOLDER) /
           process_unique_name("quillmar-vst-preview-", ".wav");
  }
  auto mods = path_utils::quillmar_documents_subdir("Mods");
  if (!mods) return err(mods.error());
  return *mods / mod_file_name(output_stem(source),
                               fmt::format(" AudioSuite_{}_{}.wav", path_utils::sanitize_file_stem(plugin.display_name),
                                           audiosuite_render_short_id(original_path, plugin, state)));
}

// The decoded source cut and padded as the mode asks.
Result<audio_convert::DecodedAudio> prepared_source(const fs::path& source, bool preview) {
  auto decoded = audio_convert::decode_to_f32_interleaved(source);
  if (!decoded) return err("failed to decode AudioSuite source: " + decoded.error());
  double tail = AUDIOSUITE_TAIL_SECONDS;
  if (preview) {
    if (decoded->sample_rate == 0 || decoded->channels == 0) {
      return err("invalid AudioSuite preview sample rate or channel count");
    }
    const auto limit = static_cast<std::size_t>(decoded->sample_rate) * decoded->channels *
                       static_cast<std::size_t>(AUDIOSUITE_PREVIEW_SECONDS);
    if (decoded->samples.size() > limit) decoded->samples.resize(limit);
    tail = AUDIOSUITE_PREVIEW_TAIL_SECONDS;
  }
  if (auto padded = append_tail_silence(decoded->samples, decoded->sample_rate, decoded->channels, tail); !padded) {
    return err(padded.error());
  }
  return decoded;
}

std::string library_params_json(const DspRackRenderPlugin& plugin, float peak) {
  const auto hash_or_null = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(short_sha256_hex(*text)) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json params = nlohmann::ordered_json::object();
  params["operation"] = AUDIOSUITE_RENDER_OPERATION;
  params["outputPeak"] = float_json(peak);
  params["parameterEditsHash"] = hash_or_null(plugin.parameter_edits_base64);
  params["plugin"] = plugin_json(plugin);
  params["processingBackend"] = "vst3-sidecar";
  params["stateHash"] = hash_or_null(plugin.state_base64);
  params["tailSeconds"] = AUDIOSUITE_TAIL_SECONDS;
  return params.dump();
}

}  // namespace

std::string audiosuite_render_short_id(std::string_view original_path, const AudioSuiteRenderPlugin& plugin,
                                       const std::optional<std::string>& state) {
  hash::Sha256Stream sha;
  sha.update(AUDIOSUITE_CACHE_KEY_PREFIX);
  hash_bytes(sha, original_path);
  sha.update(plugin.plugin_path);
  hash_u8(sha, 0);
  if (plugin.class_id) sha.update(*plugin.class_id);
  hash_u8(sha, 0);
  if (state) sha.update(*state);
  return short_hex(sha.finish(), 12);
}

Result<AudioSuiteRenderResult> render_audio_suite_vst_file_with_progress(
    const db::AppDb& app_db, std::string original_path, const fs::path& source_path,
    const AudioSuiteRenderPlugin& plugin, const std::optional<std::string>& state,
    const std::optional<std::string>& parameter_edits, bool preview, bool temporary, const RenderProgress& progress,
    const VstChainOptions& chain_options) {
  std::error_code ec;
  if (!fs::is_regular_file(source_path, ec)) return err("source audio file not found");
  if (!fs::exists(plugin.plugin_path, ec)) return err(fmt::format("VST3 plugin path not found: {}", plugin.plugin_path));
  if (auto trusted = dsp_rack_commands::verify_vst3_signature(plugin.plugin_path); !trusted) return err(trusted.error());
  report(progress, 0.08f);

  const bool library = !preview && !temporary;
  DspRackRenderPlugin chain_plugin{.plugin_id = plugin.plugin_id,
                                   .plugin_path = plugin.plugin_path,
                                   .class_id = plugin.class_id,
                                   .display_name = plugin.display_name,
                                   .state_base64 = normalize_optional_string(state),
                                   .parameter_edits_base64 = normalize_optional_string(parameter_edits)};
  auto output = output_path_for(original_path, source_path, plugin, chain_plugin.state_base64, library);
  if (!output) return err(output.error());
  fs::create_directories(output->parent_path(), ec);
  if (ec) return err("failed to create AudioSuite output directory: " + system_errors::error_text(ec));

  auto source = prepared_source(source_path, preview);
  if (!source) return err(source.error());
  report(progress, 0.25f);
  auto processed = process_samples_with_vst_chain(source->samples, source->sample_rate, source->channels,
                                                  {chain_plugin}, chain_options);
  if (!processed) return err(processed.error());
  source->samples = {};
  report(progress, 0.85f);
  if (auto wrote = audio_convert::write_interleaved_f32_wav(*output, processed->samples, source->sample_rate,
                                                           source->channels);
      !wrote) {
    return err("failed to write AudioSuite render: " + wrote.error());
  }
  report(progress, 0.95f);

  AudioSuiteRenderResult result{.original_path = original_path,
                                .output_path = path_text(*output),
                                .mod = std::nullopt,
                                .output_peak = processed->output_peak,
                                .cleaned_samples = processed->cleaned_samples,
                                .preview = preview,
                                .temporary = temporary};
  if (!library) return result;
  const std::string params = library_params_json(chain_plugin, processed->output_peak);
  if (!utf8::is_valid(source_path.native())) return err("AudioSuite source path is not UTF-8");
  auto mod = db::upsert_asset_mod(app_db, db::AssetModInput{.original_path = std::move(original_path),
                                                            .source_path = source_path.native(),
                                                            .mod_path = result.output_path,
                                                            .operation = std::string(AUDIOSUITE_RENDER_OPERATION),
                                                            .params_json = params});
  if (!mod) return err(mod.error());
  result.mod = std::move(*mod);
  return result;
}

}  // namespace quillmar::audio_mod_commands
