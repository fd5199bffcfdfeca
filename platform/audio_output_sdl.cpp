#include <SDL.h>

#include <algorithm>
#include <string>

#ifdef QUILLMAR_TEST_HOOKS
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

#include "platform/audio_output.h"

namespace quillmar::platform {

namespace {

std::optional<SampleFormat> from_sdl(SDL_AudioFormat format) {
  switch (format) {
    case AUDIO_F32SYS: return SampleFormat::F32;
    case AUDIO_S16SYS: return SampleFormat::I16;
    case AUDIO_U16SYS: return SampleFormat::U16;
    default: return std::nullopt;
  }
}

SDL_AudioFormat to_sdl(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16: return AUDIO_S16SYS;
    case SampleFormat::U16: return AUDIO_U16SYS;
    default: return AUDIO_F32SYS;
  }
}

// The configuration SDL states for a device. SDL converts any format we ask for, so the
// device's own float format is the one we prefer.
OutputConfig config_from_spec(const SDL_AudioSpec& spec) {
  OutputConfig config;
  config.channels = spec.channels != 0 ? spec.channels : 2;
  config.sample_rate = spec.freq > 0 ? static_cast<std::uint32_t>(spec.freq) : 48000;
  config.format = from_sdl(spec.format).value_or(SampleFormat::F32);
  return config;
}

AudioDevice device_from(const char* name, const SDL_AudioSpec* spec) {
  AudioDevice device;
  if (name != nullptr) device.name = name;
  // SDL names no ports; the callers fall back to their default port names.
  device.default_output = spec != nullptr ? config_from_spec(*spec) : OutputConfig{};
  device.supported_outputs.push_back(*device.default_output);
  return device;
}

class SdlAudioHost : public AudioHost {
 public:
  SdlAudioHost() : ok_(SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    if (!ok_) init_error_ = SDL_GetError();
  }
  ~SdlAudioHost() override {
    if (ok_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  Result<std::vector<AudioDevice>> devices() override {
    if (!ok_) return err(init_error_);
    const int count = SDL_GetNumAudioDevices(0);
    if (count < 0) return err(SDL_GetError());
    std::vector<AudioDevice> out;
    for (int i = 0; i < count; ++i) {
      SDL_AudioSpec spec{};
      const bool has_spec = SDL_GetAudioDeviceSpec(i, 0, &spec) == 0;
      out.push_back(device_from(SDL_GetAudioDeviceName(i, 0), has_spec ? &spec : nullptr));
    }
    return out;
  }

  std::optional<AudioDevice> default_output_device() override {
    if (!ok_) return std::nullopt;
    char* name = nullptr;
    SDL_AudioSpec spec{};
    if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0) {
      AudioDevice device = device_from(name, &spec);
      SDL_free(name);
      return device;
    }
    // Drivers without a named default (dummy, disk) still open the default by no name.
    const int count = SDL_GetNumAudioDevices(0);
    if (count > 0) {
      SDL_AudioSpec first{};
      const bool has_spec = SDL_GetAudioDeviceSpec(0, 0, &first) == 0;
      return device_from(SDL_GetAudioDeviceName(0, 0), has_spec ? &first : nullptr);
    }
    return device_from(nullptr, nullptr);  // no name: opens the system's default
  }

  Result<std::unique_ptr<OutputStream>> build_output_stream(const AudioDevice& device, const OutputConfig& config,
                                                            OutputDataCallback data,
                                                            OutputErrorCallback error) override;

 private:
  bool ok_ = false;
  std::string init_error_;
};

#ifdef QUILLMAR_TEST_HOOKS
// Test builds: with QUILLMAR_TEST_AUDIO_LOG=<file> every stream appends one line to the file
// when its callback first hands the device a buffer that is not silent,
//   first_audible steady_ns=<CLOCK_MONOTONIC ns> rate=48000 channels=2 frames=1024
// so a benchmark in another process can time a click to the first sound through the whole
// program. The time is taken as the buffer goes back to SDL, which gives it to the device
// at once; the line is written on the audio thread, once per stream.
bool buffer_is_audible(const Uint8* stream, std::size_t bytes, SampleFormat format) {
  if (format == SampleFormat::F32) {
    for (std::size_t at = 0; at + sizeof(float) <= bytes; at += sizeof(float)) {
      float x = 0.0f;
      std::memcpy(&x, stream + at, sizeof x);
      if (std::fabs(x) > 1e-7f) return true;
    }
    return false;
  }
  const int silence = format == SampleFormat::U16 ? 32768 : 0;
  for (std::size_t at = 0; at + 2 <= bytes; at += 2) {
    std::uint16_t raw = 0;
    std::memcpy(&raw, stream + at, sizeof raw);
    const int x = format == SampleFormat::U16 ? static_cast<int>(raw) : static_cast<int>(static_cast<std::int16_t>(raw));
    if (std::abs(x - silence) > 1) return true;
  }
  return false;
}

void log_first_audible(const std::string& path, const OutputConfig& config, std::size_t frames) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  char line[160];
  const int length = std::snprintf(line, sizeof line, "first_audible steady_ns=%lld rate=%u channels=%u frames=%zu\n",
                                   static_cast<long long>(ns), config.sample_rate,
                                   static_cast<unsigned>(config.channels), frames);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || length <= 0) {
    if (fd >= 0) ::close(fd);
    return;
  }
  // One write of a short line to a file opened for appending: lines of several streams never mix.
  (void)!::write(fd, line, static_cast<std::size_t>(std::min<int>(length, sizeof line - 1)));
  ::close(fd);
}
#endif

class SdlOutputStream : public OutputStream {
 public:
  SdlOutputStream(OutputConfig config, OutputDataCallback data, OutputErrorCallback error)
      : config_(config), data_(std::move(data)), error_(std::move(error)) {}
  ~SdlOutputStream() override {
    if (device_ != 0) SDL_CloseAudioDevice(device_);  // waits for a callback in progress
  }

  Result<void> open(const std::optional<std::string>& name) {
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(config_.sample_rate);
    want.format = to_sdl(config_.format);
    want.channels = static_cast<Uint8>(std::min<std::uint16_t>(config_.channels, 255));
    want.samples = static_cast<Uint16>(config_.buffer_frames != 0 ? std::min<std::uint32_t>(config_.buffer_frames, 32768)
                                                                    : 0);
    want.callback = &SdlOutputStream::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
#ifdef QUILLMAR_TEST_HOOKS
    if (const char* log = std::getenv("QUILLMAR_TEST_AUDIO_LOG"); log != nullptr && *log != '\0') audible_log_ = log;
#endif
    // No changes allowed: SDL converts to the device for us, so the handler always sees
    // exactly the configuration it was built for.
    device_ = SDL_OpenAudioDevice(name ? name->c_str() : nullptr, 0, &want, &have, 0);
    if (device_ == 0) return err(SDL_GetError());
    return {};
  }

  Result<void> play() override {
    SDL_PauseAudioDevice(device_, 0);
    return {};
  }
  Result<void> pause() override {
    SDL_PauseAudioDevice(device_, 1);
    return {};
  }
  void poll_health() override {
    if (lost_ || SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_STOPPED) return;
    // A closed or removed device reports stopped; a stream we paused reports paused.
    lost_ = true;
    if (error_) error_("audio output device disconnected");
  }

 private:
  static void callback(void* userdata, Uint8* stream, int length) {
    auto* self = static_cast<SdlOutputStream*>(userdata);
    const std::size_t sample = self->config_.format == SampleFormat::F32 ? 4 : 2;
    const std::size_t frames = static_cast<std::size_t>(length) / (sample * self->config_.channels);
    self->data_(OutputBlock{stream, frames, self->config_.channels, self->config_.format});
#ifdef QUILLMAR_TEST_HOOKS
    if (!self->audible_logged_ && !self->audible_log_.empty() &&
        buffer_is_audible(stream, static_cast<std::size_t>(length), self->config_.format)) {
      self->audible_logged_ = true;
      log_first_audible(self->audible_log_, self->config_, frames);
    }
#endif
  }

  OutputConfig config_;
  OutputDataCallback data_;
  OutputErrorCallback error_;
  SDL_AudioDeviceID device_ = 0;
  bool lost_ = false;
#ifdef QUILLMAR_TEST_HOOKS
  std::string audible_log_;
  bool audible_logged_ = false;
#endif
};

Result<std::unique_ptr<OutputStream>> SdlAudioHost::build_output_stream(const AudioDevice& device,
                                                                        const OutputConfig& config,
                                                                        OutputDataCallback data,
                                                                        OutputErrorCallback error) {
  if (!ok_) return err(init_error_);
  if (config.format == SampleFormat::Other || config.channels == 0) {
    return err(std::string("unsupported output configuration"));
  }
  auto stream = std::make_unique<SdlOutputStream>(config, std::move(data), std::move(error));
  if (auto opened = stream->open(device.name); !opened) return err(opened.error());
  return std::unique_ptr<OutputStream>(std::move(stream));
}

}  // namespace

std::shared_ptr<AudioHost> make_sdl_audio_host() { return std::make_shared<SdlAudioHost>(); }

}  // namespace quillmar::platform
