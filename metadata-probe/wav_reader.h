#pragma once
// The WAV, Broadcast Wave and RF64 chunk reader: one forward walk over the top-level
// chunks, reading only the metadata chunks and seeking over everything else.
#include <cstdint>
#include <string>
#include <string_view>

#include "metadata-probe/chunk_limits.h"
#include "metadata-probe/probe_reader.h"

namespace quillmar::probe_reader {

// The field list of a RIFF/WAVE or RF64/WAVE file, or the reader's error text.
ReadResult<FieldList> read_wav_metadata(const std::string& path_text);
// The same for a file already open, read from its start.
ReadResult<FieldList> read_wav_metadata(FileHandle file);

// Chunk decoders: `chunk` holds the bytes that were read of the chunk's data.
void parse_bext(std::string_view chunk, Meta& meta);
void parse_cart(std::string_view chunk, Meta& meta);
void parse_acid(std::string_view chunk, Meta& meta);
// LIST/INFO items; an error text for a malformed list.
ReadResult<void> parse_list(std::string_view chunk, Meta& meta);

// "PCM (Integer)", ..., or "Unknown (0x....)".
std::string wav_fmt_name(uint16_t format_tag);
// Speaker layout text from the channel count and the WAVE_FORMAT_EXTENSIBLE mask.
std::string channel_layout(uint16_t channels, uint32_t channel_mask);

// Reads exactly min(size, maximum) bytes at the current position; "Truncated WAV chunk"
// on a short read.
ReadResult<std::string> read_chunk_prefix(ProbeFile* file, uint64_t size, uint64_t maximum);
// Reads exactly `size` bytes, refusing sizes above `limit` ("WAV metadata chunk too large: "
// + id); a short read gives "Truncated WAV chunk: " + id.
ReadResult<std::string> read_chunk_limited(ProbeFile* file, std::string_view id, uint64_t size,
                                           uint64_t limit);
// Succeeds when `position` (the chunk's data) lies within the file and `size` bytes fit
// after it; otherwise the truncated-chunk text with the header's offset and the sizes.
ReadResult<void> ensure_available(std::string_view id, uint64_t file_size, uint64_t position,
                                  uint64_t size);

}  // namespace quillmar::probe_reader
