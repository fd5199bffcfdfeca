#pragma once
// Technical facts of the audio in MP3 and AAC files, read from the stream itself: the
// first MPEG audio frame with the frame count of its Xing/Info or VBRI header, ADTS frames,
// or an ADIF header. Streams without a frame count are walked frame by frame (up to
// kAudioFrameWalkLimit), so a VBR file's duration is exact, not a bitrate estimate.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "metadata-probe/probe_reader.h"

namespace quillmar::probe_reader {

struct CompressedAudio {
  std::string_view filetype;  // "MP3" or "AAC"
  std::string format;         // "MPEG-1 Layer III", "AAC LC", ...
  uint32_t sample_rate = 0;
  uint32_t channels = 0;                // 0 when the stream leaves it to a later structure
  std::optional<uint64_t> total_frames;  // samples per channel
};

// The audio that starts at `start` or within kAudioSyncSearchWindow bytes after it (two
// consecutive frames, or one that ends the file, count as found); nothing when there is
// none. The system error text when a seek or read fails.
ReadResult<std::optional<CompressedAudio>> find_compressed_audio(BlockReader& file, uint64_t start);

// AudioFiletype, Format, SampleRate, Channels, ChannelLayout, Duration and TotalFrames (no
// BitDepth: lossy streams have none).
void set_compressed_audio_fields(const CompressedAudio& audio, Meta& meta);

}  // namespace quillmar::probe_reader
