// The mixer thread's stream: the device looked up by exact name, its default output
// configuration, the engines, the per-format callback, and the wait for the stop flag with
// the return ring freed every round.
#include <fmt/format.h>

#include <thread>

#include "core/base/text.h"
#include "core/dsp_rack/rack_realtime_state.h"
#include "core/instruments/synth_mixer.h"
#include "platform/audio_output.h"

namespace quillmar::synth_mixer {

namespace {

// The first device of that exact name whose default output can be read.
Result<platform::AudioDevice> find_device(platform::AudioHost& host, const std::string& trimmed) {
  // An empty name selects the host's default device. That path does not look at default_output, so
  // run_mixer_stream checks it afterwards.
  if (trimmed.empty()) {
    auto device = host.default_output_device();
    if (!device) return err("没有可用的音频输出设备");
    return *device;
  }
  auto devices = host.devices();
  if (!devices) return err(fmt::format("枚举音频输出设备失败：{}", devices.error()));
  for (auto& device : *devices) {
    // A device with the right name but no default output is passed over, so a later one with the
    // same name can still match.
    if (device.name && *device.name == trimmed && device.default_output) return std::move(device);
  }
  return err(fmt::format("找不到音频输出设备：{}", trimmed));
}

platform::OutputDataCallback data_callback(std::shared_ptr<CallbackState> state) {
  // The callback owns a share of the state, which keeps it alive for as long as the stream holds
  // the callback.
  return [state = std::move(state)](const platform::OutputBlock& block) {
    // Counts samples over all channels: 512 frames of 2 channels are 1024 samples.
    const std::size_t samples = block.frames * block.channels;
    switch (block.format) {
      case platform::SampleFormat::F32: render_f32_block(*state, static_cast<float*>(block.data), samples); break;
      case platform::SampleFormat::I16: render_i16_block(*state, static_cast<std::int16_t*>(block.data), samples); break;
      case platform::SampleFormat::U16: render_u16_block(*state, static_cast<std::uint16_t*>(block.data), samples); break;
      // run_mixer_stream refuses this format before a stream is built, so the case only completes
      // the switch.
      case platform::SampleFormat::Other: break;
    }
  };
}

Result<std::shared_ptr<CallbackState>> callback_state(StartBundle& bundle, const platform::OutputConfig& config,
                                                      std::uint32_t rate, std::uint16_t channels) {
  auto mixer = create_mixer(rate, channels, bundle.state);
  if (!mixer) return err(mixer.error());
  auto state = std::make_shared<CallbackState>(CallbackState{
      .mixer = std::move(*mixer),
      .commands = std::move(*bundle.commands),
      .garbage = make_garbage_ring(kCommandQueueCapacity + 1 + synth_sampler::kSlotCount),
      .capture_arm = bundle.capture_arm,
      .capture = bundle.capture,
      .rack = bundle.rack,
      .telemetry = bundle.telemetry,
      .sample_rate = rate,
      .channels = channels,
      .scratch = {}});
  // The queue was moved into the state above; emptying the optional makes a second run with this
  // bundle stop at the commands check.
  bundle.commands.reset();
  // Integer formats get their float scratch here, before the stream starts, so that it is already
  // sized when the first block arrives.
  if (config.format != platform::SampleFormat::F32) state->scratch.assign(kScratchSamples, 0.0f);
  return state;
}

}  // namespace

Result<void> run_mixer_stream(StartBundle& bundle) {
  if (!bundle.host) return err("没有可用的音频输出设备");
  auto device = find_device(*bundle.host, text::trimmed(bundle.device_name));
  if (!device) return err(device.error());
  if (!device->default_output) return err("读取统一音频输出配置失败：设备没有默认输出配置");
  const platform::OutputConfig config = *device->default_output;
  // A reported rate or channel count of 0 becomes 1, so later code can divide by either.
  const std::uint32_t rate = std::max<std::uint32_t>(config.sample_rate, 1);
  const std::uint16_t channels = std::max<std::uint16_t>(config.channels, 1);
  bundle.telemetry->sample_rate.store(rate);
  bundle.telemetry->channels.store(channels);
  if (bundle.capture) bundle.capture->set_format(rate, channels);
  bundle.telemetry->clear_last_error();
  if (bundle.rack) (void)bundle.rack->prepare_output(rate, channels);
  // Checked after the telemetry is written, so the rate and channels of a refused device can still
  // be read there.
  if (config.format == platform::SampleFormat::Other) {
    return err(fmt::format("不支持的统一音频输出采样格式：{}", platform::sample_format_name(config.format)));
  }
  if (!bundle.commands) return err("统一音频命令队列不可用");
  auto state = callback_state(bundle, config, rate, channels);
  if (!state) return err(state.error());
  // Keep a share of the ring now, because the state itself is moved into the callback below.
  std::shared_ptr<GarbageRing> garbage = (*state)->garbage;
  auto telemetry = bundle.telemetry;
  // The error handler holds its own telemetry pointer and does not depend on the bundle.
  auto stream = bundle.host->build_output_stream(
      *device, config, data_callback(std::move(*state)),
      [telemetry](std::string_view error) { telemetry->set_error(fmt::format("统一音频流错误：{}", error)); });
  if (!stream) return err(fmt::format("创建统一音频输出流失败：{}", stream.error()));
  if (auto played = (*stream)->play(); !played) return err(fmt::format("启动统一音频输出流失败：{}", played.error()));
  // Set after play succeeds and before ready is signalled, so whoever waits on ready finds running
  // already true.
  bundle.telemetry->running.store(true);
  (void)bundle.ready.try_send(Result<void>{});
  // The flag is read once per round, so a stop can take about one poll interval to be noticed.
  while (!bundle.stop->load()) {
    std::this_thread::sleep_for(bundle.poll);
    (*stream)->poll_health();
    free_garbage(*garbage);
  }
  bundle.telemetry->running.store(false);
  stream->reset();  // no callback runs after this
  // Frees what the callback returned between the last round and the end of the stream.
  free_garbage(*garbage);
  return {};
}

}  // namespace quillmar::synth_mixer
