#pragma once
// What the realtime chain's tests share: the built helper and the test bundles as specs,
// the gain's state, a test signal, the helpers alive under /proc, and a block-by-block
// driver that lets every helper answer before the next block (so the delays are exact).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/dsp_rack/plugin_host_runner.h"
#include "core/dsp_rack/vst_realtime.h"
#include "plugin-host/plugin_host.h"
#include "tests/plugin-host/host_process.h"
#include "tests/support/wait.h"

namespace quillmar::realtime_test {

using dsp_rack_commands::RealtimePluginSpec;
using dsp_rack_commands::VstRealtimeChain;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kStereo = 2;
constexpr std::size_t kExchange = dsp_rack_commands::EXCHANGE_FRAMES;
// A helper's lead at callbacks of one exchange block.
constexpr std::size_t kBlockLead = dsp_rack_commands::answer_lead_frames(kExchange);

inline std::filesystem::path helper() { return std::filesystem::path(QUILLMAR_PLUGIN_HOST); }
inline dsp_rack_commands::HelperLocator helper_locator() {
  return [] { return std::optional<std::filesystem::path>(helper()); };
}

// The test gain's state: its normalized gain (the plug-in multiplies by twice it).
inline std::string gain_state(double normalized) {
  std::vector<std::uint8_t> bytes(sizeof normalized);
  std::memcpy(bytes.data(), &normalized, sizeof normalized);
  return base64_encode(bytes);
}

// A spec of one test bundle; the gain at 0.25 halves every sample.
inline RealtimePluginSpec plugin(const std::string& bundle_name, const std::string& label,
                                 std::optional<std::string> state = std::nullopt) {
  return {.plugin_path = plugin_host_test::bundle(bundle_name), .display_name = label, .state_base64 = std::move(state)};
}
inline RealtimePluginSpec halving_gain(const std::string& label = "QM Gain") {
  return plugin("qm_gain", label, gain_state(0.25));
}

// Interleaved frames of a quiet two-tone signal starting at `first`.
inline std::vector<float> signal(std::size_t frames, std::uint16_t channels = kStereo, std::size_t first = 0) {
  std::vector<float> out(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::uint16_t c = 0; c < channels; ++c) {
      out[f * channels + c] = 0.4f * static_cast<float>(std::sin(0.01 * static_cast<double>(first + f) * (c + 1)));
    }
  }
  return out;
}

// `input` times `gain`, `delay_frames` later, silence before.
inline std::vector<float> delayed(const std::vector<float>& input, std::size_t delay_frames, float gain,
                                  std::uint16_t channels = kStereo) {
  std::vector<float> out(input.size(), 0.0f);
  for (std::size_t i = delay_frames * channels; i < input.size(); ++i) out[i] = gain * input[i - delay_frames * channels];
  return out;
}

// Runs `input` through `step` in callbacks of `callback_frames`, waiting after each until
// `settled` holds, and gives back what came out.
inline std::vector<float> run_blocks(const std::vector<float>& input, std::size_t callback_frames, std::uint16_t channels,
                                     const std::function<void(std::span<float>)>& step,
                                     const std::function<bool()>& settled) {
  std::vector<float> out = input;
  const std::size_t stride = callback_frames * channels;
  for (std::size_t at = 0; at < out.size(); at += stride) {
    std::span<float> block(out.data() + at, std::min(stride, out.size() - at));
    step(block);
    EXPECT_TRUE(testing::wait_until(settled, std::chrono::seconds(20))) << "at sample " << at;
  }
  return out;
}

// The state letter of /proc/<pid>/stat ('T' stopped); '?' when it cannot be read.
inline char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto name_end = text.rfind(')');
  return name_end != std::string::npos && name_end + 2 < text.size() ? text[name_end + 2] : '?';
}

inline bool process_exists(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Our children that run the helper's stream (alive or zombies).
inline std::vector<pid_t> stream_children() {
  std::vector<pid_t> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    pid_t parent = -1;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("PPid:", 0) == 0) parent = static_cast<pid_t>(std::stol(line.substr(5)));
    }
    if (parent != ::getpid()) continue;
    // Copied through the stream's buffer: a child that ends meanwhile (its read fails with
    // ESRCH) reads as empty instead of throwing from an iterator.
    std::ifstream cmdline(entry.path() / "cmdline");
    std::ostringstream read;
    read << cmdline.rdbuf();
    const std::string args = read.str();
    if (args.find(std::string("stream\0", 7)) != std::string::npos) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// The helpers may stop reading; a write to one that ended must fail, not end the test.
class RealtimeTest : public ::testing::Test {
 protected:
  void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }
};

}  // namespace quillmar::realtime_test
