#pragma once
// The AI voice window's state: the chosen engine, the generation entries, one status
// record per engine and the item indices that hover targets, the running generation and
// the window's playback point at. The receivers of the window's background requests live
// beside it in the application (gui/app/ai_voice_area.h); this record holds only what the
// views read and the pure rules that the window, its tests and the AI voice settings page
// share. GUI thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/waveform/waveform.h"

namespace quillmar::ai_voice {

// The most characters (Unicode scalar values, after trimming) of the text to speak.
inline constexpr std::size_t MAX_TARGET_TEXT_CHARS = 150;
// Peak columns of every waveform the window shows.
inline constexpr std::uint32_t kWaveformColumns = 1024;

inline constexpr std::string_view kIdleStatus = "等待生成";
inline constexpr std::string_view kLabelVoxcpm = "VoxCPM";
inline constexpr std::string_view kLabelVoxcpmMps = "VoxCPM MPS";
inline constexpr std::string_view kLabelQwen3 = "Qwen3-TTS";
inline constexpr std::string_view kLabelIndexTts2 = "IndexTTS2";

// The audio panes of an item, in this order.
enum class AiVoicePane : std::uint8_t { reference = 0, emotion = 1, output = 2 };

// One engine's last status read, as the window and the AI voice settings page keep it.
struct AiVoiceModelStatus {
  std::string engine_path{};
  std::vector<std::string> missing{};
  std::string message{};  // as the engine client wrote it
  std::optional<std::string> model_path{};
  bool installed = false;
  bool ready = false;
  bool running = false;
  bool operator==(const AiVoiceModelStatus&) const = default;
};

// One generation entry. The pending flags (`generating`, `transcribing`, …) mirror the
// receivers the application keeps for the item.
struct AiVoiceItem {
  std::optional<waveform::WaveformPeaks> reference_waveform{};
  std::optional<waveform::WaveformPeaks> output_waveform{};
  std::optional<waveform::WaveformPeaks> emotion_waveform{};
  std::string reference_path{};
  std::string prompt_text{};
  std::string target_text{};
  std::string control_text{};
  std::string status{kIdleStatus};
  std::string emotion_path{};
  std::optional<std::string> output_path{};
  std::array<float, 8> emotion_vector{};  // 喜 怒 哀 惧 厌恶 低落 惊喜 平静, each 0..1
  float progress = 0.0f;
  float emotion_weight = 1.0f;
  bool generating = false;
  bool cancel_requested = false;
  bool transcribing = false;
  bool daw_importing = false;
};

struct AiVoiceState {
  std::optional<std::size_t> ref_drop_hover{};
  std::optional<std::size_t> emotion_drop_hover{};
  std::optional<std::size_t> generating_item{};
  std::string model_label{kLabelVoxcpm};
  std::vector<AiVoiceItem> items{AiVoiceItem{}};
  std::string engine_status_text{};
  // What the header's engine and folder buttons last answered (translated), shown under them.
  std::string engine_notice{};
  std::optional<std::pair<std::size_t, AiVoicePane>> playing{};
  std::uint32_t voxcpm_mode = 0;   // 0 "极致克隆", 1 "可控克隆", 2 "声音设计"
  std::uint32_t emotion_mode = 0;  // 0 "跟随音色", 1 "情感参考", 2 "情感向量", 3 "情感文字"
  std::map<std::string, AiVoiceModelStatus> model_statuses{};
  bool open = false;
  bool waveforms_stale = false;

  // The model id of the current label; "VoxCPM MPS" is "voxcpm_mps" only on Apple silicon.
  std::string model_id(bool apple_silicon) const;
};

// What the platform allows of the engines.
struct AiVoicePlatform {
  bool apple_silicon = false;
  bool mac = false;  // an Apple machine (Intel or Apple silicon)
  bool supports_indextts2 = false;
};

std::string model_id_for_label(std::string_view label, bool apple_silicon);
bool is_voxcpm_model_id(std::string_view model_id);
// VoxCPM in "极致克隆" and Qwen3-TTS read the reference's transcript; IndexTTS2 never.
bool engine_needs_transcript(std::string_view model_id, std::uint32_t voxcpm_mode);
// "ultimate" for IndexTTS2, else by the VoxCPM mode: "ultimate", "clone", "design".
std::string_view mode_text(std::string_view model_id, std::uint32_t voxcpm_mode);
// The per-frame normalisation of the label (and of the IndexTTS2 emotion mode).
void normalise_engine_label(AiVoiceState& state, const AiVoicePlatform& platform);

// The engine status line for the label, from the cached status of the model id
// (translated).
std::string engine_status_line(const AiVoiceState& state, std::string_view model_id);

// The indices the state keeps once item `removed` is gone: equal ones become absent,
// greater ones move down by one.
std::optional<std::size_t> index_after_removal(std::optional<std::size_t> index, std::size_t removed);
// Removes the item and re-indexes the hovers, the running generation and the playback.
void remove_item(AiVoiceState& state, std::size_t index);

// --- The text to speak and the generation request ---

std::size_t trimmed_char_count(std::string_view text);
bool target_text_exceeds_limit(std::string_view text);
// "目标文本不能超过 150 个字" in the current language.
std::string target_text_limit_message();
std::string build_voxcpm_controlled_target_text(std::string_view target_text, std::string_view description);

struct IndexTts2EmotionPayload {
  std::optional<double> emotion_weight{};
  std::optional<std::string> emotion_audio{};
  std::optional<std::vector<double>> emotion_vector{};
  std::optional<std::string> emotion_text{};
  bool operator==(const IndexTts2EmotionPayload&) const = default;
};
// The payload, or the translated refusal.
std::variant<IndexTts2EmotionPayload, std::string> indextts2_generate_payload(const AiVoiceItem& item,
                                                                              std::uint32_t emotion_mode);

// The window's generation request, in the order the backend takes it.
struct GenerateArgs {
  std::string model_id{};
  std::string reference_audio{};
  std::string text{};
  std::optional<double> emotion_weight{};
  std::optional<std::string> mode{};
  std::string prompt_text{};
  std::string cpu_performance{};
  std::optional<std::string> emotion_audio{};
  std::optional<std::vector<double>> emotion_vector{};
  std::optional<std::string> emotion_text{};
  bool operator==(const GenerateArgs&) const = default;
};
// The request for the item, or the first refusal in their order (translated).
std::variant<GenerateArgs, std::string> build_generate_request(const AiVoiceState& state, const AiVoiceItem& item,
                                                               bool apple_silicon, std::string_view cpu_performance);

// --- What the views show ---

// The engine picker's entries ("VoxCPM CPU", "VoxCPM GPU", "IndexTTS2") as the platform
// allows them, the entry the label shows, the label an entry selects.
std::vector<std::string> engine_picker_options(const AiVoicePlatform& platform);
std::string engine_picker_value(std::string_view label);
std::string label_for_picker_option(std::string_view option);
// One line per picker entry (translated), and the closed picker's tooltip.
std::string engine_description(std::string_view picker_label);
std::string current_engine_description(std::string_view label);
// The status strip's text: the limit message while the text is too long and nothing runs.
std::string displayed_status(const AiVoiceItem& item);
// The first line of the status whose trimmed text is not empty.
std::string first_status_line(std::string_view status);

// Listed in the interface language; the text takes the preset's own words.
inline constexpr std::array<std::string_view, 20> VOXCPM_EMOTION_PRESETS{
    "自然平稳", "温柔微笑", "开心明亮", "兴奋活力", "悲伤低落", "紧张急促", "严肃冷静",
    "低声耳语", "愤怒压抑", "坚定有力", "亲切轻松", "惊讶上扬", "疲惫沙哑", "神秘克制",
    "撒娇柔软", "自信从容", "恐惧颤抖", "焦虑不安", "俏皮灵动", "沉稳厚重"};
inline constexpr std::array<std::string_view, 8> EMOTION_NAMES{"喜", "怒", "哀", "惧", "厌恶", "低落", "惊喜", "平静"};

// "m:ss" with the fraction cut.
std::string mini_time_label(double seconds);

}  // namespace quillmar::ai_voice
