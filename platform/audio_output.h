#pragma once
// Audio output devices: the default host's devices with their output configurations and
// port names, and output streams that pull samples through a realtime data handler. The
// Linux host is SDL2 audio (which picks PipeWire, PulseAudio or ALSA; headless runs set
// SDL_AUDIODRIVER=dummy); tests use the fake host, whose streams render only when the test
// drives them, on the test's thread, and which records every block it was handed.
//
// A stream is a claim on a device, not the device: the Linux host keeps the device it opened
// for a stream and hands it to the next stream of the same device and configuration, so a
// click never waits for a device to open or close. A device closes when streams ask for
// another device or configuration, when it is lost, and 30 s after its last stream stopped
// playing. A paused stream gets no data handler calls, and a device none of whose streams
// plays is paused.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::platform {

enum class SampleFormat { F32, I16, U16, Other };

// "f32", "i16", "u16" or the backend's own name for another format.
std::string_view sample_format_name(SampleFormat format);

// The period a device opens with when its stream leaves the buffer size to the host: the
// Linux host starts at the smallest (5.3 ms at 48 kHz) and doubles it, up to the largest,
// for a device whose server ran out of sound at it (`PeriodWatch`).
inline constexpr std::uint32_t kFirstPeriodFrames = 256;
inline constexpr std::uint32_t kLargestPeriodFrames = 4096;

struct OutputConfig {
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;
  SampleFormat format = SampleFormat::F32;
  std::uint32_t buffer_frames = 0;  // 0: the host's low-latency period
  bool operator==(const OutputConfig&) const = default;
};

struct AudioDevice {
  std::optional<std::string> name;                 // nothing when the backend cannot read it
  std::optional<OutputConfig> default_output;      // nothing when unreadable or not an output
  std::vector<OutputConfig> supported_outputs;     // may be empty
  std::vector<std::optional<std::string>> port_names;  // per channel where the backend names them
};

// One block the device wants filled: frames × channels interleaved samples of `format`.
struct OutputBlock {
  void* data = nullptr;
  std::size_t frames = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

// Runs on the device's realtime thread: must not block, lock or allocate.
using OutputDataCallback = std::function<void(const OutputBlock&)>;
// A stream failure (a lost device, for one); the stream is paused when it is called.
using OutputErrorCallback = std::function<void(std::string_view)>;

class OutputStream {
 public:
  // Gives the device back to the host (it stays open for the next stream); no callback
  // runs after it returns.
  virtual ~OutputStream() = default;
  // Starts, or resumes, the data handler's calls; a paused stream gets none. A play after
  // the device was closed (idle, lost) opens it again.
  virtual Result<void> play() = 0;
  virtual Result<void> pause() = 0;
  // Reports a device that went away through the error callback (once). Owners poll it.
  virtual void poll_health() {}
  // The frames of each data handler call, the device's period (0: the backend does not say).
  virtual std::uint32_t period_frames() const { return 0; }
  // Whether the stream found its device open, handed on from a stream before it.
  virtual bool device_was_open() const { return false; }
};

// What a host has done with its devices so far; tests and benchmarks count them.
struct DeviceCounts {
  std::size_t opened = 0;
  std::size_t closed = 0;
  std::size_t handed_on = 0;  // streams that found their device open
  std::size_t underruns = 0;  // periods that came too late for the server
  double open_ms_total = 0.0;
  double open_ms_max = 0.0;
  double close_ms_total = 0.0;
  double close_ms_max = 0.0;
  std::size_t open_now() const { return opened - closed; }
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  virtual Result<std::vector<AudioDevice>> devices() = 0;
  virtual std::optional<AudioDevice> default_output_device() = 0;
  virtual Result<std::unique_ptr<OutputStream>> build_output_stream(const AudioDevice& device,
                                                                    const OutputConfig& config,
                                                                    OutputDataCallback data,
                                                                    OutputErrorCallback error) = 0;
  virtual DeviceCounts device_counts() const { return {}; }
  // Closes now, on the calling thread, every device no stream plays through (a benchmark's
  // cold start). A later stream opens its device again.
  virtual void close_idle_devices() {}
  // Ends the host for good, on the calling thread: every device closes (a stream still
  // playing is let go and called back no more), the closing thread ends, and SDL's audio
  // subsystem with them. Streams built before stay safe to pause and destroy; a new stream
  // or a play is refused. The program's end calls it before the window shuts SDL down: the
  // last owner of the host may let go of it later on any thread, and must find nothing of
  // SDL's left to tear down (SDL_Quit and a second teardown of the sound server's client
  // beside it abort the process).
  virtual void shut_down() {}
};

struct SdlAudioOptions {
  // A device none of whose streams plays closes after this long.
  std::chrono::milliseconds idle_close{30'000};
  // The period a device first opens with (at most kLargestPeriodFrames).
  std::uint32_t first_period_frames = kFirstPeriodFrames;
  // Late periods are taken for underruns only where a server plays the sound: the dummy
  // and disk drivers keep time by sleeping, and a late period there is no loss. Tests of
  // the period's growth watch them too.
  bool watch_every_driver = false;
  // How much sound a longer period (taken after underruns) must play without one before the
  // device gives way to one a period shorter, once nothing plays through it (a playing
  // stream keeps the period it found).
  std::chrono::milliseconds clean_run_for_shorter_period{60'000};
};

// Once, at the program's start, before any thread runs: puts the variables the Linux host
// changes as devices open into the environment (PulseAudio's latency, at its value for the
// first period), so that a later change only swaps a value and never moves the
// environment under another thread's getenv (a name resolution, say). A value the user set
// is kept and left alone.
void prepare_audio_environment();

// The SDL2 audio host; SDL's audio subsystem stays initialised while the host or any of its
// streams lives. Its devices close on a thread of its own ("quillmar-audio-close"), never
// on the thread of a stream.
std::shared_ptr<AudioHost> make_sdl_audio_host(SdlAudioOptions options = {});

// The deterministic stand-in. Streams render only when the test calls `render`; they must
// not outlive the host that built them.
class FakeAudioHost : public AudioHost {
 public:
  struct Recorded {
    std::vector<float> samples;  // every rendered sample, converted back to float
    std::size_t blocks = 0;
  };

  explicit FakeAudioHost(std::vector<AudioDevice> devices = {}, std::optional<std::size_t> default_index = 0);

  Result<std::vector<AudioDevice>> devices() override;
  std::optional<AudioDevice> default_output_device() override;
  Result<std::unique_ptr<OutputStream>> build_output_stream(const AudioDevice& device, const OutputConfig& config,
                                                            OutputDataCallback data,
                                                            OutputErrorCallback error) override;

  // Failures the next calls meet (an empty text clears them).
  void fail_enumeration(std::string error);
  void fail_build(std::string error);
  void fail_play(std::string error);

  // Calls the data handler of every playing stream `blocks` times with `frames` frames
  // (the newest stream's configured buffer size, else kFirstPeriodFrames, as the Linux host
  // opens its devices) and records the sum of what they
  // were handed, as a device mixes its streams. The number of blocks rendered (0 when no
  // stream plays).
  std::size_t render(std::size_t blocks, std::size_t frames = 0);
  // Whether a stream built while another plays reports that it found the device open, as
  // the Linux host's streams of one device do (off by default: every stream opens its own).
  void share_open_device(bool share);
  // Whether `render` keeps what it mixed for `recorded` (the default); a long run that
  // only needs the handlers called turns it off, so the record does not grow without end.
  void keep_recording(bool keep);
  // Called with true just before and false just after every data handler call, on the
  // rendering thread (for checks of what the handler does, such as allocating).
  void observe_callbacks(void (*observer)(bool entering));
  // Runs at the start of every stream build, outside the host's lock (a slow device).
  void on_build(std::function<void()> hook);
  // Pauses the newest stream and calls its error handler, as a lost device does.
  void disconnect(std::string error);

  // What the streams were handed so far, in order; the frames rendered (the device clock).
  Recorded recorded() const;
  std::uint64_t rendered_frames() const;
  std::size_t streams_built() const;
  std::size_t streams_alive() const;
  std::optional<OutputConfig> last_config() const;

  struct StreamState;

 private:
  mutable std::mutex mutex_;
  std::vector<AudioDevice> devices_;
  std::optional<std::size_t> default_index_;
  std::string enumeration_error_, build_error_, play_error_;
  std::vector<std::weak_ptr<StreamState>> streams_;
  std::size_t built_ = 0;
  Recorded recorded_;
  std::uint64_t rendered_frames_ = 0;
  bool keep_recording_ = true;
  bool shares_open_device_ = false;
  std::optional<OutputConfig> last_config_;
  void (*observer_)(bool) = nullptr;
  std::function<void()> build_hook_;
};

}  // namespace quillmar::platform
