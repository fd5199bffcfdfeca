/*
 * Checks the JSON form of the rack state and the rules that bring its values into range. Text goes
 * through write_rack_state_json and read_rack_state_json in both directions, and refused input is
 * recognised by how its message starts and by the position at its end. slot_json and state_json
 * build readable objects that many cases then alter in one place, so a refusal points at that one
 * change. The later tests work on the DspRackStateDto itself: normalized() hands back a corrected
 * state, while apply_pitch_compensation_to_state() changes the state it is given.
 */
#include "core/dsp_rack/rack_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quillmar::dsp_rack_commands {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Must match the writer byte for byte, key order and the ".0" of whole floats included. A changed
// default in DspRackStateDto or a reordered key has to be carried over here.
constexpr std::string_view kInitialJson =
    R"({"version":1,"enabled":false,"sampleRate":48000,"blockSize":512,"speed":1.0,"speedMode":"varispeed",)"
    R"("pitchCompensation":false,"pitchCompensationSemitones":0.0,"processingBackend":"passthrough","slots":[]})";

// A slot object with every key; `extra` goes in front of the closing brace.
std::string slot_json(std::string_view extra = "", std::string_view class_id = R"("classId":"C1",)") {
  // The arguments are pasted in as raw text, so the caller supplies the commas: class_id ends with
  // one, extra begins with one. Cases below also search this text for pieces such as "A" with its
  // quotes, which occurs only as the display name; another value of "A" placed earlier would
  // redirect those edits.
  return std::string(R"({"id":"s1","enabled":true,"bypassed":false,"format":"vst3","pluginId":"vst3:aa",)") +
         R"("pluginPath":"/p/A.vst3",)" + std::string(class_id) +
         R"("displayName":"A","stateBase64":null,"parameterEditsBase64":null,"parameters":[],"parameterMappings":[])" +
         std::string(extra) + "}";
}

// A state object holding `slots`, with the initial values.
std::string state_json(std::string_view slots = "", std::string_view head = R"("version":1,)") {
  // The head goes first and needs its own trailing comma, which lets a case repeat or replace the
  // version key. The rack is enabled here, whereas a default-constructed state is not.
  return "{" + std::string(head) +
         R"("enabled":true,"sampleRate":48000,"blockSize":512,"speed":1.0,"speedMode":"varispeed",)"
         R"("pitchCompensation":false,"pitchCompensationSemitones":0.0,"processingBackend":"passthrough","slots":[)" +
         std::string(slots) + "]}";
}

TEST(RackStateJson, TheInitialStateWritesExactlyItsText) {
  EXPECT_EQ(write_rack_state_json(DspRackStateDto{}), kInitialJson);
  auto read = read_rack_state_json(kInitialJson);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, DspRackStateDto{});
}

// Covers values whose text is easy to get subtly wrong: a fraction without an exact binary form, a
// negative zero, control characters and a NaN.
TEST(RackStateJson, FloatsAndTextsAreWrittenInTheirShortestExactForm) {
  DspRackStateDto state;
  state.speed = 0.1;
  // Negative zero compares equal to 0.0, so only the written text can show that the sign was kept.
  state.pitch_compensation_semitones = -0.0;
  DspRackSlotDto slot;
  slot.id = "s";
  slot.display_name = "Tab\there \"q\" \x01 \xE9\x9F\xB3";
  // JSON has no NaN, so the plain value has to be written as null. The normalized value of 20000.0
  // shows that the writer does not limit it and uses no exponent at this size.
  slot.parameters.push_back({"gain", "Gain", 20000.0, std::nan(""), std::nullopt});
  state.slots.push_back(slot);
  const std::string text = write_rack_state_json(state);
  EXPECT_THAT(text, HasSubstr(R"("speed":0.1,)"));
  EXPECT_THAT(text, HasSubstr(R"("pitchCompensationSemitones":-0.0,)"));
  EXPECT_THAT(text, HasSubstr(R"("displayName":"Tab\there \"q\" \u0001 音")"));
  EXPECT_THAT(text, HasSubstr(R"("normalizedValue":20000.0,"plainValue":null,"unit":null)"));
  // Empty optionals keep their key with a null value instead of being left out.
  EXPECT_THAT(text, HasSubstr(R"("classId":null,"displayName")"));
  EXPECT_THAT(text, HasSubstr(R"("stateBase64":null,"parameterEditsBase64":null)"));
}

struct ReadCase {
  std::string name;
  std::string text;
  std::string error_start;  // empty: the text reads
};

TEST(RackStateJson, ReaderCasesGiveTheirMessages) {
  // Cuts the key together with the comma before it, so the rest is still valid JSON and the reader
  // complains about the missing field, not about syntax.
  const std::string no_mappings = [] {
    std::string s = slot_json();
    s.erase(s.find(R"(,"parameterMappings":[])"), std::string(R"(,"parameterMappings":[])").size());
    return s;
  }();
  // The altered cases look up an offset in one slot_json() result and use it in another, which
  // works because both calls build the same text. The counts are the lengths of the replaced
  // pieces: 3 for "A" with its quotes, 15 for the empty parameters entry, 22 for the empty
  // parameterMappings entry. 4294967296 is 2^32, one more than a u32 can hold.
  const std::vector<ReadCase> cases = {
      {"missing processingBackend",
       R"({"version":1,"enabled":true,"sampleRate":48000,"blockSize":512,"speed":1.0,"speedMode":"varispeed",)"
       R"("pitchCompensation":false,"pitchCompensationSemitones":0.0,"slots":[]})",
       "missing field `processingBackend` at line 1 column "},
      {"missing slots",
       R"({"version":1,"enabled":true,"sampleRate":48000,"blockSize":512,"speed":1.0,"speedMode":"varispeed",)"
       R"("pitchCompensation":false,"pitchCompensationSemitones":0.0,"processingBackend":"passthrough"})",
       "missing field `slots`"},
      {"missing parameterMappings", state_json(no_mappings), "missing field `parameterMappings`"},
      {"duplicate version", state_json("", R"("version":1,"version":2,)"), "duplicate field `version` at line 1"},
      {"displayName null", state_json(slot_json().replace(slot_json().find(R"("A")"), 3, "null")),
       "invalid type: null, expected a string"},
      {"version -1", state_json("", R"("version":-1,)"), "invalid value: integer `-1`, expected u32"},
      {"version too large", state_json("", R"("version":4294967296,)"), "invalid value: integer `4294967296`"},
      {"a record that is a number", "7", "invalid type: integer `7`, expected struct DspRackStateDto"},
      {"text after the value", std::string(kInitialJson) + " x", "syntax error"},
      {"not JSON", "{\"version\":", "syntax error"},
      {"slot one element short", state_json(R"(["s1",true,false,"vst3","vst3:aa","/p","C","A",null,null,[]])"),
       "invalid length 11, expected struct DspRackSlotDto with 12 elements"},
      {"parameter array one short", state_json(slot_json().replace(slot_json().find(R"("parameters":[])"), 15,
                                                                    R"("parameters":[["g","G",0.5,1.0]])")),
       "invalid length 4, expected struct DspRackParameterDto with 5 elements"},
      {"mapping that is a text", state_json(slot_json().replace(slot_json().find(R"("parameterMappings":[])"), 22,
                                                                 R"("parameterMappings":["speed"])")),
       "invalid type: string \"speed\", expected struct DspRackParameterMappingDto"},
      {"state array of 11", R"([1,false,48000,512,1.0,"varispeed",false,0.0,"passthrough",[],1])",
       "invalid length 11, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto read = read_rack_state_json(c.text);
    ASSERT_FALSE(read) << c.name;
    EXPECT_THAT(read.error(), StartsWith(c.error_start)) << c.name;
    // MatchesRegex has to match the whole message, so the position must be its very end. This
    // holds for syntax errors as well as for wrong types and missing fields.
    EXPECT_THAT(read.error(), MatchesRegex(".* at line [0-9]+ column [0-9]+")) << c.name;
  }
  // The float-written rate on its own.
  auto rate = read_rack_state_json(state_json("", R"("version":1,)").replace(state_json().find("48000"), 5, "48000.0"));
  // The decimal point alone makes the number a floating-point one, so it is refused for an integer
  // field even though 48000.0 is whole. The other direction is allowed: the next test reads the
  // integer 2 into the speed.
  ASSERT_FALSE(rate);
  EXPECT_THAT(rate.error(), StartsWith("invalid type: floating point `48000.0`, expected u32"));
}

// Unknown keys are put both at the top level and inside a slot, with nested arrays and objects as
// values, so the reader has to step over a whole value and not just one token.
TEST(RackStateJson, ReadingKeepsWhatIsGivenAndSkipsWhatIsUnknown) {
  std::string single = state_json(slot_json(R"(,"future":{"a":[1,{"b":null}]})", R"("classId":null,)"),
                                  R"("version":1,"comment":[1,2,{"x":"y"}],)");
  // The 11 characters of "speed":1.0 are replaced by an integer, which the reader must widen to a
  // double.
  single.replace(single.find(R"("speed":1.0)"), 11, R"("speed":2)");
  // Whitespace after the closing brace is accepted; the " x" in the cases above is not.
  auto read = read_rack_state_json(single + "\n");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->speed, 2.0);
  ASSERT_EQ(read->slots.size(), 1u);
  EXPECT_FALSE(read->slots[0].class_id.has_value());
  // Writing the state again shows that unknown keys are dropped, not carried along, and that the
  // integer speed comes back out as 2.0.
  const std::string again = write_rack_state_json(*read);
  EXPECT_EQ(again.find("future"), std::string::npos);
  EXPECT_EQ(again.find("comment"), std::string::npos);
  EXPECT_THAT(again, HasSubstr(R"("speed":2.0,)"));
}

// In the array form the position replaces the key, so the element order is the key order of the
// object form. Reordering the fields would change the meaning of such arrays.
TEST(RackStateJson, TheArrayFormReadsLikeTheObjectForm) {
  auto from_object = read_rack_state_json(state_json(slot_json()));
  ASSERT_TRUE(from_object) << from_object.error();
  auto from_array = read_rack_state_json(
      R"([1,true,48000,512,1.0,"varispeed",false,0.0,"passthrough",)"
      R"([["s1",true,false,"vst3","vst3:aa","/p/A.vst3","C1","A",null,null,[],[]]]])");
  ASSERT_TRUE(from_array) << from_array.error();
  // Comparing whole states catches two neighbouring elements of the same type being swapped, such
  // as enabled and bypassed.
  EXPECT_EQ(*from_array, *from_object);
  auto short_state = read_rack_state_json(R"([1,true,48000,512,1.0,"varispeed",false,0.0,"passthrough"])");
  ASSERT_FALSE(short_state);
  // With nine elements the first missing position is index 9, the slots, and that index is the
  // length reported.
  EXPECT_THAT(short_state.error(), StartsWith("invalid length 9, expected struct DspRackStateDto with 10 elements at line 1"));
  // A slot may end before its defaulted class id only if nothing required follows: it never may.
  auto short_slot = read_rack_state_json(R"([1,true,48000,512,1.0,"varispeed",false,0.0,"passthrough",[["s",true,false,"f","p","/p"]]])");
  ASSERT_FALSE(short_slot);
  // The slot array has six elements, yet the message says 7. Index 6 is the class id, which may be
  // absent, so the reader goes on and fails at index 7, the display name.
  EXPECT_THAT(short_slot.error(), StartsWith("invalid length 7, expected struct DspRackSlotDto with 12 elements"));
}

TEST(RackStateNormalized, BringsEveryFieldWithinItsLimits) {
  // Each case starts from a default state, spoils it with set, and lets holds look at the result
  // of normalized().
  struct Case {
    std::string name;
    std::function<void(DspRackStateDto&)> set;
    std::function<bool(const DspRackStateDto&)> holds;
  };
  // The pairs fix the limits from outside: block size 32 to 8192, speed 0.05 to 8.0, rate and
  // version at least 1, at most 16 slots. NaN lies on neither side of a limit, so the speed falls
  // back to 1.0 instead of to a bound.
  const std::vector<Case> cases = {
      {"block 0", [](auto& s) { s.block_size = 0; }, [](const auto& s) { return s.block_size == 32; }},
      {"block 100000", [](auto& s) { s.block_size = 100000; }, [](const auto& s) { return s.block_size == 8192; }},
      {"rate 0", [](auto& s) { s.sample_rate = 0; }, [](const auto& s) { return s.sample_rate == 1; }},
      {"version 0", [](auto& s) { s.version = 0; }, [](const auto& s) { return s.version == 1; }},
      {"speed 0", [](auto& s) { s.speed = 0.0; }, [](const auto& s) { return s.speed == 0.05; }},
      {"speed 100", [](auto& s) { s.speed = 100.0; }, [](const auto& s) { return s.speed == 8.0; }},
      {"speed NaN", [](auto& s) { s.speed = std::nan(""); }, [](const auto& s) { return s.speed == 1.0; }},
      {"compensated mode with spaces",
       [](auto& s) {
         // The mode is trimmed before it is compared, and the recognised mode then decides the
         // flag: compensation comes out on although it was set to false here.
         s.speed_mode = " varispeed_pitch_compensated ";
         s.pitch_compensation = false;
       },
       [](const auto& s) { return s.speed_mode == "varispeed_pitch_compensated" && s.pitch_compensation; }},
      {"Varispeed", [](auto& s) { s.speed_mode = "Varispeed"; },
       [](const auto& s) { return s.speed_mode == "varispeed" && !s.pitch_compensation; }},
      {"empty mode", [](auto& s) { s.speed_mode = ""; }, [](const auto& s) { return s.speed_mode == "varispeed"; }},
      {"plugin profile keeps compensation off",
       [](auto& s) {
         // The reverse of the compensated mode: this one forces the flag off and clears the 5.0
         // semitones left over from earlier.
         s.speed_mode = "plugin_profile";
         s.pitch_compensation = true;
         s.pitch_compensation_semitones = 5.0;
       },
       [](const auto& s) { return !s.pitch_compensation && s.pitch_compensation_semitones == 0.0; }},
      {"17 slots", [](auto& s) { s.slots.resize(17); }, [](const auto& s) { return s.slots.size() == 16; }},
      {"speed 2 compensated",
       [](auto& s) {
         // The semitones are worked out from the speed and not taken from the input: -12 *
         // log2(2.0) is -12, so the 3.0 set below is overwritten.
         s.speed = 2.0;
         s.speed_mode = "varispeed_pitch_compensated";
         s.pitch_compensation_semitones = 3.0;
       },
       [](const auto& s) { return s.pitch_compensation_semitones == -12.0; }},
  };
  for (const auto& c : cases) {
    DspRackStateDto state;
    c.set(state);
    EXPECT_TRUE(c.holds(state.normalized())) << c.name;
  }
}

// Unlike normalized(), which turns an unknown mode into varispeed, the parser refuses it. Trimming
// covers the ideographic space U+3000 too, and the message quotes the trimmed word in its original
// case.
TEST(RackStateSpeedMode, OnlyTheThreeWordsInLowerCase) {
  EXPECT_EQ(parse_speed_mode("  plugin_profile\u3000").value_or(""), "plugin_profile");
  auto refused = parse_speed_mode(" PLUGIN_PROFILE ");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "不支持的播放速度模式：PLUGIN_PROFILE");
}

TEST(RackStatePitchCompensation, ReachesOnlyTheFirstParameterAMappingNames) {
  DspRackStateDto state;
  state.pitch_compensation = true;
  DspRackSlotDto slot;
  // Two parameters share the id "pitch", so the test can tell whether a mapping stops at the first
  // match or writes to both.
  slot.parameters = {{"pitch", "Pitch", 0.5, 0.0, std::nullopt},
                     {"pitch", "Pitch again", 0.5, 0.0, std::nullopt},
                     {"other", "Other", 0.5, 7.0, std::nullopt}};
  // Only the first mapping may take effect. "Speed" differs in case from the source name "speed",
  // so "other" keeps its 7.0, and a mapping to an id the slot lacks is passed over without harm to
  // the rest.
  slot.parameter_mappings = {{"speed", "pitch", "pitchCompensationSemitones"},
                             {"Speed", "other", "pitchCompensationSemitones"},
                             {"speed", "missing", "pitchCompensationSemitones"}};
  state.slots.push_back(slot);
  // The expected values follow -12 * log2(speed): doubling the speed raises the pitch an octave,
  // which -12 takes back, halving needs +12, and 8.0 is three octaves, hence -36.
  const std::vector<std::pair<double, double>> speeds = {{2.0, -12.0}, {0.5, 12.0}, {8.0, -36.0}};
  for (auto [speed, semitones] : speeds) {
    state.speed = speed;
    apply_pitch_compensation_to_state(state);
    EXPECT_EQ(state.pitch_compensation_semitones, semitones) << speed;
    EXPECT_EQ(state.slots[0].parameters[0].plain_value, semitones) << speed;
    // The plain value alone is updated; the normalized value stays as it was.
    EXPECT_EQ(state.slots[0].parameters[0].normalized_value, 0.5);
    EXPECT_EQ(state.slots[0].parameters[1].plain_value, 0.0) << speed;
    EXPECT_EQ(state.slots[0].parameters[2].plain_value, 7.0) << speed;
  }
  state.speed = 1.0;
  apply_pitch_compensation_to_state(state);
  // log2(1.0) is 0, and multiplying by -12 gives negative zero. EXPECT_EQ with 0.0 would accept
  // either sign, so the sign bit and the written text are checked instead.
  EXPECT_TRUE(std::signbit(state.pitch_compensation_semitones));
  EXPECT_THAT(write_rack_state_json(state), HasSubstr(R"("pitchCompensationSemitones":-0.0,)"));
}

}  // namespace
}  // namespace quillmar::dsp_rack_commands
