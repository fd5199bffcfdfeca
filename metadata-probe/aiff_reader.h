#pragma once
// The AIFF and AIFC reader: technical fields from the COMM chunk and the tags of an
// "ID3 " chunk (where the metadata writer keeps its fields), read by the same ID3 reader
// and field mapping as a WAV file's id3 chunk.
#include <cstdint>
#include <string>
#include <string_view>

#include "metadata-probe/probe_reader.h"

namespace quillmar::probe_reader {

ReadResult<FieldList> read_aiff_metadata(const std::string& path_text);
// The same for a file already open, read from its start.
ReadResult<FieldList> read_aiff_metadata(FileHandle file);

// The 80-bit extended sample rate of a COMM chunk (10 bytes), rounded and clamped to 32
// bits; 0 for a zero exponent or mantissa.
uint32_t aiff_extended_rate(std::string_view bytes);

}  // namespace quillmar::probe_reader
