#pragma once
// A whole-file decode of a lossless stream in parts on several threads. FLAC frames
// decode independently once the stream's header is known, so each part opens the file
// with its own demuxer and decoder, seeks near its first frame and decodes up to the next
// part's start, writing straight into one buffer of the stated length at the positions
// the frames' timestamps give. Coarse parts (tens of mebibytes of output each) keep the
// threads from handing packets to each other, which costs more than a FLAC frame's decode.
//
// The try is all or nothing: it gives up, and the caller decodes on one thread the
// ordinary way, on anything but clean frames that follow each other without gap or
// overlap and add up to exactly the stated length (a damaged or refused packet, a failed
// read, a truncated file, extra frames, a change of rate or channels, a seek that lands
// past its target). So skipped packets and errors are logged, counted and reported by
// the one-thread decode alone.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/audio/decode.h"
#include "core/audio/decoder.h"

namespace quillmar::audio_convert::decode_parts {

// Runs `run(part)` for parts 0 to `parts` - 1 at once: each on a thread of its own but the
// last, which runs on the caller's thread; a part whose thread cannot be started runs on the
// caller's thread too. Returns when every part has ended.
void run_parts_on_threads(unsigned parts, const std::function<void(unsigned)>& run);

// The stated length in frames when `probe` (opened, nothing read yet) may be decoded in
// parts: a raw FLAC stream with an exact stated length, rate and channels, whose length is
// plausible for the file's size. Nothing otherwise.
std::optional<std::uint64_t> splittable_frames(const GeneralDecode& probe);

// The whole stream of `path` in `parts` parts (at least 2) on as many threads, or nothing
// when the try gave up (see above); `probe` is the caller's own open of the same file,
// for what the stream states, and is left unread.
std::optional<DecodedAudio> decode_in_parts(const std::filesystem::path& path, const GeneralDecode& probe,
                                            unsigned parts);

}  // namespace quillmar::audio_convert::decode_parts
