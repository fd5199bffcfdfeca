// The reader of a rack preset body: any text is read or refused without a crash, a refusal
// always says where, an accepted state is written and read back unchanged, and the
// normalised state keeps the rack's limits.
#include <cmath>
#include <string>

#include "core/dsp_rack/rack_state.h"
#include "tests/fuzz/fuzz_support.h"

using quillmar::fuzz::check;
using namespace quillmar::dsp_rack_commands;

// The state is checked in two rounds: first exactly as read, then after normalising. Each round
// writes the state and reads it back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = quillmar::fuzz::text_of(data, size);
  auto read = read_rack_state_json(text);
  if (!read) {
    // Refusing a text is a normal outcome, so the input passes once the message holds a place.
    check(read.error().find(" at line ") != std::string::npos, "a refusal names its line and column");
    return 0;
  }
  // This compares the state before normalising, so even values outside the rack's limits must
  // survive the writing, such as the second seed's block size of 100000.
  auto again = read_rack_state_json(write_rack_state_json(*read));
  check(again.has_value() && *again == *read, "an accepted state reads back the same");

  const DspRackStateDto normal = read->normalized();
  // The second seed stores 0 for both, so normalising has to raise them.
  check(normal.version >= 1 && normal.sample_rate >= 1, "version and rate at least 1");
  check(normal.block_size >= DSP_RACK_MIN_BLOCK_SIZE && normal.block_size <= DSP_RACK_MAX_BLOCK_SIZE, "block in range");
  // NaN fails every ordered comparison, so it cannot pass as a speed in range.
  check(std::isfinite(normal.speed) && normal.speed >= DSP_RACK_MIN_SPEED && normal.speed <= DSP_RACK_MAX_SPEED,
        "speed in range");
  // The number in the message is plain text and does not follow DSP_RACK_MAX_SLOTS if that
  // changes.
  check(normal.slots.size() <= DSP_RACK_MAX_SLOTS, "at most 16 slots");
  // The stored flag may contradict the mode, as in the second seed, which says false beside "
  // varispeed_pitch_compensated "; after normalising the two must agree.
  check(normal.pitch_compensation == (normal.speed_mode == SPEED_MODE_PITCH_COMPENSATED), "flag follows the mode");
  check(parse_speed_mode(normal.speed_mode).has_value(), "a canonical mode");
  // Without this, a state normalised again on each load could drift.
  check(normal.normalized() == normal, "normalising twice changes nothing");
  // Normalising can produce values the first round trip never wrote, so the result gets a round
  // trip of its own.
  auto normal_again = read_rack_state_json(write_rack_state_json(normal));
  check(normal_again.has_value() && *normal_again == normal, "a normalised state reads back the same");
  return 0;
}

// The second seed uses the same slot twice, so its ids repeat; the third is the positional array
// form, and the fourth repeats a key.
std::vector<std::string> quillmar::fuzz::fuzz_seeds() {
  const std::string slot =
      R"({"id":"0f8e1c52-3d7a-4b9e-8c21-5a6f7e8d9c0b","enabled":true,"bypassed":false,"format":"vst3",)"
      R"("pluginId":"vst3:ba7816bf8f01cfea414140de5dae2223","pluginPath":"/usr/lib/vst3/Gain.vst3","classId":null,)"
      R"("displayName":"Gain \u00e9","stateBase64":"QUJD","parameterEditsBase64":null,)"
      R"("parameters":[{"id":"pitch","name":"Pitch","normalizedValue":0.5,"plainValue":-0.0,"unit":"st"}],)"
      R"("parameterMappings":[{"source":"speed","targetParameterId":"pitch","mode":"pitchCompensationSemitones"}]})";
  return {
      R"({"version":1,"enabled":false,"sampleRate":48000,"blockSize":512,"speed":1.0,"speedMode":"varispeed",)"
      R"("pitchCompensation":false,"pitchCompensationSemitones":0.0,"processingBackend":"passthrough","slots":[]})",
      R"({"version":0,"enabled":true,"sampleRate":0,"blockSize":100000,"speed":2,)"
      R"("speedMode":" varispeed_pitch_compensated ","pitchCompensation":false,"pitchCompensationSemitones":1e300,)"
      R"("processingBackend":"x","slots":[)" + slot + "," + slot + R"(],"unknown":[{"a":null}]})",
      R"([1,true,44100,256,0.5,"plugin_profile",true,3.5,"passthrough",[["s",true,true,"vst3","p","/p",null,"n",null,null,[["g","G",1,2,null]],[["speed","g","pitchCompensationSemitones"]]]]])",
      R"({"version":1,"version":2})",
  };
}
