/*
 * Opens a file for decoding in stages, each needing the one before, and turns a failure at any
 * stage into a user-facing text. A second helper does the same for errors that arise later, while
 * packets are decoded.
 */
#include "core/waveform/route_decode.h"


#include <string_view>
#include <utility>

#include "core/audio/errors.h"
#include "core/base/user_text.h"

namespace quillmar::waveform {

Result<RouteDecode> open_route_decode(const std::filesystem::path& path) {
  auto input = audio_convert::open_decoder_input(path);
  if (!input) return err(user_text::fill("打开音频文件失败：{}", {input.error()}));
  auto container = audio_convert::AudioContainer::open(std::move(*input));
  if (!container) return err(user_text::fill("识别音频格式失败：{}", {container.error()}));
  RouteDecode decode;
  // The container moves to the heap before the decoder is opened on it, so its address stays the
  // same when decode is returned.
  decode.container = std::make_unique<audio_convert::AudioContainer>(std::move(*container));
  auto track = audio_convert::select_decodable_track(*decode.container);
  if (!track) return err("未找到可解码的音频轨道。");
  decode.track = *track;
  auto decoder = audio_convert::PacketDecoder::open(*decode.container, decode.track);
  if (!decoder) return err(user_text::fill("创建音频解码器失败：{}", {decoder.error()}));
  decode.decoder.emplace(std::move(*decoder));
  return decode;
}

std::string packet_failure_text(const std::string& error) {
  if (error == audio_convert::kDecoderResetText) return error;
  for (std::string_view said : {audio_convert::kReadPacketFailed, audio_convert::kDecodePacketFailed}) {
    // Comparing the head alone matches a text whatever reason was filled in, and returning it
    // unchanged avoids wrapping it twice.
    if (std::string_view(error).starts_with(audio_convert::head_of(said))) return error;
  }
  return user_text::fill(audio_convert::kDecodePacketFailed, {error});
}

}  // namespace quillmar::waveform
