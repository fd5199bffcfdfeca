#pragma once
// A whole audio file through one VST3 plug-in, offline (the Render of a plug-in editor):
// decoded, a tail of silence appended, one helper run, written as a 24-bit WAV, with
// progress reported at fixed points. A library render goes to the Mods folder as
// "<stem> AudioSuite_<name>_<12 hex>.wav" and is recorded as an asset mod; a temporary
// render (the whole file) or a preview (its first 12 s) goes to a unique
// "quillmar-vst-preview-<pid>-<uuid>.wav" in the scratch folder "quillmar-audiosuite",
// which start-up clean-up empties, and is not recorded.
#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/annotations/dsp_rack_presets.h"
#include "core/audio_mods/vst_chain.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::audio_mod_commands {

inline constexpr std::string_view AUDIOSUITE_RENDER_OPERATION = "vst_audiosuite_render";
inline constexpr std::string_view AUDIOSUITE_CACHE_KEY_PREFIX{"quillmar-audiosuite-render-v2\0", 30};
inline constexpr std::string_view AUDIOSUITE_SCRATCH_FOLDER = "quillmar-audiosuite";
inline constexpr double AUDIOSUITE_TAIL_SECONDS = 2.0;
inline constexpr double AUDIOSUITE_PREVIEW_SECONDS = 12.0;
inline constexpr double AUDIOSUITE_PREVIEW_TAIL_SECONDS = 0.25;

struct AudioSuiteRenderPlugin {
  std::string plugin_path;
  std::string display_name;
  std::optional<std::string> plugin_id;
  std::optional<std::string> class_id;
};

struct AudioSuiteRenderResult {
  std::string original_path;
  std::string output_path;
  std::optional<db::AssetModDto> mod;  // library renders only
  float output_peak = 0.0f;
  std::uint64_t cleaned_samples = 0;  // the plug-in's samples zeroed or held (vst_chain.h)
  bool preview = false;
  bool temporary = false;
};

// Called on the rendering thread with 0.08, 0.25, 0.85 and 0.95; never with 1.
using RenderProgress = std::function<void(float fraction)>;

// The first 12 hex digits of the library render's key (source, bundle, class, state;
// never the edits). `state` is the normalised one.
std::string audiosuite_render_short_id(std::string_view original_path, const AudioSuiteRenderPlugin& plugin,
                                       const std::optional<std::string>& state);

Result<AudioSuiteRenderResult> render_audio_suite_vst_file_with_progress(
    const db::AppDb& app_db, std::string original_path, const std::filesystem::path& source_path,
    const AudioSuiteRenderPlugin& plugin, const std::optional<std::string>& state,
    const std::optional<std::string>& parameter_edits, bool preview, bool temporary, const RenderProgress& progress,
    const VstChainOptions& chain_options = {});

}  // namespace quillmar::audio_mod_commands
