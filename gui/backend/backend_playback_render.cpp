/*
 * Renders the loaded sound into a new WAV in the user's output folder and hands the result back
 * through a one-answer channel. The spawn function resolves the stored path on the caller's
 * thread, then a worker decodes the source and sends it through up to three stages, each reading
 * the file the one before it left in `current`. The first stage always writes a file in the
 * temporary folder, while the fast effects and the plug-in rack run only when asked for. The last
 * `current` is then copied into the output folder under a name nothing else holds. A failing stage
 * ends the render with its text, before the output folder is touched.
 */
#include "gui/backend/backend_playback_render.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/audio/audio_file_utils.h"
#include "core/audio/decode.h"
#include "core/audio/playback_mod.h"
#include "core/audio_mods/dsp_rack_render.h"
#include "core/base/file_handle.h"
#include "core/base/file_names.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/fast_fx/fast_fx_render.h"
#include "core/roots/asset_paths.h"
#include "core/runtime/path_utils.h"
#include "gui/backend/backend_messages.h"
#include "gui/backend/request.h"
#include "gui/i18n/i18n.h"
#include "platform/background_priority.h"

namespace quillmar::backend {
namespace {

namespace fs = std::filesystem;

constexpr double kFadeMs = 3.0;
// Silence appended to the rack's input, so a reverb or delay rings out in the file.
constexpr double kRackTailSeconds = 2.0;

// The base name for the output, made valid UTF-8 before it is trimmed. " kick .wav" gives "kick",
// and a name of blanks alone gives the fixed fallback, so the file name never starts straight at
// "_render_".
std::string stem_of(const fs::path& path) {
  const std::string stem = utf8::to_valid(path.stem().native());
  const std::string trimmed(text::trim_unicode_white_space(stem));
  return trimmed.empty() ? std::string("Quillmar Render") : trimmed;
}

// A system clock set before 1970 counts as 0; casting its negative count to unsigned would give a
// huge stamp.
std::uint64_t epoch_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// "{stem}{suffix}_render_{ms}.wav", then "…_render_{ms}_{n}.wav" for n from 2; a name too
// long loses stem, never what follows it.
std::string render_name(const std::string& stem, std::string_view suffix, std::uint64_t stamp, std::uint32_t n) {
  const std::string tail = n < 2 ? fmt::format("{}_render_{}.wav", suffix, stamp)
                                 : fmt::format("{}_render_{}_{}.wav", suffix, stamp, n);
  return file_names::fitted(stem, tail);
}

// The first of those names that nothing holds yet (a look only).
fs::path free_render_name(const fs::path& folder, const std::string& stem, std::string_view suffix) {
  // Taken once, so the candidates differ only in `n` and the loop does not chase a moving clock.
  const std::uint64_t stamp = epoch_millis();
  fs::path candidate = folder / render_name(stem, suffix, stamp, 1);
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link also counts as a taken name. `n`
  // stays at its maximum instead of wrapping to 0, which would lead back to names already tried.
  for (std::uint32_t n = 2; fs::exists(fs::symlink_status(candidate, ec)); n = n == UINT32_MAX ? n : n + 1) {
    candidate = folder / render_name(stem, suffix, stamp, n);
  }
  return candidate;
}

// The finished render copied whole into the user's folder: under a hidden name, synced,
// then claimed under the first of its names that is free by a rename that never replaces,
// so a killed copy leaves no cut file where another program takes it.
Result<fs::path> publish_render(const fs::path& finished, const fs::path& folder, const std::string& stem) {
  UniqueFd from(::open(finished.c_str(), O_RDONLY | O_CLOEXEC));
  if (!from.valid()) return err(std::error_code(errno, std::generic_category()).message());
  const std::uint64_t stamp = epoch_millis();
  // The hidden file lies in the target folder itself, so the later rename stays inside one
  // directory and never has to copy across file systems.
  auto hidden = audio_file_utils::HiddenOutput::create(folder, render_name(stem, "", stamp, 1),
                                                       audio_file_utils::kRenderOutputLabel);
  if (!hidden) return err(hidden.error());
  // The copy returns an errno value, 0 for success, which is why it is turned into text here and
  // not taken from `errno`.
  if (const int copied = audio_file_utils::copy_file_contents(from.get(), hidden->fd()); copied != 0) {
    return err(std::error_code(copied, std::generic_category()).message());
  }
  // Has to succeed before the loop below: once the file has its visible name, another program may
  // open it at once.
  if (auto done = hidden->finish(); !done) return err(done.error());
  // A false claim means the name is taken and the next is tried; an error ends the search at once.
  // With stem "kick" and stamp 1700000000000, the first try is "kick_render_1700000000000.wav" and
  // the second "kick_render_1700000000000_2.wav".
  for (std::uint32_t n = 1; n < UINT32_MAX; ++n) {
    const fs::path target = folder / render_name(stem, "", stamp, n);
    auto claimed = hidden->publish_as(target);
    if (!claimed) return err(claimed.error());
    if (*claimed) return target;
  }
  return err(std::error_code(EEXIST, std::generic_category()).message());
}

// A rack that is switched on but whose slots are all disabled or bypassed would change nothing, so
// it counts as inactive and the render skips the stage, its 2 s tail included.
bool rack_is_active(const std::optional<dsp_rack_commands::DspRackStateDto>& state) {
  return state && state->enabled &&
         std::ranges::any_of(state->slots, [](const auto& slot) { return slot.enabled && !slot.bypassed; });
}

// The file so far through the rack, at its own speed (rate and reverse are in it already):
// the derived file and what the clean-up changed.
Result<audio_mod_commands::DspRackRenderOutcome> render_through_rack(const std::string& stored_path, const fs::path& current,
                                     const dsp_rack_commands::DspRackStateDto& state, const PlaybackRenderRack& rack) {
  // Both pointers are dereferenced in the call below. The check sits here so that a render without
  // an active rack works even when the catalogue did not open.
  if (!rack.catalogue || !rack.db) return err(i18n::translate(messages::PLUGIN_CATALOGUE_UNAVAILABLE));
  // With exceptions turned off, the parser reports bad text as a discarded value, tested on the
  // next line.
  nlohmann::json snapshot = nlohmann::json::parse(dsp_rack_commands::write_rack_state_json(state), nullptr, false);
  if (snapshot.is_discarded()) return err(std::string("failed to write DSP Rack state"));
  const audio_mod_commands::VstChainOptions chain{.locate_helper = rack.locate_helper, .cancel = rack.cancel};
  auto mod = audio_mod_commands::create_dsp_rack_mod(stored_path, current, false, std::nullopt, std::move(snapshot), 1.0,
                                                     kRackTailSeconds, *rack.db, *rack.catalogue, chain);
  return mod;
}

}  // namespace

Result<PlaybackRenderOutput> render_playback_audio(const std::string& stored_path, const std::string& resolved_source,
                                          const PlaybackRenderRequest& request, const PlaybackRenderRack& rack) {
  const fs::path source(resolved_source);
  // Checked before decoding, so an unknown algorithm name fails at once and leaves no file behind.
  auto algorithm = audio_convert::parse_playback_stretch_algorithm(request.stretch_algorithm);
  if (!algorithm) return err(algorithm.error());
  auto decoded = audio_convert::decode_to_f32_interleaved(source);
  if (!decoded) return err(decoded.error());

  std::error_code ec;
  const fs::path temp = path_utils::quillmar_temp_subdir(kPlaybackRenderTempFolder);
  fs::create_directories(temp, ec);
  if (ec) return err(fmt::format("创建渲染文件夹失败：{}", ec.message()));
  const std::string stem = stem_of(source);
  fs::path current = free_render_name(temp, stem, "_mod");
  std::optional<audio_convert::RegionSeconds> region;
  if (request.region) region = audio_convert::RegionSeconds{request.region->first, request.region->second};
  // Region, fades, channels, speed and reverse are applied in this one pass over the decoded
  // samples; the later stages take its file as it is and must not apply speed or reverse again.
  auto written = audio_convert::create_processed_wav_from_decoded(
      current, decoded->samples, decoded->sample_rate, request.speed, kFadeMs, kFadeMs, decoded->channels, region,
      request.channels, request.reverse, *algorithm, "linear");
  if (!written) return err(written.error());

  if (request.fast_fx_state) {
    auto rendered = fast_fx_commands::render_fast_fx_audio_file(current, temp, *request.fast_fx_state);
    if (!rendered) return err(rendered.error());
    // Without a path the effects produced no new file, and the next stage goes on with the one
    // already there.
    if (rendered->path) current = *rendered->path;
  }

  // Stays 0 when the rack stage is skipped, as only that stage counts cleaned samples.
  std::uint64_t cleaned_samples = 0;
  if (rack_is_active(request.dsp_rack_state)) {
    auto racked = render_through_rack(stored_path, current, *request.dsp_rack_state, rack);
    if (!racked) return err(racked.error());
    current = fs::path(racked->mod.mod_path);
    cleaned_samples = racked->cleaned_samples;
  }

  // The user's folder is created only now, so a render that fails in an earlier stage leaves
  // nothing in it.
  const fs::path folder(request.output_dir);
  fs::create_directories(folder, ec);
  if (ec) return err(fmt::format("创建渲染文件夹失败：{}", ec.message()));
  auto target = publish_render(current, folder, stem);
  if (!target) return err(fmt::format("保存渲染文件失败：{}", target.error()));
  return PlaybackRenderOutput{utf8::to_valid(target->native()), cleaned_samples};
}

Rx<Result<PlaybackRenderOutput>> spawn_playback_render(const PreviewHandles& handles, PlaybackRenderRack rack,
                                                       const SpawnWorker& spawn, PlaybackRenderRequest request) {
  auto [tx, rx] = answer_once<Result<PlaybackRenderOutput>>();
  auto resolved = portable_paths::resolve_asset_path(*handles.db, *handles.path_resolver, request.source_path);
  if (!resolved) {
    // A path that cannot be resolved is answered through the same channel as a finished render, so
    // the caller has one place to look; no worker is started.
    deliver(tx, Result<PlaybackRenderOutput>(err(resolved.error())));
    // `rx` is a structured binding, which a return statement does not move by itself, hence the
    // explicit move.
    return std::move(rx);
  }
  // The job owns copies of all it uses, since `handles` is only a reference and may be gone when
  // the worker runs.
  spawn([stored = resolved->stored_path, source = resolved->absolute_path.native(), request = std::move(request),
         rack = std::move(rack), tx = std::move(tx), repaint = handles.repaint] {
    // A render runs beside the playing sound: its thread yields to the sound's, yet the user
    // waits for it.
    (void)platform::enter_background_priority(platform::BackgroundWork::awaited);
    deliver(tx, render_playback_audio(stored, source, request, rack));
    // Asked for after the answer is in the channel, so the frame it causes finds the result.
    request_repaint(repaint, RepaintAfter::Now);
  });
  return std::move(rx);
}

}  // namespace quillmar::backend
