// MP4 box walk for the audio fields (see mp4_audio.h). Every check that fails answers
// nothing rather than a guess: the container probe is always there to decide.
#include "metadata-probe/mp4_audio.h"

#include <algorithm>
#include <array>
#include <vector>

#include "metadata-probe/probe_reader.h"
#include "metadata-probe/probe_reader_common.h"

namespace quillmar::mp4_audio {

namespace {

using probe_reader::be16;
using probe_reader::be32;
using probe_reader::be64;
using probe_reader::byte_at;

// A movie box larger than this is not read into memory (audio files hold a few kB; a long
// file's sample tables a few MB).
constexpr std::uint64_t kMovieLimit = 64ull << 20;
// Top-level boxes looked at before giving up on finding the movie.
constexpr int kMaxTopLevelBoxes = 64;
// AAC at these rates and below may carry implicit SBR, which doubles the rate a decoder
// reports, or PS, which makes mono stereo; only decoding tells.
constexpr std::uint32_t kImplicitSbrRateLimit = 24000;
constexpr std::uint32_t kUnityMediaRate = 0x00010000;
constexpr std::uint8_t kMpeg4AudioObjectType = 0x40;
constexpr std::uint32_t kAacLowComplexity = 2;
constexpr std::uint32_t kSbrObjectType = 5;
constexpr std::uint32_t kSyncExtension = 0x2b7;

// AudioSpecificConfig sampling frequency indexes 0-12.
constexpr std::array<std::uint32_t, 13> kAacRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                     22050, 16000, 12000, 11025, 8000,  7350};

struct Box {
  std::string_view type;
  std::string_view body;
};

// The boxes of `bytes` in order; nothing when one is cut short or sized impossibly.
std::optional<std::vector<Box>> children(std::string_view bytes) {
  std::vector<Box> boxes;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 8) return std::nullopt;
    std::uint64_t size = be32(bytes, at);
    std::size_t header = 8;
    if (size == 1) {
      if (bytes.size() - at < 16) return std::nullopt;
      size = be64(bytes, at + 8);
      header = 16;
    } else if (size == 0) {
      size = bytes.size() - at;
    }
    if (size < header || size > bytes.size() - at) return std::nullopt;
    boxes.push_back({bytes.substr(at + 4, 4), bytes.substr(at + header, static_cast<std::size_t>(size) - header)});
    at += static_cast<std::size_t>(size);
  }
  return boxes;
}

// The one child of type `type`; nothing when absent or repeated.
std::optional<std::string_view> only_child(const std::vector<Box>& boxes, std::string_view type) {
  std::optional<std::string_view> found;
  for (const Box& box : boxes) {
    if (box.type != type) continue;
    if (found) return std::nullopt;
    found = box.body;
  }
  return found;
}

std::optional<std::string_view> only_child(std::string_view parent, std::string_view type) {
  auto boxes = children(parent);
  if (!boxes) return std::nullopt;
  return only_child(*boxes, type);
}

bool has_child(const std::vector<Box>& boxes, std::string_view type) {
  for (const Box& box : boxes) {
    if (box.type == type) return true;
  }
  return false;
}

struct TimeHeader {
  std::uint32_t timescale = 0;
};

// mvhd and mdhd share their start: version, flags, two times, the time scale.
std::optional<TimeHeader> time_header(std::string_view body) {
  if (body.size() < 4) return std::nullopt;
  const int version = byte_at(body, 0);
  const std::size_t at = version == 1 ? 20 : version == 0 ? 12 : 0;
  if (at == 0 || body.size() < at + (version == 1 ? 12 : 8)) return std::nullopt;
  TimeHeader header{be32(body, at)};
  if (header.timescale == 0) return std::nullopt;
  return header;
}

// a * b / c rounded to the nearest, halves away from zero; nothing when it overflows.
std::optional<std::uint64_t> rescale_nearest(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  const unsigned __int128 result = (product + c / 2) / c;
  if (result > static_cast<unsigned __int128>(UINT64_MAX)) return std::nullopt;
  return static_cast<std::uint64_t>(result);
}

// The sum of the sample durations in `stts`.
std::optional<std::uint64_t> sample_table_duration(std::string_view stts) {
  if (stts.size() < 8 || byte_at(stts, 0) != 0) return std::nullopt;
  const std::uint64_t count = be32(stts, 4);
  if (count > (stts.size() - 8) / 8) return std::nullopt;
  unsigned __int128 total = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t at = 8 + static_cast<std::size_t>(i) * 8;
    total += static_cast<unsigned __int128>(be32(stts, at)) * be32(stts, at + 4);
  }
  if (total > static_cast<unsigned __int128>(INT64_MAX)) return std::nullopt;
  return static_cast<std::uint64_t>(total);
}

// The part of the media a track plays, in its own time scale.
struct Edit {
  std::uint64_t frames = 0;
  std::uint64_t media_time = 0;  // where it starts in the media
};

// The track's frames in its own time scale: all of its samples without an edit list; with
// one, the one edit's length (in the movie's time scale) rescaled to the track's, when that
// edit plays the media at normal speed and stays inside it.
std::optional<Edit> edited_duration(const std::vector<Box>& trak, std::uint32_t movie_scale,
                                    std::uint32_t track_scale, std::uint64_t media_duration) {
  if (!has_child(trak, "edts")) return Edit{media_duration, 0};
  auto edts = only_child(trak, "edts");
  if (!edts) return std::nullopt;
  auto elst = only_child(*edts, "elst");
  if (!elst || elst->size() < 8) return std::nullopt;
  const int version = byte_at(*elst, 0);
  if (version > 1 || be32(*elst, 4) != 1) return std::nullopt;
  const std::size_t entry_size = version == 1 ? 20 : 12;
  if (elst->size() < 8 + entry_size) return std::nullopt;
  std::uint64_t segment = 0;
  std::int64_t media_time = 0;
  std::uint32_t rate = 0;
  if (version == 1) {
    segment = be64(*elst, 8);
    media_time = static_cast<std::int64_t>(be64(*elst, 16));
    rate = be32(*elst, 24);
  } else {
    segment = be32(*elst, 8);
    media_time = static_cast<std::int32_t>(be32(*elst, 12));
    rate = be32(*elst, 16);
  }
  if (segment == 0 || media_time < 0 || rate != kUnityMediaRate) return std::nullopt;
  auto frames = rescale_nearest(segment, track_scale, movie_scale);
  if (!frames || static_cast<std::uint64_t>(media_time) > media_duration ||
      *frames > media_duration - static_cast<std::uint64_t>(media_time)) {
    return std::nullopt;
  }
  return Edit{*frames, static_cast<std::uint64_t>(media_time)};
}

// The durations of the first `count` samples in `stts` (a table that reads, see above).
std::uint64_t leading_duration(std::string_view stts, std::uint64_t count) {
  unsigned __int128 total = 0;
  const std::uint64_t entries = be32(stts, 4);
  for (std::uint64_t i = 0; i < entries && count > 0; ++i) {
    const std::size_t at = 8 + static_cast<std::size_t>(i) * 8;
    const std::uint64_t run = std::min<std::uint64_t>(be32(stts, at), count);
    total += static_cast<unsigned __int128>(run) * be32(stts, at + 4);
    count -= run;
  }
  return static_cast<std::uint64_t>(total);
}

// How many of the track's samples, in order, lie whole within the first `file_size` bytes,
// from its sample sizes, its chunk map and its chunk offsets; none when those tables do not
// read. A copy cut short lists samples it no longer holds, and no decoder plays those.
std::optional<std::uint64_t> samples_in_file(const std::vector<Box>& stbl, std::uint64_t file_size) {
  auto stsz = only_child(stbl, "stsz");
  auto stsc = only_child(stbl, "stsc");
  auto stco = only_child(stbl, "stco");
  auto co64 = only_child(stbl, "co64");
  if (!stsz || !stsc || (!stco == !co64) || stsz->size() < 12 || stsc->size() < 8) return std::nullopt;
  const std::string_view offsets = stco ? *stco : *co64;
  const std::size_t offset_width = stco ? 4 : 8;
  if (offsets.size() < 8) return std::nullopt;
  const std::uint64_t fixed_size = be32(*stsz, 4);
  const std::uint64_t sample_count = be32(*stsz, 8);
  if (fixed_size == 0 && sample_count > (stsz->size() - 12) / 4) return std::nullopt;
  const std::uint64_t map_entries = be32(*stsc, 4);
  const std::uint64_t chunk_count = be32(offsets, 4);
  if (map_entries == 0 || map_entries > (stsc->size() - 8) / 12 || chunk_count > (offsets.size() - 8) / offset_width) {
    return std::nullopt;
  }
  std::uint64_t sample = 0;
  std::uint64_t entry = 0;
  for (std::uint64_t chunk = 1; chunk <= chunk_count && sample < sample_count; ++chunk) {
    while (entry + 1 < map_entries && be32(*stsc, 8 + static_cast<std::size_t>(entry + 1) * 12) <= chunk) ++entry;
    const std::uint64_t per_chunk = be32(*stsc, 8 + static_cast<std::size_t>(entry) * 12 + 4);
    const std::size_t at = 8 + static_cast<std::size_t>(chunk - 1) * offset_width;
    std::uint64_t end = offset_width == 4 ? be32(offsets, at) : be64(offsets, at);
    for (std::uint64_t k = 0; k < per_chunk && sample < sample_count; ++k, ++sample) {
      end += fixed_size != 0 ? fixed_size : be32(*stsz, 12 + static_cast<std::size_t>(sample) * 4);
      if (end > file_size) return sample;
    }
  }
  return sample;
}

// An MPEG-4 descriptor's tag and body inside `bytes` at `at`; `at` moves past it.
std::optional<std::string_view> descriptor(std::string_view bytes, std::size_t& at, std::uint8_t tag) {
  if (at >= bytes.size() || byte_at(bytes, at) != tag) return std::nullopt;
  ++at;
  std::uint32_t length = 0;
  for (int i = 0;; ++i) {
    if (i == 4 || at >= bytes.size()) return std::nullopt;
    const std::uint8_t b = byte_at(bytes, at++);
    length = (length << 7) | (b & 0x7Fu);
    if (!(b & 0x80u)) break;
  }
  if (length > bytes.size() - at) return std::nullopt;
  std::string_view body = bytes.substr(at, length);
  at += length;
  return body;
}

// The AudioSpecificConfig from an esds box body.
std::optional<std::string_view> audio_specific_config(std::string_view esds) {
  if (esds.size() < 4 || byte_at(esds, 0) != 0) return std::nullopt;
  std::size_t at = 4;
  auto es = descriptor(esds, at, 0x03);
  if (!es || es->size() < 3) return std::nullopt;
  std::size_t in_es = 2;
  const std::uint8_t flags = byte_at(*es, in_es++);
  if (flags & 0x80u) in_es += 2;
  if (flags & 0x40u) {
    if (in_es >= es->size()) return std::nullopt;
    in_es += 1 + byte_at(*es, in_es);
  }
  if (flags & 0x20u) in_es += 2;
  auto config = descriptor(*es, in_es, 0x04);
  if (!config || config->size() < 13 || byte_at(*config, 0) != kMpeg4AudioObjectType) return std::nullopt;
  std::size_t in_config = 13;
  return descriptor(*config, in_config, 0x05);
}

class BitReader {
 public:
  explicit BitReader(std::string_view bytes) : bytes_(bytes) {}
  std::optional<std::uint32_t> take(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (bit_ >= bytes_.size() * 8) return std::nullopt;
      value = (value << 1) | ((byte_at(bytes_, bit_ / 8) >> (7 - bit_ % 8)) & 1u);
      ++bit_;
    }
    return value;
  }
  std::size_t used_bytes() const { return (bit_ + 7) / 8; }
  bool rest_of_byte_is_zero() {
    while (bit_ % 8 != 0) {
      if (take(1) != 0u) return false;
    }
    return true;
  }

 private:
  std::string_view bytes_;
  std::size_t bit_ = 0;
};

struct CodecFields {
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::optional<std::uint32_t> bit_depth;
};

// Plain AAC-LC above the implicit-SBR rates, channel configuration 1-6, with nothing after
// the GASpecificConfig but an explicit "no SBR" (where an SBR or PS signal would sit).
std::optional<CodecFields> aac_fields(std::string_view entry_children) {
  auto esds = only_child(entry_children, "esds");
  if (!esds) return std::nullopt;
  auto asc = audio_specific_config(*esds);
  if (!asc) return std::nullopt;
  BitReader bits(*asc);
  auto object_type = bits.take(5);
  auto rate_index = bits.take(4);
  auto channel_config = bits.take(4);
  auto frame_length_flag = bits.take(1);
  auto depends_on_core = bits.take(1);
  auto extension_flag = bits.take(1);
  if (!extension_flag || *object_type != kAacLowComplexity || *rate_index >= kAacRates.size() ||
      *channel_config < 1 || *channel_config > 6 || *frame_length_flag != 0 || *depends_on_core != 0 ||
      *extension_flag != 0) {
    return std::nullopt;
  }
  // FFmpeg's own encoder and others close the config with a sync extension saying that no
  // SBR is present; anything else after the GASpecificConfig may announce SBR or PS.
  if (bits.used_bytes() < asc->size()) {
    auto sync = bits.take(11);
    auto extension_type = bits.take(5);
    auto sbr_present = bits.take(1);
    if (!sbr_present || *sync != kSyncExtension || *extension_type != kSbrObjectType || *sbr_present != 0) {
      return std::nullopt;
    }
  }
  if (!bits.rest_of_byte_is_zero() || bits.used_bytes() != asc->size()) return std::nullopt;
  const std::uint32_t rate = kAacRates[*rate_index];
  if (rate <= kImplicitSbrRateLimit) return std::nullopt;
  return CodecFields{rate, *channel_config, std::nullopt};
}

// ALAC from its magic cookie, which must agree with the sample description.
std::optional<CodecFields> alac_fields(std::string_view entry_children, std::uint32_t entry_channels,
                                       std::uint32_t entry_sample_size) {
  auto cookie_box = only_child(entry_children, "alac");
  // Version and flags, then the 24-byte cookie.
  if (!cookie_box || cookie_box->size() != 28 || be32(*cookie_box, 0) != 0) return std::nullopt;
  std::string_view cookie = cookie_box->substr(4);
  const std::uint32_t bit_depth = byte_at(cookie, 5);
  const std::uint32_t channels = byte_at(cookie, 9);
  const std::uint32_t rate = be32(cookie, 20);
  if (be32(cookie, 0) == 0 || (bit_depth != 16 && bit_depth != 20 && bit_depth != 24 && bit_depth != 32) ||
      channels < 1 || channels > 8 || rate == 0 || channels != entry_channels || bit_depth != entry_sample_size) {
    return std::nullopt;
  }
  return CodecFields{rate, channels, bit_depth};
}

// The codec fields of the track's one sample description.
std::optional<CodecFields> sample_description(std::string_view stsd) {
  if (stsd.size() < 8 || be32(stsd, 0) != 0 || be32(stsd, 4) != 1) return std::nullopt;
  auto entries = children(stsd.substr(8));
  if (!entries || entries->size() != 1) return std::nullopt;
  const Box& entry = entries->front();
  // Reserved and data reference index, then the version 0 sound description.
  constexpr std::size_t kSoundDescription = 8 + 20;
  if (entry.body.size() < kSoundDescription || be16(entry.body, 8) != 0) return std::nullopt;
  const std::uint32_t channels = be16(entry.body, 16);
  const std::uint32_t sample_size = be16(entry.body, 18);
  std::string_view entry_children = entry.body.substr(kSoundDescription);
  if (entry.type == "mp4a") return aac_fields(entry_children);
  if (entry.type == "alac") return alac_fields(entry_children, channels, sample_size);
  return std::nullopt;
}

enum class TrackKind { Audio, Other, Unknown };

TrackKind track_kind(const std::vector<Box>& trak) {
  auto mdia = only_child(trak, "mdia");
  if (!mdia) return TrackKind::Unknown;
  auto hdlr = only_child(*mdia, "hdlr");
  if (!hdlr || hdlr->size() < 12) return TrackKind::Unknown;
  return hdlr->substr(8, 4) == "soun" ? TrackKind::Audio : TrackKind::Other;
}

std::optional<Mp4AudioFields> audio_track(const std::vector<Box>& trak, std::uint32_t movie_scale,
                                          std::optional<std::uint64_t> file_size) {
  auto mdia = only_child(trak, "mdia");
  if (!mdia) return std::nullopt;
  auto mdia_boxes = children(*mdia);
  if (!mdia_boxes) return std::nullopt;
  auto mdhd = only_child(*mdia_boxes, "mdhd");
  auto minf = only_child(*mdia_boxes, "minf");
  if (!mdhd || !minf) return std::nullopt;
  auto media_header = time_header(*mdhd);
  auto stbl = only_child(*minf, "stbl");
  if (!media_header || !stbl) return std::nullopt;
  auto stbl_boxes = children(*stbl);
  if (!stbl_boxes) return std::nullopt;
  auto stsd = only_child(*stbl_boxes, "stsd");
  auto stts = only_child(*stbl_boxes, "stts");
  if (!stsd || !stts) return std::nullopt;
  auto codec = sample_description(*stsd);
  auto media_duration = sample_table_duration(*stts);
  if (!codec || !media_duration) return std::nullopt;
  // Frames are counted in the track's time scale; one that is not the sample rate would
  // need a second rounding.
  if (media_header->timescale != codec->sample_rate) return std::nullopt;
  auto edit = edited_duration(trak, movie_scale, media_header->timescale, *media_duration);
  if (!edit) return std::nullopt;
  std::uint64_t frames = edit->frames;
  if (file_size) {
    // The length the data plays: the samples the file still holds, from the edit's start.
    auto held = samples_in_file(*stbl_boxes, *file_size);
    if (!held) return std::nullopt;
    if (*held == 0) return std::nullopt;  // no sample at all: the container probe decides
    const std::uint64_t held_duration = leading_duration(*stts, *held);
    frames = std::min(frames, held_duration > edit->media_time ? held_duration - edit->media_time : 0);
  }
  return Mp4AudioFields{codec->sample_rate, frames, codec->channels, codec->bit_depth};
}

}  // namespace

std::optional<Mp4AudioFields> parse_movie(std::string_view moov_body, std::optional<std::uint64_t> file_size) {
  auto boxes = children(moov_body);
  if (!boxes || has_child(*boxes, "mvex")) return std::nullopt;
  auto mvhd = only_child(*boxes, "mvhd");
  if (!mvhd) return std::nullopt;
  auto movie_header = time_header(*mvhd);
  if (!movie_header) return std::nullopt;
  // The probe takes the first audio track whose codec it knows: the first one, when it is
  // one read here; a track of unknown kind before it might be audio.
  for (const Box& box : *boxes) {
    if (box.type != "trak") continue;
    auto trak = children(box.body);
    if (!trak) return std::nullopt;
    switch (track_kind(*trak)) {
      case TrackKind::Other: continue;
      case TrackKind::Unknown: return std::nullopt;
      case TrackKind::Audio: return audio_track(*trak, movie_header->timescale, file_size);
    }
  }
  return std::nullopt;
}

std::optional<Mp4AudioFields> read_mp4_audio_fields(const std::string& path_text) {
  auto file = probe_reader::open_for_reading(path_text);
  if (!file) return std::nullopt;
  auto size = (*file)->size();
  if (!size) return std::nullopt;
  std::optional<std::string> movie;
  std::uint64_t at = 0;
  for (int n = 0; at < *size; ++n) {
    if (n == kMaxTopLevelBoxes) return std::nullopt;
    auto header = probe_reader::read_at(file->get(), at, 16);
    if (!header || header->size() < 8) return std::nullopt;
    std::uint64_t box_size = be32(*header, 0);
    std::uint64_t header_size = 8;
    if (box_size == 1) {
      if (header->size() < 16) return std::nullopt;
      box_size = be64(*header, 8);
      header_size = 16;
    } else if (box_size == 0) {
      box_size = *size - at;
    }
    const std::string_view type = std::string_view(*header).substr(4, 4);
    // A copy cut inside its sample data: the data box ends the file, whatever it states;
    // the movie before it says which samples are still there.
    if (type == "mdat" && box_size > *size - at && box_size >= header_size) break;
    if (box_size < header_size || box_size > *size - at) return std::nullopt;
    if (n == 0 && type != "ftyp") return std::nullopt;
    // Fragments add samples the movie box does not count.
    if (type == "moof" || type == "mfra") return std::nullopt;
    if (type == "moov") {
      if (movie || box_size - header_size > kMovieLimit) return std::nullopt;
      auto body = probe_reader::read_at(file->get(), at + header_size, static_cast<std::size_t>(box_size - header_size));
      if (!body || body->size() != box_size - header_size) return std::nullopt;
      movie = std::move(*body);
    }
    at += box_size;
  }
  if (!movie) return std::nullopt;
  return parse_movie(*movie, *size);
}

}  // namespace quillmar::mp4_audio
