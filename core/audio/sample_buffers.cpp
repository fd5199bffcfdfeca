/*
 * Grows the vectors of a chunked render through results instead of exceptions, and moves
 * interleaved frames into per-channel buffers. The exact and the doubling reservations compute a
 * capacity in 64 bits and meet in one helper that does the allocating. Reserving changes capacity
 * only, so the caller still appends the elements. The planar fill and the slice views allocate no
 * samples and rely on buffers already holding n of them.
 */
#include "core/audio/sample_buffers.h"

#include <algorithm>
#include <exception>

#include "core/audio/errors.h"

namespace quillmar::audio_convert {

namespace {

template <typename T>
Result<void> reserve_capacity(std::vector<T>& buffer, std::uint64_t capacity, std::string_view context) {
  // Checked before the cast, so a length too large for the vector is never narrowed to size_t.
  if (capacity > buffer.max_size()) return err(memory_error(context));
  try {
    buffer.reserve(static_cast<std::size_t>(capacity));
  } catch (const std::exception&) {
    return err(memory_error(context));
  }
  return ok();
}

template <typename T>
Result<void> reserve_exact(std::vector<T>& buffer, std::uint64_t n, std::string_view context) {
  // Spare room is enough as it stands: with size 10 and capacity 12, n = 2 changes nothing and n =
  // 5 asks for 15.
  if (buffer.capacity() - buffer.size() >= n) return ok();
  std::uint64_t wanted = 0;
  if (__builtin_add_overflow(static_cast<std::uint64_t>(buffer.size()), n, &wanted)) return err(memory_error(context));
  return reserve_capacity(buffer, wanted, context);
}

}  // namespace

Result<std::vector<float>> try_default_vec(std::uint64_t n, std::string_view context) {
  std::vector<float> buffer;
  if (auto grown = try_grow(buffer, n, context); !grown) return err(grown.error());
  return buffer;
}

Result<void> try_reserve_exact(std::vector<float>& buffer, std::uint64_t n) {
  return reserve_exact(buffer, n, "创建 WAV 采样缓冲失败");
}

Result<void> try_reserve_exact(std::vector<std::vector<float>>& buffers, std::uint64_t n) {
  return reserve_exact(buffers, n, "创建重采样输出临时缓冲失败");
}

Result<void> try_reserve_additional(std::vector<float>& buffer, std::uint64_t n) {
  constexpr std::string_view kContext = "扩展重采样输入暂存缓冲失败";
  if (buffer.capacity() - buffer.size() >= n) return ok();
  std::uint64_t needed = 0;
  if (__builtin_add_overflow(static_cast<std::uint64_t>(buffer.size()), n, &needed)) {
    return err(memory_error(kContext));
  }
  // Doubling keeps repeated small appends cheap: a full buffer of 100 asked for 10 more goes to
  // 200, asked for 300 more to 400.
  const std::uint64_t doubled = static_cast<std::uint64_t>(buffer.capacity()) * 2;
  return reserve_capacity(buffer, std::max({doubled, needed, std::uint64_t{4}}), kContext);
}

Result<std::vector<std::span<const float>>> partial_input_slices(const std::vector<std::vector<float>>& buffers,
                                                                 std::uint64_t n) {
  std::vector<std::span<const float>> slices;
  if (auto reserved = reserve_exact(slices, buffers.size(), "创建重采样尾部输入切片临时缓冲失败"); !reserved) {
    return err(reserved.error());
  }
  // The views borrow the buffers' storage, so they last only until a buffer reallocates or is
  // destroyed.
  for (const auto& buffer : buffers) slices.emplace_back(buffer.data(), static_cast<std::size_t>(n));
  return slices;
}

void fill_planar_input_chunk(std::span<const float> interleaved, std::uint16_t channels, std::uint64_t first_frame,
                             std::uint64_t n, std::vector<std::vector<float>>& buffers) {
  // Buffers beyond the channel count stay silent after this; samples from n onwards keep their old
  // values.
  for (auto& buffer : buffers) std::fill_n(buffer.begin(), static_cast<std::size_t>(n), 0.0f);
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint16_t c = 0; c < channels; ++c) {
      // With 2 channels and first_frame 3, i = 1 and c = 1 read interleaved[9].
      buffers[c][static_cast<std::size_t>(i)] = interleaved[static_cast<std::size_t>((first_frame + i) * channels + c)];
    }
  }
}

}  // namespace quillmar::audio_convert
