#pragma once
// The helper's JSON answers, written by hand: compact, keys in a fixed order, texts quoted
// byte by byte (UTF-8 passes unchanged), the peak in the general notation of six digits.
#include <string>
#include <string_view>

#include "plugin-host/plugin_host.h"

namespace quillmar::host_json {

std::string q(std::string_view text);
// A peak that is not finite is written as 0, so every answer stays JSON.
std::string format_peak(float value);

std::string write_class_json(const Vst3ClassInfo& info);
std::string scan_json(const Vst3ScanResult& result);
std::string write_probe_json(const Vst3ProbeResult& result);
std::string write_process_file_json(const Vst3ProcessFileResult& result);
std::string editor_json(const Vst3EditorResult& result);

inline constexpr std::string_view kUsage =
    "{\"ok\":false,\"error\":\"usage: quillmar-plugin-host scan|probe|render-test|edit <plugin.vst3> [class-id] "
    "[target-audio] [state-base64] [parameter-edits-base64] OR process-file <plugin.vst3> <class-id|-> "
    "<sample-rate> <channels> <block-size> <input.f32le> <output.f32le> [state-base64] "
    "[parameter-edits-base64] OR stream <plugin.vst3> <class-id|-> <sample-rate> <channels> "
    "<max-block-size> [state-base64] [parameter-edits-base64]\"}\n";
inline constexpr std::string_view kStreamUsage =
    "{\"ok\":false,\"error\":\"usage: quillmar-plugin-host stream <plugin.vst3> <class-id|-> <sample-rate> "
    "<channels> <max-block-size>\"}\n";

}  // namespace quillmar::host_json
