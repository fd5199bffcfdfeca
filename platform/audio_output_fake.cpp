/*
 * Plays the part of an audio device in memory: sound is pulled only while a caller runs render(),
 * on that caller's thread. build_output_stream() hands out a stream that shares its StreamState
 * with the host, which keeps just a weak reference, so dropping the stream ends its entry. play()
 * and pause() flip the flag that render() reads before it calls the data handlers and sums their
 * blocks. One host mutex guards the flags and settings, and it is let go before hooks and handlers
 * run, so those may call back into the host.
 */
#include <algorithm>
#include <cstring>

#include "platform/audio_output.h"

namespace quillmar::platform {

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32: return "f32";
    case SampleFormat::I16: return "i16";
    case SampleFormat::U16: return "u16";
    case SampleFormat::Other: break;
  }
  return "other";
}

// `playing` changes under the host's mutex; the other fields stay as built, so render() and
// period_frames() read them without it.
struct FakeAudioHost::StreamState {
  OutputConfig config;
  OutputDataCallback data;
  OutputErrorCallback error;
  bool playing = false;
};

namespace {

class FakeOutputStream : public OutputStream {
 public:
  FakeOutputStream(std::shared_ptr<FakeAudioHost::StreamState> state, std::mutex& mutex, const std::string& play_error,
                   bool device_was_open)
      : state_(std::move(state)), mutex_(mutex), play_error_(play_error), device_was_open_(device_was_open) {}
  bool device_was_open() const override { return device_was_open_; }
  Result<void> play() override {
    std::lock_guard lock(mutex_);
    if (!play_error_.empty()) return err(play_error_);
    state_->playing = true;
    return {};
  }
  Result<void> pause() override {
    std::lock_guard lock(mutex_);
    state_->playing = false;
    return {};
  }
  std::uint32_t period_frames() const override {
    return state_->config.buffer_frames != 0 ? state_->config.buffer_frames : kFirstPeriodFrames;
  }

 private:
  std::shared_ptr<FakeAudioHost::StreamState> state_;
  // These two refer to the host's own members, so a stream must not outlive its host. Through the
  // reference, fail_play() also reaches streams built earlier.
  std::mutex& mutex_;
  const std::string& play_error_;
  const bool device_was_open_;
};

// Scales to about -1..1: I16 16384 gives 16384 / 32767 = 0.50002, U16 65535 gives (1 - 0.5) * 2 =
// 1 and U16 0 gives -1.
float to_float(const void* data, std::size_t index, SampleFormat format) {
  switch (format) {
    case SampleFormat::F32: return static_cast<const float*>(data)[index];
    case SampleFormat::I16: return static_cast<float>(static_cast<const std::int16_t*>(data)[index]) / 32767.0f;
    case SampleFormat::U16:
      return (static_cast<float>(static_cast<const std::uint16_t*>(data)[index]) / 65535.0f - 0.5f) * 2.0f;
    case SampleFormat::Other: break;
  }
  return 0.0f;
}

std::size_t sample_size(SampleFormat format) { return format == SampleFormat::F32 ? 4 : 2; }

}  // namespace

FakeAudioHost::FakeAudioHost(std::vector<AudioDevice> devices, std::optional<std::size_t> default_index)
    : devices_(std::move(devices)), default_index_(default_index) {}

Result<std::vector<AudioDevice>> FakeAudioHost::devices() {
  std::lock_guard lock(mutex_);
  if (!enumeration_error_.empty()) return err(enumeration_error_);
  return devices_;
}

std::optional<AudioDevice> FakeAudioHost::default_output_device() {
  std::lock_guard lock(mutex_);
  // An index past the end, or any index into an empty list, counts as having no default device.
  if (!default_index_ || *default_index_ >= devices_.size()) return std::nullopt;
  return devices_[*default_index_];
}

Result<std::unique_ptr<OutputStream>> FakeAudioHost::build_output_stream(const AudioDevice&,
                                                                         const OutputConfig& config,
                                                                         OutputDataCallback data,
                                                                         OutputErrorCallback error) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = build_hook_;
  }
  // Runs on a copy and without the lock: the mutex is not recursive, so a hook calling
  // fail_build() or another host method would otherwise deadlock. A failure set by the hook still
  // applies to this build, as build_error_ is read afterwards.
  if (hook) hook();
  std::lock_guard lock(mutex_);
  if (!build_error_.empty()) return err(build_error_);
  auto state = std::make_shared<StreamState>(StreamState{config, std::move(data), std::move(error), false});
  // True only when sharing is on and an earlier stream is playing at this moment; one that is
  // built but paused does not count.
  const bool was_open =
      shares_open_device_ && std::any_of(streams_.begin(), streams_.end(), [](const std::weak_ptr<StreamState>& s) {
        const auto alive = s.lock();
        return alive && alive->playing;
      });
  streams_.push_back(state);
  ++built_;
  last_config_ = config;
  return std::unique_ptr<OutputStream>(
      std::make_unique<FakeOutputStream>(std::move(state), mutex_, play_error_, was_open));
}

// For the three fail methods an empty string means no failure, so passing one lets the calls
// succeed again.
void FakeAudioHost::fail_enumeration(std::string error) {
  std::lock_guard lock(mutex_);
  enumeration_error_ = std::move(error);
}
void FakeAudioHost::fail_build(std::string error) {
  std::lock_guard lock(mutex_);
  build_error_ = std::move(error);
}
void FakeAudioHost::fail_play(std::string error) {
  std::lock_guard lock(mutex_);
  play_error_ = std::move(error);
}

void FakeAudioHost::share_open_device(bool share) {
  std::lock_guard lock(mutex_);
  shares_open_device_ = share;
}

void FakeAudioHost::keep_recording(bool keep) {
  std::lock_guard lock(mutex_);
  keep_recording_ = keep;
}

void FakeAudioHost::observe_callbacks(void (*observer)(bool entering)) {
  std::lock_guard lock(mutex_);
  observer_ = observer;
}

void FakeAudioHost::on_build(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  build_hook_ = std::move(hook);
}

// Returns the blocks rendered, or 0 when nothing plays. With `frames` 0 the block takes the
// stream's own period, so a config asking for 512 frames in 2 channels gives 1024 samples a block.
std::size_t FakeAudioHost::render(std::size_t blocks, std::size_t frames) {
  std::vector<std::shared_ptr<StreamState>> playing;
  void (*observer)(bool) = nullptr;
  {
    std::lock_guard lock(mutex_);
    for (const auto& weak : streams_) {
      auto alive = weak.lock();
      if (alive && alive->playing) playing.push_back(std::move(alive));
    }
    observer = observer_;
  }
  if (playing.empty()) return 0;
  // streams_ is in build order, so the newest playing stream sets the layout. Streams with other
  // channels or another format are passed over below, since their samples would not fit this
  // block.
  const OutputConfig config = playing.back()->config;
  if (frames == 0) frames = config.buffer_frames != 0 ? config.buffer_frames : kFirstPeriodFrames;
  const std::size_t count = frames * config.channels;
  // The blocks are made before the handlers run, so only the handlers' own allocations count.
  std::vector<unsigned char> block(count * sample_size(config.format));
  std::vector<float> mixed(count);
  for (std::size_t b = 0; b < blocks; ++b) {
    std::fill(mixed.begin(), mixed.end(), 0.0f);
    for (const auto& stream : playing) {
      if (stream->config.channels != config.channels || stream->config.format != config.format) continue;
      {
        // Looked at anew for each block, because a handler or another thread may pause a stream
        // midway. The lock ends before the handler runs.
        std::lock_guard lock(mutex_);
        if (!stream->playing) continue;  // paused or lost since the last block
      }
      std::fill(block.begin(), block.end(), 0);
      if (observer) observer(true);
      stream->data(OutputBlock{block.data(), frames, config.channels, config.format});
      if (observer) observer(false);
      // The sum is not clipped: two streams at 0.75 record 1.5.
      for (std::size_t i = 0; i < count; ++i) mixed[i] += to_float(block.data(), i, config.format);
    }
    std::lock_guard lock(mutex_);
    // Only the samples depend on keep_recording(); the block and frame counts move on either way.
    if (keep_recording_) recorded_.samples.insert(recorded_.samples.end(), mixed.begin(), mixed.end());
    ++recorded_.blocks;
    rendered_frames_ += frames;
  }
  return blocks;
}

void FakeAudioHost::disconnect(std::string error) {
  std::shared_ptr<StreamState> stream;
  {
    std::lock_guard lock(mutex_);
    // Takes the newest stream still alive, whether or not it plays. The shared pointer keeps its
    // state in place for the error handler, which is called after the lock is released.
    for (auto it = streams_.rbegin(); it != streams_.rend() && !stream; ++it) stream = it->lock();
    if (stream) stream->playing = false;
  }
  if (stream && stream->error) stream->error(error);
}

FakeAudioHost::Recorded FakeAudioHost::recorded() const {
  std::lock_guard lock(mutex_);
  return recorded_;
}
std::uint64_t FakeAudioHost::rendered_frames() const {
  std::lock_guard lock(mutex_);
  return rendered_frames_;
}
std::size_t FakeAudioHost::streams_built() const {
  std::lock_guard lock(mutex_);
  return built_;
}
std::size_t FakeAudioHost::streams_alive() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(streams_.begin(), streams_.end(), [](const auto& s) { return !s.expired(); }));
}
std::optional<OutputConfig> FakeAudioHost::last_config() const {
  std::lock_guard lock(mutex_);
  return last_config_;
}

}  // namespace quillmar::platform
