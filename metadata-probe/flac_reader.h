#pragma once
// The FLAC reader: technical data from STREAMINFO, the sizes of the padding, seek table and
// cue sheet blocks, a one-line description of each picture, and the Vorbis comments mapped
// onto the probe's field keys. Only the metadata blocks are read, never an audio frame.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "metadata-probe/probe_reader.h"

namespace quillmar::probe_reader {

// The field set of a native FLAC file (also behind one leading ID3v2 tag), or the error text.
ReadResult<Meta> read_flac(const std::string& path_text);
// The same for a file already open, read from its start.
ReadResult<Meta> read_flac(FileHandle file);
// The same as a field list; the names the dispatch calls.
ReadResult<FieldList> read_flac_metadata(const std::string& path_text);
ReadResult<FieldList> read_flac_metadata(FileHandle file);

// Positions `file` just after the "fLaC" marker, skipping one leading ID3v2 tag.
// `file_length` is the file's size in bytes. May move the position on failure too.
ReadResult<void> seek_flac_stream_start(ProbeFile* file, uint64_t file_length);

// The probe key for a Vorbis comment name in its lookup form (upper case), or nothing when
// the name is not mapped.
std::optional<std::string_view> vorbis_comment_key(std::string_view upper_name);
// The lookup form of a cleaned comment name: Unicode white space trimmed, then upper-cased by
// full Unicode case mapping. Nothing when the result cannot be one of the mapped (ASCII)
// names.
std::optional<std::string> vorbis_lookup_name(std::string_view name);

// "Front cover", ... for picture types 0 to 20, "Unknown" above.
std::string_view flac_picture_type_name(uint32_t picture_type);

}  // namespace quillmar::probe_reader
