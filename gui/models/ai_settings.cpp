/*
 * Turns engine state, download progress and maintenance keys into the texts, buttons and message
 * targets of the AI settings pages. The functions keep no state between calls, so a caller that
 * wants a smooth bar has to hand the last shown fraction back to the easing step. progress_line
 * sits on top of the phase, size, speed, time and fraction helpers. Texts that pass through i18n
 * come back ready to show, while phase labels, card buttons, manual card texts and success
 * messages come back as Chinese source text that still needs translating.
 */
#include "gui/models/ai_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/base/text.h"
#include "gui/i18n/i18n.h"

namespace quillmar::ai_settings {

namespace {

// Marks a maintenance key as a move rather than a deletion. target_for_maintenance_key compares
// whole keys with this prefix spelled out, so the two have to change together.
constexpr std::string_view MIGRATE_PREFIX = "migrate:";

}  // namespace

std::string engine_status_line(bool running, bool ready, bool installed, std::string_view message) {
  // The flags are tested from strongest to weakest: a running engine reads "运行中" whatever the
  // other two say, and "未安装" needs all three to be false.
  const std::string_view word = running ? "运行中" : ready ? "已就绪" : installed ? "未启动" : "未安装";
  std::string line = i18n::translate(word);
  // The detail is a sentence of its own: a bare space ran the two together ("Not installed
  // VoxCPM was not found.").
  if (!message.empty()) line += " · " + i18n::translate_filled(message);
  return line;
}

std::string sensevoice_status_line(bool ready) { return i18n::translate(ready ? "已就绪" : "未安装"); }

std::vector<VoiceEngineEntry> voice_page_engines(bool indextts2_supported) {
  std::vector<VoiceEngineEntry> engines{{"voxcpm", "VoxCPM"}};
  if (indextts2_supported) engines.push_back({"indextts2", "IndexTTS2"});
  engines.push_back({"sensevoice", "SenseVoiceSmall"});
  return engines;
}

// Knows more ids than voice_page_engines lists, so an engine without a card there still gets its
// own name. The returned view points at a literal and stays valid.
std::string_view voice_engine_delete_name(std::string_view id) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> names{{
      {"voxcpm", "VoxCPM"}, {"qwen3tts", "Qwen3-TTS"}, {"indextts2", "IndexTTS2"},
      {"voxcpm_mps", "VoxCPM MPS"}, {"sensevoice", "SenseVoiceSmall"}}};
  for (const auto& [key, name] : names) {
    if (key == id) return name;
  }
  return "VoxCPM";
}

// The match is case-sensitive and needs the slash after "voxcpm", so a sibling folder such as
// "/AIEngine/voxcpm_mps/" does not count as managed.
bool is_managed_voxcpm_path(std::string_view model_path) {
  std::string path(model_path);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path.find("/AIEngine/voxcpm/") != std::string::npos;
}

std::optional<std::string> model_download_feature_for_target(std::string_view target) {
  static constexpr std::array<std::string_view, 7> features{"voxcpm",     "voxcpm_mps", "qwen3tts", "indextts2",
                                                            "sensevoice", "qwen3-asr",  "translate"};
  for (std::string_view f : features) {
    if (f == target) return std::string(f);
  }
  return std::nullopt;
}

Origin origin_for_feature(std::string_view feature) {
  return feature == "translate" ? Origin::translation : Origin::voice;
}

std::string format_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr std::array<std::string_view, 3> units{"KB", "MB", "GB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // Stops at the last unit, so larger values keep growing in GB: 1536 bytes give "1.5 KB", and
  // 2048 GB stay "2048.0 GB".
  while (value >= 1024.0 && unit + 1 < units.size()) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, units[unit]);
}

std::string format_model_download_speed(std::uint64_t bytes_per_second) {
  return format_size(bytes_per_second) + "/s";
}

std::string format_model_download_eta(std::optional<std::uint64_t> remaining_seconds) {
  if (!remaining_seconds) return i18n::translate("剩余时间暂无估算");
  const std::uint64_t s = *remaining_seconds;
  // The hour part appears only from 3600 seconds on: 3599 gives "59:59", 3661 gives "01:01:01".
  const std::string clock = s < 3600 ? fmt::format("{:02}:{:02}", s / 60, s % 60)
                                     : fmt::format("{:02}:{:02}:{:02}", s / 3600, (s % 3600) / 60, s % 60);
  return i18n::tf("剩余约 {}", {clock});
}

std::string_view phase_label(std::string_view phase) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> labels{{
      {"manifest", "获取清单"},
      {"download_runtime", "下载平台 Runtime"},
      {"verify_runtime", "校验平台 Runtime"},
      {"extract_runtime", "安装平台 Runtime"},
      {"download_model", "下载模型权重"},
      {"verify_model", "校验模型权重"},
      {"extract_model", "安装模型权重"},
      {"download", "下载中"},
      {"verify", "SHA256 校验中"},
      {"mount", "挂载中"},
      {"extract", "解压中"},
      {"install", "安装中"},
      {"finalize", "收尾中"},
      {"done", "已完成"},
      {"error", "失败"},
  }};
  for (const auto& [key, label] : labels) {
    if (key == phase) return label;
  }
  return "正在准备下载模型";
}

double target_fraction(std::uint64_t downloaded, std::uint64_t total) {
  if (total == 0) return 0;
  // Both counts are converted before dividing, since integer division would give 0 until the
  // download is complete. The cap covers a downloaded count that runs past the total.
  return std::min(1.0, static_cast<double>(downloaded) / static_cast<double>(total));
}

std::string progress_line(const DownloadProgressView& p) {
  // A message of white space only counts as none, so the phase label takes its place.
  const std::string_view message = text::trim_unicode_white_space(p.message);
  const std::string label = message.empty() ? i18n::translate(phase_label(p.phase)) : i18n::translate_filled(message);
  // Only the exact phase "download" carries numbers; "download_model" and "download_runtime" show
  // their label alone.
  if (p.phase != "download") return label;
  const std::string speed = format_model_download_speed(p.bytes_per_second);
  const std::string eta = format_model_download_eta(p.remaining_seconds);
  // Without a known total there is no percentage to give, so the line shows just the amount
  // received. With 512 of 2048 bytes it reads "512 B / 2.0 KB (25.0%)" before speed and time.
  if (p.total > 0) {
    const double percent = target_fraction(p.downloaded, p.total) * 100.0;
    return fmt::format("{}  {} / {} ({:.1f}%)  {}  {}", label, format_size(p.downloaded), format_size(p.total), percent,
                       speed, eta);
  }
  return fmt::format("{}  {}  {}  {}", label, format_size(p.downloaded), speed, eta);
}

EasedFraction ease_download_fraction(std::optional<double> remembered, double target, std::string_view phase,
                                     double frame_seconds) {
  const bool downloading = phase == "download";
  EasedFraction out{target, false};
  // Easing only runs forwards. With no remembered value, or a target that has fallen to or below
  // it, the bar jumps straight to the target.
  if (downloading && remembered && *remembered < target) {
    // A long pause between frames counts as 0.1 s at most, so the bar does not leap after a stall,
    // and a negative time moves nothing.
    const double dt = std::clamp(frame_seconds, 0.0, 0.1);
    // The step is a share of the remaining gap, which keeps the speed independent of the frame
    // rate. From 0.2 towards 0.6 with dt 0.1 the share is about 0.55, so 0.42 is shown.
    out.shown = std::min(target, *remembered + (target - *remembered) * (1.0 - std::exp(-8.0 * dt)));
  }
  // The gap shrinks without quite closing, so the threshold is what ends the repainting.
  out.repaint = downloading && target - out.shown > kEasingGap;
  return out;
}

std::vector<ModelCardButton> model_card_buttons(const CardState& s) {
  // A download of this card's own feature is handled before `blocked` is read, so pause and cancel
  // stay enabled even when that flag is set.
  if (s.downloading_here) {
    return {{s.paused ? "继续" : "暂停", true, true, CardAction::pause_resume},
            {"取消", false, true, CardAction::cancel}};
  }
  const bool free = !s.blocked;
  // Deleting depends on `installed` and not on `ready`, so an installed model that is not ready
  // can still be removed. Custom install and refresh need only an unblocked card.
  return {
      {s.ready ? "已安装" : "下载模型", true, !s.ready && free, CardAction::download},
      {"浏览器下载", false, !s.ready && free, CardAction::browser_download},
      {"自定义安装", false, free, CardAction::custom_install},
      {"自定义模型位置", false, s.ready && free, CardAction::custom_location},
      {"刷新", false, free, CardAction::refresh},
      {"删除模型", false, s.installed && free, CardAction::delete_model},
  };
}

std::string_view manual_card_state_text(const ManualCardView& card) {
  if (card.installing) return "安装中";
  // Outside browser mode there is no page to open, so the card asks for the package at once, even
  // while `preparing` is set.
  if (card.awaiting || !card.browser_mode) return "等待拖入安装包";
  return "正在打开浏览器";
}

std::string_view manual_card_drop_text(const ManualCardView& card) {
  if (card.installing) return "正在安装下载包...";
  if (card.preparing && card.browser_mode) return "正在打开浏览器下载链接...";
  return "把下载完成的安装包拖到这里";
}

MessageTarget target_for_origin(std::optional<std::string_view> origin) {
  // Compares with the origin key "translation", whereas target_for_feature compares with the
  // feature name "translate"; the two strings are not interchangeable.
  return origin && *origin == "translation" ? MessageTarget::translation_page : MessageTarget::voice_page;
}

MessageTarget target_for_feature(std::string_view feature) {
  return feature == "translate" ? MessageTarget::translation_page : MessageTarget::voice_page;
}

// "migrate:clap" gives {"clap", true}. The view points into the caller's key and must not outlive
// it.
std::pair<std::string_view, bool> split_maintenance_key(std::string_view key) {
  if (key.starts_with(MIGRATE_PREFIX)) return {key.substr(MIGRATE_PREFIX.size()), true};
  return {key, false};
}

MessageTarget target_for_maintenance_key(std::string_view key) {
  if (key == "translate" || key == "migrate:translate") return MessageTarget::translation_page;
  if (key == "migrate:clap") return MessageTarget::status_message;
  return MessageTarget::voice_page;
}

std::string_view maintenance_success_message(std::string_view key) {
  // Has to come before the other tests: "migrate:translate" reports a move, while plain
  // "translate" reports a deletion.
  if (split_maintenance_key(key).second) return "模型已迁移到自定义位置。";
  if (key == "translate") return "AI 翻译模型已删除。";
  if (key == "all") return "本机 AI 数据已清除。";
  return "AI 语音模型已删除。";
}

std::string lang_code_to_display(std::string_view code) {
  if (code == "en") return "English";
  if (code == "zh") return "中文";
  return std::string(code);
}

std::string_view lang_display_to_code(std::string_view display) { return display == "中文" ? "zh" : "en"; }

std::pair<std::string, std::string> normalize_translation_display_pair(std::string_view source,
                                                                       std::string_view target) {
  std::string s = lang_code_to_display(source);
  std::string t = lang_code_to_display(target);
  const auto known = [](const std::string& d) { return d == "English" || d == "中文"; };
  // Equal or unknown languages discard the whole pair instead of repairing one side: "zh" with
  // "en" is kept, "en" with "en" or "fr" becomes the default.
  if (s != t && known(s) && known(t)) return {std::move(s), std::move(t)};
  return {"English", "中文"};
}

std::string_view other_language(std::string_view display) { return display == "中文" ? "English" : "中文"; }

std::optional<std::uint32_t> parse_batch_size(std::string_view text) {
  std::string_view digits = text::trim_unicode_white_space(text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the input is.
    // "+050" gives 50; "201" passes here and fails the range check below.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (value < 1 || value > 200) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::string_view cpu_performance_label(std::string_view value) {
  return value == CPU_HIGH_PERFORMANCE ? "高性能" : "均衡";
}

}  // namespace quillmar::ai_settings
