#include "metadata-probe/flac_reader.h"
#include "metadata-probe/chunk_limits.h"
#include "metadata-probe/metadata_probe.h"
#include "metadata-probe/probe_reader_common.h"

#include <algorithm>
#include <array>
#include <optional>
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

void set_flac_length(Meta& meta, uint64_t total, uint32_t sample_rate) {
  meta.set("TotalFrames", dec(total));
  if (sample_rate == 0) return;
  const double seconds = static_cast<double>(total) / static_cast<double>(sample_rate);
  meta.set("Duration", fmt_dur(seconds));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", seconds);
  meta.set("[FLAC] Duration (s)", buf);
}

// What STREAMINFO says of the audio frames that follow the metadata.
struct FlacStreamFacts {
  uint32_t sample_rate = 0;
  uint32_t channels = 0;
  uint32_t max_block = 0;
  uint32_t max_frame = 0;
  uint64_t total = 0;  // 0: not known to the encoder
};

FlacStreamFacts handle_streaminfo(std::string_view body, Meta& meta) {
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
  set_flac_length(meta, total, sample_rate);
  meta.set("[FLAC] Min Block", dec(min_block) + " samples");
  meta.set("[FLAC] Max Block", dec(max_block) + " samples");
  meta.set("[FLAC] Min Frame", dec(min_frame) + " bytes");
  meta.set("[FLAC] Max Frame", dec(max_frame) + " bytes");
  meta.set("ChannelLayout", kChannelLayouts[channels - 1]);
  meta.set("[FLAC] Audio MD5", bytes_hex(body.substr(18, 16)));
  return FlacStreamFacts{sample_rate, channels, max_block, max_frame, total};
}

// ---- the audio frames ------------------------------------------------------------------
// STREAMINFO only claims; the frames after it are what a decoder plays. Their headers carry
// their own rate, channels and place in the stream, each header closed by a CRC-8 and each
// frame by a CRC-16, so the last whole frame tells how long the data really plays.

struct FlacFrameHeader {
  uint64_t first_sample = 0;
  uint32_t block = 0;
  uint32_t sample_rate = 0;  // 0: the one STREAMINFO gives
  uint32_t channels = 0;
};

// The longest frame header: sync and codes (4), a 7-byte coded number, 2 + 2 bytes of
// block size and rate, the CRC-8.
constexpr std::size_t kMaxFlacFrameHeaderBytes = 16;
// The tail looked at for the last whole frame, when STREAMINFO gives no frame size.
constexpr uint64_t kTailWithoutFrameSize = 1u << 20;
constexpr uint64_t kLeastTail = 64u << 10;
constexpr uint64_t kMostTail = 4u << 20;

uint8_t flac_crc8(std::string_view bytes) {
  uint8_t crc = 0;
  for (const char c : bytes) {
    crc ^= static_cast<uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

constexpr std::array<uint32_t, 12> kFlacFrameRates = {0,     88200, 176400, 192000, 8000,  16000,
                                                  22050, 24000, 32000,  44100,  48000, 96000};

// The frame header that starts at `at`, when one does (sync, valid codes, its CRC-8).
std::optional<FlacFrameHeader> frame_header_at(std::string_view bytes, std::size_t at, const FlacStreamFacts& facts) {
  const std::string_view b = bytes.substr(at, kMaxFlacFrameHeaderBytes);
  if (b.size() < 6 || byte_at(b, 0) != 0xFF || (byte_at(b, 1) & 0xFE) != 0xF8) return std::nullopt;
  const bool variable = (byte_at(b, 1) & 0x01) != 0;
  const uint32_t block_code = byte_at(b, 2) >> 4;
  const uint32_t rate_code = byte_at(b, 2) & 0x0F;
  const uint32_t channel_code = byte_at(b, 3) >> 4;
  const uint32_t size_code = (byte_at(b, 3) >> 1) & 0x07;
  if (block_code == 0 || rate_code == 15 || channel_code > 10 || size_code == 3 || (byte_at(b, 3) & 0x01) != 0) {
    return std::nullopt;
  }
  // The frame or sample number, coded as UTF-8 is (up to 36 bits in 7 bytes).
  std::size_t pos = 4;
  const uint32_t lead = byte_at(b, pos++);
  int more = 0;
  uint64_t number = lead;
  if (lead >= 0x80) {
    if (lead == 0xFE) {
      more = 6;
      number = 0;
    } else {
      for (uint32_t mask = 0x40; (lead & mask) != 0; mask >>= 1) ++more;
      if (more == 0 || more > 5) return std::nullopt;
      number = lead & (0x3Fu >> more);
    }
  }
  if (pos + static_cast<std::size_t>(more) > b.size()) return std::nullopt;
  for (int k = 0; k < more; ++k) {
    const uint32_t next = byte_at(b, pos++);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    number = (number << 6) | (next & 0x3F);
  }
  FlacFrameHeader header;
  if (block_code == 1) {
    header.block = 192;
  } else if (block_code <= 5) {
    header.block = 576u << (block_code - 2);
  } else if (block_code >= 8) {
    header.block = 256u << (block_code - 8);
  } else {
    const std::size_t width = block_code == 6 ? 1 : 2;
    if (pos + width > b.size()) return std::nullopt;
    header.block = (width == 1 ? byte_at(b, pos) : be16(b, pos)) + 1;
    pos += width;
  }
  if (rate_code < kFlacFrameRates.size()) {
    header.sample_rate = kFlacFrameRates[rate_code];
  } else {
    const std::size_t width = rate_code == 12 ? 1 : 2;
    if (pos + width > b.size()) return std::nullopt;
    const uint32_t value = width == 1 ? byte_at(b, pos) : be16(b, pos);
    header.sample_rate = rate_code == 12 ? value * 1000 : rate_code == 13 ? value : value * 10;
    pos += width;
  }
  if (pos >= b.size() || flac_crc8(b.substr(0, pos)) != byte_at(b, pos)) return std::nullopt;
  header.channels = channel_code <= 7 ? channel_code + 1 : 2;
  // A stream of fixed blocks numbers its frames; every block but the last is the largest.
  header.first_sample = variable ? number : number * (facts.max_block != 0 ? facts.max_block : header.block);
  return header;
}

std::string flac_mismatch(const FlacStreamFacts& facts, const FlacFrameHeader& frame) {
  const std::string claims(metadata_probe::UNDECODABLE_FLAC_FORMAT);
  if (frame.channels != facts.channels) {
    return claims + "and its frames disagree on the channel count (" + dec(facts.channels) + " against " +
           dec(frame.channels) + ")";
  }
  if (frame.sample_rate != 0 && frame.sample_rate != facts.sample_rate) {
    return claims + "and its frames disagree on the sample rate (" + dec(facts.sample_rate) + " Hz against " +
           dec(frame.sample_rate) + " Hz)";
  }
  return {};
}

// Whether a whole frame starts at `begin`: some end within `most` bytes closes it with the
// CRC-16 of all its bytes before. Bytes cut from its end, or others after it, do not hide it.
bool whole_frame_at(std::string_view tail, std::size_t begin, std::size_t most) {
  const std::size_t last = std::min(tail.size(), begin + most);
  uint16_t crc = 0;
  for (std::size_t q = begin; q + 2 < last; ++q) {
    crc ^= static_cast<uint16_t>(byte_at(tail, q) << 8);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    // Past the header and a subframe's first byte, the two bytes after q may be its CRC.
    if (q >= begin + 6 && crc == be16(tail, q + 1)) return true;
  }
  return false;
}

// The frame headers looked at from the end for the last whole frame.
constexpr std::size_t kMostFramesTried = 64;

// The samples up to the end of the last whole frame in the tail of the audio data; none
// when the tail holds no frame of the stream's rate and channels whose CRC-16 agrees.
std::optional<uint64_t> samples_held(std::string_view tail, const FlacStreamFacts& facts) {
  std::vector<std::pair<std::size_t, FlacFrameHeader>> starts;
  for (std::size_t at = 0; at + 1 < tail.size(); ++at) {
    if (byte_at(tail, at) != 0xFF || (byte_at(tail, at + 1) & 0xFE) != 0xF8) continue;
    auto header = frame_header_at(tail, at, facts);
    if (!header || (facts.max_block != 0 && header->block > facts.max_block)) continue;
    if (header->channels != facts.channels || (header->sample_rate != 0 && header->sample_rate != facts.sample_rate)) {
      continue;
    }
    starts.emplace_back(at, *header);
  }
  // Twice the largest frame STREAMINFO names, in case that figure is low; never less than
  // a frame of the largest block could take.
  const std::size_t most = std::max<std::size_t>(2 * std::size_t{facts.max_frame} + kMaxFlacFrameHeaderBytes, kLeastTail);
  for (std::size_t i = starts.size(), tried = 0; i-- > 0 && tried < kMostFramesTried; ++tried) {
    if (whole_frame_at(tail, starts[i].first, most)) return starts[i].second.first_sample + starts[i].second.block;
  }
  return std::nullopt;
}

// Checks STREAMINFO against the audio frames from `audio_start` to the end of the file: a
// claim the first frame contradicts is damage; a length the frames do not hold is set to
// theirs.
ReadResult<Meta> settle_audio_frames(ProbeFile* file, uint64_t file_length, uint64_t audio_start,
                                     const FlacStreamFacts& facts, Meta meta) {
  const std::string claims(metadata_probe::UNDECODABLE_FLAC_FORMAT);
  // The metadata alone (a file of tags, a stream cut before its audio) is listed as it reads.
  const uint64_t audio_bytes = file_length > audio_start ? file_length - audio_start : 0;
  if (audio_bytes == 0) return meta;
  if (facts.sample_rate == 0) return std::unexpected(claims + "claims a sample rate of 0");
  auto head = read_at(file, audio_start, kMaxFlacFrameHeaderBytes);
  if (!head) return std::unexpected(head.error());
  if (auto first = frame_header_at(*head, 0, facts)) {
    if (std::string text = flac_mismatch(facts, *first); !text.empty()) return std::unexpected(text);
  }
  const uint64_t wanted = facts.max_frame != 0 ? 2 * uint64_t{facts.max_frame} + kMaxFlacFrameHeaderBytes : kTailWithoutFrameSize;
  const uint64_t window = std::min(audio_bytes, std::clamp(wanted, kLeastTail, kMostTail));
  auto tail = read_at(file, file_length - window, static_cast<std::size_t>(window));
  if (!tail) return std::unexpected(tail.error());
  // Without one whole frame in the tail the claims stand: bytes a decoder may still
  // resynchronise in are not proof of what it plays.
  const auto held = samples_held(*tail, facts);
  if (!held) return meta;
  // One frame's worth of slack: bytes after the last frame (a tag, padding) hide it.
  const uint64_t slack = facts.max_block != 0 ? facts.max_block : 65535;
  if (facts.total != 0 && *held + slack >= facts.total && *held <= facts.total + slack) return meta;
  if (facts.total != 0) {
    meta.append("[FLAC] Warning", "STREAMINFO claims " + grouped_number(facts.total) + " samples; the frames hold " +
                                      grouped_number(*held));
  }
  set_flac_length(meta, *held, facts.sample_rate);
  return meta;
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
  FlacStreamFacts facts;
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
        facts = handle_streaminfo(body, meta);
        streaminfo_read = true;
        break;
      case 1: meta.set("[FLAC] Padding", dec(length) + " bytes"); break;
      case 3: meta.set("[FLAC] Seek Points", dec(length / 18)); break;
      case 4: handle_vorbis_comment(body, meta); break;
      case 5: handle_cuesheet(body, meta); break;
      case 6: handle_picture(body, meta); break;
      default: break;  // APPLICATION and reserved types carry nothing we show
    }
    if (last) {
      if (!streaminfo_read) return meta;
      return settle_audio_frames(file.get(), *file_length, file->tell(), facts, std::move(meta));
    }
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
