#pragma once
// The general decoders opened the way every decoder-based route of this floor opens them
// (the decoder path, seek sampling, the X-ray strip), with those routes' English texts.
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

// The input, the probe, the first decodable track and its decoder. Errors: "Failed to
// open file: {}", "Failed to probe format: {}", "No supported audio track found",
// "Failed to create decoder: {}".
Result<RouteDecode> open_route_decode(const std::filesystem::path& path);

// A failure of the decoder wrapper's packet loop in these routes' wording.
std::string packet_failure_text(const std::string& error);

}  // namespace quillmar::waveform
