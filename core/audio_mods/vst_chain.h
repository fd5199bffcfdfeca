#pragma once
// Interleaved float audio through an ordered list of VST3 plug-ins, offline, without ever
// loading a plug-in into this process: for each plug-in the samples go to a raw file in the
// Mods folder, one run of the helper's "process-file" turns it into another raw file, and
// the helper's JSON verdict on standard output says whether that file may be used (as the
// next plug-in's input file, or read back after the last one). Every output file gets the
// built-in chain's clean-up (non-finite samples zeroed, the rest held to ±64) before it is
// used, and the outcome counts what it changed. The runs are sequential, polled every
// 20 ms and killed once they take longer than four times the audio's length (60 s at
// least); the exchange files (and the file of a state too large for the command line) are
// removed after every run.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/audio/sample_vector.h"
#include "core/base/result.h"

namespace quillmar::audio_mod_commands {

// A run may take four times the audio's length, and never less than a minute (a plug-in's
// own loading can take seconds): a hanging plug-in costs a short wait, a long file still
// renders.
inline constexpr std::chrono::seconds VST_CHAIN_TIME_FLOOR{60};
inline constexpr double VST_CHAIN_TIME_PER_AUDIO_SECOND = 4.0;
inline constexpr std::chrono::seconds VST_CHAIN_TIME_LIMIT{600};  // what tests hand for "long enough"
inline constexpr std::chrono::milliseconds VST_CHAIN_POLL_INTERVAL{20};
// A run past its limit, killed: the plug-in's name (its bundle's when it has none), the
// limit in seconds and, when the helper wrote any, what it wrote to standard error.
inline constexpr std::string_view PLUGIN_STOPPED_ANSWERING = "插件 {} 已停止响应：{} 秒内未完成渲染，已被终止";
inline constexpr std::string_view PLUGIN_STOPPED_ANSWERING_SAID = "插件 {} 已停止响应：{} 秒内未完成渲染，已被终止（{}）";
inline constexpr std::uint32_t VST_CHAIN_BLOCK_SIZE = 8192;
inline constexpr std::size_t RAW_INPUT_WRITE_BUFFER_BYTES = 1 << 20;

// One plug-in of a chain. Its JSON form (in the mod parameters) has these keys in this
// order, an absent text as null: pluginId, pluginPath, classId, displayName, stateBase64,
// parameterEditsBase64.
struct DspRackRenderPlugin {
  std::optional<std::string> plugin_id;  // recorded only
  std::string plugin_path;
  std::optional<std::string> class_id;
  std::string display_name;
  std::optional<std::string> state_base64;
  std::optional<std::string> parameter_edits_base64;

  bool operator==(const DspRackRenderPlugin&) const = default;
};
nlohmann::ordered_json plugin_json(const DspRackRenderPlugin& plugin);

struct VstChainOutput {
  audio_convert::SampleVector samples;
  // The last plug-in's report; measured on the kept samples when the clean-up changed any.
  float output_peak = 0.0f;
  std::uint64_t cleaned_samples = 0;  // samples of any plug-in's output the clean-up changed
};

// Where the helper is, how long one run may take, and the flag that ends the render (its
// running helper killed, the render failing with VST_CHAIN_CANCELLED). The defaults are the
// program's own trusted helper, `vst_chain_time_limit` of the audio and no flag; tests hand a
// stand-in and a limit.
using HelperLocator = std::function<std::optional<std::filesystem::path>()>;
struct VstChainOptions {
  HelperLocator locate_helper;
  std::optional<std::chrono::nanoseconds> time_limit = std::nullopt;
  std::shared_ptr<const std::atomic<bool>> cancel = nullptr;
};
inline constexpr std::string_view VST_CHAIN_CANCELLED = "VST3 plugin render cancelled";

// How long one helper run over `frames` at `sample_rate` may take.
std::chrono::nanoseconds vst_chain_time_limit(std::uint64_t frames, std::uint32_t sample_rate);

// The helper's arguments for one plug-in: "process-file", the bundle, the class or "-",
// rate, channels, "8192", the input and output files, then the state argument when there
// is one (else "-" when edits follow) and the edit argument when there is one.
std::vector<std::string> process_file_arguments(const DspRackRenderPlugin& plugin, std::uint32_t sample_rate,
                                                std::uint16_t channels, const std::filesystem::path& input,
                                                const std::filesystem::path& output,
                                                const std::optional<std::string>& state_argument,
                                                const std::optional<std::string>& edits_argument);

// The samples after the last plug-in and its reported peak. With no plug-ins, a copy and
// its largest absolute sample (NaN ignored), without looking for the helper.
Result<VstChainOutput> process_samples_with_vst_chain(std::span<const float> samples, std::uint32_t sample_rate,
                                                      std::uint16_t channels,
                                                      const std::vector<DspRackRenderPlugin>& plugins,
                                                      const VstChainOptions& options = {});

}  // namespace quillmar::audio_mod_commands
