// process-file: one raw float file through one plug-in into another.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <limits>
#include <new>

#include "plugin-host/channel_fit.h"
#include "plugin-host/mapped_input.h"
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

// A regular input file is mapped (mapped_input.h) and its blocks taken apart straight from
// the page cache. Otherwise, and always for the output, the raw files move in page-aligned
// chunks of whole blocks, so a small block size costs no more system calls than a large
// one; blocks are processed straight out of the input chunk and into the output chunk.
constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kPage = 4096;

struct FreeBytes {
  void operator()(char* p) const { std::free(p); }
};
using AlignedBytes = std::unique_ptr<char, FreeBytes>;

AlignedBytes aligned_bytes(std::size_t size) {
  const std::size_t rounded = (size + kPage - 1) / kPage * kPage;
  char* p = static_cast<char*>(std::aligned_alloc(kPage, rounded));
  if (!p) throw std::bad_alloc();
  return AlignedBytes(p);
}

std::size_t chunk_for(std::size_t block_bytes) { return std::max(block_bytes, kChunk / block_bytes * block_bytes); }

// The input where it cannot be mapped (a pipe, say), read in chunks.
class ChunkReader {
 public:
  ChunkReader(int fd, std::size_t block_bytes)
      : fd_(fd), block_(block_bytes), chunk_(chunk_for(block_bytes)), buffer_(aligned_bytes(chunk_)) {}
  // The next block: its bytes (whole blocks but at the end of the input) or 0 at the end,
  // -1 on a read error.
  ssize_t next(const float*& samples) {
    if (at_ == end_) {
      if (ended_) return 0;
      const ssize_t n = raw_io::read_full(fd_, buffer_.get(), chunk_);
      if (n < 0) return -1;
      at_ = 0;
      end_ = static_cast<std::size_t>(n);
      ended_ = end_ < chunk_;
      if (end_ == 0) return 0;
    }
    const std::size_t take = std::min(block_, end_ - at_);
    samples = reinterpret_cast<const float*>(buffer_.get() + at_);
    at_ += take;
    return static_cast<ssize_t>(take);
  }
  // The block is in memory already: nothing can fail underneath.
  template <class Read>
  bool copy(Read& read) {
    read();
    return true;
  }
  bool intact() const { return true; }

 private:
  int fd_;
  std::size_t block_, chunk_;
  AlignedBytes buffer_;
  std::size_t at_ = 0, end_ = 0;
  bool ended_ = false;
};

// A block counts as written once its chunk is.
class BlockWriter {
 public:
  BlockWriter(int fd, std::size_t block_bytes)
      : fd_(fd), block_(block_bytes), chunk_(chunk_for(block_bytes)), buffer_(aligned_bytes(chunk_)) {}
  // Where the next block goes: room for one whole block.
  float* slot() { return reinterpret_cast<float*>(buffer_.get() + used_); }
  bool commit(std::size_t bytes, std::int64_t frames) {
    used_ += bytes;
    pending_frames_ += frames;
    return used_ + block_ <= chunk_ || flush();
  }
  bool flush() {
    const bool ok = raw_io::write_full(fd_, buffer_.get(), used_);
    used_ = 0;
    if (ok) written_frames_ += pending_frames_;
    pending_frames_ = 0;
    return ok;
  }
  std::int64_t written_frames() const { return written_frames_; }

 private:
  int fd_;
  std::size_t block_, chunk_;
  AlignedBytes buffer_;
  std::size_t used_ = 0;
  std::int64_t pending_frames_ = 0;
  std::int64_t written_frames_ = 0;
};

// The block loop over either reader. Every way out writes the blocks processed so far;
// framesProcessed counts what was written.
template <class Reader>
bool run_blocks(Reader& reader, BlockWriter& writer, FittedProcessing& session, std::int32_t channels,
                std::int64_t& frames, float& peak, std::string& error, const std::vector<ParameterEdit>& edits) {
  const std::size_t frame_bytes = static_cast<std::size_t>(channels) * sizeof(float);
  bool edits_pending = !edits.empty();
  const auto finish = [&](bool ok, std::string_view failure) {
    const bool flushed = writer.flush();
    frames = writer.written_frames();
    if (ok && flushed) return true;
    error = ok ? "failed to write raw output" : std::string(failure);
    return false;
  };
  constexpr std::string_view kReadFailed = "failed to read raw input file";
  while (true) {
    const float* samples = nullptr;
    const ssize_t got = reader.next(samples);
    if (got == 0) return reader.intact() ? finish(true, {}) : finish(false, kReadFailed);
    if (got < 0) return finish(false, kReadFailed);
    if (static_cast<std::size_t>(got) % frame_bytes != 0) {
      return finish(false, "raw input length is not aligned to complete interleaved frames");
    }
    const auto n = static_cast<int32>(static_cast<std::size_t>(got) / frame_bytes);
    auto load = [&] { session.load(samples, n); };
    if (!reader.copy(load)) return finish(false, kReadFailed);
    if (!session.process(n, edits_pending ? &edits : nullptr)) return finish(false, "processor process failed");
    session.store(writer.slot(), n, peak);
    if (!writer.commit(static_cast<std::size_t>(got), n)) return finish(false, "failed to write raw output");
    edits_pending = false;
  }
}

bool process_raw_stream(LoadedPlugin& plugin, double sample_rate, std::int32_t channels, std::int32_t block_size,
                        int input, int output, std::int64_t& frames, float& peak, std::string& error,
                        const std::vector<ParameterEdit>& edits, const std::string& state,
                        const std::string& edits_text) {
  IComponent* component = plugin.component;
  IAudioProcessor* processor = plugin.processor;
  if (!component || !processor) {
    error = "missing component or audio processor";
    return false;
  }
  if (!arguments_valid(sample_rate, channels, block_size)) {
    error = kInvalidArguments;
    return false;
  }
  auto session = std::make_unique<ProcessingSession>(component, processor);
  if (!session->start(kOffline, block_size, sample_rate, error)) return false;
  const std::size_t block_bytes =
      static_cast<std::size_t>(block_size) * static_cast<std::size_t>(channels) * sizeof(float);
  MappedInput mapped(input, block_bytes);
  std::optional<ChunkReader> chunks;
  std::optional<BlockWriter> writer;
  std::optional<FittedProcessing> fitted;
  try {
    if (!session->assign_channel_buffers(true, error)) return false;
    fitted.emplace(plugin, std::move(session), channels);
    fitted->fit(kOffline, block_size, sample_rate, state, edits_text);
    if (!mapped.usable()) chunks.emplace(input, block_bytes);
    writer.emplace(output, block_bytes);
  } catch (const std::bad_alloc&) {
    error = "failed to allocate audio buffers";
    return false;
  }
  frames = 0;
  peak = 0.0f;
  return chunks ? run_blocks(*chunks, *writer, *fitted, channels, frames, peak, error, edits)
                : run_blocks(mapped, *writer, *fitted, channels, frames, peak, error, edits);
}

}  // namespace

Vst3ProcessFileResult process_vst3_raw_file(const std::string& path, const std::string& class_id,
                                            double sample_rate, std::int32_t channels, std::int32_t block_size,
                                            const std::string& input_path, const std::string& output_path,
                                            const std::string& state, const std::string& edits_text) {
  Vst3ProcessFileResult result;
  LoadedPlugin plugin;
  if (!open_plugin_class(plugin, path, class_id, result.plugin, result.error)) return result;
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
  // Read once from start to end: a file not yet in memory gets the larger read-ahead.
  ::posix_fadvise(input.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  Fd output(::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (output.get() < 0) {
    result.error = "failed to open raw output file";
    return result;
  }
  result.ok = process_raw_stream(plugin, sample_rate, channels, block_size, input.get(), output.get(),
                                 result.framesProcessed, result.outputPeak, result.error, edits, state, edits_text);
  return result;
}

}  // namespace quillmar
