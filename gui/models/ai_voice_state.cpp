/*
 * Turns the voice window's state into the texts its views show and into checked generation
 * requests. The engine label leads: model_id_for_label maps it to a model id, and that id selects
 * the status record, the mode word and the branches of build_generate_request. That function
 * gathers the item's texts and paths into GenerateArgs, or stops at the first refusal and returns
 * it as translated text, so a caller has to test which alternative it holds.
 * normalise_engine_label and remove_item change the state they are given: the first drops engine
 * choices the platform rules out, the second keeps the stored item indices in step with the list.
 */
#include "gui/models/ai_voice_state.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "gui/i18n/i18n.h"

namespace quillmar::ai_voice {

namespace {

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return text.starts_with(p); });
}

// `text` without the first prefix of the list it starts with.
std::string_view strip_one_prefix(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  // The first match returns, so at most one prefix goes: "((a" becomes "(a". The cut counts bytes,
  // three for a full-width bracket in UTF-8. The result is a view into the caller's text and must
  // not outlive it.
  for (std::string_view p : prefixes) {
    if (text.starts_with(p)) return text.substr(p.size());
  }
  return text;
}

std::string_view strip_one_suffix(std::string_view text, std::initializer_list<std::string_view> suffixes) {
  for (std::string_view s : suffixes) {
    if (text.ends_with(s)) return text.substr(0, text.size() - s.size());
  }
  return text;
}

}  // namespace

// An unlisted label ends as "voxcpm", as does "VoxCPM MPS" off Apple silicon, so the result is one
// of four ids and can serve as a key into model_statuses.
std::string model_id_for_label(std::string_view label, bool apple_silicon) {
  if (label == kLabelVoxcpmMps) return apple_silicon ? "voxcpm_mps" : "voxcpm";
  if (label == kLabelQwen3) return "qwen3tts";
  if (label == kLabelIndexTts2) return "indextts2";
  return "voxcpm";
}

std::string AiVoiceState::model_id(bool apple_silicon) const { return model_id_for_label(model_label, apple_silicon); }

bool is_voxcpm_model_id(std::string_view model_id) { return model_id == "voxcpm" || model_id == "voxcpm_mps"; }

bool engine_needs_transcript(std::string_view model_id, std::uint32_t voxcpm_mode) {
  return (is_voxcpm_model_id(model_id) && voxcpm_mode == 0) || model_id == "qwen3tts";
}

std::string_view mode_text(std::string_view model_id, std::uint32_t voxcpm_mode) {
  // Settled before the switch because voxcpm_mode may still hold a choice made for VoxCPM; a
  // leftover 2 must not label an IndexTTS2 request "design".
  if (model_id == "indextts2") return "ultimate";
  switch (voxcpm_mode) {
    case 1: return "clone";
    case 2: return "design";
    default: return "ultimate";
  }
}

void normalise_engine_label(AiVoiceState& state, const AiVoicePlatform& platform) {
  if (platform.mac && !platform.apple_silicon && state.model_label == kLabelVoxcpmMps) {
    state.model_label = std::string(kLabelVoxcpm);
  }
  // This fallback comes before the emotion mode check, so the emotion mode is reset only when
  // IndexTTS2 stays the chosen engine.
  if (!platform.supports_indextts2 && state.model_label == kLabelIndexTts2) state.model_label = std::string(kLabelVoxcpm);
  if (state.model_label == kLabelIndexTts2 && state.emotion_mode > 3) state.emotion_mode = 0;
  // Applies on every platform: after this call the label is never Qwen3-TTS, though the other
  // functions still accept it.
  if (state.model_label == kLabelQwen3) state.model_label = std::string(kLabelVoxcpm);
}

std::string engine_status_line(const AiVoiceState& state, std::string_view model_id) {
  const auto found = state.model_statuses.find(std::string(model_id));
  const std::string& label = state.model_label;
  if (found == state.model_statuses.end()) return i18n::tf("正在检查 {}…", {label});
  const AiVoiceModelStatus& status = found->second;
  // The order sets the precedence: a record with both flags set reads as running, and missing
  // parts are listed only for an engine that is neither running nor ready.
  if (status.running) return i18n::tf("{} 运行中", {label});
  if (status.ready) return i18n::tf("{} 已就绪", {label});
  if (!status.missing.empty()) {
    const std::string separator = i18n::translate("、");
    std::string parts;
    for (const std::string& part : status.missing) {
      // The separator goes before each part but the first, so two parts give "a、b" with nothing
      // trailing.
      if (!parts.empty()) parts += separator;
      parts += i18n::translate(part);
    }
    return i18n::tf("{} 未就绪：{}", {label, parts});
  }
  return i18n::translate(status.message);
}

std::optional<std::size_t> index_after_removal(std::optional<std::size_t> index, std::size_t removed) {
  // With item 2 removed, index 3 becomes 2, index 1 stays and index 2 is cleared, so no index
  // slides onto the neighbour that took the removed place.
  if (!index || *index == removed) return std::nullopt;
  return *index > removed ? *index - 1 : *index;
}

void remove_item(AiVoiceState& state, std::size_t index) {
  // An index past the end changes nothing, neither the list nor the stored indices. Removing the
  // last remaining item leaves the list empty.
  if (index >= state.items.size()) return;
  state.items.erase(state.items.begin() + static_cast<std::ptrdiff_t>(index));
  state.ref_drop_hover = index_after_removal(state.ref_drop_hover, index);
  state.emotion_drop_hover = index_after_removal(state.emotion_drop_hover, index);
  state.generating_item = index_after_removal(state.generating_item, index);
  // Playback pairs an index with a pane, so it is unpacked and rebuilt: the pane is kept when the
  // item moves, and the whole pair is cleared when the playing item itself goes.
  if (state.playing) {
    const auto moved = index_after_removal(state.playing->first, index);
    state.playing = moved ? std::optional{std::pair{*moved, state.playing->second}} : std::nullopt;
  }
}

std::size_t trimmed_char_count(std::string_view text) { return utf8::char_count(text::trim_unicode_white_space(text)); }

// The limit is inclusive: 150 characters pass, 151 do not. Surrounding white space does not count.
bool target_text_exceeds_limit(std::string_view text) { return trimmed_char_count(text) > MAX_TARGET_TEXT_CHARS; }

std::string target_text_limit_message() {
  return i18n::tf("目标文本不能超过 {} 个字", {std::to_string(MAX_TARGET_TEXT_CHARS)});
}

// Puts the description in ASCII brackets before the target. Brackets the user already typed are
// taken off first, so "（ soft ）" with "Hello" gives "(soft)Hello" rather than doubled brackets.
// The trim after each cut removes the blanks that stood inside them.
std::string build_voxcpm_controlled_target_text(std::string_view target_text, std::string_view description) {
  const std::string_view target = text::trim_unicode_white_space(target_text);
  std::string_view desc = text::trim_unicode_white_space(description);
  if (starts_with_any(desc, {"(", "（"})) {
    desc = text::trim_unicode_white_space(strip_one_prefix(desc, {"(", "（"}));
  }
  desc = text::trim_unicode_white_space(strip_one_suffix(desc, {")", "）"}));
  // Reached for a blank description and also for a bare "()"; the target then goes out without an
  // empty pair of brackets in front.
  if (desc.empty()) return std::string(target);
  return fmt::format("({}){}", desc, target);
}

std::variant<IndexTts2EmotionPayload, std::string> indextts2_generate_payload(const AiVoiceItem& item,
                                                                              std::uint32_t emotion_mode) {
  // Clamped in double, so a stored weight of 1.3 is sent as 1.0 and a negative one as 0.0.
  const double weight = std::clamp(static_cast<double>(item.emotion_weight), 0.0, 1.0);
  IndexTts2EmotionPayload payload;
  switch (emotion_mode) {
    case 1: {
      const std::string path = text::trimmed(item.emotion_path);
      if (path.empty()) return i18n::translate("请先拖入情感参考音频");
      payload.emotion_weight = weight;
      payload.emotion_audio = path;
      return payload;
    }
    case 2:
      payload.emotion_weight = weight;
      payload.emotion_vector = std::vector<double>(item.emotion_vector.begin(), item.emotion_vector.end());
      return payload;
    case 3: {
      const std::string emotion = text::trimmed(item.control_text);
      if (emotion.empty()) return i18n::translate("请先输入情感描述");
      payload.emotion_weight = weight;
      payload.emotion_text = emotion;
      return payload;
    }
    // Mode 0 and unlisted modes leave every field absent, the weight included. Each other mode
    // sets the weight and just its own source, so leftovers of another mode in the item are not
    // sent.
    default: return payload;
  }
}

std::variant<GenerateArgs, std::string> build_generate_request(const AiVoiceState& state, const AiVoiceItem& item,
                                                               bool apple_silicon, std::string_view cpu_performance) {
  GenerateArgs args;
  args.model_id = state.model_id(apple_silicon);
  // The view stays valid while args is filled because mode_text returns string literals, not parts
  // of model_id.
  const std::string_view mode = mode_text(args.model_id, state.voxcpm_mode);
  // The engine is checked before the texts, so with an unready engine the user hears of that
  // first, even when the target is empty too. A missing record means the status has not been read
  // yet.
  const auto status = state.model_statuses.find(args.model_id);
  if (status == state.model_statuses.end()) return i18n::translate("正在检查模型状态，请稍候");
  if (!status->second.ready) return i18n::translate("请先在设置中配置并检查模型");
  const std::string target = text::trimmed(item.target_text);
  if (target.empty()) return i18n::translate("请先输入目标文本");
  // Checked on the bare target, before a description is put in front, so the description does not
  // use up any of the 150 characters.
  if (target_text_exceeds_limit(target)) return target_text_limit_message();
  if (item.transcribing) return i18n::translate("请等待参考音频文本识别完成");
  const bool voxcpm = is_voxcpm_model_id(args.model_id);
  // VoxCPM in "design" is the one case that runs without a reference; reference_audio then stays
  // empty even if the item has a recording.
  if (!(voxcpm && mode == "design")) {
    if (item.reference_path.empty()) return i18n::translate("请先拖入参考音频");
    args.reference_audio = item.reference_path;
  }
  args.text = voxcpm && (mode == "clone" || mode == "design")
                  ? build_voxcpm_controlled_target_text(target, item.control_text)
                  : target;
  args.prompt_text = item.prompt_text;
  if (args.model_id == "indextts2") {
    auto payload = indextts2_generate_payload(item, state.emotion_mode);
    // A refusal from the emotion step is passed on as this function's own refusal; the partly
    // filled args are dropped.
    if (auto* refusal = std::get_if<std::string>(&payload)) return std::move(*refusal);
    auto& p = std::get<IndexTts2EmotionPayload>(payload);
    args.emotion_weight = p.emotion_weight;
    args.emotion_audio = std::move(p.emotion_audio);
    args.emotion_vector = std::move(p.emotion_vector);
    args.emotion_text = std::move(p.emotion_text);
  }
  args.mode = std::string(mode);
  args.cpu_performance = std::string(cpu_performance);
  return args;
}

std::vector<std::string> engine_picker_options(const AiVoicePlatform& platform) {
  std::vector<std::string> options{"VoxCPM CPU"};
  if (platform.apple_silicon) options.emplace_back("VoxCPM GPU");
  if (platform.supports_indextts2) options.emplace_back(kLabelIndexTts2);
  return options;
}

// Gives the entry for a stored label, while label_for_picker_option goes the other way: "VoxCPM
// MPS" shows as "VoxCPM GPU" and comes back as "VoxCPM MPS". Qwen3-TTS shows under its own name
// but has no way back and would be read as "VoxCPM".
std::string engine_picker_value(std::string_view label) {
  if (label == kLabelVoxcpmMps) return "VoxCPM GPU";
  if (label == kLabelIndexTts2 || label == kLabelQwen3) return std::string(label);
  return "VoxCPM CPU";
}

std::string label_for_picker_option(std::string_view option) {
  if (option == "VoxCPM GPU") return std::string(kLabelVoxcpmMps);
  if (option == kLabelIndexTts2) return std::string(kLabelIndexTts2);
  return std::string(kLabelVoxcpm);
}

std::string engine_description(std::string_view picker_label) {
  if (picker_label == kLabelQwen3) return i18n::translate("Qwen3-TTS：使用 Apple Silicon 加速的零样本音色克隆。");
  if (picker_label == kLabelIndexTts2) return i18n::translate("IndexTTS2：使用 Apple Silicon / MLX 加速的情感可控音色克隆。");
  if (picker_label == "VoxCPM GPU") {
    return i18n::translate("VoxCPM GPU：使用 Apple Silicon GPU（MPS）加速，需要 Apple Silicon 和 GPU 增量依赖。");
  }
  return i18n::translate("VoxCPM CPU：使用处理器运行，兼容 Intel Mac 和 Apple Silicon。");
}

// Takes the stored label, not the picker entry that engine_description expects, hence the test for
// "VoxCPM MPS" here and for "VoxCPM GPU" there.
std::string current_engine_description(std::string_view label) {
  if (label == kLabelVoxcpmMps) return i18n::translate("VoxCPM GPU：使用 Apple Silicon GPU（MPS）加速，复用原版模型权重。");
  if (label == kLabelIndexTts2) return i18n::translate("IndexTTS2：使用 Apple Silicon / MLX 加速的情感可控音色克隆。");
  if (label == kLabelQwen3) {
    return i18n::translate("本地 mlx 加速的零样本音色克隆,需参考音频与文字稿(仅 Apple Silicon)。");
  }
  return i18n::translate("VoxCPM CPU：使用处理器运行，兼容 Intel Mac 和 Apple Silicon。");
}

std::string displayed_status(const AiVoiceItem& item) {
  if (!item.generating && target_text_exceeds_limit(item.target_text)) return target_text_limit_message();
  // The idle status is stored in its source wording and translated at display, so it follows a
  // change of language; other statuses are shown as stored.
  if (item.status == kIdleStatus) return i18n::translate(kIdleStatus);
  return item.status;
}

std::string first_status_line(std::string_view status) {
  std::size_t start = 0;
  // The test allows start == size, which yields one last empty line. Without a further newline,
  // end becomes the size and start then passes it, which ends the loop: for "ab", end is 2 and
  // start becomes 3.
  while (start <= status.size()) {
    const std::size_t end = std::min(status.find('\n', start), status.size());
    std::string_view line = status.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Trimming decides only whether the line counts; the line returned keeps its indentation and
    // loses at most a trailing carriage return.
    if (!text::trim_unicode_white_space(line).empty()) return std::string(line);
    start = end + 1;
  }
  return {};
}

std::string mini_time_label(double seconds) {
  // The test precedes the cast because converting NaN, an infinity or a negative second count to
  // an unsigned integer is undefined; these give "0:00". 125.9 gives "2:05".
  const auto whole = seconds > 0.0 && std::isfinite(seconds) ? static_cast<std::uint64_t>(seconds) : 0;
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

}  // namespace quillmar::ai_voice
