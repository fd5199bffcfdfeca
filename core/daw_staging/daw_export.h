#pragma once
// A transfer target's export settings (sample rate, bit depth, transfer folder), the
// rewrite of a WAV to those settings, and the staging of a temporary render into the
// transfer folder, so the target gets a file it can keep. Library files are handed over
// where they are; only what lies in the program's temporary folder is copied out.
//
// Nothing here ever replaces an existing file, and nothing shows under a visible name
// before it is whole: the rewrite and the staged copy are finished and synced under hidden
// names of their own (audio_file_utils::HiddenOutput) and then claimed under the first free
// visible name by a rename that fails on an existing one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace quillmar::daw_export {

struct DawExportSettingsDto {
  std::optional<std::uint32_t> sample_rate;  // Hz; 0 counts as not set
  std::optional<std::uint16_t> bit_depth;    // 16, 24 or 32; any other value behaves like 24
  std::optional<std::string> transfer_path;  // trimmed when used; blank counts as not set

  // A rate other than 0 is set, or any bit depth is.
  bool needs_audio_rewrite() const;
  // No rate (or 0), no bit depth, no transfer path (or a blank one).
  bool is_noop() const;
  std::optional<std::string> resolved_transfer_path() const;
  bool operator==(const DawExportSettingsDto&) const = default;
};

// The object {"sampleRate", "bitDepth", "transferPath"} in that order, absent values null.
nlohmann::ordered_json to_json_value(const DawExportSettingsDto& settings);
// An object with the keys in any order (unknown keys skipped, a missing key or null is
// absent, a key given twice is refused) or an array of exactly three values in that order.
Result<DawExportSettingsDto> daw_export_settings_from_json(std::string_view json_text);
// The same for a value already parsed (a repeated key can no longer be seen there).
Result<DawExportSettingsDto> daw_export_settings_from_value(const nlohmann::json& value);

// The text trimmed of Unicode white space, or nothing when absent or blank.
std::optional<std::string> resolved_transfer_path(std::optional<std::string_view> text);

// The program's temporary folder (documents root / "Temp"), below which every file
// counts as a temporary render.
std::filesystem::path quillmar_temp_root();
// The path is that folder or lies below it, compared component by component.
bool is_quillmar_temp_path(const std::filesystem::path& path);
// Component-by-component equality ("a//b/./c" is "a/b/c"; ".." is kept as it is).
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

// Rewrites a WAV (.wav/.wave/.bwf) to the settings' rate and bit depth into the rewrite
// folder (Temp/quillmar_daw_import) as "{stem}_{rate}Hz_{bits}bit.wav" (numbered when
// taken). Nothing: send the source unchanged (nothing to change, or only a 24-bit depth
// asked for). A 16- or 32-bit rewrite reads and writes in blocks.
// "无法读取待导出 WAV 的采样率。", the resampler's and decoder's texts, "创建 WAV 失败：{}",
// "写入采样失败：{}", "完成 WAV 失败：{}".
Result<std::optional<std::filesystem::path>> apply_daw_export_settings(const std::filesystem::path& source,
                                                                       const DawExportSettingsDto& settings);

// The first of the transfer path and the fallback that is given, not blank and not inside
// the temporary folder; else documents root / "Transfer". Creates nothing.
std::filesystem::path daw_import_staging_directory(std::optional<std::string_view> transfer_path,
                                                   std::optional<std::string_view> fallback_folder);

// The path to hand to the target: a file outside the temporary folder as it is, a
// temporary render already in the destination folder as it is, else a copy under the first
// free name of the destination folder (the staging folder unless it is empty or temporary,
// then documents root / "Transfer"), copied whole and synced under a hidden name first.
// "待导入文件不存在：{}", "创建传输路径失败：{}", "复制到传输路径失败：{}".
Result<std::filesystem::path> stage_daw_import_file(const std::filesystem::path& file,
                                                    const std::optional<std::filesystem::path>& staging_folder);

// Removes from each folder the program's own hidden output files (staged copies, renders,
// rewrites, the WAV writer's staging) whose writer no longer runs: what transfers and
// renders killed in an earlier run left. Missing folders are skipped. How many files went.
std::size_t remove_output_leftovers(std::span<const std::filesystem::path> folders);

// One sample as the 16- and 32-bit rewrites store it: clamped to −1…1, times 32767
// (single precision) or 2147483647 (double), rounded half away from zero; NaN is 0.
std::int16_t pcm16_value(float sample);
std::int32_t pcm32_value(float sample);

}  // namespace quillmar::daw_export
