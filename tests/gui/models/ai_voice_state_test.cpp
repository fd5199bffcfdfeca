// The AI voice window's pure rules: engine labels and model ids, the status line, item
// removal, the text limit, the controlled text, the IndexTTS2 payload, the generation
// refusals in their order and the request of each engine and mode, and the drop targets.
#include "gui/models/ai_voice_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/models/ai_voice_requests.h"

namespace quillmar::ai_voice {
namespace {

// The count is in pieces, not bytes: 150 copies of a Chinese character give 450 bytes in UTF-8.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The label and the model id are passed separately because the status map is keyed by id while the
// window keeps the label. The ready status gets a request past the model checks; everything else
// stays at its default.
AiVoiceState ready_state(std::string label, std::string model_id) {
  AiVoiceState state;
  state.model_label = std::move(label);
  state.model_statuses[model_id] = AiVoiceModelStatus{.ready = true};
  return state;
}

// The list starts with one item, so the window has something to type into before anything is
// added.
TEST(AiVoiceStateTest, AFreshStateHasOneWaitingItemOnVoxcpm) {
  const AiVoiceState state;
  ASSERT_EQ(state.items.size(), 1u);
  EXPECT_EQ(state.items[0].status, "等待生成");
  EXPECT_EQ(state.model_label, "VoxCPM");
  EXPECT_FALSE(state.open);
}

TEST(AiVoiceStateTest, ModelIdsOfTheLabels) {
  struct Case {
    std::string_view label;
    bool apple_silicon;
    std::string_view id;
  };
  // The MPS label has its own id just on Apple silicon and otherwise falls back to voxcpm, as does
  // an unknown label. The last row shows that Apple silicon alone does not select the MPS id.
  for (const Case& c : {Case{"VoxCPM", false, "voxcpm"}, Case{"VoxCPM MPS", true, "voxcpm_mps"},
                        Case{"VoxCPM MPS", false, "voxcpm"}, Case{"Qwen3-TTS", false, "qwen3tts"},
                        Case{"IndexTTS2", false, "indextts2"}, Case{"something", true, "voxcpm"}}) {
    EXPECT_EQ(model_id_for_label(c.label, c.apple_silicon), c.id) << c.label;
  }
}

// An engine the platform cannot run is replaced by VoxCPM. The emotion mode is corrected only
// while IndexTTS2 stays selected: mode 7 becomes 0 on the supporting Mac, while mode 2 survives
// the switch to VoxCPM on Linux.
TEST(AiVoiceStateTest, LabelNormalisationPerPlatform) {
  struct Case {
    std::string label;
    std::uint32_t emotion_mode;
    AiVoicePlatform platform;
    std::string expected_label;
    std::uint32_t expected_emotion_mode;
  };
  const AiVoicePlatform linux_host{};
  const AiVoicePlatform intel_mac{.apple_silicon = false, .mac = true, .supports_indextts2 = false};
  const AiVoicePlatform apple{.apple_silicon = true, .mac = true, .supports_indextts2 = true};
  for (const Case& c : {Case{"Qwen3-TTS", 0, apple, "VoxCPM", 0}, Case{"IndexTTS2", 2, linux_host, "VoxCPM", 2},
                        Case{"IndexTTS2", 7, apple, "IndexTTS2", 0}, Case{"VoxCPM MPS", 0, intel_mac, "VoxCPM", 0},
                        Case{"VoxCPM MPS", 0, apple, "VoxCPM MPS", 0}, Case{"VoxCPM", 0, linux_host, "VoxCPM", 0}}) {
    AiVoiceState state;
    state.model_label = c.label;
    state.emotion_mode = c.emotion_mode;
    // The state is changed in place, so each row builds its own.
    normalise_engine_label(state, c.platform);
    EXPECT_EQ(state.model_label, c.expected_label) << c.label;
    EXPECT_EQ(state.emotion_mode, c.expected_emotion_mode) << c.label;
  }
}

TEST(AiVoiceStateTest, TheStatusLineFollowsTheCachedStatus) {
  AiVoiceState state;
  // No entry in the map means the check has not answered yet, which differs from an entry that is
  // not ready.
  EXPECT_EQ(engine_status_line(state, "voxcpm"), "正在检查 VoxCPM…");
  // Assigning a whole new status resets the other flags, so each step starts without leftovers
  // from the one before.
  state.model_statuses["voxcpm"] = {.missing = {"模型", "运行环境"}};
  EXPECT_EQ(engine_status_line(state, "voxcpm"), "VoxCPM 未就绪：模型、运行环境");
  // The missing parts and their separator in the window's language too.
  state.model_statuses["voxcpm"] = {.missing = {"模型文件", "Python 运行环境"}};
  // The language is shared by the whole process, so it must be set back to Chinese below, or later
  // tests comparing Chinese text would fail. The check in between is an EXPECT, which does not
  // leave the test, so the reset is reached even when it fails.
  i18n::set_language("en");
  EXPECT_EQ(engine_status_line(state, "voxcpm"), "VoxCPM is not ready: model files, Python runtime");
  i18n::set_language("zh");
  state.model_statuses["voxcpm"] = {.ready = true};
  EXPECT_EQ(engine_status_line(state, "voxcpm"), "VoxCPM 已就绪");
  // Running wins over ready when both are set.
  state.model_statuses["voxcpm"] = {.ready = true, .running = true};
  EXPECT_EQ(engine_status_line(state, "voxcpm"), "VoxCPM 运行中");
  // A message replaces the composed line, without the engine name in front.
  state.model_statuses["voxcpm"] = {.message = "引擎目录不可读"};
  EXPECT_EQ(engine_status_line(state, "voxcpm"), "引擎目录不可读");
}

TEST(AiVoiceStateTest, RemovingAnItemReindexesWhatPointsAtItems) {
  AiVoiceState state;
  state.items.resize(4);
  state.generating_item = 2;
  state.ref_drop_hover = 1;
  state.emotion_drop_hover = 3;
  state.playing = std::pair{std::size_t{3}, AiVoicePane::output};
  // Indexes above the removed one move down and an equal one is cleared: generating 2 becomes 1,
  // the emotion hover 3 becomes 2, the reference hover 1 becomes empty. A missed index would point
  // at a different item.
  remove_item(state, 1);
  EXPECT_EQ(state.items.size(), 3u);
  EXPECT_EQ(state.generating_item, 1u);
  EXPECT_EQ(state.ref_drop_hover, std::nullopt);
  EXPECT_EQ(state.emotion_drop_hover, 2u);
  EXPECT_EQ(state.playing, (std::pair{std::size_t{2}, AiVoicePane::output}));
  // After the first removal the generating item has index 1, so this call removes exactly that
  // one.
  remove_item(state, 1);
  EXPECT_EQ(state.generating_item, std::nullopt) << "removing the generating item clears it";
  // An index below the removed one keeps its value.
  EXPECT_EQ(index_after_removal(0u, 1), 0u);
  remove_item(state, 9);  // out of range: nothing happens
  EXPECT_EQ(state.items.size(), 2u);
}

TEST(AiVoiceStateTest, TheTextLimitCountsCharactersAfterTrimming) {
  struct Case {
    std::string text;
    bool exceeds;
  };
  // 150 Chinese characters take 450 bytes, so a limit on bytes would refuse the first row. The
  // ideographic space U+3000 is trimmed like an ordinary blank and does not count.
  for (const Case& c : {Case{repeat("字", 150), false}, Case{repeat("字", 151), true},
                        Case{"\u3000  " + repeat("字", 150) + " \n\u3000", false}, Case{"   ", false}, Case{"", false},
                        Case{repeat("a", 151), true}}) {
    EXPECT_EQ(target_text_exceeds_limit(c.text), c.exceeds) << c.text.size() << " bytes";
  }
  EXPECT_EQ(target_text_limit_message(), "目标文本不能超过 150 个字");
}

TEST(AiVoiceStateTest, TheControlledTextPutsTheDescriptionInParentheses) {
  struct Case {
    std::string target, description, expected;
  };
  // Outer parentheses of either width are taken off, even when one side is missing, and ASCII ones
  // are put around the rest. A description with nothing left adds no parentheses. "(a)(b)" comes
  // out unchanged, since what is removed at the ends is put back.
  for (const Case& c : {Case{"你好", "（温柔微笑）", "(温柔微笑)你好"}, Case{" 你好 ", "（ ）", "你好"},
                        Case{"你好", "(开心", "(开心)你好"}, Case{"你好", "", "你好"},
                        Case{"你好", "  平静 )", "(平静)你好"}, Case{"hi", "(a)(b)", "(a)(b)hi"}}) {
    EXPECT_EQ(build_voxcpm_controlled_target_text(c.target, c.description), c.expected) << c.description;
  }
}

// The result is either a payload or a refusal text. std::get throws on the wrong alternative, so
// an unexpected refusal fails the test at that line.
TEST(AiVoiceStateTest, TheIndexTts2PayloadPerEmotionMode) {
  AiVoiceItem item;
  // The weight lies above the allowed range on purpose; it must arrive as 1.0.
  item.emotion_weight = 1.5f;
  item.emotion_path = "  /refs/angry.wav ";
  item.control_text = " 开心 ";
  const auto mode0 = std::get<IndexTts2EmotionPayload>(indextts2_generate_payload(item, 0));
  // The item has a weight, a path and a description, yet mode 0 must ignore all of them.
  EXPECT_EQ(mode0, IndexTts2EmotionPayload{}) << "no strength at all in mode 0";
  const auto mode1 = std::get<IndexTts2EmotionPayload>(indextts2_generate_payload(item, 1));
  EXPECT_EQ(mode1.emotion_weight, 1.0);
  // The path is trimmed before it is sent.
  EXPECT_EQ(mode1.emotion_audio, "/refs/angry.wav");
  EXPECT_FALSE(mode1.emotion_vector);
  const auto mode2 = std::get<IndexTts2EmotionPayload>(indextts2_generate_payload(item, 2));
  EXPECT_EQ(mode2.emotion_vector, std::vector<double>(8, 0.0)) << "eight zeros are still sent";
  const auto mode3 = std::get<IndexTts2EmotionPayload>(indextts2_generate_payload(item, 3));
  EXPECT_EQ(mode3.emotion_text, "开心");
  // Blank input counts as missing, including the ideographic space. Each mode refuses only for the
  // input it needs itself.
  item.emotion_path = " ";
  item.control_text = "\u3000";
  EXPECT_EQ(std::get<std::string>(indextts2_generate_payload(item, 1)), "请先拖入情感参考音频");
  EXPECT_EQ(std::get<std::string>(indextts2_generate_payload(item, 3)), "请先输入情感描述");
}

TEST(AiVoiceStateTest, GenerateRefusalsComeInTheirOrder) {
  // Each step repairs just the fault reported before it, so the next message proves which check
  // follows.
  AiVoiceState state;  // VoxCPM, ultimate mode
  AiVoiceItem item;
  // The lambda captures by reference, so every call sees the latest state and item. A built
  // request is turned into a marker text so that success can be compared like a refusal.
  const auto refusal = [&] {
    auto built = build_generate_request(state, item, false, "balanced");
    return std::holds_alternative<std::string>(built) ? std::get<std::string>(built) : std::string("<request>");
  };
  EXPECT_EQ(refusal(), "正在检查模型状态，请稍候");
  // An empty status entry means the check has finished and the model is not ready; with no entry
  // the user is asked to wait.
  state.model_statuses["voxcpm"] = {};
  EXPECT_EQ(refusal(), "请先在设置中配置并检查模型");
  state.model_statuses["voxcpm"].ready = true;
  EXPECT_EQ(refusal(), "请先输入目标文本");
  item.target_text = repeat("字", 151);
  EXPECT_EQ(refusal(), "目标文本不能超过 150 个字");
  item.target_text = "你好";
  // The reference is also still missing here, so this shows that the running transcription is
  // reported first.
  item.transcribing = true;
  EXPECT_EQ(refusal(), "请等待参考音频文本识别完成");
  item.transcribing = false;
  EXPECT_EQ(refusal(), "请先拖入参考音频");
  state.voxcpm_mode = 2;
  EXPECT_EQ(refusal(), "<request>") << "voice design needs no reference";
  // Changing the engine changes which status is looked up, so indextts2 needs its own entry. With
  // model, text and reference in place, the missing emotion audio is the next refusal.
  state.model_label = "IndexTTS2";
  state.model_statuses["indextts2"] = {.ready = true};
  item.reference_path = "/refs/a.wav";
  state.emotion_mode = 1;
  EXPECT_EQ(refusal(), "请先拖入情感参考音频");
}

// Both modes are set in each row, although an engine uses just its own; the other one must have no
// effect.
struct RequestCase {
  std::string label;
  std::string model_id;
  std::uint32_t voxcpm_mode;
  std::uint32_t emotion_mode;
  GenerateArgs expected;
};

TEST(AiVoiceStateTest, TheRequestOfEachEngineAndMode) {
  // One item with all inputs filled serves every row, so a field missing from a request was left
  // out by the engine or mode.
  AiVoiceItem item;
  item.reference_path = "/refs/a.wav";
  item.prompt_text = " 参考 ";
  item.target_text = " 你好 ";
  item.control_text = "（温柔微笑）";
  item.emotion_path = "/refs/e.wav";
  item.emotion_weight = 0.5f;
  // Emotion fields stay unset here, and comparing whole requests then proves that VoxCPM sends
  // none.
  const auto base = [](std::string id, std::string ref, std::string text, std::string mode) {
    GenerateArgs a;
    a.model_id = std::move(id);
    a.reference_audio = std::move(ref);
    a.text = std::move(text);
    a.mode = std::move(mode);
    // The reference transcript keeps its blanks, unlike the target text, which is trimmed.
    a.prompt_text = " 参考 ";
    a.cpu_performance = "high_performance";
    return a;
  };
  GenerateArgs index_ref = base("indextts2", "/refs/a.wav", "你好", "ultimate");
  // 0.5 has an exact binary form, so the item's float and this double compare equal.
  index_ref.emotion_weight = 0.5;
  index_ref.emotion_audio = "/refs/e.wav";
  GenerateArgs index_text = base("indextts2", "/refs/a.wav", "你好", "ultimate");
  index_text.emotion_weight = 0.5;
  // IndexTTS2 gets the description with its full-width parentheses; the change to ASCII ones
  // belongs to the VoxCPM text.
  index_text.emotion_text = "（温柔微笑）";
  // VoxCPM mode 0 ignores the description, mode 1 puts it before the text, and mode 2 does the
  // same but sends no reference. The first IndexTTS2 row sets the VoxCPM mode to 2 and must still
  // send the reference and "ultimate".
  for (const RequestCase& c : {
           RequestCase{"VoxCPM", "voxcpm", 0, 0, base("voxcpm", "/refs/a.wav", "你好", "ultimate")},
           RequestCase{"VoxCPM", "voxcpm", 1, 0, base("voxcpm", "/refs/a.wav", "(温柔微笑)你好", "clone")},
           RequestCase{"VoxCPM", "voxcpm", 2, 0, base("voxcpm", "", "(温柔微笑)你好", "design")},
           RequestCase{"IndexTTS2", "indextts2", 2, 0, base("indextts2", "/refs/a.wav", "你好", "ultimate")},
           RequestCase{"IndexTTS2", "indextts2", 0, 1, index_ref},
           RequestCase{"IndexTTS2", "indextts2", 0, 3, index_text},
       }) {
    AiVoiceState state = ready_state(c.label, c.model_id);
    state.voxcpm_mode = c.voxcpm_mode;
    state.emotion_mode = c.emotion_mode;
    const auto built = build_generate_request(state, item, false, "high_performance");
    // The refusal text is read only if the assertion fails, when the variant does hold a string.
    ASSERT_TRUE(std::holds_alternative<GenerateArgs>(built)) << std::get<std::string>(built);
    EXPECT_EQ(std::get<GenerateArgs>(built), c.expected) << c.label << " " << c.voxcpm_mode << "/" << c.emotion_mode;
  }
}

TEST(AiVoiceStateTest, ThePickerOnLinuxOffersTheProcessorEngineOnly) {
  EXPECT_EQ(engine_picker_options(AiVoicePlatform{}), std::vector<std::string>{"VoxCPM CPU"});
  EXPECT_EQ(engine_picker_options({.apple_silicon = true, .mac = true, .supports_indextts2 = true}),
            (std::vector<std::string>{"VoxCPM CPU", "VoxCPM GPU", "IndexTTS2"}));
  EXPECT_EQ(engine_picker_value("VoxCPM MPS"), "VoxCPM GPU");
  // This label is kept as it is although neither picker list above offers it; an unknown label is
  // shown as the CPU engine.
  EXPECT_EQ(engine_picker_value("Qwen3-TTS"), "Qwen3-TTS");
  EXPECT_EQ(engine_picker_value("odd"), "VoxCPM CPU");
  // The picker text is mapped back to the stored label, which says MPS where the picker says GPU.
  EXPECT_EQ(label_for_picker_option("VoxCPM GPU"), "VoxCPM MPS");
  EXPECT_EQ(label_for_picker_option("VoxCPM CPU"), "VoxCPM");
}

TEST(AiVoiceStateTest, TheStatusStripShowsTheLimitAndTheFirstLine) {
  AiVoiceItem item;
  item.target_text = repeat("字", 151);
  EXPECT_EQ(displayed_status(item), "目标文本不能超过 150 个字");
  // The text is still too long, but while an item is generating its own status goes before the
  // limit message.
  item.generating = true;
  item.status = "\n  \r\n第一行\r\n第二行";
  EXPECT_EQ(displayed_status(item), item.status);
  // Blank lines at the start are skipped, and the carriage return before the line feed is not part
  // of the result.
  EXPECT_EQ(first_status_line(item.status), "第一行");
  // Seconds are cut off, not rounded: 125.9 gives 2 * 60 + 5 and shows 2:05.
  EXPECT_EQ(mini_time_label(125.9), "2:05");
}

TEST(AiVoiceStateTest, DropTargets) {
  AiVoiceState state;
  state.items.resize(3);
  // A zone holds the item index followed by left, top, right and bottom. The second zone belongs
  // to item 2, so a result of 2 shows that the item is returned and not the zone's place in the
  // list.
  const std::vector<DropZone> zones{{0, 0, 0, 10, 10}, {2, 0, 20, 10, 30}};
  EXPECT_EQ(zone_target(zones, std::pair{5.0f, 25.0f}, std::nullopt), 2u);
  EXPECT_EQ(zone_target(zones, std::nullopt, 0u), 0u) << "without a pointer the previous hover stays";
  EXPECT_EQ(zone_target(zones, std::nullopt, 1u), std::nullopt) << "a previous hover no longer listed";
  // A single zone is an unambiguous target, so neither a pointer nor an earlier hover is needed.
  EXPECT_EQ(zone_target({zones[0]}, std::nullopt, std::nullopt), 0u) << "the only zone";
  // The generating item's reference is never replaced: the first item without one takes it.
  state.items[0].reference_path = "/a.wav";
  state.generating_item = 1;
  // The pointer is over item 1, which is generating, and item 0 already has a reference, so the
  // drop goes to item 2.
  EXPECT_EQ(reference_drop_item(state, 1u), 2u);
  EXPECT_EQ(reference_drop_item(state, std::nullopt), 2u);
  state.items[2].reference_path = "/c.wav";
  // Item 1 still has no reference but is generating and so does not count. The answer 3 equals the
  // number of items, one past the last index, and stands for a new item.
  EXPECT_EQ(reference_drop_item(state, std::nullopt), 3u) << "every item has one: append";
}

}  // namespace
}  // namespace quillmar::ai_voice
