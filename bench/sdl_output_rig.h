#pragma once
// The Linux output as a user's program has it, for the in-process benchmarks: the SDL host
// (its low-latency period, its device opened by the first play, handed from play to play
// and closed on its own thread) on one of SDL's drivers:
//   pulseaudio  into a null sink (48 kHz, float) of a PulseAudio server of the bench's own,
//               started with --exit-idle-time in a runtime folder of its own;
//   disk        SDL's disk driver writing to /dev/null at the device's pace;
//   fake        not SDL: the fake device pulled by a thread of the bench's own at the first
//               period's pace, which opens and closes nothing.
// The environment SDL reads (the driver, the server) is set while the rig lives.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "platform/audio_output.h"
#include "tests/journey/support/journey.h"

namespace quillmar::bench {

// The outputs "--output=a,b" names (default: both SDL drivers).
inline std::vector<std::string> output_list(int argc, char** argv, std::string_view fallback = "pulseaudio,disk") {
  std::string text(fallback);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--output=")) text = std::string(arg.substr(9));
  }
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string word; std::getline(in, word, ',');) {
    if (!word.empty()) out.push_back(word);
  }
  return out;
}

class SdlOutputRig {
 public:
  // Nothing (and a line on stderr) when the output cannot be had here.
  static std::unique_ptr<SdlOutputRig> make(const std::string& output, std::string_view program) {
    if (output != "pulseaudio" && output != "disk" && output != "fake") {
      std::fprintf(stderr, "%s: unknown output %s (pulseaudio, disk or fake)\n", program.data(), output.c_str());
      return nullptr;
    }
    if (output == "pulseaudio" && !testing::journey::PulseAudioServer::available()) {
      std::fprintf(stderr, "%s: no pulseaudio program (scripts/setup.sh installs it); its rows are left out\n",
                   program.data());
      return nullptr;
    }
    return std::unique_ptr<SdlOutputRig>(new SdlOutputRig(output, program));
  }
  ~SdlOutputRig() {
    host_.reset();
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  SdlOutputRig(const SdlOutputRig&) = delete;
  SdlOutputRig& operator=(const SdlOutputRig&) = delete;

  bool is_fake() const { return output_ == "fake"; }
  const std::string& name() const { return output_; }
  // The SDL host; none for the fake output, which the bench makes itself.
  const std::shared_ptr<platform::AudioHost>& host() const { return host_; }
  // What the figures were taken on.
  std::string describe() const {
    if (output_ == "pulseaudio") {
      return "the Linux output on SDL's pulseaudio driver, into a null sink of the bench's own PulseAudio at 48 kHz";
    }
    if (output_ == "disk") return "the Linux output on SDL's disk driver, to /dev/null at the device's pace";
    return "the fake device, pulled by the bench's thread at the first period's pace (no device opens or closes)";
  }
  std::size_t server_underruns() const { return pulse_ ? pulse_->underruns() : 0; }

 private:
  SdlOutputRig(std::string output, std::string_view program) : output_(std::move(output)) {
    if (output_ == "fake") return;
    if (output_ == "pulseaudio") {
      pulse_.emplace(fmt::format("{}-pulse", program), 48000, std::chrono::seconds(60));
      for (const auto& [name, value] : pulse_->client_env()) set(name, value);
    } else {
      set("SDL_DISKAUDIOFILE", "/dev/null");
    }
    set("SDL_AUDIODRIVER", output_);
    host_ = platform::make_sdl_audio_host();
  }
  void set(const std::string& name, const std::string& value) {
    const char* before = std::getenv(name.c_str());
    saved_.emplace_back(name, before != nullptr ? std::optional<std::string>(before) : std::nullopt);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

  std::string output_;
  std::optional<testing::journey::PulseAudioServer> pulse_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::shared_ptr<platform::AudioHost> host_;
};

// What the host did with its devices, as it counted them.
inline std::string device_counts_text(const platform::AudioHost& host) {
  const platform::DeviceCounts c = host.device_counts();
  return fmt::format(
      "the device: opened {} times ({:.2f} ms each, at most {:.2f} ms), closed {} times ({:.2f} ms each, at most "
      "{:.2f} ms, on its own thread), found open by {} plays; {} periods too late for the server",
      c.opened, c.opened ? c.open_ms_total / static_cast<double>(c.opened) : 0.0, c.open_ms_max, c.closed,
      c.closed ? c.close_ms_total / static_cast<double>(c.closed) : 0.0, c.close_ms_max, c.handed_on, c.underruns);
}

}  // namespace quillmar::bench
