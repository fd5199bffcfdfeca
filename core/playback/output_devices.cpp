/*
 * Turns the host's device records into the list of selectable outputs, finds one of them by name,
 * and plays a sine burst on it. A name from the list goes back through the lookup, which applies
 * the same output test, so what is listed can be found again while the device stays present. The
 * tone is synthesised as float inside the stream's callback, then converted for 16-bit devices by
 * the writer that ordinary playback also uses. A shared frame counter carries the tone's position
 * from one block to the next, while the calling thread sleeps until it is over.
 */
#include "core/playback/output_devices.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <set>
#include <thread>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/utf8.h"

namespace quillmar::playback_engine {

namespace {

constexpr std::uint64_t kToneMinMs = 50;
constexpr std::uint64_t kToneMaxMs = 5000;
constexpr auto kToneTail = std::chrono::milliseconds(80);

// A port name as the device gives it, when it is usable text.
bool usable_port_name(const std::optional<std::string>& name) {
  return name && utf8::is_valid(*name) && !text::trim_unicode_white_space(*name).empty();
}

}  // namespace

std::vector<std::string> default_output_port_names(std::uint16_t count) {
  std::vector<std::string> names;
  for (std::uint16_t n = 1; n <= std::max<std::uint16_t>(count, 1); ++n) names.push_back(fmt::format("Analogue {}", n));
  return names;
}

bool device_is_output(const platform::AudioDevice& device) {
  return device.default_output.has_value() || !device.supported_outputs.empty();
}

std::vector<OutputDeviceInfo> list_output_devices(platform::AudioHost& host) {
  std::vector<OutputDeviceInfo> out;
  auto devices = host.devices();
  if (!devices) return out;
  std::set<std::string> seen;
  for (const auto& device : *devices) {
    // The name is recorded as seen only after the output test has passed, so an input-only device
    // does not hide an output of the same name. Of several outputs sharing a name the first is
    // kept, which is also the one the lookup returns.
    if (!device.name || !device_is_output(device) || !seen.insert(*device.name).second) continue;
    // A device that has supported formats but no default one is listed with two ports.
    const std::uint16_t channels =
        std::max<std::uint16_t>(device.default_output ? device.default_output->channels : 2, 1);
    auto ports = default_output_port_names(channels);
    // The channel count decides how many ports there are: surplus device names are ignored, and a
    // missing or unusable one leaves the numbered default in place.
    for (std::size_t n = 0; n < ports.size() && n < device.port_names.size(); ++n) {
      if (usable_port_name(device.port_names[n])) ports[n] = *device.port_names[n];
    }
    out.push_back(OutputDeviceInfo{*device.name, *device.name, "audiooutput", std::move(ports)});
  }
  return out;
}

Result<platform::AudioDevice> find_output_device(platform::AudioHost& host, std::string_view name) {
  const std::string_view wanted = text::trim_unicode_white_space(name);
  if (wanted.empty()) {
    // The host's default is taken as it comes, without the output test that a named device must
    // pass.
    auto device = host.default_output_device();
    if (!device) return err("没有可用的音频输出设备");
    return *device;
  }
  if (auto devices = host.devices()) {
    for (const auto& device : *devices) {
      if (device.name && *device.name == wanted && device_is_output(device)) return device;
    }
  }
  return err(fmt::format("找不到音频输出设备：{}", wanted));
}

bool is_output_error(std::string_view error) {
  // These are the openings of messages built elsewhere, including the lookup above and the stream
  // thread. Rewording one there without changing it here makes that error count as a file problem.
  static constexpr std::string_view kOutputTexts[] = {
      "没有可用的音频输出设备", "找不到音频输出设备：", "读取输出设备配置失败：", "不支持的输出采样格式：",
      "创建输出流失败：",       "启动输出流失败：",     "启动播放线程失败：",     "播放线程启动超时",
      "启动实时 VST 预览失败：",
  };
  const std::string_view trimmed = text::trim_unicode_white_space(error);
  return std::ranges::any_of(kOutputTexts, [&](std::string_view start) { return trimmed.starts_with(start); });
}

std::uint64_t test_tone_frames(std::uint64_t duration_ms, std::uint32_t sample_rate) {
  const std::uint64_t ms = std::clamp(duration_ms, kToneMinMs, kToneMaxMs);
  const std::uint64_t rate = std::max<std::uint32_t>(sample_rate, 1);
  // Rounds up to a whole frame: 50 ms at 11,025 Hz is 551.25 frames and gives 552. A rate of 0
  // counts as 1, so the result is at least one frame.
  return (ms * rate + 999) / 1000;
}

void fill_test_tone_f32(std::span<float> block, std::uint16_t channels, std::atomic<std::uint64_t>& counter,
                        std::uint64_t total_frames, std::uint32_t sample_rate, double frequency, float gain,
                        const std::optional<ChannelRoutes>& routes) {
  const std::size_t c = std::max<std::uint16_t>(channels, 1);
  // A block too short for one frame is left as it was, and the counter does not move.
  if (block.size() < c) return;
  const double f = std::max(frequency, 20.0);
  const double r = std::max<std::uint32_t>(sample_rate, 1);
  const float g = std::clamp(gain, 0.0f, 1.0f);
  const std::size_t frames = std::max<std::size_t>(block.size() / c, 1);
  for (std::size_t i = 0; i < frames; ++i) {
    // The phase comes from the running frame number, so the sine continues without a jump across
    // blocks and chunks. Past the total the counter still advances, but the frames are silent.
    const std::uint64_t k = counter.fetch_add(1);
    const float value =
        k < total_frames ? static_cast<float>(std::sin(2.0 * std::numbers::pi * f * static_cast<double>(k) / r)) * g
                         : 0.0f;
    for (std::size_t j = 0; j < c; ++j) {
      // Only whether a route is set matters here, not which source channel it names. Device
      // channels beyond the end of the list stay silent, so an empty list silences them all.
      const bool on = !routes || (j < routes->size() && (*routes)[j].has_value());
      block[i * c + j] = on ? value : 0.0f;
    }
  }
}

void write_output_samples(std::span<const float> samples, const platform::OutputBlock& block) {
  const std::size_t count = std::min(samples.size(), block.frames * block.channels);
  switch (block.format) {
    case platform::SampleFormat::F32:
      std::copy_n(samples.begin(), count, static_cast<float*>(block.data));
      break;
    case platform::SampleFormat::I16: {
      auto* out = static_cast<std::int16_t*>(block.data);
      for (std::size_t i = 0; i < count; ++i) {
        // Scaling by 32767 keeps both signs symmetric: 0.5 becomes 16383, -0.5 becomes -16383, and
        // -1 becomes -32767.
        const float x = std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f;
        out[i] = static_cast<std::int16_t>(std::clamp(x, -32768.0f, 32767.0f));
      }
      break;
    }
    case platform::SampleFormat::U16: {
      auto* out = static_cast<std::uint16_t*>(block.data);
      for (std::size_t i = 0; i < count; ++i) {
        // Unsigned silence lies mid-range: 0.0 gives 32767.5, stored as 32767, the value the
        // render callback also uses for silence.
        const float x = (std::clamp(samples[i], -1.0f, 1.0f) * 0.5f + 0.5f) * 65535.0f;
        out[i] = static_cast<std::uint16_t>(std::clamp(x, 0.0f, 65535.0f));
      }
      break;
    }
    case platform::SampleFormat::Other:
      break;
  }
}

// Frames of the 16-bit path's float scratch.
constexpr std::size_t kToneScratchFrames = 1024;

Result<void> audio_play_test_tone(platform::AudioHost& host, const TestToneRequest& request) {
  auto device = find_output_device(host, request.device);
  if (!device) return err(device.error());
  if (!device->default_output) return err("读取输出设备配置失败：设备没有默认输出配置");
  platform::OutputConfig config = *device->default_output;
  config.buffer_frames = 0;
  // Refused before a stream exists, because the sample writer stores nothing for such a format.
  if (config.format == platform::SampleFormat::Other) {
    return err(fmt::format("不支持的输出采样格式：{}", platform::sample_format_name(config.format)));
  }
  // Limited here as well as in the frame count, because the sleep at the end uses this value: a
  // request for 10,000 ms plays and waits as 5,000.
  const std::uint64_t duration = std::clamp(request.duration_ms, kToneMinMs, kToneMaxMs);
  const std::uint64_t total = test_tone_frames(duration, config.sample_rate);
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  // 16-bit devices get the tone through a float scratch sized here, before the stream
  // starts, and filled chunk by chunk: the realtime callback never allocates.
  auto scratch = std::make_shared<std::vector<float>>(kToneScratchFrames * std::max<std::size_t>(config.channels, 1));
  // The callback holds its own copies of the settings and shares ownership of the counter and
  // scratch, so it refers to no local of this function.
  auto data = [counter, scratch, total, config, request](const platform::OutputBlock& block) {
    if (block.format == platform::SampleFormat::F32) {
      fill_test_tone_f32({static_cast<float*>(block.data), block.frames * block.channels}, block.channels, *counter,
                         total, config.sample_rate, request.frequency, request.gain, request.routes);
      return;
    }
    if (block.channels == 0) return;
    // Derived from the block's own channel count, which may differ from the configured one: a
    // stereo scratch of 2,048 samples holds 256 frames of eight channels.
    const std::size_t chunk_frames = scratch->size() / block.channels;
    if (chunk_frames == 0) return;
    auto* bytes = static_cast<unsigned char*>(block.data);
    for (std::size_t done = 0; done < block.frames;) {
      const std::size_t frames = std::min(chunk_frames, block.frames - done);
      std::span<float> floats(scratch->data(), frames * block.channels);
      fill_test_tone_f32(floats, block.channels, *counter, total, config.sample_rate, request.frequency, request.gain,
                         request.routes);
      // Both 16-bit formats are two bytes wide, so one offset serves them: the second stereo chunk
      // starts at byte 4,096.
      write_output_samples(floats, {.data = bytes + done * block.channels * sizeof(std::uint16_t),
                                    .frames = frames,
                                    .channels = block.channels,
                                    .format = block.format});
      done += frames;
    }
  };
  auto error = [](std::string_view text) { log::write_stderr(fmt::format("test tone stream error: {}", text)); };
  auto stream = host.build_output_stream(*device, config, std::move(data), std::move(error));
  if (!stream) return err(fmt::format("创建测试音输出流失败：{}", stream.error()));
  if (auto started = (*stream)->play(); !started) return err(fmt::format("启动测试音输出流失败：{}", started.error()));
  // The stream belongs to this function and ends with it, so the thread must stay here while the
  // tone plays; the tail leaves time for start-up delay and buffered sound.
  std::this_thread::sleep_for(std::chrono::milliseconds(duration) + kToneTail);
  return {};
}

}  // namespace quillmar::playback_engine
