#include <SDL.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#ifdef QUILLMAR_TEST_HOOKS
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

std::size_t sample_bytes(SampleFormat format) { return format == SampleFormat::F32 ? 4 : 2; }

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

// Adds `from` into `into` (`samples` samples of `format`), clipping integers as a device
// mixing its streams would.
void mix_into(std::uint8_t* into, const std::uint8_t* from, std::size_t samples, SampleFormat format) {
  switch (format) {
    case SampleFormat::I16: {
      auto* out = reinterpret_cast<std::int16_t*>(into);
      const auto* in = reinterpret_cast<const std::int16_t*>(from);
      for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<std::int16_t>(std::clamp(out[i] + in[i], -32768, 32767));
      return;
    }
    case SampleFormat::U16: {
      auto* out = reinterpret_cast<std::uint16_t*>(into);
      const auto* in = reinterpret_cast<const std::uint16_t*>(from);
      for (std::size_t i = 0; i < samples; ++i) {
        out[i] = static_cast<std::uint16_t>(std::clamp(int{out[i]} + int{in[i]} - 32768, 0, 65535));
      }
      return;
    }
    default: {
      auto* out = reinterpret_cast<float*>(into);
      const auto* in = reinterpret_cast<const float*>(from);
      for (std::size_t i = 0; i < samples; ++i) out[i] += in[i];
      return;
    }
  }
}

void fill_silence(std::uint8_t* data, std::size_t samples, SampleFormat format) {
  if (format != SampleFormat::U16) {
    std::memset(data, 0, samples * sample_bytes(format));
    return;
  }
  std::fill_n(reinterpret_cast<std::uint16_t*>(data), samples, std::uint16_t{32768});
}

#ifdef QUILLMAR_TEST_HOOKS
// Test builds: with QUILLMAR_TEST_AUDIO_LOG=<file> every stream appends one line to the file
// when a block the device is handed first holds its sound,
//   first_audible steady_ns=<CLOCK_MONOTONIC ns> rate=48000 channels=2 frames=1024
// so a benchmark in another process can time a click to the first sound through the whole
// program. The time is taken as the block goes back to SDL, which gives it to the device at
// once; the line is written on the audio thread, once per stream.
bool block_is_audible(const std::uint8_t* data, std::size_t bytes, SampleFormat format) {
  if (format == SampleFormat::F32) {
    for (std::size_t at = 0; at + sizeof(float) <= bytes; at += sizeof(float)) {
      float x = 0.0f;
      std::memcpy(&x, data + at, sizeof x);
      if (std::fabs(x) > 1e-7f) return true;
    }
    return false;
  }
  const int silence = format == SampleFormat::U16 ? 32768 : 0;
  for (std::size_t at = 0; at + 2 <= bytes; at += 2) {
    std::uint16_t raw = 0;
    std::memcpy(&raw, data + at, sizeof raw);
    const int x = format == SampleFormat::U16 ? static_cast<int>(raw) : static_cast<int>(static_cast<std::int16_t>(raw));
    if (std::abs(x - silence) > 1) return true;
  }
  return false;
}

void log_first_audible(const std::string& path, const OutputConfig& config, std::size_t frames) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  char line[160];
  const int length = std::snprintf(line, sizeof line, "first_audible steady_ns=%lld rate=%u channels=%u frames=%zu\n",
                                   static_cast<long long>(ns), config.sample_rate,
                                   static_cast<unsigned>(config.channels), frames);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof line) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write of a short line to a file opened for appending: lines of several streams never mix.
  (void)!::write(fd, line, static_cast<std::size_t>(length));
  ::close(fd);
}
#endif

class SdlOutputStream;

// One opened SDL device and the streams that play through it. Several drivers open a
// device only once at a time (dummy, a hardware device without a mixer), while a new
// playback opens its stream before the old one has ended: so the streams of one device
// and configuration share the device, which mixes them. The member list changes under
// SDL's device lock, which SDL also holds around every callback.
class SharedDevice {
 public:
  explicit SharedDevice(OutputConfig config) : config_(config) {
#ifdef QUILLMAR_TEST_HOOKS
    if (const char* log = std::getenv("QUILLMAR_TEST_AUDIO_LOG"); log != nullptr && *log != '\0') audible_log_ = log;
#endif
  }
  ~SharedDevice() {
    if (id_ != 0) SDL_CloseAudioDevice(id_);  // waits for a callback in progress
  }
  SharedDevice(const SharedDevice&) = delete;
  SharedDevice& operator=(const SharedDevice&) = delete;

  // SDL opens a device paused, so nothing calls back before the device knows its block.
  void opened(SDL_AudioDeviceID id, std::size_t block_bytes) {
    id_ = id;
    scratch_.assign(std::max<std::size_t>(block_bytes, 1), 0);
  }

  SDL_AudioDeviceID id() const { return id_; }
  const OutputConfig& config() const { return config_; }

  void attach(SdlOutputStream* stream) {
    SDL_LockAudioDevice(id_);
    members_.push_back(stream);
    SDL_UnlockAudioDevice(id_);
  }
  // No callback reaches `stream` once this returns.
  void detach(SdlOutputStream* stream) {
    SDL_LockAudioDevice(id_);
    std::erase(members_, stream);
    run_while_playing_locked();
    SDL_UnlockAudioDevice(id_);
  }
  // The device runs while any of its streams plays.
  void set_playing(SdlOutputStream* stream, bool playing);

  static void callback(void* userdata, Uint8* stream, int length);

 private:
  std::size_t playing_count_locked() const;
  // Under the device lock (SDL's is recursive), so a stream starting on one thread and
  // another ending on a second cannot leave the device paused under a playing stream.
  void run_while_playing_locked() { SDL_PauseAudioDevice(id_, playing_count_locked() > 0 ? 0 : 1); }
  void render(std::uint8_t* out, std::size_t bytes);

  SDL_AudioDeviceID id_ = 0;
  OutputConfig config_;
  std::vector<SdlOutputStream*> members_;
  std::vector<std::uint8_t> scratch_;  // one block, sized when the device opened
#ifdef QUILLMAR_TEST_HOOKS
  // A member's rendered part: whether it is the stream's first sound.
  void note_audible(SdlOutputStream* member, const std::uint8_t* data, std::size_t bytes);
  // The block is going to the device: the lines of the streams first heard in it.
  void log_first_audible_members(std::size_t bytes);
  std::string audible_log_;
#endif
};

class SdlOutputStream : public OutputStream {
 public:
  SdlOutputStream(std::shared_ptr<SharedDevice> device, OutputDataCallback data, OutputErrorCallback error)
      : device_(std::move(device)), data_(std::move(data)), error_(std::move(error)) {
    device_->attach(this);
  }
  ~SdlOutputStream() override { device_->detach(this); }

  Result<void> play() override {
    device_->set_playing(this, true);
    return {};
  }
  Result<void> pause() override {
    device_->set_playing(this, false);
    return {};
  }
  void poll_health() override {
    if (lost_ || SDL_GetAudioDeviceStatus(device_->id()) != SDL_AUDIO_STOPPED) return;
    // A closed or removed device reports stopped; a device we paused reports paused.
    lost_ = true;
    if (error_) error_("audio output device disconnected");
  }

  // Read and written under the device lock.
  bool playing = false;
#ifdef QUILLMAR_TEST_HOOKS
  bool audible_in_block = false;  // its sound is in the block being rendered
  bool audible_logged = false;
#endif

  void fill(std::uint8_t* data, std::size_t bytes) const {
    const OutputConfig& config = device_->config();
    const std::size_t frames = bytes / (sample_bytes(config.format) * config.channels);
    data_(OutputBlock{data, frames, config.channels, config.format});
  }

 private:
  std::shared_ptr<SharedDevice> device_;
  OutputDataCallback data_;
  OutputErrorCallback error_;
  bool lost_ = false;
};

std::size_t SharedDevice::playing_count_locked() const {
  return static_cast<std::size_t>(std::count_if(members_.begin(), members_.end(), [](auto* m) { return m->playing; }));
}

void SharedDevice::set_playing(SdlOutputStream* stream, bool playing) {
  SDL_LockAudioDevice(id_);
  stream->playing = playing;
  run_while_playing_locked();
  SDL_UnlockAudioDevice(id_);
}

void SharedDevice::render(std::uint8_t* out, std::size_t bytes) {
  const std::size_t sample = sample_bytes(config_.format);
  const std::size_t frame = sample * config_.channels;
  fill_silence(out, bytes / sample, config_.format);
  // The one playing stream renders straight into the device's block, sample for sample.
  if (playing_count_locked() == 1) {
    for (auto* member : members_) {
      if (!member->playing) continue;
      member->fill(out, bytes - bytes % frame);
#ifdef QUILLMAR_TEST_HOOKS
      note_audible(member, out, bytes - bytes % frame);
#endif
    }
#ifdef QUILLMAR_TEST_HOOKS
    log_first_audible_members(bytes);
#endif
    return;
  }
  const std::size_t step = scratch_.size() - scratch_.size() % frame;
  if (step == 0) return;
  for (auto* member : members_) {
    if (!member->playing) continue;
    for (std::size_t at = 0; at + frame <= bytes; at += step) {
      const std::size_t part = std::min(step, bytes - at - (bytes - at) % frame);
      member->fill(scratch_.data(), part);
#ifdef QUILLMAR_TEST_HOOKS
      note_audible(member, scratch_.data(), part);
#endif
      mix_into(out + at, scratch_.data(), part / sample, config_.format);
    }
  }
#ifdef QUILLMAR_TEST_HOOKS
  log_first_audible_members(bytes);
#endif
}

#ifdef QUILLMAR_TEST_HOOKS
void SharedDevice::note_audible(SdlOutputStream* member, const std::uint8_t* data, std::size_t bytes) {
  if (audible_log_.empty() || member->audible_logged || member->audible_in_block) return;
  member->audible_in_block = block_is_audible(data, bytes, config_.format);
}

void SharedDevice::log_first_audible_members(std::size_t bytes) {
  for (auto* member : members_) {
    if (!member->audible_in_block) continue;
    member->audible_in_block = false;
    member->audible_logged = true;
    log_first_audible(audible_log_, config_, bytes / (sample_bytes(config_.format) * config_.channels));
  }
}
#endif

void SharedDevice::callback(void* userdata, Uint8* stream, int length) {
  static_cast<SharedDevice*>(userdata)->render(stream, static_cast<std::size_t>(std::max(length, 0)));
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

  // None when the driver lists no output device at all (a machine without sound cards
  // under ALSA): opening "the default" would only fail later with the driver's text.
  // Drivers without devices of their own (dummy, disk) list their one default device.
  std::optional<AudioDevice> default_output_device() override {
    if (!ok_) return std::nullopt;
    char* name = nullptr;
    SDL_AudioSpec spec{};
    if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0) {
      AudioDevice device = device_from(name, &spec);
      SDL_free(name);
      return device;
    }
    if (SDL_GetNumAudioDevices(0) <= 0) return std::nullopt;
    SDL_AudioSpec first{};
    const bool has_spec = SDL_GetAudioDeviceSpec(0, 0, &first) == 0;
    return device_from(SDL_GetAudioDeviceName(0, 0), has_spec ? &first : nullptr);
  }

  Result<std::unique_ptr<OutputStream>> build_output_stream(const AudioDevice& device, const OutputConfig& config,
                                                            OutputDataCallback data,
                                                            OutputErrorCallback error) override {
    if (!ok_) return err(init_error_);
    if (config.format == SampleFormat::Other || config.channels == 0) {
      return err(std::string("unsupported output configuration"));
    }
    auto shared = shared_device(device.name, config);
    if (!shared) return err(shared.error());
    return std::unique_ptr<OutputStream>(std::make_unique<SdlOutputStream>(*shared, std::move(data), std::move(error)));
  }

 private:
  using DeviceKey = std::pair<std::string, std::tuple<std::uint16_t, std::uint32_t, SampleFormat, std::uint32_t>>;

  static DeviceKey key_of(const std::optional<std::string>& name, const OutputConfig& config) {
    return {name.value_or(""), {config.channels, config.sample_rate, config.format, config.buffer_frames}};
  }

  // The open device for the name and configuration, opened now when there is none.
  Result<std::shared_ptr<SharedDevice>> shared_device(const std::optional<std::string>& name,
                                                      const OutputConfig& config) {
    std::lock_guard lock(mutex_);
    std::erase_if(open_, [](const auto& entry) { return entry.second.expired(); });
    const DeviceKey key = key_of(name, config);
    if (auto found = open_.find(key); found != open_.end()) {
      if (auto shared = found->second.lock()) return shared;
    }
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(config.sample_rate);
    want.format = to_sdl(config.format);
    want.channels = static_cast<Uint8>(std::min<std::uint16_t>(config.channels, 255));
    want.samples = static_cast<Uint16>(config.buffer_frames != 0 ? std::min<std::uint32_t>(config.buffer_frames, 32768)
                                                                  : 0);
    want.callback = &SharedDevice::callback;
    auto shared = std::make_shared<SharedDevice>(config);
    want.userdata = shared.get();
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to the device for us, so the handlers always see
    // exactly the configuration they were built for.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(name ? name->c_str() : nullptr, 0, &want, &have, 0);
    if (id == 0) return err(open_failure(name, config));
    shared->opened(id, have.size);
    open_[key] = shared;
    return shared;
  }

  // Why a device did not open; named for the case where it is already open for streams of
  // another configuration and the driver opens it only once.
  std::string open_failure(const std::optional<std::string>& name, const OutputConfig& config) const {
    const std::string reason = SDL_GetError();
    for (const auto& [key, weak] : open_) {
      auto other = weak.lock();
      if (!other || key.first != name.value_or("")) continue;
      return fmt::format("输出设备已以 {} Hz 打开，无法再以 {} Hz 打开：{}", other->config().sample_rate,
                         config.sample_rate, reason);
    }
    return reason;
  }

  bool ok_ = false;
  std::string init_error_;
  std::mutex mutex_;
  std::map<DeviceKey, std::weak_ptr<SharedDevice>> open_;
};

}  // namespace

std::shared_ptr<AudioHost> make_sdl_audio_host() { return std::make_shared<SdlAudioHost>(); }

}  // namespace quillmar::platform
