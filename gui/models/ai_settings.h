#pragma once
// The AI settings pages as data: the engines each page lists, the feature a card downloads,
// a card's buttons for its state, the download bar's texts (phase, sizes, speed, time
// left) and its easing, the engines' status lines, where a message of a download or of a
// maintenance task is shown, and the translation page's language pair and batch size. The
// records here are what the pages draw from; gui/app fills them from the backend.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmar::ai_settings {

// The VoxCPM CPU profile.
inline constexpr std::string_view CPU_BALANCED = "balanced";
inline constexpr std::string_view CPU_HIGH_PERFORMANCE = "high_performance";

// --- the engines ---

// One engine's state as a card shows it.
struct EngineStatusBlock {
  std::string model_path = "-";  // "-" when no folder is known
  bool ready = false;
  bool installed = false;
  std::string status_line{};  // translated
  bool operator==(const EngineStatusBlock&) const = default;
};

// "运行中", "已就绪", "未启动" or "未安装", then " {message}" when a message is given;
// translated.
std::string engine_status_line(bool running, bool ready, bool installed, std::string_view message);
// The speech-recognition model has no service: "已就绪" or "未安装".
std::string sensevoice_status_line(bool ready);

struct VoiceEngineEntry {
  std::string_view id;
  std::string_view display_name;
};
// The AI voice page's engines in order: VoxCPM, IndexTTS2 (only where it runs), SenseVoiceSmall.
std::vector<VoiceEngineEntry> voice_page_engines(bool indextts2_supported);
// The name the delete confirmation uses: "VoxCPM" for an unknown id.
std::string_view voice_engine_delete_name(std::string_view id);
// A model folder inside the managed VoxCPM folder ("\" read as "/").
bool is_managed_voxcpm_path(std::string_view model_path);

// --- downloads ---

// The pack feature a card's target downloads; none for any other target.
std::optional<std::string> model_download_feature_for_target(std::string_view target);

enum class Origin : std::uint8_t { voice, translation };
inline constexpr std::string_view origin_key(Origin o) { return o == Origin::translation ? "translation" : "voice"; }
// "translation" for the translation feature, "voice" otherwise.
Origin origin_for_feature(std::string_view feature);

// A running download as the bar reads it.
struct DownloadProgressView {
  std::string feature{};
  std::string phase{};
  std::string message{};
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  std::uint64_t bytes_per_second = 0;
  std::optional<std::uint64_t> remaining_seconds{};
  bool operator==(const DownloadProgressView&) const = default;
};

// "1023 B", "1.5 KB", … "GB" the largest unit.
std::string format_size(std::uint64_t bytes);
// The size rule on bytes per second, then "/s".
std::string format_model_download_speed(std::uint64_t bytes_per_second);
// "剩余约 00:59", "剩余约 01:00:00", or "剩余时间暂无估算"; translated.
std::string format_model_download_eta(std::optional<std::uint64_t> remaining_seconds);
// The phase's label (Chinese source text).
std::string_view phase_label(std::string_view phase);
// downloaded / total, at most 1; 0 without a total.
double target_fraction(std::uint64_t downloaded, std::uint64_t total);
// The line under the bar; translated.
std::string progress_line(const DownloadProgressView& progress);

// The bar's shown fraction one frame on: in the "download" phase it moves from the
// remembered value towards the target (never past it) with 1 − e^(−8·dt), dt clamped to
// 0..0.1 s; otherwise it takes the target. `repaint` while the target is still more than
// 0.0005 ahead.
struct EasedFraction {
  double shown = 0;
  bool repaint = false;
};
inline constexpr double kEasingGap = 0.0005;
EasedFraction ease_download_fraction(std::optional<double> remembered, double target, std::string_view phase,
                                     double frame_seconds);

// --- a card's buttons ---

enum class CardAction : std::uint8_t { pause_resume, cancel, download, browser_download, custom_install,
                                       custom_location, refresh, delete_model };

struct ModelCardButton {
  std::string label{};  // Chinese source text
  bool primary = false;
  bool enabled = false;
  CardAction action = CardAction::download;
  bool operator==(const ModelCardButton&) const = default;
};

struct CardState {
  bool downloading_here = false;  // an automatic download of this card's feature runs
  bool paused = false;
  bool ready = false;
  bool installed = false;
  bool blocked = false;  // another download, plan or manual install, or a maintenance task
};
std::vector<ModelCardButton> model_card_buttons(const CardState& state);

// --- what the pages draw ---

// The plan of a browser download or custom install, as its card shows it.
struct ManualPlanView {
  std::string file_name{};
  std::string target_dir{};
  std::string version{};
  bool operator==(const ManualPlanView&) const = default;
};
// The manual-install card in place of a model card.
struct ManualCardView {
  bool installing = false;
  bool preparing = false;
  bool awaiting = false;
  bool browser_mode = false;
  bool accepts_drops = false;
  std::optional<ManualPlanView> plan{};
  bool operator==(const ManualCardView&) const = default;
};
// "安装中", "等待拖入安装包" or "正在打开浏览器" (Chinese source texts).
std::string_view manual_card_state_text(const ManualCardView& card);
// "正在安装下载包...", "正在打开浏览器下载链接..." or "把下载完成的安装包拖到这里".
std::string_view manual_card_drop_text(const ManualCardView& card);

struct ModelCardView {
  std::string id{};  // the card's model id
  std::string feature{};
  std::string display_name{};
  std::string status_line{};
  // (label as Chinese source text, value as shown)
  std::vector<std::pair<std::string, std::string>> rows{};
  std::vector<ModelCardButton> buttons{};
  std::optional<DownloadProgressView> progress{};
  double shown_fraction = 0;  // the eased bar
  std::optional<ManualCardView> manual{};
  bool operator==(const ModelCardView&) const = default;
};

struct AiVoicePageData {
  bool supported = true;
  std::vector<ModelCardView> cards{};
  bool clear_enabled = false;
  std::string cpu_performance{CPU_BALANCED};
  std::optional<std::string> status{};
};

struct AiTranslationPageData {
  std::string source_display = "English";
  std::string target_display = "中文";
  std::string batch_text{};
  ModelCardView card{};
  std::optional<std::string> status{};
};

// What the AI pages ask of the shell.
enum class AiCommandKind : std::uint8_t {
  card_button,           // `card_id` and `action`
  manual_reopen_link,    // `card_id`'s plan address again in the browser
  manual_cancel,         // `card_id`'s manual install left
  open_engine_directory, // `translation`: the translation engine's folder, else the AI service folder
  clear_ai_data,         // asks first
  set_cpu_performance,   // `value`
  set_source_language,   // `value`: a display name
  set_target_language,   // `value`: a display name
  edit_batch_size,       // `value`: the field's text
  apply_translation_settings,
  open_translation_results,
};
struct AiCommand {
  AiCommandKind kind = AiCommandKind::card_button;
  std::string card_id{};
  CardAction action = CardAction::download;
  std::string value{};
  bool translation = false;
  bool operator==(const AiCommand&) const = default;
};

// --- where messages go ---

enum class MessageTarget : std::uint8_t { voice_page, translation_page, status_message };
MessageTarget target_for_origin(std::optional<std::string_view> origin);
// Pause, resume and cancel know only the feature.
MessageTarget target_for_feature(std::string_view feature);

// The maintenance key after its "migrate:" prefix, and whether it had one.
std::pair<std::string_view, bool> split_maintenance_key(std::string_view key);
MessageTarget target_for_maintenance_key(std::string_view key);
// The success message of a finished task (Chinese source text).
std::string_view maintenance_success_message(std::string_view key);

// --- the translation page ---

// "en" → "English", "zh" → "中文", any other code itself.
std::string lang_code_to_display(std::string_view code);
// "中文" → "zh", anything else → "en".
std::string_view lang_display_to_code(std::string_view display);
// The stored pair as display names, else ("English", "中文").
std::pair<std::string, std::string> normalize_translation_display_pair(std::string_view source,
                                                                       std::string_view target);
// The other side of a pick: "English" for "中文", "中文" for anything else.
std::string_view other_language(std::string_view display);
// The trimmed text as an unsigned 32-bit decimal ("+" allowed, digits only) from 1 to 200.
std::optional<std::uint32_t> parse_batch_size(std::string_view text);
inline constexpr std::string_view BATCH_SIZE_INVALID = "批次大小必须是 1 到 200 之间的整数。";

// "高性能" for "high_performance", else "均衡".
std::string_view cpu_performance_label(std::string_view value);

}  // namespace quillmar::ai_settings
