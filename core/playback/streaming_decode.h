#pragma once
// The body of a playback's decoding producer thread: fills the ring with interleaved float
// frames from a start frame to the end of the file, for one ring generation. Plain WAV/RF64
// PCM and float files are read natively from the start frame on; every other file is decoded
// from its beginning and the frames before the start are dropped.
#include <atomic>
#include <cstdint>
#include <string>

#include "core/base/result.h"
#include "core/playback/streaming_pcm.h"

namespace quillmar::audio_convert {

// Every failure is also recorded in the ring for the generation (so the play start and
// the playback report it instead of playing silence to the end); cancelling returns
// success without finishing the ring.
Result<void> decode_into_streaming_buffer_for_generation(const std::string& path,
                                                         streaming_pcm::StreamingPcmBuffer& buffer,
                                                         const std::atomic<bool>& cancel, std::uint64_t start_frame,
                                                         std::uint64_t generation);

}  // namespace quillmar::audio_convert
