#pragma once
// The preview engine's view of the audio output devices: the list the settings window
// shows, the lookup of the device a playback or the test tone uses, default port names,
// and the short sine test tone that checks an output path.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "platform/audio_output.h"

namespace quillmar::playback_engine {

struct OutputDeviceInfo {
  std::string id;    // the device's name, as selected
  std::string name;  // the same text, for display
  std::string kind = "audiooutput";
  std::vector<std::string> port_names;  // one per output channel
  bool operator==(const OutputDeviceInfo&) const = default;
};

// Per device channel: nothing (silent) or the source channel it plays.
using ChannelRoutes = std::vector<std::optional<std::uint16_t>>;

struct TestToneRequest {
  std::string device;  // empty: the default output device
  double frequency = 1000.0;
  std::uint64_t duration_ms = 700;
  float gain = 0.25f;
  std::optional<ChannelRoutes> routes;  // absent: the tone on every channel
};

// Never fails: an enumeration failure gives what was listed before it (nothing).
std::vector<OutputDeviceInfo> list_output_devices(platform::AudioHost& host);
// "Analogue 1" … "Analogue n" for n = max(count, 1).
std::vector<std::string> default_output_port_names(std::uint16_t count);
// The name trimmed; empty: the default device. "没有可用的音频输出设备" or
// "找不到音频输出设备：{}".
Result<platform::AudioDevice> find_output_device(platform::AudioHost& host, std::string_view name);
bool device_is_output(const platform::AudioDevice& device);
// Whether a play's error text comes from the output side (no device, a device that does
// not open or start, the output thread) rather than from the file. Such an error never
// means the file is missing, whatever the driver's own words inside it say.
bool is_output_error(std::string_view error);

// Fills one interleaved block of the tone, counting frames on the shared counter.
void fill_test_tone_f32(std::span<float> block, std::uint16_t channels, std::atomic<std::uint64_t>& counter,
                        std::uint64_t total_frames, std::uint32_t sample_rate, double frequency, float gain,
                        const std::optional<ChannelRoutes>& routes);
// The tone's length in frames after limiting the duration to 50 … 5,000 ms.
std::uint64_t test_tone_frames(std::uint64_t duration_ms, std::uint32_t sample_rate);
// A block of floats written into the device's block as its format wants: 16-bit formats
// clamp to -1 … 1 and truncate toward zero; another format is left untouched.
void write_output_samples(std::span<const float> samples, const platform::OutputBlock& block);
// Plays the tone and returns when it has played (duration + 80 ms).
Result<void> audio_play_test_tone(platform::AudioHost& host, const TestToneRequest& request);

}  // namespace quillmar::playback_engine
