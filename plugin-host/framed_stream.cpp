// stream: length-framed blocks of interleaved floats in, the processed samples straight out.
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "platform/realtime_priority.h"
#include "plugin-host/channel_fit.h"
#include "plugin-host/plugin_host.h"
#include "plugin-host/raw_io.h"
#include "plugin-host/vst3_session.h"

namespace quillmar {

// Samples travel between the descriptors and the float buffers as raw bytes, never swapped, so the
// host's byte order has to be the stream's.
static_assert(std::endian::native == std::endian::little, "the stream carries little-endian floats");

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Each frame is a 4-byte little-endian count of sample frames, then count x channels floats. The
// reply carries no header, so the reader takes its length from the count it sent. Input that ends
// between frames counts as success, anywhere else as failure.
bool process_framed_stream(LoadedPlugin& plugin, double sample_rate, std::int32_t channels, std::int32_t max_block,
                           int input, int output, std::string& error, const std::vector<ParameterEdit>& edits,
                           const std::string& state, const std::string& edits_text) {
  IComponent* component = plugin.component;
  IAudioProcessor* processor = plugin.processor;
  if (!component || !processor) {
    error = "missing component or audio processor";
    return false;
  }
  // Interleaved positions are 32-bit quantities: M x C must stay below 2^31.
  if (!(sample_rate > 0.0) || channels <= 0 || max_block <= 0 ||
      static_cast<std::int64_t>(channels) * max_block >= (std::int64_t{1} << 31)) {
    // The negated comparison also refuses a NaN sample rate. The product is taken in 64 bits: 2
    // channels with a block of 2^30 give exactly 2^31 and are refused.
    error = "invalid sample rate, channel count or max block size";
    return false;
  }
  auto session = std::make_unique<ProcessingSession>(component, processor);
  if (!session->start(kRealtime, max_block, sample_rate, error)) return false;
  std::vector<float> in_block, out_block;
  std::optional<FittedProcessing> fitted;
  try {
    if (!session->assign_channel_buffers(true, error)) return false;
    // The session is handed over here, so its own setup calls have to come before this line.
    fitted.emplace(plugin, std::move(session), channels);
    fitted->fit(kRealtime, max_block, sample_rate, state, edits_text);
    // Sized once for the largest block, so the loop below never resizes: 512 frames of 2 channels
    // take 1024 floats.
    const std::size_t samples = static_cast<std::size_t>(max_block) * static_cast<std::size_t>(channels);
    in_block.resize(samples);
    out_block.resize(samples);
  } catch (const std::bad_alloc&) {
    error = "failed to allocate audio buffers";
    return false;
  }
  // The edits go to the first block only; later blocks pass null.
  bool edits_pending = !edits.empty();
  // The plug-in is loaded and set up: from here each block is awaited by an audio thread,
  // so a wake behind busy threads is a gap. Refused, the stream runs on as before. The
  // plug-in's own threads, started before or after, keep the normal policy.
  (void)platform::request_realtime_priority();
  while (true) {
    std::uint8_t header[4];
    const ssize_t got = raw_io::read_full(input, header, sizeof header);
    if (got == 0) return true;
    if (got != 4) {
      error = "framed stream ended inside a frame header";
      return false;
    }
    // Bytes 00 02 00 00 give 512. The casts come before the shifts because a plain int could
    // overflow when the top byte moves up by 24.
    const std::uint32_t n = static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
                            static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24;
    if (n & 0x80000000u) {
      error = "framed stream block is too large";
      return false;
    }
    // A zero count is an end mark, not an empty block: nothing is written in reply.
    if (n == 0) return true;
    // This bound keeps the read below inside in_block and makes the later cast to int32 lossless.
    if (n > static_cast<std::uint32_t>(max_block)) {
      error = "framed stream block exceeds max block size";
      return false;
    }
    const std::size_t bytes = static_cast<std::size_t>(n) * static_cast<std::size_t>(channels) * sizeof(float);
    if (raw_io::read_full(input, in_block.data(), bytes) != static_cast<ssize_t>(bytes)) {
      error = "framed stream ended inside a sample block";
      return false;
    }
    const auto frames = static_cast<int32>(n);
    fitted->load(in_block.data(), frames);
    if (!fitted->process(frames, edits_pending ? &edits : nullptr)) {
      error = "processor process failed";
      return false;
    }
    // The stream reports no peak; store just needs a place for it.
    float unused_peak = 0.0f;
    fitted->store(out_block.data(), frames, unused_peak);
    // Unbuffered: the block is on its way when the write returns.
    if (!raw_io::write_full(output, out_block.data(), bytes)) {
      error = "failed to write framed stream output";
      return false;
    }
    edits_pending = false;
  }
}

}  // namespace

// The steps depend on each other, and the first that fails ends the call. The plug-in is a local
// here, so it outlives the processing session, which is gone when process_framed_stream returns.
bool stream_vst3_raw_frames(const std::string& path, const std::string& class_id, double sample_rate,
                            std::int32_t channels, std::int32_t max_block_size, int input_fd, int output_fd,
                            std::string& error, const std::string& state, const std::string& edits_text) {
  LoadedPlugin plugin;
  if (!load_module(plugin, path, error)) return false;
  if (!choose_class(plugin, class_id, error)) return false;
  if (!create_instance(plugin, error)) return false;
  std::vector<ParameterEdit> edits;
  if (!apply_state_and_edits(plugin, state, edits_text, edits, error)) return false;
  if (!obtain_processor(plugin, error)) return false;
  return process_framed_stream(plugin, sample_rate, channels, max_block_size, input_fd, output_fd, error, edits, state,
                               edits_text);
}

}  // namespace quillmar
