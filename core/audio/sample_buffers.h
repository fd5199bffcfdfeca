#pragma once
// Fallible buffers of the chunked renders: every allocation that fails (or whose length
// would overflow) becomes the render's context text and the memory hint, never an abort.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::audio_convert {

// Exactly n zero-valued floats.
Result<std::vector<float>> try_default_vec(std::uint64_t n, std::string_view context);
// Room for n more entries: the capacity becomes exactly length + n when it is short
// ("创建 WAV 采样缓冲失败" / "创建重采样输出临时缓冲失败").
Result<void> try_reserve_exact(std::vector<float>& buffer, std::uint64_t n);
Result<void> try_reserve_exact(std::vector<std::vector<float>>& buffers, std::uint64_t n);
// Room for n more floats with amortised growth: max(2 × capacity, length + n, 4)
// ("扩展重采样输入暂存缓冲失败").
Result<void> try_reserve_additional(std::vector<float>& buffer, std::uint64_t n);
// Views of the first n samples of each buffer ("创建重采样尾部输入切片临时缓冲失败"); every
// buffer holds at least n samples.
Result<std::vector<std::span<const float>>> partial_input_slices(const std::vector<std::vector<float>>& buffers,
                                                                 std::uint64_t n);
// Clears the first n samples of every buffer, then spreads frames first … first + n − 1
// of the interleaved samples over the buffers, one per channel.
void fill_planar_input_chunk(std::span<const float> interleaved, std::uint16_t channels, std::uint64_t first_frame,
                             std::uint64_t n, std::vector<std::vector<float>>& buffers);

}  // namespace quillmar::audio_convert
