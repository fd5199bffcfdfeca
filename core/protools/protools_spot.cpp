// Pro Tools' spot event and the automation permission it needs, with the texts a user
// reads when either is refused.
#include <climits>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/protools/protools_commands.h"
#include "core/protools/protools_session.h"
#include "core/protools/ptsl_commands.h"

namespace quillmar::protools_commands {

namespace fs = std::filesystem;

namespace {

// The permission request names the same class and id as the event that is sent, so the two uses
// must stay in step.
constexpr std::string_view kEventClass = "Sd2a";
constexpr std::string_view kEventId = "SRgn";

constexpr std::string_view kAutomationHint =
    "请先打开 Pro Tools，然后在 Quillmar 中重新点击一次导入以触发系统授权。macOS 不能手动添加自动化目标；如果之前拒绝过，"
    "请到 系统设置 > 隐私与安全性 > 自动化 中允许 Quillmar 控制 Pro Tools。旧版测试包可能显示为 quillmar_app。";
constexpr std::string_view kFallbackHint =
    "如果仍失败，请确认 Pro Tools 已打开目标 Session，且当前版本支持 Spot 导入；否则先使用手动导入作为降级路径。";
constexpr std::string_view kAccessibilityHint =
    "当前进程未获得“辅助功能”权限；如果当前 Pro Tools 版本需要 UI 辅助操作，请同时在“辅助功能”中允许 Quillmar。";

// Guards both replaceable values below, the event sender and the accessibility answer.
std::mutex g_platform_mutex;
std::shared_ptr<platform::AppleEvents> g_events;
std::optional<bool> g_trusted;

// Copies the value's bytes in the machine's own order. The width follows from T, which is why
// callers spell it out: the same number gives 2 bytes as int16 and 8 as int64. T must be trivially
// copyable.
template <typename T>
std::string host_bytes(T value) {
  std::string out(sizeof(T), '\0');
  std::memcpy(out.data(), &value, sizeof(T));
  return out;
}

bool accessibility_trusted() {
  std::lock_guard lock(g_platform_mutex);
  // An answer that was never set counts as not trusted, so the error texts then include the
  // accessibility hint.
  return g_trusted.value_or(false);
}

// "/S/Door.wav" gives the region name "Door". A path without a last component, or with a name that
// is not valid UTF-8, falls back to the default name.
std::string region_name_of(const std::string& path_text) {
  const fs::path path(path_text);
  if (!path.has_stem() && path.filename().empty()) return std::string(kDefaultBaseName);
  const std::string stem = path.stem().native();
  if (!utf8::is_valid(stem)) return std::string(kDefaultBaseName);
  return stem;
}

std::string canonical_text(const fs::path& path) {
  std::error_code ec;
  // Links are resolved so the event names the real file. When that fails, for example because the
  // file is missing, the path is used as given and no error is raised here.
  const fs::path canonical = fs::canonical(path, ec);
  return utf8::to_valid((ec ? path : canonical).native());
}

}  // namespace

// Returns a shared pointer, so a sender in use stays alive even if another is installed during the
// call.
std::shared_ptr<platform::AppleEvents> protools_apple_events() {
  std::lock_guard lock(g_platform_mutex);
  return g_events ? g_events : platform::linux_apple_events();
}

void set_protools_apple_events(std::shared_ptr<platform::AppleEvents> events) {
  std::lock_guard lock(g_platform_mutex);
  g_events = std::move(events);
}

void set_protools_accessibility_trusted(std::optional<bool> trusted) {
  std::lock_guard lock(g_platform_mutex);
  g_trusted = trusted;
}

// Checks everything before narrowing to 32 bits, so the casts at the end cannot change a value.
// Position 48000 with 96000 frames and no region gives 48000, 0, 96000. A negative position is
// allowed down to the 32-bit minimum.
Result<ProToolsSpotTiming> protools_spot_timing(std::int64_t position, std::int64_t total_frames,
                                                const std::optional<std::pair<std::int32_t, std::int32_t>>& region) {
  // 2147483648, one more than the largest 32-bit value, hence the >= in the tests.
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  if (total_frames <= 0) return err(std::string("无法读取音频长度，不能 Spot 到时间线。"));
  if (position < std::numeric_limits<std::int32_t>::min() || position >= kLimit) {
    return err(fmt::format("Pro Tools Spot {} 超出 32-bit 样本位置范围：{}", "start_sample", position));
  }
  std::int64_t start = 0;
  std::int64_t stop = total_frames;
  // The region's bounds are 32-bit already, so a file too long to be placed whole can still be
  // placed by a region of it.
  if (region) {
    start = region->first;
    stop = region->second;
  } else if (total_frames >= kLimit) {
    return err(fmt::format("Pro Tools Spot {} 超出 32-bit 样本位置范围：{}", "region_stop_sample", total_frames));
  }
  // A region from 500 to 500 holds no samples and is refused, as is a reversed one.
  if (start >= stop) return err(std::string("Pro Tools 源选区为空，不能 Spot 到时间线。"));
  return ProToolsSpotTiming{static_cast<std::int32_t>(position), static_cast<std::int32_t>(start),
                            static_cast<std::int32_t>(stop)};
}

std::string file_url_text(std::string_view absolute_path) {
  std::string url = "file://";
  for (unsigned char c : absolute_path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       std::string_view("-._~/!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      url.push_back(static_cast<char>(c));
    } else {
      url += fmt::format("%{:02X}", c);
    }
  }
  return url;
}

platform::AppleEvent protools_spot_event(std::string_view file_url, std::int32_t pid, const ProToolsSpotTiming& timing,
                                         std::int16_t stream, std::string_view region_name) {
  platform::AppleEvent event;
  event.event_class = std::string(kEventClass);
  event.event_id = std::string(kEventId);
  // Addressed by process id, so the event goes to the very process that was detected, not to
  // whichever one bears the name.
  event.target = platform::AppleEventDescriptor{"kpid", host_bytes<std::int32_t>(pid)};
  event.send_mode = kSpotSendMode;
  event.timeout_ticks = kSpotTimeoutTicks;
  // The file goes as a file URL ('furl'); the system's side may coerce it to an alias.
  // 'SMSt', 'Star' and 'Stop' carry 8 bytes under 'long': Pro Tools reads them so.
  platform::AppleEventParameter region{"Rgn ", "reco", {}};
  region.fields = {{"Star", "long", host_bytes<std::int64_t>(timing.region_start)},
                   {"Stop", "long", host_bytes<std::int64_t>(timing.region_stop)},
                   {"Name", "TEXT", std::string(region_name)}};
  event.parameters = {{"FILE", "furl", std::string(file_url)},
                      {"Trak", "shor", host_bytes<std::int16_t>(-99)},
                      {"FFrm", "shor", host_bytes<std::int16_t>(1)},
                      {"TkOf", "shor", host_bytes<std::int16_t>(0)},
                      {"SMSt", "long", host_bytes<std::int64_t>(timing.position)},
                      {"Strm", "shor", host_bytes<std::int16_t>(stream)},
                      std::move(region)};
  return event;
}

// The pid, the source list and the timing are checked before anything is sent. One event then goes
// out per source, all with the same timing. The first failure ends the loop, and events already
// sent are not taken back, so a later source can fail after earlier ones were placed.
Result<void> spot_to_protools_via_apple_events(const std::vector<ProToolsAppleEventSource>& sources, std::int32_t pid,
                                               std::int64_t position, std::int64_t total_frames,
                                               const std::optional<std::pair<std::int32_t, std::int32_t>>& region) {
  if (pid < 1) return err(std::string("Pro Tools 未运行。"));
  if (sources.empty()) return err(std::string("没有可用于 Pro Tools Spot 的音频流。"));
  auto timing = protools_spot_timing(position, total_frames, region);
  if (!timing) return err(std::move(timing.error()));
  const auto events = protools_apple_events();
  for (const auto& source : sources) {
    const std::string path = canonical_text(source.path);
    // Looked for before the URL is built, since the encoder would turn the byte into an ordinary
    // %00 escape.
    if (const auto nul = path.find('\0'); nul != std::string::npos) {
      return err(fmt::format("nul byte found in provided data at position: {}", nul));
    }
    const platform::AppleEvent event =
        protools_spot_event(file_url_text(path), pid, *timing, source.stream, region_name_of(path));
    diagnostic_log_commands::write_stderr("[Quillmar][protools-import] ptspot2 SMSt={} Rgn.Star={} Rgn.Stop={} Strm={}",
                                          timing->position, timing->region_start, timing->region_stop, source.stream);
    auto reply = events->send(event);
    // There are two kinds of failure: the send itself fails and yields a code, or a reply arrives
    // with its own non-zero errn and perhaps a text in errs. A reply without errn, or with 0,
    // counts as success.
    if (!reply) return err(format_protools_apple_event_error(true, reply.error(), std::nullopt, accessibility_trusted()));
    if (reply->errn && *reply->errn != 0) {
      return err(format_protools_apple_event_error(true, *reply->errn, reply->errs, accessibility_trusted()));
    }
  }
  return {};
}

Result<std::string> request_protools_automation_permission_blocking() {
  const std::int32_t pid = find_protools_pid();
  // The target is built from the pid, so permission can only be asked while Pro Tools is running.
  if (pid <= 0) return err(std::string(kNotRunningForPermission));
  const platform::AppleEventDescriptor target{"kpid", host_bytes<std::int32_t>(pid)};
  const std::int32_t status =
      protools_apple_events()->determine_permission(target, std::string(kEventClass), std::string(kEventId), true);
  if (status != 0) return err(format_protools_automation_permission_error(status, std::nullopt));
  return std::string("已允许 Quillmar 控制 Pro Tools。");
}

// With code_known false the code is ignored and the text says that no result came back. The
// accessibility hint follows the main text, and the raw detail comes last.
std::string format_protools_apple_event_error(bool code_known, std::int64_t code,
                                              const std::optional<std::string>& detail, bool trusted) {
  std::string text;
  if (!code_known) {
    text = fmt::format("Pro Tools 未返回 Spot 结果。{} {}", kAutomationHint, kFallbackHint);
  } else if (code == -1743) {
    text = fmt::format("macOS 拒绝了 Quillmar 的 Pro Tools 自动化请求。{}", kAutomationHint);
  } else if (code == -1712) {
    // The 30 seconds are fixed wording, so a change to kSpotTimeoutTicks has to be carried over to
    // this text by hand.
    text = "Pro Tools 在 30 秒内未响应 Spot 操作。请处理 Pro Tools 弹窗，确认目标 Session 可操作后重试。";
  } else if (code == -1708) {
    text = fmt::format("当前 Pro Tools 未处理 Quillmar 发起的 Spot 操作。{}", kFallbackHint);
  } else if (code == -600) {
    text = "Pro Tools 未运行或已退出。请重新打开 Pro Tools 和目标 Session 后重试。";
  } else {
    text = fmt::format("Pro Tools Spot 操作失败（OSErr {}）。{}", code, kFallbackHint);
  }
  if (!trusted) text += fmt::format(" {}", kAccessibilityHint);
  append_detail(text, detail);
  return text;
}

// Kept apart from the spot texts because here no event was sent: it adds -1744, for consent not
// yet given, and has no accessibility hint. Each case but -600 carries the automation hint, since
// settings do not help when the application is not running.
std::string format_protools_automation_permission_error(std::int32_t status, const std::optional<std::string>& detail) {
  std::string text;
  if (status == -1744) {
    text = fmt::format("macOS 需要用户确认 Quillmar 是否可以控制 Pro Tools。{}", kAutomationHint);
  } else if (status == -1743) {
    text = fmt::format("macOS 拒绝了 Quillmar 的 Pro Tools 自动化请求。{}", kAutomationHint);
  } else if (status == -600) {
    text = "Pro Tools 未运行或已退出。请先打开 Pro Tools 和目标 Session 后重试。";
  } else {
    text = fmt::format("请求 Pro Tools 自动化权限失败（OSErr {}）。{}", status, kAutomationHint);
  }
  append_detail(text, detail);
  return text;
}

// A missing or blank detail adds nothing, so no label is left without a text after it. Anything
// else passes through the sanitiser before it reaches the user.
void append_detail(std::string& text, const std::optional<std::string>& detail) {
  if (!detail) return;
  const std::string trimmed = text::trimmed(*detail);
  if (trimmed.empty()) return;
  text += " 原始错误：" + ptsl_commands::sanitize_route_error(trimmed);
}

}  // namespace quillmar::protools_commands
