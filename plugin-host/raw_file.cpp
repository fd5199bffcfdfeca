// process-file: one raw float file through one plug-in into another.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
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

// The raw files move in large chunks, so a small block size costs no more system calls
// than a large one; blocks are still taken and written one by one.
constexpr std::size_t kChunk = 1 << 20;

class ChunkedInput {
 public:
  explicit ChunkedInput(int fd) : fd_(fd), buffer_(kChunk) {}
  // Up to `size` bytes, fewer only at the end of the input; -1 on a read error.
  ssize_t read(void* to, std::size_t size) {
    auto* out = static_cast<char*>(to);
    std::size_t got = 0;
    while (got < size) {
      if (at_ == end_) {
        if (ended_) break;
        const std::size_t want = size - got;
        if (want >= buffer_.size()) {  // a block larger than the chunk goes straight in
          const ssize_t n = raw_io::read_full(fd_, out + got, want);
          if (n < 0) return -1;
          got += static_cast<std::size_t>(n);
          if (static_cast<std::size_t>(n) < want) ended_ = true;
          break;
        }
        const ssize_t n = raw_io::read_full(fd_, buffer_.data(), buffer_.size());
        if (n < 0) return -1;
        at_ = 0;
        end_ = static_cast<std::size_t>(n);
        if (end_ < buffer_.size()) ended_ = true;
        if (end_ == 0) break;
      }
      const std::size_t take = std::min(size - got, end_ - at_);
      std::memcpy(out + got, buffer_.data() + at_, take);
      at_ += take;
      got += take;
    }
    return static_cast<ssize_t>(got);
  }

 private:
  int fd_;
  std::vector<char> buffer_;
  std::size_t at_ = 0, end_ = 0;
  bool ended_ = false;
};

// Whole blocks gathered into chunks; a block counts as written once its chunk is.
class ChunkedOutput {
 public:
  explicit ChunkedOutput(int fd) : fd_(fd) { buffer_.reserve(kChunk); }
  bool write(const void* from, std::size_t size, std::int64_t frames) {
    if (buffer_.size() + size > kChunk && !flush()) return false;
    if (size >= kChunk) {
      if (!raw_io::write_full(fd_, from, size)) return false;
      written_frames_ += frames;
      return true;
    }
    const char* bytes = static_cast<const char*>(from);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    pending_frames_ += frames;
    return true;
  }
  bool flush() {
    if (buffer_.empty()) return true;
    const bool ok = raw_io::write_full(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    if (ok) written_frames_ += pending_frames_;
    pending_frames_ = 0;
    return ok;
  }
  std::int64_t written_frames() const { return written_frames_; }

 private:
  int fd_;
  std::vector<char> buffer_;
  std::int64_t pending_frames_ = 0;
  std::int64_t written_frames_ = 0;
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
  ChunkedInput reader(input);
  ChunkedOutput writer(output);
  // Every way out writes the blocks processed so far; framesProcessed counts what was written.
  const auto finish = [&](bool ok, std::string_view failure) {
    const bool flushed = writer.flush();
    frames = writer.written_frames();
    if (ok && flushed) return true;
    error = ok ? "failed to write raw output" : std::string(failure);
    return false;
  };
  while (true) {
    const ssize_t got = reader.read(in_block.data(), in_block.size() * sizeof(float));
    if (got == 0) return finish(true, {});
    if (got < 0) return finish(false, "failed to read raw input file");
    if (static_cast<std::size_t>(got) % frame_bytes != 0) {
      return finish(false, "raw input length is not aligned to complete interleaved frames");
    }
    const auto n = static_cast<int32>(static_cast<std::size_t>(got) / frame_bytes);
    session.load_interleaved(in_block.data(), n, channels);
    if (!session.process(n, edits_pending ? &edits : nullptr)) return finish(false, "processor process failed");
    session.store_interleaved(out_block.data(), n, channels, peak);
    if (!writer.write(out_block.data(), static_cast<std::size_t>(got), n)) {
      return finish(false, "failed to write raw output");
    }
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
