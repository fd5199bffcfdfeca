// process-file: one raw float file through one plug-in into another.
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <limits>
#include <new>

#include "plugin-host/plugin_host.h"
#include "plugin-host/raw_io.h"
#include "plugin-host/vst3_session.h"

namespace quillmar {

static_assert(std::endian::native == std::endian::little, "raw files hold little-endian floats");

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

constexpr std::string_view kInvalidArguments = "invalid sample rate, channel count or block size";

// Interleaved positions are 32-bit quantities: B x C must stay below 2^31.
bool arguments_valid(double sample_rate, std::int32_t channels, std::int32_t block_size) {
  if (!(sample_rate > 0.0) || channels <= 0 || block_size <= 0) return false;
  return static_cast<std::int64_t>(channels) * block_size < (std::int64_t{1} << 31);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool process_raw_stream(IComponent* component, IAudioProcessor* processor, double sample_rate, std::int32_t channels,
                        std::int32_t block_size, int input, int output, std::int64_t& frames, float& peak,
                        std::string& error, const std::vector<ParameterEdit>& edits) {
  if (!component || !processor) {
    error = "missing component or audio processor";
    return false;
  }
  if (!arguments_valid(sample_rate, channels, block_size)) {
    error = kInvalidArguments;
    return false;
  }
  ProcessingSession session(component, processor);
  if (!session.start(kOffline, block_size, sample_rate, error)) return false;
  std::vector<float> in_block, out_block;
  try {
    if (!session.prepare_buffers(true, error)) return false;
    const std::size_t samples = static_cast<std::size_t>(block_size) * static_cast<std::size_t>(channels);
    in_block.resize(samples);
    out_block.resize(samples);
  } catch (const std::bad_alloc&) {
    error = "failed to allocate audio buffers";
    return false;
  }
  frames = 0;
  peak = 0.0f;
  bool edits_pending = !edits.empty();
  const std::size_t frame_bytes = static_cast<std::size_t>(channels) * sizeof(float);
  while (true) {
    const ssize_t got = raw_io::read_full(input, in_block.data(), in_block.size() * sizeof(float));
    if (got == 0) return true;
    if (got < 0) {
      error = "failed to read raw input file";
      return false;
    }
    if (static_cast<std::size_t>(got) % frame_bytes != 0) {
      error = "raw input length is not aligned to complete interleaved frames";
      return false;
    }
    const auto n = static_cast<int32>(static_cast<std::size_t>(got) / frame_bytes);
    session.load_interleaved(in_block.data(), n, channels);
    if (!session.process(n, edits_pending ? &edits : nullptr)) {
      error = "processor process failed";
      return false;
    }
    session.store_interleaved(out_block.data(), n, channels, peak);
    if (!raw_io::write_full(output, out_block.data(), static_cast<std::size_t>(got))) {
      error = "failed to write raw output";
      return false;
    }
    frames += n;
    edits_pending = false;
  }
}

}  // namespace

Vst3ProcessFileResult process_vst3_raw_file(const std::string& path, const std::string& class_id,
                                            double sample_rate, std::int32_t channels, std::int32_t block_size,
                                            const std::string& input_path, const std::string& output_path,
                                            const std::string& state, const std::string& edits_text) {
  Vst3ProcessFileResult result;
  LoadedPlugin plugin;
  if (!load_module(plugin, path, result.error)) return result;
  if (!choose_class(plugin, class_id, result.error)) return result;
  result.plugin = class_info_from_hosting(plugin.info);
  if (!create_instance(plugin, result.error)) return result;
  result.plugin.hasEditor = plugin.controller != nullptr;
  fill_bus_info(result.plugin, plugin.component);
  std::vector<ParameterEdit> edits;
  if (!apply_state_and_edits(plugin, state, edits_text, edits, result.error)) return result;
  if (!obtain_processor(plugin, result.error)) return result;
  // Checked before any file is opened, so a bad call never empties an existing output.
  if (!arguments_valid(sample_rate, channels, block_size)) {
    result.error = kInvalidArguments;
    return result;
  }
  Fd input(::open(input_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.get() < 0) {
    result.error = "failed to open raw input file";
    return result;
  }
  Fd output(::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (output.get() < 0) {
    result.error = "failed to open raw output file";
    return result;
  }
  result.ok = process_raw_stream(plugin.component, plugin.processor, sample_rate, channels, block_size, input.get(),
                                 output.get(), result.framesProcessed, result.outputPeak, result.error, edits);
  return result;
}

}  // namespace quillmar
