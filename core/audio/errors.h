#pragma once
// Texts and helpers every part of the audio conversion shares: the sentence that follows a
// failed buffer allocation, the refusal phrases that send a WAV file from the native reader
// to the general decoders, and the fallible buffer growth that turns an allocation failure
// into that sentence instead of ending the program.
#include <array>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::audio_convert {

inline constexpr std::string_view kMemoryHint =
    "当前内存转换路径无法处理该音频，请尝试较短文件或等待后续流式转换。";

// `context` ("创建 WAV 采样缓冲失败：{}") filled with the memory hint: one pattern the window
// translates whole, the hint inside it as a sentence of its own.
std::string memory_error(std::string_view context);

// Refusals of the native WAV reader that another reader may still read. The last one is
// never produced by our reader (it refuses odd bit depths through the first three) but is
// kept so older texts still route to the general decoders.
inline constexpr std::array<std::string_view, 4> kRiffRefusalPhrases = {
    "不支持的 WAV 编码格式", "不支持的浮点 WAV 位深", "不支持的 PCM WAV 位深", "WAV 位深不是整字节"};
bool is_riff_refusal(std::string_view error);

inline constexpr std::string_view kDecoderResetText = "音频解码器需要重置，当前暂不支持。";
// The packet loop's failures, "{}" the cause; other floors tell them apart by their heads.
inline constexpr std::string_view kReadPacketFailed = "读取音频包失败：{}";
inline constexpr std::string_view kDecodePacketFailed = "解码音频失败：{}";
// A failure text's fixed head: the pattern without its closing "{}".
constexpr std::string_view head_of(std::string_view pattern) { return pattern.substr(0, pattern.size() - 2); }
inline constexpr std::string_view kNoWritableSamplesText = "音频文件没有可写入的采样数据。";
inline constexpr std::string_view kInvalidChannelCountText = "音频文件声道数无效。";
inline constexpr std::string_view kOutputFolderError = "创建 WAV 输出目录失败：{}";

// Grows the vector `buffer` to hold `size` elements; never shrinks it.
// An allocation failure or a size beyond what the vector can hold is `memory_error(context)`.
template <typename Vector>
Result<void> try_grow(Vector& buffer, std::uint64_t size, std::string_view context) {
  if (size <= buffer.size()) return ok();
  if (size > buffer.max_size()) return err(memory_error(context));
  try {
    buffer.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return err(memory_error(context));
  } catch (const std::length_error&) {
    return err(memory_error(context));
  }
  return ok();
}

// a * b, or `memory_error(context)` when the product passes 64 bits.
Result<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b, std::string_view context);

}  // namespace quillmar::audio_convert
