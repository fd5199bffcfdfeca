/*
 * Hands paths to the field and artwork readers and wraps a reader's plain error text in a
 * MetadataError that tells which read failed. The functions that take path text don't check it
 * themselves; read_metadata runs path_to_string first, then the fields, then the artwork, and
 * stops at the first failure. Nothing is kept here between calls: the interface language goes
 * straight on to probe_reader.
 */
#include "metadata-probe/metadata_probe.h"

#include "metadata-probe/artwork.h"
#include "metadata-probe/id3_reader.h"
#include "metadata-probe/probe_reader.h"

namespace quillmar::metadata_probe {

std::string MetadataError::message() const {
  switch (kind_) {
    case Kind::InvalidPath: return "path is not valid UTF-8 or contains an interior NUL byte";
    case Kind::MetadataRead: return "metadata read failed: " + detail_;
    case Kind::ArtworkRead: return "artwork read failed: " + detail_;
  }
  // Reached only if kind_ holds none of the three kinds; with no default above, compilers can warn
  // about a new kind left out.
  return {};
}

ProbeResult<std::string> path_to_string(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // NUL is itself valid UTF-8, so it needs its own test: a C file call would stop there and open a
  // shorter path.
  if (text.find('\0') != std::string::npos || !probe_reader::is_valid_utf8(text)) {
    return std::unexpected(MetadataError::InvalidPath());
  }
  return text;
}

ProbeResult<std::string> read_metadata_json_fast_inner(const std::string& path_text) {
  auto fields = probe_reader::read_metadata_fields(path_text);
  if (!fields) return std::unexpected(MetadataError::MetadataRead(fields.error()));
  return probe_reader::fields_to_json(*fields);
}

ProbeResult<std::string> read_metadata_compact_fast_inner(const std::string& path_text) {
  auto fields = probe_reader::read_metadata_fields(path_text);
  if (!fields) return std::unexpected(MetadataError::MetadataRead(fields.error()));
  return probe_reader::fields_to_compact(*fields);
}

ProbeResult<std::vector<std::pair<std::string, std::string>>> read_metadata_fields_fast_inner(
    const std::string& path_text) {
  auto fields = probe_reader::read_metadata_fields(path_text);
  if (!fields) return std::unexpected(MetadataError::MetadataRead(fields.error()));
  // Without the move, *fields is an lvalue and the whole list would be copied.
  return std::move(*fields);
}

ProbeResult<std::string> read_artwork_bytes(const std::string& path_text) {
  auto bytes = artwork::read_artwork(path_text);
  if (!bytes) return std::unexpected(MetadataError::ArtworkRead(bytes.error()));
  return std::move(*bytes);
}

std::optional<std::string> artwork_data_url(std::string_view bytes) {
  return artwork::artwork_data_url(bytes);
}

ProbeResult<MetadataWithArtwork> read_metadata(const std::filesystem::path& path) {
  auto text = path_to_string(path);
  if (!text) return std::unexpected(text.error());
  auto json = read_metadata_json_fast_inner(*text);
  if (!json) return std::unexpected(json.error());
  auto artwork_bytes = read_artwork_bytes(*text);
  // An empty result is no failure: it passes on as size 0 without a data URL.
  if (!artwork_bytes) return std::unexpected(artwork_bytes.error());
  MetadataWithArtwork out;
  out.json = std::move(*json);
  out.artwork_data_url = artwork_data_url(*artwork_bytes);
  out.artwork_size = artwork_bytes->size();
  return out;
}

void set_interface_language(std::string_view code) { probe_reader::set_interface_language(code); }

}  // namespace quillmar::metadata_probe
