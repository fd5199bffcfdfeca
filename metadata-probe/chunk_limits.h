#pragma once
// Per-chunk read limits of the WAV reader; a metadata chunk above its limit fails the whole
// read. The metadata writer and its backup bound their reads and their new chunks by the
// same numbers, so they never accept or write a chunk the reader refuses.
#include <cstdint>

namespace quillmar::probe_reader {

inline constexpr uint64_t kWavFmtChunkLimit = 65536;
inline constexpr uint64_t kWavMetadataChunkLimit = 1048576;  // ds64, bext, LIST, iXML
inline constexpr uint64_t kId3ChunkLimit = 33554432;         // "id3 "/"ID3 " chunks and ID3v2 tags

}  // namespace quillmar::probe_reader
