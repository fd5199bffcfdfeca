#include <SDL.h>
#include <dlfcn.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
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
#include "platform/audio_output_period.h"
#include "platform/realtime_priority.h"
#include "platform/thread_name.h"

namespace quillmar::platform {

#define QUILLMAR_SDL_FUNCTIONS(X) X(CloseAudioDevice) X(GetAudioDeviceName) X(GetAudioDeviceSpec) \
  X(GetAudioDeviceStatus) X(GetCurrentAudioDriver) X(GetDefaultAudioInfo) X(GetError) X(GetNumAudioDevices) \
  X(InitSubSystem) X(LockAudioDevice) X(OpenAudioDevice) X(PauseAudioDevice) X(QuitSubSystem) \
  X(UnlockAudioDevice) X(WasInit) X(free)

namespace {

// SDL2 brings some forty shared libraries with it (X11, Wayland, PulseAudio, ALSA, the
// codecs of its sound files), and a program linked to it maps and relocates them all at
// every start, whether or not it ever plays. Outside the window, the audio output is SDL's
// only user: its functions are looked up when the first audio host is built. The window
// program links SDL itself, so there the opening finds the library already in place.
struct SdlAudioApi {
#define QUILLMAR_SDL_FUNCTION(name) decltype(&::SDL_##name) name = nullptr;
  QUILLMAR_SDL_FUNCTIONS(QUILLMAR_SDL_FUNCTION)
#undef QUILLMAR_SDL_FUNCTION
  std::string load_error;  // empty when every function was found
};

SdlAudioApi load_sdl_audio_api() {
  SdlAudioApi api;
  void* handle = ::dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    api.load_error = fmt::format("cannot load SDL2: {}", why != nullptr ? why : "unknown error");
    return api;
  }
  auto find = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(handle, name));
    if (slot == nullptr && api.load_error.empty()) api.load_error = fmt::format("SDL2 has no function {}", name);
  };
#define QUILLMAR_SDL_FUNCTION(name) find(api.name, "SDL_" #name);
  QUILLMAR_SDL_FUNCTIONS(QUILLMAR_SDL_FUNCTION)
#undef QUILLMAR_SDL_FUNCTION
  return api;
}

// The table, loaded once; only a host whose load succeeded calls through it.
const SdlAudioApi& sdl() {
  static const SdlAudioApi api = load_sdl_audio_api();
  return api;
}

constexpr const char* kPulseLatency = "PULSE_LATENCY_MSEC";

long three_periods_ms(std::uint32_t period, std::uint32_t sample_rate) {
  return static_cast<long>(std::ceil(3000.0 * period / std::max<std::uint32_t>(sample_rate, 1)));
}

// Whether the user set libpulse's latency, read once: before prepare_audio_environment put
// the variable in place, else at the first device opening.
struct UsersLatency {
  bool known = false;
  bool own = false;
};
UsersLatency& users_latency() {
  static UsersLatency latency;
  return latency;
}

// SDL asks PulseAudio for a total latency of one period, and the server keeps part of that
// for its sink: the stream's own buffer then holds less than the block SDL writes, and the
// server runs dry every few blocks at a short period. libpulse's own setting asks for three
// periods instead (the callback keeps its period); one the user set is left alone. True
// when asked.
bool ask_pulseaudio_for_three_periods(std::uint32_t period, std::uint32_t sample_rate) {
  static const bool users_own = users_latency().known ? users_latency().own : std::getenv(kPulseLatency) != nullptr;
  const char* driver = sdl().GetCurrentAudioDriver();
  if (users_own || driver == nullptr || std::string_view(driver) != "pulseaudio") return false;
  // The variable is already in the environment (prepare_audio_environment), so this only
  // swaps its value: adding one would move the environment under another thread's getenv.
  ::setenv(kPulseLatency, std::to_string(three_periods_ms(period, sample_rate)).c_str(), 1);
  return true;
}

// With three periods in the server, its requests come in its own smaller steps, up to most
// of a period off the device's even pace, and it runs dry only once a request is later
// than what it still holds.
constexpr double kLatePeriodsWithThreeInServer = 2.0;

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

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// A device and configuration streams can share. A stream that leaves the buffer size to the
// host (`buffer_frames` 0) gets the device's low-latency period.
struct DeviceKey {
  std::string name;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
  std::uint32_t buffer_frames = 0;
  auto operator<=>(const DeviceKey&) const = default;

  DeviceKey base() const {
    DeviceKey b = *this;
    b.buffer_frames = 0;
    return b;
  }
};

class SdlOutputStream;

// One opened SDL device and the streams playing through it. Several drivers open a device
// only once at a time (dummy, a hardware device without a mixer), and a new playback starts
// its stream while the old one still fades out: so the streams of one device and
// configuration share the device, which mixes them. The member list (the playing streams)
// changes under SDL's device lock, which SDL also holds around every callback; everything
// else here belongs to the pool's lock.
class SharedDevice {
 public:
  enum class State { Open, Closing, Closed };

  SharedDevice(DeviceKey device_key, OutputConfig device_config, std::uint32_t asked_period, bool watch,
               const std::string& audible_log)
      : key(std::move(device_key)),
        config(device_config),
        asked(asked_period),
        period(asked_period),
        watch_(device_config.sample_rate),
        watching_(watch) {
#ifdef QUILLMAR_TEST_HOOKS
    audible_log_ = audible_log;
#else
    (void)audible_log;
#endif
  }
  SharedDevice(const SharedDevice&) = delete;
  SharedDevice& operator=(const SharedDevice&) = delete;

  // SDL opens a device paused, so nothing calls back before the device knows its block.
  Result<void> open() {
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(config.sample_rate);
    want.format = to_sdl(config.format);
    want.channels = static_cast<Uint8>(std::min<std::uint16_t>(config.channels, 255));
    want.samples = static_cast<Uint16>(std::clamp<std::uint32_t>(period, 16, 32768));
    want.callback = &SharedDevice::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to the device for us, so the handlers always see
    // exactly the configuration they were built for.
    if (ask_pulseaudio_for_three_periods(period, config.sample_rate)) {
      watch_ = PeriodWatch(config.sample_rate, kLatePeriodsWithThreeInServer);
    }
    const SDL_AudioDeviceID opened =
        sdl().OpenAudioDevice(key.name.empty() ? nullptr : key.name.c_str(), 0, &want, &have, 0);
    if (opened == 0) return err(std::string(sdl().GetError()));
    id_ = opened;
    period = have.samples != 0 ? have.samples : period;
    scratch_.assign(std::max<std::size_t>(have.size, 1), 0);
    return {};
  }
  // Waits for a callback in progress and for SDL's audio thread to end.
  void close() {
    if (id_ != 0) sdl().CloseAudioDevice(id_);
    id_ = 0;
  }

  // Gone under us (a removed card, a server that went away): SDL reports such a device
  // stopped, while one we paused reports paused.
  bool lost() const { return id_ == 0 || sdl().GetAudioDeviceStatus(id_) == SDL_AUDIO_STOPPED; }

  // No callback reaches `stream` once detach returns.
  void attach(SdlOutputStream* stream) {
    sdl().LockAudioDevice(id_);
    members_.push_back(stream);
    sdl().PauseAudioDevice(id_, 0);
    sdl().UnlockAudioDevice(id_);
  }
  // Every stream at once (a lost device): the streams it had.
  std::vector<SdlOutputStream*> detach_all() {
    sdl().LockAudioDevice(id_);
    std::vector<SdlOutputStream*> members = std::exchange(members_, {});
    sdl().PauseAudioDevice(id_, 1);
    sdl().UnlockAudioDevice(id_);
    return members;
  }
  void detach(SdlOutputStream* stream) {
    sdl().LockAudioDevice(id_);
    std::erase(members_, stream);
    if (members_.empty()) {
      // Paused, SDL calls no one back; the pace of its next requests is a new one.
      sdl().PauseAudioDevice(id_, 1);
      watch_restart_ = true;
    }
    sdl().UnlockAudioDevice(id_);
  }

  std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
  // Frames the device asked for while watched.
  std::uint64_t frames() const { return frames_.load(std::memory_order_relaxed); }

  static void callback(void* userdata, Uint8* stream, int length);

  // The pool's, under its lock.
  const DeviceKey key;
  const OutputConfig config;
  const std::uint32_t asked;  // the period asked for
  std::uint32_t period;       // and the one it opened with
  State state = State::Open;
  std::size_t playing = 0;   // streams attached
  std::size_t starting = 0;  // streams handed it that have not played yet
  // Nothing plays through it, and no stream is about to: it may close.
  bool idle() const { return playing == 0 && starting == 0; }
  Clock::time_point idle_since = Clock::now();
  // Given up on (another configuration is asked for, or a longer period): it takes no new
  // stream and closes once none plays through it.
  bool retired = false;
  bool reopen = false;  // retired for a longer period: the replacement opens before it closes
  bool gone = false;    // lost: its streams were let go and it closes at once
  // What the pool has taken into its record of the period so far.
  std::uint64_t frames_noted = 0;
  std::uint64_t underruns_noted = 0;

 private:
  void render(std::uint8_t* out, std::size_t bytes);

  SDL_AudioDeviceID id_ = 0;
  std::vector<SdlOutputStream*> members_;
  std::vector<std::uint8_t> scratch_;  // one block, sized when the device opened
  PeriodWatch watch_;
  bool watching_ = false;
  bool watch_restart_ = false;
  std::atomic<std::uint64_t> underruns_{0};
  std::atomic<std::uint64_t> frames_{0};
#ifdef QUILLMAR_TEST_HOOKS
  // A member's rendered part: whether it is the stream's first sound.
  void note_audible(SdlOutputStream* member, const std::uint8_t* data, std::size_t bytes);
  // The block is going to the device: the lines of the streams first heard in it.
  void log_first_audible_members(std::size_t bytes);
  std::string audible_log_;
#endif
};

class DevicePool;

class SdlOutputStream : public OutputStream {
 public:
  SdlOutputStream(std::shared_ptr<DevicePool> pool, DeviceKey key, std::shared_ptr<SharedDevice> device,
                  bool device_was_open, OutputDataCallback data, OutputErrorCallback error)
      : pool_(std::move(pool)),
        key_(std::move(key)),
        device_(std::move(device)),
        period_(device_->period),
        device_was_open_(device_was_open),
        data_(std::move(data)),
        error_(std::move(error)) {}
  ~SdlOutputStream() override;

  Result<void> play() override;
  Result<void> pause() override;
  void poll_health() override;
  std::uint32_t period_frames() const override { return period_.load(std::memory_order_relaxed); }
  bool device_was_open() const override { return device_was_open_; }

  void fill(std::uint8_t* data, std::size_t bytes, const OutputConfig& config) const {
    const std::size_t frames = bytes / (sample_bytes(config.format) * config.channels);
    data_(OutputBlock{data, frames, config.channels, config.format});
  }

#ifdef QUILLMAR_TEST_HOOKS
  // Read and written under the device lock.
  bool audible_in_block = false;  // its sound is in the block being rendered
  bool audible_logged = false;
#endif

 private:
  friend class DevicePool;
  std::shared_ptr<DevicePool> pool_;
  const DeviceKey key_;
  // The pool's, under its lock.
  std::shared_ptr<SharedDevice> device_;
  bool attached_ = false;
  bool starting_ = true;  // handed its device, not played yet
  std::atomic<std::uint32_t> period_;
  const bool device_was_open_;
  OutputDataCallback data_;
  OutputErrorCallback error_;
  bool lost_reported_ = false;  // the owner's thread only
};

void SharedDevice::render(std::uint8_t* out, std::size_t bytes) {
  if (watching_) {
    if (std::exchange(watch_restart_, false)) watch_.restart();
    const std::size_t frame_bytes = sample_bytes(config.format) * std::max<std::uint16_t>(config.channels, 1);
    if (watch_.request(Clock::now(), bytes / frame_bytes)) underruns_.fetch_add(1, std::memory_order_relaxed);
    frames_.fetch_add(bytes / frame_bytes, std::memory_order_relaxed);
  }
  const std::size_t sample = sample_bytes(config.format);
  const std::size_t frame = sample * config.channels;
  fill_silence(out, bytes / sample, config.format);
  // The one playing stream renders straight into the device's block, sample for sample.
  if (members_.size() == 1) {
    members_.front()->fill(out, bytes - bytes % frame, config);
#ifdef QUILLMAR_TEST_HOOKS
    note_audible(members_.front(), out, bytes - bytes % frame);
    log_first_audible_members(bytes);
#endif
    return;
  }
  const std::size_t step = scratch_.size() - scratch_.size() % frame;
  if (step == 0) return;
  for (auto* member : members_) {
    for (std::size_t at = 0; at + frame <= bytes; at += step) {
      const std::size_t part = std::min(step, bytes - at - (bytes - at) % frame);
      member->fill(scratch_.data(), part, config);
#ifdef QUILLMAR_TEST_HOOKS
      note_audible(member, scratch_.data(), part);
#endif
      mix_into(out + at, scratch_.data(), part / sample, config.format);
    }
  }
#ifdef QUILLMAR_TEST_HOOKS
  log_first_audible_members(bytes);
#endif
}

#ifdef QUILLMAR_TEST_HOOKS
void SharedDevice::note_audible(SdlOutputStream* member, const std::uint8_t* data, std::size_t bytes) {
  if (audible_log_.empty() || member->audible_logged || member->audible_in_block) return;
  member->audible_in_block = block_is_audible(data, bytes, config.format);
}

void SharedDevice::log_first_audible_members(std::size_t bytes) {
  for (auto* member : members_) {
    if (!member->audible_in_block) continue;
    member->audible_in_block = false;
    member->audible_logged = true;
    log_first_audible(audible_log_, config, bytes / (sample_bytes(config.format) * config.channels));
  }
}
#endif

void SharedDevice::callback(void* userdata, Uint8* stream, int length) {
  // SDL's audio thread asks once for real-time scheduling at its first callback, so a
  // period's wake does not wait behind busy threads; refused, it plays as before.
  thread_local bool realtime_asked = false;
  if (!std::exchange(realtime_asked, true)) (void)request_realtime_priority();
  static_cast<SharedDevice*>(userdata)->render(stream, static_cast<std::size_t>(std::max(length, 0)));
}

// The host's devices: those open, the period each device has earned, and the thread that
// closes devices (and opens the longer-period replacements) away from the streams' threads.
// Shared by the host and its streams, so SDL's audio subsystem lasts as long as either.
class DevicePool {
 public:
  explicit DevicePool(SdlAudioOptions options) : options_(options) {
    options_.first_period_frames = std::clamp<std::uint32_t>(options_.first_period_frames, 16, kLargestPeriodFrames);
    if (const std::string& missing = sdl().load_error; !missing.empty()) {
      init_error_ = missing;
    } else {
      ok_ = sdl().InitSubSystem(SDL_INIT_AUDIO) == 0;
      if (!ok_) init_error_ = sdl().GetError();
    }
    const char* driver = ok_ ? sdl().GetCurrentAudioDriver() : nullptr;
    const std::string_view name = driver != nullptr ? driver : "";
    // The dummy and disk drivers keep time by sleeping: no server plays what they are given.
    watch_ = options_.watch_every_driver || (name != "dummy" && name != "disk");
    one_device_ = name == "dummy";
#ifdef QUILLMAR_TEST_HOOKS
    if (const char* log = std::getenv("QUILLMAR_TEST_AUDIO_LOG"); log != nullptr && *log != '\0') audible_log_ = log;
#endif
  }
  ~DevicePool() { shut_down(); }

  // Every device closed and the subsystem quit, once; the streams still alive find their
  // device gone and play no more.
  void shut_down() {
    {
      std::lock_guard lock(mutex_);
      if (shut_) return;
      shut_ = true;
      quit_ = true;
    }
    changed_.notify_all();
    // No stream opens a device once `shut_` is set, so nothing starts the closer again.
    if (closer_.joinable()) closer_.join();
    std::vector<std::shared_ptr<SharedDevice>> closing;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return closing_ == 0; });  // a close_idle_now on another thread
      for (const auto& device : open_) {
        for (SdlOutputStream* stream : device->detach_all()) stream->attached_ = false;
        device->playing = 0;
        device->state = SharedDevice::State::Closing;
        counts_.underruns += device->underruns();
      }
      closing = std::exchange(open_, {});
    }
    for (const auto& device : closing) {
      const auto start = Clock::now();
      device->close();
      std::lock_guard lock(mutex_);
      note_closed_locked(*device, ms_between(start, Clock::now()));
    }
    // The host's own SDL calls outside the pool's lock (the device lists) are done first.
    std::unique_lock alive(sdl_alive_);
    // Not after the window's SDL_Quit, which took the subsystem down already.
    if (ok_ && sdl().WasInit(SDL_INIT_AUDIO) != 0) sdl().QuitSubSystem(SDL_INIT_AUDIO);
  }

  // Runs `f` with SDL's audio subsystem held up; false when the pool has shut down.
  template <typename F>
  bool with_sdl(F&& f) {
    std::shared_lock alive(sdl_alive_);
    {
      std::lock_guard lock(mutex_);
      if (shut_) return false;
    }
    f();
    return true;
  }
  DevicePool(const DevicePool&) = delete;
  DevicePool& operator=(const DevicePool&) = delete;

  bool ok() const { return ok_; }
  const std::string& init_error() const { return init_error_; }

  // The open device for the key, opened now when there is none: the stream handed the
  // device, and whether it was open already.
  // The device counts the new stream as about to play, so it does not close between the
  // stream's build and its play.
  Result<std::pair<std::shared_ptr<SharedDevice>, bool>> acquire(const DeviceKey& key, const OutputConfig& config) {
    std::unique_lock lock(mutex_);
    auto acquired = acquire_locked(lock, key, config);
    if (acquired) ++acquired->first->starting;
    return acquired;
  }

  Result<void> play(SdlOutputStream& stream) {
    std::unique_lock lock(mutex_);
    if (shut_) return err(std::string(kShutDown));
    if (stream.attached_) return {};
    started_locked(stream);
    SharedDevice* device = stream.device_.get();
    if (device == nullptr || device->state != SharedDevice::State::Open || device->retired || device->lost()) {
      // Closed while the stream was paused, lost, or given up for another period: the
      // stream moves to the device its key has now.
      const OutputConfig config = stream.device_ ? stream.device_->config : OutputConfig{};
      auto fresh = acquire_locked(lock, stream.key_, config);
      if (!fresh) return err(fresh.error());
      stream.device_ = std::move(fresh->first);
      stream.period_.store(stream.device_->period, std::memory_order_relaxed);
      device = stream.device_.get();
    }
    device->attach(&stream);
    ++device->playing;
    stream.attached_ = true;
    return {};
  }

  void pause(SdlOutputStream& stream) {
    bool idle = false;
    {
      std::lock_guard lock(mutex_);
      if (!stream.attached_) return;
      SharedDevice& device = *stream.device_;
      device.detach(&stream);
      stream.attached_ = false;
      if (--device.playing == 0) {
        device.idle_since = Clock::now();
        note_underruns_locked(device);
        idle = true;
      }
    }
    if (idle) changed_.notify_all();
  }

  void release(SdlOutputStream& stream) {
    pause(stream);
    std::lock_guard lock(mutex_);
    started_locked(stream);
    stream.device_.reset();
  }

  bool lost(const SdlOutputStream& stream) {
    std::lock_guard lock(mutex_);
    SharedDevice* device = stream.device_.get();
    if (device == nullptr) return false;
    if (!device->gone && device->state == SharedDevice::State::Open && device->lost()) drop_lost_locked(*device);
    return device->gone;
  }

  void close_idle_now() {
    std::vector<std::shared_ptr<SharedDevice>> closing;
    {
      std::unique_lock lock(mutex_);
      // One closing at a time, as with the openings.
      changed_.wait(lock, [&] { return closing_ == 0; });
      for (const auto& device : open_) {
        if (!device->idle()) continue;
        device->state = SharedDevice::State::Closing;
        counts_.underruns += device->underruns();
        closing.push_back(device);
      }
      std::erase_if(open_, [](const auto& d) { return d->state == SharedDevice::State::Closing; });
      closing_ += closing.size();
    }
    std::vector<double> took;
    for (const auto& device : closing) {
      const auto start = Clock::now();
      device->close();
      took.push_back(ms_between(start, Clock::now()));
    }
    std::lock_guard lock(mutex_);
    closing_ -= closing.size();
    for (std::size_t i = 0; i < closing.size(); ++i) note_closed_locked(*closing[i], took[i]);
    changed_.notify_all();
  }

  DeviceCounts counts() const {
    std::lock_guard lock(mutex_);
    DeviceCounts counts = counts_;
    for (const auto& device : open_) counts.underruns += device->underruns();
    return counts;
  }

 private:
  Result<std::pair<std::shared_ptr<SharedDevice>, bool>> acquire_locked(std::unique_lock<std::mutex>& lock,
                                                                       const DeviceKey& key, const OutputConfig& config) {
    if (!ok_) return err(init_error_);
    if (shut_) return err(std::string(kShutDown));
    std::uint32_t wanted = key.buffer_frames != 0 ? key.buffer_frames : period_for(key.base());
    const auto deadline = Clock::now() + kClosePatience;
    const auto let_go_until = Clock::now() + kLetGoPatience;
    std::optional<std::string> failure;
    // Each wait lets go of the lock, so the devices are looked at afresh after it: another
    // stream may have opened this one meanwhile, or the closing thread its replacement.
    for (;;) {
      if (auto open = open_device_for_locked(key, wanted)) {
        ++counts_.handed_on;
        return std::pair{std::move(open), true};
      }
      // On a driver that opens one device at a time no opening of ours overlaps a closing of
      // ours: it would be refused, or take the slot SDL is still clearing. The wait is the
      // close itself, a period or two. Other drivers open beside a close (PulseAudio takes
      // up to 2 s to close a stream), so a click there never waits for one.
      if (closing_ > 0 && one_device_) {
        if (!changed_.wait_until(lock, deadline, [&] { return closing_ == 0; })) break;
        continue;
      }
      const bool others = closing_ > 0 || !open_.empty();
      auto opened = open_locked(key, config, wanted);
      if (opened) return std::pair{std::move(*opened), false};
      failure = opened.error();
      // Refused beside a device of ours: the driver opens one at a time.
      if (others) one_device_ = true;
      // A driver that opens a device only once: the device given up on (another device or
      // rate was asked for) must close first. The closing thread takes it at once.
      if (pending_close_locked()) {
        if (!changed_.wait_until(lock, deadline, [&] { return !pending_close_locked(); })) break;
        continue;
      }
      // Streams of another configuration still play through the device in the way: a
      // paused sound's, whose thread is about to pause it. A short while for them to let go
      // (a device falling idle wakes this); a sound that plays on keeps its device.
      if (others_playing_locked(key) && Clock::now() < let_go_until) {
        changed_.wait_until(lock, let_go_until);
        continue;
      }
      break;
    }
    return err(open_failure(key, failure.value_or("the output device before did not close in time")));
  }

  // The stream plays, or is let go, for the first time: its device no longer waits for it.
  void started_locked(SdlOutputStream& stream) {
    if (!std::exchange(stream.starting_, false) || !stream.device_) return;
    SharedDevice& device = *stream.device_;
    if (--device.starting == 0 && device.playing == 0) {
      device.idle_since = Clock::now();
      changed_.notify_all();
    }
  }

  bool others_playing_locked(const DeviceKey& key) const {
    return std::ranges::any_of(open_, [&](const auto& d) {
      return d->state == SharedDevice::State::Open && d->key != key && !d->idle();
    });
  }

  // The open device streams of `key` at period `wanted` share, if any. Devices nothing plays
  // through that belong to another device or configuration are given up on (the streams ask
  // for another now), and lost ones let go.
  std::shared_ptr<SharedDevice> open_device_for_locked(const DeviceKey& key, std::uint32_t wanted) {
    bool others = false;
    std::shared_ptr<SharedDevice> found;
    for (const auto& device : open_) {
      if (device->state != SharedDevice::State::Open || device->retired) continue;
      if (device->lost()) {
        drop_lost_locked(*device);
        continue;
      }
      if (device->key == key && device->asked == wanted) {
        found = device;
        break;
      }
      if (device->key != key && device->idle()) {
        device->retired = true;
        others = true;
      }
    }
    if (others) changed_.notify_all();
    return found;
  }

  Result<std::shared_ptr<SharedDevice>> open_locked(const DeviceKey& key, const OutputConfig& config,
                                                    std::uint32_t period) {
    auto device = std::make_shared<SharedDevice>(key, config, period, watch_, audible_log_);
    const auto start = Clock::now();
    if (auto opened = device->open(); !opened) return err(opened.error());
    const double ms = ms_between(start, Clock::now());
    ++counts_.opened;
    counts_.open_ms_total += ms;
    counts_.open_ms_max = std::max(counts_.open_ms_max, ms);
    open_.push_back(device);
    if (!closer_.joinable()) closer_ = std::thread([this] { close_devices(); });
    return device;
  }

  // Devices given up on that have not closed yet.
  bool pending_close_locked() const {
    if (closing_ > 0) return true;
    return std::ranges::any_of(open_, [](const auto& d) { return d->retired && d->idle(); });
  }

  // A lost device plays for no one: its streams are let go (they hear of it through their
  // health checks) and it closes at once, so a device that opens only once opens afresh.
  void drop_lost_locked(SharedDevice& device) {
    for (SdlOutputStream* stream : device.detach_all()) stream->attached_ = false;
    device.playing = 0;
    device.idle_since = Clock::now();
    device.retired = true;
    device.gone = true;
    changed_.notify_all();
  }

  std::uint32_t period_for(const DeviceKey& base) const {
    const auto found = periods_.find(base);
    return found != periods_.end() ? found->second.frames : options_.first_period_frames;
  }

  // A device has stopped playing: what it played goes into the record of its period. The
  // server ran out of sound more than once at this period: the device's next opening gets
  // twice as long a one. A longer period that has since played a long run without an
  // underrun gets the next shorter one back. Either way this device gives way to the new
  // period as soon as nothing plays, its replacement opened first: a device kept open by
  // one click after another never closes idle, and would keep its period for good.
  void note_underruns_locked(SharedDevice& device) {
    const std::uint64_t frames = device.frames() - std::exchange(device.frames_noted, device.frames());
    const std::uint64_t underruns = device.underruns() - std::exchange(device.underruns_noted, device.underruns());
    if (device.key.buffer_frames != 0) return;
    const DeviceKey base = device.key.base();
    if (auto found = periods_.find(base); found != periods_.end() && found->second.frames == device.asked) {
      // Any underrun starts the clean run again.
      found->second.clean_frames = underruns == 0 ? found->second.clean_frames + frames : 0;
    }
    if (device.underruns() >= kUnderrunsForLongerPeriod) {
      const std::uint32_t longer = std::min(device.period * 2, kLargestPeriodFrames);
      if (longer > period_for(base)) {
        periods_[base] = PeriodRecord{.frames = longer, .clean_frames = 0};
        device.retired = true;
        device.reopen = true;
        return;
      }
    }
    if (device.asked == period_for(base) && shorten_period_if_earned_locked(base)) {
      device.retired = true;
      device.reopen = true;
    }
  }

  // A longer period that has played a long run without an underrun gives way to the next
  // shorter one, one step at a time. True when the period changed.
  bool shorten_period_if_earned_locked(const DeviceKey& base) {
    const auto found = periods_.find(base);
    if (found == periods_.end() || found->second.frames <= options_.first_period_frames) return false;
    const auto clean_ms = static_cast<std::uint64_t>(options_.clean_run_for_shorter_period.count());
    const std::uint64_t needed = clean_ms * std::max<std::uint32_t>(base.sample_rate, 1) / 1000;
    if (found->second.clean_frames < needed) return false;
    found->second = PeriodRecord{.frames = std::max(found->second.frames / 2, options_.first_period_frames),
                                 .clean_frames = 0};
    return true;
  }

  std::string open_failure(const DeviceKey& key, const std::string& reason) const {
    for (const auto& device : open_) {
      if (device->state != SharedDevice::State::Open || device->key.name != key.name || device->idle()) continue;
      if (device->config.sample_rate == key.sample_rate) continue;
      return fmt::format("输出设备已以 {} Hz 打开，无法再以 {} Hz 打开：{}", device->config.sample_rate, key.sample_rate,
                         reason);
    }
    return reason;
  }

  // The closing thread: devices nothing plays through close when given up on or lost at
  // once, else after the idle time; a device given up for a longer period has its
  // replacement opened first, so the next stream finds it running.
  void close_devices() {
    platform::set_current_thread_name("quillmar-audio-close");
    std::unique_lock lock(mutex_);
    while (!quit_) {
      if (closing_ > 0) {
        // The program's end closes devices on its own thread (close_idle_now): after it.
        changed_.wait(lock, [&] { return closing_ == 0 || quit_; });
        continue;
      }
      const auto now = Clock::now();
      std::vector<std::shared_ptr<SharedDevice>> closing;
      std::vector<std::pair<DeviceKey, OutputConfig>> reopen_after;
      std::optional<Clock::time_point> next;
      for (const auto& device : open_) {
        if (!device->idle()) continue;
        const auto idle_until = device->idle_since + options_.idle_close;
        if (!device->retired && !device->lost() && now < idle_until) {
          next = next ? std::min(*next, idle_until) : idle_until;
          continue;
        }
        device->state = SharedDevice::State::Closing;
        // Nothing plays through it, so its callbacks have stopped and its count is final.
        counts_.underruns += device->underruns();
        closing.push_back(device);
      }
      std::erase_if(open_, [](const auto& d) { return d->state == SharedDevice::State::Closing; });
      for (const auto& device : closing) {
        if (!device->reopen || has_open_locked(device->key)) continue;
        if (!open_locked(device->key, device->config, period_for(device->key.base()))) {
          reopen_after.emplace_back(device->key, device->config);
        }
      }
      if (closing.empty()) {
        if (next) {
          changed_.wait_until(lock, *next);
        } else {
          changed_.wait(lock);
        }
        continue;
      }
      closing_ += closing.size();
      lock.unlock();
      std::vector<double> took;
      for (const auto& device : closing) {
        const auto start = Clock::now();
        device->close();
        took.push_back(ms_between(start, Clock::now()));
      }
      lock.lock();
      closing_ -= closing.size();
      for (std::size_t i = 0; i < closing.size(); ++i) note_closed_locked(*closing[i], took[i]);
      for (const auto& [key, config] : reopen_after) {
        if (!has_open_locked(key)) (void)open_locked(key, config, period_for(key.base()));
      }
      changed_.notify_all();
    }
  }

  void note_closed_locked(SharedDevice& device, double ms) {
    device.state = SharedDevice::State::Closed;
    ++counts_.closed;
    counts_.close_ms_total += ms;
    counts_.close_ms_max = std::max(counts_.close_ms_max, ms);
  }

  bool has_open_locked(const DeviceKey& key) const {
    return std::ranges::any_of(open_, [&](const auto& d) {
      return d->key == key && d->state == SharedDevice::State::Open && !d->retired;
    });
  }

  static constexpr std::string_view kShutDown = "the audio output has shut down";
  static constexpr std::uint64_t kUnderrunsForLongerPeriod = 2;
  // How long a stream waits for the devices before it to close.
  static constexpr auto kClosePatience = std::chrono::seconds(5);
  // How long it waits for the streams of another configuration to pause.
  static constexpr auto kLetGoPatience = std::chrono::milliseconds(300);

  SdlAudioOptions options_;
  bool ok_ = false;
  std::string init_error_;
  bool watch_ = false;
  // The driver opens one device at a time (dummy; a hardware device without a mixer shows it
  // by refusing a second one).
  bool one_device_ = false;
  std::string audible_log_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<SharedDevice>> open_;
  // The period each device has earned (only after underruns; absent: the first one) and
  // how much sound it has played at it since without one.
  struct PeriodRecord {
    std::uint32_t frames = 0;
    std::uint64_t clean_frames = 0;
  };
  std::map<DeviceKey, PeriodRecord> periods_;
  DeviceCounts counts_;
  std::size_t closing_ = 0;
  bool quit_ = false;
  bool shut_ = false;
  // Held shared around SDL calls made outside the pool's lock, and alone to quit SDL.
  std::shared_mutex sdl_alive_;
  std::thread closer_;
};

SdlOutputStream::~SdlOutputStream() { pool_->release(*this); }

Result<void> SdlOutputStream::play() { return pool_->play(*this); }

Result<void> SdlOutputStream::pause() {
  pool_->pause(*this);
  return {};
}

void SdlOutputStream::poll_health() {
  if (lost_reported_ || !pool_->lost(*this)) return;
  lost_reported_ = true;
  if (error_) error_("audio output device disconnected");
}

class SdlAudioHost : public AudioHost {
 public:
  explicit SdlAudioHost(SdlAudioOptions options) : pool_(std::make_shared<DevicePool>(options)) {}

  Result<std::vector<AudioDevice>> devices() override {
    if (!pool_->ok()) return err(pool_->init_error());
    Result<std::vector<AudioDevice>> listed = err(std::string("the audio output has shut down"));
    (void)pool_->with_sdl([&] { listed = list_devices(); });
    return listed;
  }

  // None when the driver lists no output device at all (a machine without sound cards
  // under ALSA): opening "the default" would only fail later with the driver's text.
  // Drivers without devices of their own (dummy, disk) list their one default device.
  std::optional<AudioDevice> default_output_device() override {
    if (!pool_->ok()) return std::nullopt;
    std::optional<AudioDevice> found;
    (void)pool_->with_sdl([&] { found = find_default_device(); });
    return found;
  }

  Result<std::unique_ptr<OutputStream>> build_output_stream(const AudioDevice& device, const OutputConfig& config,
                                                            OutputDataCallback data,
                                                            OutputErrorCallback error) override;

  DeviceCounts device_counts() const override { return pool_->counts(); }
  void close_idle_devices() override { pool_->close_idle_now(); }
  void shut_down() override { pool_->shut_down(); }

 private:
  static Result<std::vector<AudioDevice>> list_devices() {
    const int count = sdl().GetNumAudioDevices(0);
    if (count < 0) return err(sdl().GetError());
    std::vector<AudioDevice> out;
    for (int i = 0; i < count; ++i) {
      SDL_AudioSpec spec{};
      const bool has_spec = sdl().GetAudioDeviceSpec(i, 0, &spec) == 0;
      out.push_back(device_from(sdl().GetAudioDeviceName(i, 0), has_spec ? &spec : nullptr));
    }
    return out;
  }

  static std::optional<AudioDevice> find_default_device() {
    char* name = nullptr;
    SDL_AudioSpec spec{};
    if (sdl().GetDefaultAudioInfo(&name, &spec, 0) == 0) {
      AudioDevice device = device_from(name, &spec);
      sdl().free(name);
      return device;
    }
    if (sdl().GetNumAudioDevices(0) <= 0) return std::nullopt;
    SDL_AudioSpec first{};
    const bool has_spec = sdl().GetAudioDeviceSpec(0, 0, &first) == 0;
    return device_from(sdl().GetAudioDeviceName(0, 0), has_spec ? &first : nullptr);
  }

  std::shared_ptr<DevicePool> pool_;
};

Result<std::unique_ptr<OutputStream>> SdlAudioHost::build_output_stream(const AudioDevice& device,
                                                                        const OutputConfig& config,
                                                                        OutputDataCallback data,
                                                                        OutputErrorCallback error) {
  if (!pool_->ok()) return err(pool_->init_error());
  if (config.format == SampleFormat::Other || config.channels == 0) {
    return err(std::string("unsupported output configuration"));
  }
  const DeviceKey key{.name = device.name.value_or(""),
                      .channels = config.channels,
                      .sample_rate = config.sample_rate,
                      .format = config.format,
                      .buffer_frames = std::min<std::uint32_t>(config.buffer_frames, 32768)};
  auto shared = pool_->acquire(key, config);
  if (!shared) return err(shared.error());
  return std::unique_ptr<OutputStream>(std::make_unique<SdlOutputStream>(
      pool_, key, std::move(shared->first), shared->second, std::move(data), std::move(error)));
}

}  // namespace

void prepare_audio_environment() {
  UsersLatency& latency = users_latency();
  if (latency.known) return;
  latency.known = true;
  latency.own = std::getenv(kPulseLatency) != nullptr;
  if (!latency.own) ::setenv(kPulseLatency, std::to_string(three_periods_ms(kFirstPeriodFrames, 48000)).c_str(), 1);
}

std::shared_ptr<AudioHost> make_sdl_audio_host(SdlAudioOptions options) {
  return std::make_shared<SdlAudioHost>(options);
}

}  // namespace quillmar::platform

#undef QUILLMAR_SDL_FUNCTIONS
