#pragma once
// The general decoders opened the way every decoder-based route of this floor opens them
// (the decoder path, seek sampling, the X-ray strip); their failures are the general
// decoders' texts, which the window says in the interface language.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/audio/decoder.h"
#include "core/base/result.h"

namespace quillmar::waveform {

struct RouteDecode {
  // Held by pointer: the decoder keeps the container's address.
  std::unique_ptr<audio_convert::AudioContainer> container;
  audio_convert::DecodableTrack track;
  std::optional<audio_convert::PacketDecoder> decoder;
};

// The input, the probe, the first decodable track and its decoder. Errors: "打开音频文件失败：{}",
// "识别音频格式失败：{}", "未找到可解码的音频轨道。", "创建音频解码器失败：{}".
Result<RouteDecode> open_route_decode(const std::filesystem::path& path);

// A failure of the decoder wrapper's packet loop as the general decoders say it (a reason of
// its own becomes "解码音频失败：{}").
std::string packet_failure_text(const std::string& error);

}  // namespace quillmar::waveform
