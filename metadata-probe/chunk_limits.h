#pragma once
// Read limits of the probe's readers. A structural chunk (fmt, ds64) above its limit fails
// the whole read; a descriptive one (bext, LIST, iXML, ID3) is skipped with a warning. The
// metadata writer and its backup bound their reads and their new chunks by the same
// numbers, so they never write a chunk the reader would skip.
#include <cstdint>

namespace quillmar::probe_reader {

inline constexpr uint64_t kWavFmtChunkLimit = 65536;
inline constexpr uint64_t kWavMetadataChunkLimit = 1048576;  // ds64, bext, LIST, iXML
inline constexpr uint64_t kId3ChunkLimit = 33554432;         // "id3 "/"ID3 " chunks and ID3v2 tags

// The most channels a stream can be decoded with (the program's decoders open no more): a
// header claiming more is damage.
inline constexpr uint32_t kMaxDecodableChannels = 512;

// AIFF: how much of a COMM chunk is read (18 bytes in AIFF; AIFC adds the compression type
// and its name).
inline constexpr uint64_t kAiffCommReadLimit = 256;
// AIFF: how much of a NAME chunk (the sound's name as plain text) is read.
inline constexpr uint64_t kAiffNameReadLimit = 4096;

// FLAC: how many comments of a VORBIS_COMMENT block are read; the rest are dropped with a
// warning, so a block of a million comments costs no more than a tagged file.
inline constexpr uint32_t kFlacCommentReadLimit = 1024;

// MP3 and AAC files: how many stacked ID3v2 tags are skipped before the audio (only the
// first is read).
inline constexpr int kMaxLeadingId3Tags = 4;

// MP3 and AAC streams: how far past the tags the first audio frame is looked for, and how
// much audio a stream without a frame count (Xing, VBRI) is walked frame by frame before
// the rest is reckoned from the frames seen.
inline constexpr uint64_t kAudioSyncSearchWindow = 65536;
inline constexpr uint64_t kAudioFrameWalkLimit = 16777216;

}  // namespace quillmar::probe_reader
