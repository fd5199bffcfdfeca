#include "metadata-probe/flac_reader.h"
#include "metadata-probe/chunk_limits.h"
#include "metadata-probe/probe_reader_common.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace quillmar::probe_reader {

namespace {

std::string_view trim_ascii_space(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string dec(uint64_t value) { return std::to_string(value); }

struct NameKey {
  std::string_view name;
  std::string_view key;
};

// Comment names (upper case) and the probe keys they are read into.
constexpr NameKey kVorbisNames[] = {
    {"ARRANGER", "Arranger"},
    {"LYRICIST", "Arranger"},
    {"ARTIST", "Artist"},
    {"BPM", "BPM"},
    {"BRIGHTNESS", "Brightness"},
    {"GENRE", "Category"},
    {"CATEGORY", "Category"},
    {"CATEGORY_TR", "Category_tr"},
    {"CATEGORY_ZH", "Category_tr"},
    {"CATEGORYFULL", "CategoryFull"},
    {"CATEGORY_FULL", "CategoryFull"},
    {"CATEGORYFULL_TR", "CategoryFull_tr"},
    {"CATEGORYFULL_ZH", "CategoryFull_tr"},
    {"CATEGORY_FULL_TR", "CategoryFull_tr"},
    {"CATEGORY_FULL_ZH", "CategoryFull_tr"},
    {"CATID", "CatID"},
    {"CATEGORY_ID", "CatID"},
    {"CATALOGNUMBER", "CatID"},
    {"CDDESCRIPTION", "CDDescription"},
    {"CD_DESCRIPTION", "CDDescription"},
    {"ALBUM", "CDTitle"},
    {"CDTITLE", "CDTitle"},
    {"CD_TITLE", "CDTitle"},
    {"COMPOSER", "Composer"},
    {"ALBUMARTIST", "Composer"},
    {"CONDUCTOR", "Conductor"},
    {"DATE", "CreationDate"},
    {"COMMENT", "Description"},
    {"DESCRIPTION", "Description"},
    {"DESCRIPTION_TR", "Description_tr"},
    {"DESCRIPTION_ZH", "Description_tr"},
    {"DESIGNER", "Designer"},
    {"ERA", "Era"},
    {"FEATUREDINSTRUMENT", "FeaturedInstrument"},
    {"FEATURED_INSTRUMENT", "FeaturedInstrument"},
    {"FXNAME", "FXName"},
    {"FX_NAME", "FXName"},
    {"FXNAME_TR", "FXName_tr"},
    {"FXNAME_ZH", "FXName_tr"},
    {"GPS_ALTITUDE", "GPSAlt"},
    {"GPS_LATITUDE", "GPSLat"},
    {"GPS_LONGITUDE", "GPSLon"},
    {"DISCNUMBER", "Index"},
    {"ISRC", "ISRC"},
    {"ISWC", "ISWC"},
    {"KEY", "Key"},
    {"KEYWORDS", "Keywords"},
    {"KEYWORDS_TR", "Keywords_tr"},
    {"KEYWORDS_ZH", "Keywords_tr"},
    {"LIBRARY", "Library"},
    {"LOCATION", "Location"},
    {"RECORDINGLOCATION", "Location"},
    {"RECORDING_LOCATION", "Location"},
    {"LONGID", "LongID"},
    {"LONG_ID", "LongID"},
    {"LYRICS", "Lyrics"},
    {"MANUFACTURER", "Manufacturer"},
    {"ORGANIZATION", "Manufacturer"},
    {"MICPERSPECTIVE", "MicPerspective"},
    {"MIC_PERSPECTIVE", "MicPerspective"},
    {"MICROPHONEPERSPECTIVE", "MicPerspective"},
    {"MICROPHONE_PERSPECTIVE", "MicPerspective"},
    {"MIC", "Microphone"},
    {"MICROPHONE", "Microphone"},
    {"MODIFICATIONDATE", "ModificationDate"},
    {"MODIFICATION_DATE", "ModificationDate"},
    {"MOOD", "Mood"},
    {"NOTES", "Notes"},
    {"OPENUSER", "OpenUser"},
    {"OPEN_USER", "OpenUser"},
    {"PERFORMER", "Performer"},
    {"POPULARITY", "Popularity"},
    {"LABEL", "Publisher"},
    {"LICENSE", "Publisher"},
    {"COPYRIGHT", "Publisher"},
    {"RATING", "Rating"},
    {"RECMEDIUM", "RecMedium"},
    {"REC_MEDIUM", "RecMedium"},
    {"SOURCEMEDIA", "RecMedium"},
    {"SOURCE MEDIA", "RecMedium"},
    {"SOURCE_MEDIA", "RecMedium"},
    {"RECORDIST", "Recordist"},
    {"RECORDEDBY", "Recordist"},
    {"RECORDED_BY", "Recordist"},
    {"RECTYPE", "RecType"},
    {"RECORDTYPE", "RecType"},
    {"RECORD_TYPE", "RecType"},
    {"RELEASEDATE", "ReleaseDate"},
    {"RELEASE_DATE", "ReleaseDate"},
    {"SCANNEDDATE", "ScannedDate"},
    {"SCANNED_DATE", "ScannedDate"},
    {"SCENE", "Scene"},
    {"SHOOTDATE", "ShootDate"},
    {"SHOOT_DATE", "ShootDate"},
    {"SHORTID", "ShortID"},
    {"SHORT_ID", "ShortID"},
    {"SHOW", "Show"},
    {"SHOW_CATEGORY", "ShowCategory"},
    {"SHOW_SUBCATEGORY", "ShowSubCategory"},
    {"SOURCE", "Source"},
    {"SUBCATEGORY", "SubCategory"},
    {"SUBCATEGORY_TR", "SubCategory_tr"},
    {"SUBCATEGORY_ZH", "SubCategory_tr"},
    {"TAKE", "Take"},
    {"TAPE", "Tape"},
    {"TEMPO", "Tempo"},
    {"TRACKNUMBER", "Track"},
    {"TITLE", "TrackTitle"},
    {"SONGTITLE", "TrackTitle"},
    {"TRACKTITLE", "TrackTitle"},
    {"TRACK_TITLE", "TrackTitle"},
    {"YEAR", "TrackYear"},
    {"ULTRASONICS", "Ultrasonics"},
    {"URL", "URL"},
    {"CONTACT", "URL"},
    {"USAGE", "Usage"},
    {"USERCATEGORY", "UserCategory"},
    {"USER_CATEGORY", "UserCategory"},
    {"VENDOR", "Vendor"},
    {"VENDORCATEGORY", "VendorCategory"},
    {"VENDOR_CATEGORY", "VendorCategory"},
    {"VERSION", "Version"},
    {"VOLUME", "Volume"},
    {"BARCODE", "[FLAC] Barcode"},
    {"DISCID", "[FLAC] Disc ID"},
    {"ENCODED-BY", "[FLAC] Encoded By"},
    {"ENCODER", "[FLAC] Encoder"},
    {"LANGUAGE", "[FLAC] Language"},
    {"REPLAYGAIN_ALBUM_GAIN", "[ReplayGain] Album Gain"},
    {"REPLAYGAIN_ALBUM_PEAK", "[ReplayGain] Album Peak"},
    {"REPLAYGAIN_TRACK_GAIN", "[ReplayGain] Track Gain"},
    {"REPLAYGAIN_TRACK_PEAK", "[ReplayGain] Track Peak"},
};
static_assert(std::size(kVorbisNames) == 132);

constexpr std::string_view kPictureTypeNames[] = {
    "Other",        "32x32 icon", "Other icon", "Front cover",      "Back cover",
    "Leaflet",      "Media",      "Lead artist", "Artist",          "Conductor",
    "Band",         "Composer",   "Lyricist",   "Location",         "During recording",
    "During performance", "Video", "Fish",      "Illustration",     "Band logo",
    "Publisher logo",
};

constexpr std::string_view kChannelLayouts[] = {"Mono", "Stereo", "LCR", "Quad",
                                                "5.0",  "5.1",    "6.1", "7.1"};

// Decodes one code point of valid UTF-8 at `i` (the readers hand over lossy-decoded text);
// stray bytes come back as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  int len = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<std::size_t>(len);
  return cp;
}

void handle_streaminfo(std::string_view body, Meta& meta) {
  auto byte = [&](std::size_t at) { return static_cast<uint32_t>(static_cast<unsigned char>(body[at])); };
  uint32_t min_block = be16(body, 0);
  uint32_t max_block = be16(body, 2);
  uint32_t min_frame = be24(body, 4);
  uint32_t max_frame = be24(body, 7);
  uint32_t sample_rate = (byte(10) << 12) | (byte(11) << 4) | (byte(12) >> 4);
  uint32_t channels = ((byte(12) >> 1) & 0x07) + 1;
  uint32_t bits = (((byte(12) & 0x01) << 4) | (byte(13) >> 4)) + 1;
  uint64_t total = (static_cast<uint64_t>(byte(13) & 0x0F) << 32) | be32(body, 14);

  meta.set("SampleRate", dec(sample_rate) + " Hz");
  meta.set("Channels", dec(channels));
  meta.set("BitDepth", dec(bits) + " bit");
  meta.set("TotalFrames", dec(total));
  if (sample_rate != 0) {
    double seconds = static_cast<double>(total) / static_cast<double>(sample_rate);
    meta.set("Duration", fmt_dur(seconds));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", seconds);
    meta.set("[FLAC] Duration (s)", buf);
  }
  meta.set("[FLAC] Min Block", dec(min_block) + " samples");
  meta.set("[FLAC] Max Block", dec(max_block) + " samples");
  meta.set("[FLAC] Min Frame", dec(min_frame) + " bytes");
  meta.set("[FLAC] Max Frame", dec(max_frame) + " bytes");
  meta.set("ChannelLayout", kChannelLayouts[channels - 1]);
  meta.set("[FLAC] Audio MD5", bytes_hex(body.substr(18, 16)));
}

void handle_vorbis_comment(std::string_view body, Meta& meta) {
  const uint64_t size = body.size();
  if (size < 8) return;
  const uint64_t vendor_length = le32(body, 0);
  if (vendor_length + 4 > size) return;
  meta.set("[Vorbis] Vendor", utf8_lossy(body.substr(4, vendor_length)));
  if (size < vendor_length + 8) return;
  const uint32_t count = le32(body, vendor_length + 4);
  uint64_t at = vendor_length + 8;
  // A name given more than once in the block (two ARTIST comments) keeps every value, in
  // file order; different names of one key still replace each other.
  std::set<std::string, std::less<>> names_seen;
  const uint32_t read = std::min(count, kFlacCommentReadLimit);
  if (read < count) {
    meta.append("[FLAC] Warning", "the comment block holds " + grouped_number(count) + " comments; the first " +
                                      grouped_number(read) + " were read and the other " +
                                      grouped_number(count - read) + " dropped");
  }
  for (uint32_t n = 0; n < read; ++n) {
    if (size - at < 4) return;
    const uint64_t length = le32(body, at);
    at += 4;
    if (length > size - at) return;
    std::string comment = utf8_lossy(body.substr(at, length));
    at += length;

    auto equals = comment.find('=');
    if (equals == std::string::npos) continue;
    std::string value = strip_control_chars(trim_ascii_space(std::string_view(comment).substr(equals + 1)));
    if (value.empty()) continue;
    std::string name = strip_control_chars(trim_ascii_space(std::string_view(comment).substr(0, equals)));
    std::optional<std::string_view> key;
    auto lookup = vorbis_lookup_name(name);
    if (lookup) key = vorbis_comment_key(*lookup);
    const std::string field = key ? std::string(*key) : "[Vorbis] " + name;
    const std::string& seen_as = lookup ? *lookup : name;
    if (!names_seen.insert(seen_as).second) {
      meta.append(field, value);
    } else {
      meta.set(field, value);
    }
  }
}

void handle_cuesheet(std::string_view body, Meta& meta) {
  if (body.size() <= 395) return;
  meta.set("[FLAC] Cuesheet Catalog", safe_str(body.substr(0, 128)));
  meta.set("[FLAC] Cuesheet Tracks", dec(static_cast<unsigned char>(body[395])));
}

void handle_picture(std::string_view body, Meta& meta) {
  const uint64_t size = body.size();
  if (size < 32) return;
  const uint32_t type = be32(body, 0);
  const uint64_t mime_length = be32(body, 4);
  if (mime_length + 8 > size) return;
  std::string mime = safe_str(body.substr(8, mime_length));
  meta.set("[FLAC] Picture", std::string(flac_picture_type_name(type)) + " (" + mime + ")");
  if (mime_length + 12 > size) return;
  const uint64_t description_length = be32(body, 8 + mime_length);
  if (mime_length + description_length + 28 > size) return;
  const uint64_t at = 12 + mime_length + description_length;
  meta.set("[FLAC] Picture Size", dec(be32(body, at)) + "x" + dec(be32(body, at + 4)) + " " +
                                      dec(be32(body, at + 8)) + "-bit");
}

}  // namespace

std::string_view flac_picture_type_name(uint32_t picture_type) {
  if (picture_type < std::size(kPictureTypeNames)) return kPictureTypeNames[picture_type];
  return "Unknown";
}

std::optional<std::string_view> vorbis_comment_key(std::string_view upper_name) {
  for (const auto& entry : kVorbisNames) {
    if (entry.name == upper_name) return entry.key;
  }
  return std::nullopt;
}

std::optional<std::string> vorbis_lookup_name(std::string_view name) {
  std::string trimmed = trim_unicode_whitespace(name);
  std::string out;
  out.reserve(trimmed.size());
  std::size_t i = 0;
  while (i < trimmed.size()) {
    char32_t cp = next_code_point(trimmed, i);
    if (cp < 0x80) {
      char c = static_cast<char>(cp);
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
      continue;
    }
    // The only characters whose full upper-case mapping is plain ASCII; any other
    // non-ASCII character keeps the name off the (ASCII) table.
    switch (cp) {
      case 0x00DF: out += "SS"; break;
      case 0x0131: out += "I"; break;
      case 0x017F: out += "S"; break;
      case 0xFB00: out += "FF"; break;
      case 0xFB01: out += "FI"; break;
      case 0xFB02: out += "FL"; break;
      case 0xFB03: out += "FFI"; break;
      case 0xFB04: out += "FFL"; break;
      case 0xFB05:
      case 0xFB06: out += "ST"; break;
      default: return std::nullopt;
    }
  }
  return out;
}

ReadResult<void> seek_flac_stream_start(ProbeFile* file, uint64_t file_length) {
  if (auto r = file->seek(0); !r) return r;
  char marker[4];
  if (!file->read_exact(marker, sizeof marker)) return std::unexpected("Not a FLAC file");
  if (std::string_view(marker, 4) == "fLaC") return {};
  if (std::string_view(marker, 3) != "ID3") return std::unexpected("Not a FLAC file");

  if (auto r = file->seek(0); !r) return r;
  unsigned char header[10];
  if (!file->read_exact(reinterpret_cast<char*>(header), sizeof header)) {
    return std::unexpected("Not a FLAC file");
  }
  uint64_t stream_start = 10 + static_cast<uint64_t>(synchsafe32(std::string_view(reinterpret_cast<const char*>(header), sizeof header), 6));
  if (header[5] & 0x10) stream_start += 10;
  if (file_length < stream_start + 4) return std::unexpected("Truncated ID3-prefixed FLAC stream");
  if (auto r = file->seek(stream_start); !r) return r;
  if (!file->read_exact(marker, sizeof marker) || std::string_view(marker, 4) != "fLaC") {
    return std::unexpected("Not a FLAC file");
  }
  return {};
}

ReadResult<Meta> read_flac(const std::string& path_text) {
  // The open refuses a NUL inside the text, which would silently open a shorter path.
  auto opened = ProbeFile::open(path_text);
  if (!opened) return std::unexpected("Cannot open: " + path_text);
  return read_flac(std::move(*opened));
}

ReadResult<Meta> read_flac(FileHandle file) {
  auto file_length = file->size();
  if (!file_length) return std::unexpected(file_length.error());

  Meta meta;
  meta.set("FileSize", file_size_text(*file_length));
  meta.set("AudioFiletype", "FLAC");
  meta.set("Index", "1");
  if (auto start = seek_flac_stream_start(file.get(), *file_length); !start) {
    return std::unexpected(start.error());
  }

  bool streaminfo_read = false;
  // Once STREAMINFO is in, a damaged later block (a picture whose length says 0 while its
  // bytes follow, say) ends the walk with a warning: the stream's facts stay.
  auto damaged = [&](uint64_t header_offset, std::string text) -> ReadResult<Meta> {
    if (!streaminfo_read) return std::unexpected(std::move(text));
    meta.append("[FLAC] Warning", "damaged metadata block at byte " + grouped_number(header_offset) + " (" + text +
                                      "); the blocks after it were not read");
    return std::move(meta);
  };
  for (;;) {
    unsigned char header[4];
    if (!file->read_exact(reinterpret_cast<char*>(header), sizeof header)) return meta;
    const bool last = (header[0] & 0x80) != 0;
    const unsigned type = header[0] & 0x7F;
    const uint64_t length = (static_cast<uint64_t>(header[1]) << 16) |
                            (static_cast<uint64_t>(header[2]) << 8) | header[3];
    const uint64_t position = file->tell();
    if (type == 127) return damaged(position - 4, "Invalid FLAC metadata block type: 127");
    // The length check against the file bounds the buffer below.
    const uint64_t remaining = *file_length < position ? 0 : *file_length - position;
    if (remaining < length) {
      return damaged(position - 4, "Truncated FLAC metadata block " + dec(type) + " at byte " +
                                       grouped_number(position - 4) + ": declares " + grouped_number(length) +
                                       " bytes, " + grouped_number(remaining) + " remain");
    }
    std::string body(static_cast<std::size_t>(length), '\0');
    if (length != 0 && !file->read_exact(body.data(), body.size())) {
      return damaged(position - 4, "Truncated FLAC metadata block: " + dec(type));
    }

    switch (type) {
      case 0:
        if (body.size() < 34 || streaminfo_read) return damaged(position - 4, "Malformed FLAC STREAMINFO block");
        handle_streaminfo(body, meta);
        streaminfo_read = true;
        break;
      case 1: meta.set("[FLAC] Padding", dec(length) + " bytes"); break;
      case 3: meta.set("[FLAC] Seek Points", dec(length / 18)); break;
      case 4: handle_vorbis_comment(body, meta); break;
      case 5: handle_cuesheet(body, meta); break;
      case 6: handle_picture(body, meta); break;
      default: break;  // APPLICATION and reserved types carry nothing we show
    }
    if (last) return meta;
  }
}

ReadResult<FieldList> read_flac_metadata(const std::string& path_text) {
  auto meta = read_flac(path_text);
  if (!meta) return std::unexpected(meta.error());
  return meta->take();
}

ReadResult<FieldList> read_flac_metadata(FileHandle file) {
  auto meta = read_flac(std::move(file));
  if (!meta) return std::unexpected(meta.error());
  return meta->take();
}

}  // namespace quillmar::probe_reader
