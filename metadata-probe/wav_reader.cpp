/*
 * Reads a WAV or RF64 file chunk by chunk and returns its format, duration and descriptive tags as
 * one field list. read_wav_metadata checks the form header, then for each chunk settles the size,
 * checks that it fits the file, lets handle_chunk decode it and seeks to the next one.
 * WavWalkState carries what chunks need from each other, so order matters: the data chunk can give
 * a duration only after the fmt chunk, and RF64 sizes count only once the ds64 chunk is read. An
 * error ends the read and its text replaces the fields gathered so far, while lesser damage
 * becomes a warning field.
 */
#include "metadata-probe/wav_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <map>
#include <set>

#include "metadata-probe/chunk_limits.h"
#include "metadata-probe/id3_reader.h"
#include "metadata-probe/metadata_probe.h"
#include "metadata-probe/ixml_reader.h"
#include "metadata-probe/probe_reader_common.h"

namespace quillmar::probe_reader {

namespace {

// `format` must hold exactly one floating-point conversion, since nothing checks it against the
// argument.
std::string format_text(const char* format, double value) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// Walk state of one read; the RF64 tables are keyed by the raw four identifier bytes.
struct WavWalkState {
  uint64_t file_size = 0;
  bool rf64 = false;
  std::map<std::string, uint64_t> rf64_sizes;
  // Ids that already took their size from the RF64 escape value; a second use of the same id is
  // refused.
  std::set<std::string> extended_ids;
  uint64_t ds64_data_size = 0;
  uint64_t ds64_sample_count = 0;
  bool ds64_seen = false;
  bool data_seen = false;
  uint16_t format_tag = 0;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits_per_sample = 0;
  uint32_t channel_mask = 0;
  // Where the RIFF size says the form ends (the file size when it says nothing usable).
  uint64_t riff_end = 0;
  Meta meta;
};

// Damage a peer reader would pass over is passed over too, and noted for the file.
void warn(WavWalkState& state, const std::string& text) { state.meta.append("[WAV] Warning", text); }

// Stored samples: each frame holds every channel's sample in whole bytes.
bool stores_pcm(uint16_t format_tag, std::string_view chunk) {
  if (format_tag == 0xFFFE) {
    // The extensible format keeps its real tag in the two bytes at offset 24, so 26 bytes are
    // needed to read it.
    if (chunk.size() < 26) return false;
    format_tag = le16(chunk, 24);
  }
  return format_tag == 0x0001 || format_tag == 0x0003 || format_tag == 0x0006 || format_tag == 0x0007;
}

// A format no decoder can take (no sound could ever be played or drawn from it): its
// claim, in words that start with metadata_probe::UNDECODABLE_WAV_FORMAT.
ReadResult<void> check_decodable_format(std::string_view chunk, const WavWalkState& state, uint16_t block_align) {
  const std::string claims(metadata_probe::UNDECODABLE_WAV_FORMAT);
  if (state.channels > kMaxDecodableChannels) {
    return std::unexpected(claims + std::to_string(state.channels) + " channels (at most " +
                           std::to_string(kMaxDecodableChannels) + " can be decoded)");
  }
  // The checks below hold only for stored samples. Compressed formats give bits and alignment
  // other meanings, so for them just the channel count is limited.
  if (!stores_pcm(state.format_tag, chunk)) return {};
  if (state.channels == 0) return std::unexpected(claims + "no channels");
  if (state.sample_rate == 0) return std::unexpected(claims + "a sample rate of 0");
  if (state.bits_per_sample == 0 || state.bits_per_sample > 64) {
    return std::unexpected(claims + std::to_string(state.bits_per_sample) + " bits per sample");
  }
  // Bits round up to whole bytes: 20-bit stereo needs 2 * 3 = 6 bytes a frame, so a block
  // alignment of 4 is refused. At most 65535 channels of 8 bytes fit easily in 32 bits.
  const uint32_t frame_bytes = static_cast<uint32_t>(state.channels) * ((state.bits_per_sample + 7u) / 8u);
  if (block_align < frame_bytes) {
    return std::unexpected(claims + "a block alignment of " + std::to_string(block_align) + " bytes, too small for " +
                           std::to_string(state.channels) + " channels of " + std::to_string(state.bits_per_sample) +
                           " bits");
  }
  return {};
}

ReadResult<void> handle_fmt(std::string_view chunk, WavWalkState& state) {
  // A chunk too short for the basic fields is passed over, leaving the state at zero, and
  // handle_data then sets no duration.
  if (chunk.size() < 16) return {};
  Meta& meta = state.meta;
  state.format_tag = le16(chunk, 0);
  state.channels = le16(chunk, 2);
  state.sample_rate = le32(chunk, 4);
  uint32_t byte_rate = le32(chunk, 8);
  uint16_t block_align = le16(chunk, 12);
  state.bits_per_sample = le16(chunk, 14);
  // Reset so that a mask from an earlier fmt chunk does not carry over.
  state.channel_mask = 0;

  meta.set("Format", wav_fmt_name(state.format_tag));
  meta.set("SampleRate", std::to_string(state.sample_rate) + " Hz");
  meta.set("Channels", std::to_string(state.channels));
  meta.set("BitDepth", std::to_string(state.bits_per_sample) + " bit");
  char buf[128];
  // A byte rate of 176400 shows as "176400 B/s (1411.2 kbps)".
  std::snprintf(buf, sizeof buf, "%u B/s (%.1f kbps)", byte_rate, static_cast<double>(byte_rate) * 8.0 / 1000.0);
  meta.set("[WAV] Byte Rate", buf);
  meta.set("[WAV] Block Align", std::to_string(block_align) + " bytes");
  // With 28 bytes the mask at 20 and the real tag at 24 are both present. This second set replaces
  // the Format value in place, for instance with "PCM (Integer) (ext)".
  if (state.format_tag == 0xFFFE && chunk.size() >= 28) {
    state.channel_mask = le32(chunk, 20);
    meta.set("Format", wav_fmt_name(le16(chunk, 24)) + " (ext)");
  }
  meta.set("ChannelLayout", channel_layout(state.channels, state.channel_mask));
  // Runs last, as it reads the channel count, rate and bit depth stored above.
  return check_decodable_format(chunk, state, block_align);
}

// Returns the size used to skip the data chunk.
ReadResult<uint64_t> handle_data(uint64_t resolved_size, uint64_t position, WavWalkState& state) {
  if (state.data_seen) return std::unexpected("Duplicate WAV data chunk");
  // In an RF64 file a nonzero ds64 size wins over the size in the chunk header, even when that
  // header holds an ordinary number.
  bool use_ds64_size = state.rf64 && state.ds64_data_size != 0;
  uint64_t data_size = use_ds64_size ? state.ds64_data_size : resolved_size;
  // Writers that stream (or die before they finish) leave the size 0 with the audio after
  // it; players take the rest of the RIFF form as the audio, and so does the catalogue.
  if (data_size == 0 && !use_ds64_size && position < state.file_size) {
    // Capped at the file size because the RIFF size may claim more than is there; a form end at or
    // before the data counts as unusable.
    const uint64_t end = state.riff_end > position ? std::min(state.riff_end, state.file_size) : state.file_size;
    data_size = end - position;
  }
  state.data_seen = true;
  // Without a usable fmt chunk before it the length in time is unknown, but the size is still
  // returned so that the walk can go on.
  if (state.channels == 0 || state.sample_rate == 0 || state.bits_per_sample == 0) return data_size;

  uint64_t frames = 0;
  if (state.bits_per_sample % 8 == 0) {
    // 16-bit stereo has 4-byte frames, so 176400 bytes are 44100 frames, which at 44100 Hz last
    // one second. The tests above rule out a zero frame size.
    uint64_t frame_size = static_cast<uint64_t>(state.bits_per_sample / 8) * state.channels;
    if (use_ds64_size) {
      uint64_t expected = 0;
      // The product of two file-supplied numbers can exceed 64 bits, and a wrapped result might
      // match by chance, so overflow counts as a conflict.
      if (__builtin_mul_overflow(state.ds64_sample_count, frame_size, &expected) ||
          expected != state.ds64_data_size) {
        return std::unexpected("RF64 ds64 data size conflicts with sample count");
      }
    }
    frames = data_size / frame_size;
  }
  // The ds64 sample count, when given, is preferred to the count derived from bytes.
  uint64_t total = state.rf64 && state.ds64_sample_count != 0 ? state.ds64_sample_count : frames;
  double seconds = static_cast<double>(total) / static_cast<double>(state.sample_rate);
  state.meta.set("Duration", fmt_dur(seconds));
  state.meta.set("[WAV] Duration (s)", format_text("%.6f", seconds));
  state.meta.set("TotalFrames", std::to_string(total));
  return data_size;
}

ReadResult<void> handle_ds64(std::string_view chunk, WavWalkState& state) {
  if (state.ds64_seen) return std::unexpected("Duplicate RF64 ds64 chunk");
  // Marked before the length test, so even a ds64 chunk too short to use makes a second one an
  // error.
  state.ds64_seen = true;
  if (chunk.size() < 28) return {};
  uint64_t riff_size = le64(chunk, 0);
  state.ds64_data_size = le64(chunk, 8);
  state.ds64_sample_count = le64(chunk, 16);
  // Entering these two first means that a table entry for "RIFF" or "data" is reported as a
  // duplicate below.
  state.rf64_sizes["RIFF"] = riff_size;
  state.rf64_sizes["data"] = state.ds64_data_size;
  // The RIFF size leaves out its own 8-byte header, so a file of 1000 bytes must declare 992. The
  // limit test keeps the + 8 from wrapping, and 0 means no claim.
  if (riff_size != 0 && (riff_size > std::numeric_limits<uint64_t>::max() - 8 || riff_size + 8 != state.file_size)) {
    return std::unexpected("RF64 ds64 RIFF size conflicts with file size");
  }
  uint32_t table_length = le32(chunk, 24);
  // Each entry takes 12 bytes, a 4-byte id and an 8-byte size. Dividing the bytes present, rather
  // than multiplying the declared count, cannot overflow: 52 bytes hold (52 - 28) / 12 = 2
  // entries.
  if ((chunk.size() - 28) / 12 < table_length) return std::unexpected("Malformed RF64 ds64 table");
  for (std::size_t i = 0; i < table_length; ++i) {
    std::size_t at = 28 + i * 12;
    std::string id(chunk.substr(at, 4));
    if (state.rf64_sizes.contains(id)) {
      return std::unexpected("Duplicate RF64 ds64 table entry: " + chunk_id_text(id));
    }
    state.rf64_sizes.emplace(std::move(id), le64(chunk, at + 4));
  }
  return {};
}

void handle_smpl(std::string_view chunk, Meta& meta) {
  if (chunk.size() < 36) return;
  meta.set("[SMPL] MIDI Note", std::to_string(le32(chunk, 12)));
  meta.set("[SMPL] Loop Count", std::to_string(le32(chunk, 28)));
}

void handle_cue(std::string_view chunk, Meta& meta) {
  if (chunk.size() < 4) return;
  meta.set("[CUE] Cue Points", std::to_string(le32(chunk, 0)));
}

// Several ids share a key, such as ICMT, IDSC and ISBJ for Description. parse_list uses set, so
// the last one in the chunk wins. Null means the id has no key here.
const char* info_key(std::string_view id) {
  static const std::pair<const char*, const char*> table[] = {
      {"IART", "Artist"},      {"IARL", "BWOriginatorRef"}, {"IBPM", "BPM"},        {"ICAT", "SubCategory"},
      {"ICMS", "Composer"},    {"ICMT", "Description"},     {"ICNT", "Location"},   {"ICOP", "Publisher"},
      {"ICRD", "CreationDate"}, {"IDIT", "EntryDate"},      {"IDSC", "Description"}, {"IDST", "Manufacturer"},
      {"IENG", "Recordist"},   {"IGNR", "Category"},        {"IKEY", "Keywords"},   {"ILNG", "Notes"},
      {"IMED", "RecMedium"},   {"IMUS", "Mood"},            {"INAM", "TrackTitle"}, {"IPRD", "Album"},
      {"IPUB", "Publisher"},   {"IRTD", "Rating"},          {"ISBJ", "Description"}, {"ISFT", "Software"},
      {"ISRC", "ISRC"},        {"ISRF", "Source"},          {"ITCH", "Technician"}, {"ITRK", "Track"},
      {"IURL", "URL"},         {"IWRI", "Arranger"},
  };
  for (const auto& [info_id, key] : table) {
    if (id == info_id) return key;
  }
  return nullptr;
}

// One chunk of the walk: reads and decodes it, and returns the number of bytes to skip
// from the start of its data (at `position`).
ReadResult<uint64_t> handle_chunk(ProbeFile* file, std::string_view id, uint64_t size, uint64_t position,
                                  WavWalkState& state) {
  // The handlers read from the file's current position, which the walk has left at the start of
  // the chunk's data.
  auto whole = [&](uint64_t limit) { return read_chunk_limited(file, id, size, limit); };
  // A descriptive chunk above its limit is skipped with a warning: one oversized chunk must
  // not cost the file the metadata of all the others.
  auto descriptive = [&](uint64_t limit) -> ReadResult<std::optional<std::string>> {
    if (size > limit) {
      // `position` is where the data starts, so 8 less is the offset of the chunk header.
      warn(state, "skipped chunk " + chunk_id_text(id) + " at byte " + grouped_number(position - 8) + ": " +
                      grouped_number(size) + " bytes, above the limit of " + grouped_number(limit));
      return std::nullopt;
    }
    auto chunk = whole(limit);
    if (!chunk) return std::unexpected(chunk.error());
    return std::move(*chunk);
  };
  Meta& meta = state.meta;
  if (id == "fmt ") {
    // Unlike the descriptive chunks, an oversized fmt or ds64 chunk fails the whole read.
    auto chunk = whole(kWavFmtChunkLimit);
    if (!chunk) return std::unexpected(chunk.error());
    if (auto format = handle_fmt(*chunk, state); !format) return std::unexpected(format.error());
  } else if (id == "data") {
    // The one branch whose result may differ from `size`: the audio may run by its ds64 size or to
    // the end of the form.
    return handle_data(size, position, state);
  } else if (id == "ds64") {
    auto chunk = whole(kWavMetadataChunkLimit);
    if (!chunk) return std::unexpected(chunk.error());
    if (auto r = handle_ds64(*chunk, state); !r) return std::unexpected(r.error());
  } else if (id == "bext" || id == "LIST" || id == "iXML" || id == "ixml" || id == "ID3 " || id == "id3 ") {
    const bool id3 = id == "ID3 " || id == "id3 ";
    auto chunk = descriptive(id3 ? kId3ChunkLimit : kWavMetadataChunkLimit);
    if (!chunk) return std::unexpected(chunk.error());
    // Nothing was read for an oversized chunk; returning its size lets the walk seek past it.
    if (!*chunk) return size;
    if (id == "bext") {
      parse_bext(**chunk, meta);
    } else if (id == "LIST") {
      // A damaged list keeps the items before the damage.
      if (auto r = parse_list(**chunk, meta); !r) {
        warn(state, "LIST chunk at byte " + grouped_number(position - 8) + ": " + r.error());
      }
    } else if (id3) {
      parse_id3v2(**chunk, meta);
    } else {
      parse_ixml(**chunk, meta);
    }
  } else if (id == "cart" || id == "CART") {
    // 680 bytes reach the end of the last field parse_cart reads, at 616 + 64. Whatever follows is
    // skipped by the seek in the walk.
    auto chunk = read_chunk_prefix(file, size, 680);
    if (!chunk) return std::unexpected(chunk.error());
    parse_cart(*chunk, meta);
  } else if (id == "acid") {
    auto chunk = read_chunk_prefix(file, size, 24);
    if (!chunk) return std::unexpected(chunk.error());
    parse_acid(*chunk, meta);
  } else if (id == "smpl") {
    auto chunk = read_chunk_prefix(file, size, 36);
    if (!chunk) return std::unexpected(chunk.error());
    handle_smpl(*chunk, meta);
  } else if (id == "cue ") {
    auto chunk = read_chunk_prefix(file, size, 4);
    if (!chunk) return std::unexpected(chunk.error());
    handle_cue(*chunk, meta);
  } else if (id == "umid" || id == "UMID") {
    auto chunk = read_chunk_prefix(file, size, 64);
    if (!chunk) return std::unexpected(chunk.error());
    meta.set("[BWF] UMID (chunk)", bytes_hex(*chunk));
  }
  return size;
}

}  // namespace

ReadResult<std::string> read_chunk_prefix(ProbeFile* file, uint64_t size, uint64_t maximum) {
  // A chunk shorter than `maximum` gives a shorter text, so the parsers check the length
  // themselves.
  uint64_t count = size < maximum ? size : maximum;
  std::string bytes(static_cast<std::size_t>(count), '\0');
  if (!file->read_exact(bytes.data(), bytes.size())) return std::unexpected("Truncated WAV chunk");
  return bytes;
}

ReadResult<std::string> read_chunk_limited(ProbeFile* file, std::string_view id, uint64_t size,
                                           uint64_t limit) {
  // Tested before the buffer is made, so a huge declared size does not cause a huge allocation.
  if (size > limit) return std::unexpected("WAV metadata chunk too large: " + chunk_id_text(id));
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!file->read_exact(bytes.data(), bytes.size())) {
    return std::unexpected("Truncated WAV chunk: " + chunk_id_text(id));
  }
  return bytes;
}

ReadResult<void> ensure_available(std::string_view id, uint64_t file_size, uint64_t position,
                                  uint64_t size) {
  // The first test makes the subtraction valid, and comparing with the remainder avoids the
  // overflow of position + size.
  if (file_size < position || size > file_size - position) {
    const uint64_t remaining = file_size < position ? 0 : file_size - position;
    return std::unexpected(truncated_chunk_text("WAV", id, position < 8 ? 0 : position - 8, size, remaining));
  }
  return {};
}

std::string wav_fmt_name(uint16_t format_tag) {
  switch (format_tag) {
    case 0x0001: return "PCM (Integer)";
    case 0x0002: return "Microsoft ADPCM";
    case 0x0003: return "IEEE Float";
    case 0x0006: return "ITU G.711 A-law";
    case 0x0007: return "ITU G.711 mu-law";
    case 0x0010: return "OKI ADPCM";
    case 0x0011: return "IMA/DVI ADPCM";
    case 0x0031: return "GSM 6.10";
    case 0x0042: return "ITU G.722";
    case 0x0045: return "ITU G.726";
    case 0x0070: return "MPEG Audio";
    case 0x0161: return "Windows Media Audio v1";
    case 0x0162: return "Windows Media Audio v2";
    case 0x0163: return "Windows Media Audio Lossless";
    case 0xFFFE: return "Extensible (WAVE_FORMAT_EXTENSIBLE)";
    default: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "Unknown (0x%04X)", static_cast<unsigned>(format_tag));
      return buf;
    }
  }
}

// A mask names the speakers in bit order: 0x3 gives "FL FR". With no mask, common counts get their
// usual name, so 6 gives "5.1".
std::string channel_layout(uint16_t channels, uint32_t channel_mask) {
  auto by_count = [&]() -> std::string {
    return std::to_string(channels) + " channels";
  };
  if (channel_mask == 0) {
    switch (channels) {
      case 1: return "Mono";
      case 2: return "Stereo";
      case 3: return "LCR";
      case 4: return "Quad";
      case 5: return "5.0";
      case 6: return "5.1";
      case 7: return "6.1";
      case 8: return "7.1";
      default: return by_count();
    }
  }
  static const char* names[] = {"FL", "FR", "FC", "LFE", "BL", "BR", "FLC", "FRC", "BC",
                                "SL", "SR", "TC", "TFL", "TFC", "TFR", "TBL", "TBC", "TBR"};
  std::string out;
  for (unsigned bit = 0; bit < 18; ++bit) {
    if ((channel_mask & (1u << bit)) == 0) continue;
    if (!out.empty()) out += ' ';
    out += names[bit];
  }
  // A mask with only bits above the 18 named ones yields no names, so the plain count is given.
  return out.empty() ? by_count() : out;
}

void parse_bext(std::string_view chunk, Meta& meta) {
  // 602 bytes is the fixed part of the chunk, which makes all the offsets below valid.
  if (chunk.size() < 602) return;
  std::string date = safe_str(chunk.substr(320, 10));
  std::string time = safe_str(chunk.substr(330, 8));
  // set_if_empty lets a value from an earlier chunk stand, while the INFO items use set and may
  // replace the CreationDate made here.
  meta.set_if_empty("BWDescription", safe_str(chunk.substr(0, 256)));
  meta.set_if_empty("BWOriginator", safe_str(chunk.substr(256, 32)));
  meta.set_if_empty("BWOriginatorRef", safe_str(chunk.substr(288, 32)));
  meta.set_if_empty("BWDate", date);
  meta.set_if_empty("BWTime", time);
  if (!date.empty() && !time.empty()) meta.set_if_empty("CreationDate", date + " " + time);
  meta.set_if_empty("BWTimeStamp", std::to_string(le64(chunk, 338)));
  uint16_t version = le16(chunk, 346);
  meta.set("[BWF] Version", std::to_string(version));
  meta.set("[BWF] UMID", bytes_hex(chunk.substr(348, 64)));
  if (version >= 2) {
    // Loudness is stored as signed hundredths: the bytes 04 F7 are 0xF704, which is -2300 as
    // int16_t and gives -23.00. Without the cast it would read as 632.36.
    auto hundredths = [&](std::size_t at) { return static_cast<double>(static_cast<int16_t>(le16(chunk, at))) / 100.0; };
    meta.set("[BWF] Integrated Loudness", format_text("%.2f LUFS", hundredths(412)));
    meta.set("[BWF] Loudness Range", format_text("%.2f LU", hundredths(414)));
    meta.set("[BWF] Max True Peak", format_text("%.2f dBTP", hundredths(416)));
    meta.set("[BWF] Max Momentary Loudness", format_text("%.2f LUFS", hundredths(418)));
    meta.set("[BWF] Max Short-term Loudness", format_text("%.2f LUFS", hundredths(420)));
  }
  // Everything after the fixed part is the history text, up to its first NUL.
  if (chunk.size() > 602) meta.set("[BWF] Coding History", safe_str(chunk.substr(602)));
}

void parse_cart(std::string_view chunk, Meta& meta) {
  struct CartField {
    const char* key;
    std::size_t offset;
    std::size_t length;
  };
  static const CartField fields[] = {
      {"TrackTitle", 4, 64},          {"Artist", 68, 64},             {"CatID", 132, 64},
      {"Category", 260, 64},          {"[CART] Start Date", 452, 10}, {"[CART] Start Time", 462, 8},
      {"[CART] End Date", 470, 10},   {"[CART] End Time", 480, 8},    {"UserComments", 616, 64},
  };
  for (const auto& field : fields) {
    // Fields are tested one by one, so a shortened chunk still gives those that fit whole.
    if (chunk.size() < field.offset + field.length) continue;
    meta.set(field.key, safe_str(chunk.substr(field.offset, field.length)));
  }
}

void parse_acid(std::string_view chunk, Meta& meta) {
  if (chunk.size() < 24) return;
  uint32_t flags = le32(chunk, 0);
  // Flags add up: 3 gives "OneShot Loop". With none of the three set the text is empty and
  // Meta::set drops it.
  std::string type;
  if (flags & 1u) type += "OneShot ";
  if (flags & 2u) type += "Loop ";
  if (flags & 4u) type += "BeatMap ";
  while (!type.empty() && type.back() == ' ') type.pop_back();
  meta.set("[ACID] Type", type);
  // Layout: flags, root note, two unused values, beat count (12), meter denominator (16),
  // meter numerator (18), tempo (20).
  meta.set("[ACID] Meter", std::to_string(le16(chunk, 18)) + "/" + std::to_string(le16(chunk, 16)));
  float tempo = 0;
  uint32_t tempo_bits = le32(chunk, 20);
  // Copying the bits reads them as a float without breaking the aliasing rules.
  std::memcpy(&tempo, &tempo_bits, sizeof tempo);
  // The comparison is false for NaN as well, so zero, negative and undefined tempos set no field.
  if (tempo > 0) meta.set("Tempo", format_text("%.3f BPM", static_cast<double>(tempo)));
}

ReadResult<void> parse_list(std::string_view chunk, Meta& meta) {
  if (chunk.size() <= 3) return std::unexpected("Malformed LIST chunk");
  // Lists of another type are passed over without an error, as is an INFO list too short to hold
  // one item header.
  if (chunk.substr(0, 4) != "INFO" || chunk.size() < 12) return {};
  std::size_t position = 4;
  // `position` stays within the chunk, so the subtraction cannot wrap. Up to 7 bytes left at the
  // end are ignored.
  while (chunk.size() - position >= 8) {
    std::string_view id = chunk.substr(position, 4);
    uint32_t size = le32(chunk, position + 4);
    std::size_t text_start = position + 8;
    if (size > chunk.size() - text_start) return std::unexpected("Malformed LIST INFO item");
    std::string text = safe_str(chunk.substr(text_start, size));
    if (!text.empty()) {
      const char* key = info_key(id);
      // An id may hold arbitrary bytes, so for an unknown one utf8_lossy keeps the key valid
      // UTF-8.
      if (key != nullptr) meta.set(key, text);
      else meta.set("INFO-" + utf8_lossy(id), text);
    }
    position = text_start + size;
    // Items start at even offsets: a 5-byte text is followed by one zero byte. Fields set before a
    // bad pad stay in `meta`.
    if (size % 2 == 1) {
      if (position >= chunk.size()) return std::unexpected("Truncated LIST INFO item padding");
      if (chunk[position] != '\0') return std::unexpected("Malformed LIST INFO item padding");
      ++position;
    }
  }
  return {};
}

ReadResult<FieldList> read_wav_metadata(const std::string& path_text) {
  auto opened = open_for_reading(path_text);
  if (!opened) return std::unexpected(opened.error());
  return read_wav_metadata(std::move(*opened));
}

ReadResult<FieldList> read_wav_metadata(FileHandle handle) {
  WavWalkState state;
  auto opened = open_container(std::move(handle), state.meta, 12);
  if (!opened) return std::unexpected(opened.error());
  // `file` and `head` point into `opened`, which must therefore live until the walk is over.
  ProbeFile* file = opened->file.get();
  state.file_size = opened->size;
  std::string_view head = opened->header;
  std::string_view form = head.substr(0, 4);
  if ((form != "RIFF" && form != "RF64") || head.substr(8, 4) != "WAVE") {
    return std::unexpected("Not a WAV/RIFF file");
  }
  state.rf64 = form == "RF64";
  state.meta.set("AudioFiletype", state.rf64 ? "RF64" : "WAV");
  const uint64_t riff_size = le32(head, 4);
  // The RIFF size counts from byte 8, hence the + 8, done in 64 bits so that it cannot wrap. A
  // size below 4 could not even cover "WAVE", and the RF64 header field is not used.
  state.riff_end = state.rf64 || riff_size < 4 ? state.file_size : riff_size + 8;

  for (;;) {
    char chunk_header[8];
    // Fewer than 8 bytes left is the normal end of the walk, not an error.
    if (!file->read_exact(chunk_header, sizeof chunk_header)) break;
    std::string id(chunk_header, 4);
    uint64_t size = le32(std::string_view(chunk_header, 8), 4);
    // This value means that the real size is in the ds64 table. Without an entry there it stays as
    // the size and has to pass the fit check like any other.
    if (state.rf64 && size == 0xFFFFFFFFu) {
      if (!state.extended_ids.insert(id).second) {
        return std::unexpected("Duplicate RF64 extended chunk id: " + chunk_id_text(id));
      }
      if (auto it = state.rf64_sizes.find(id); it != state.rf64_sizes.end()) size = it->second;
    }
    const uint64_t position = file->tell();
    if (auto fits = ensure_available(id, state.file_size, position, size); !fits) {
      // Bytes after the RIFF form (an ID3v1 tag a tagger appended, say) are not ours to read.
      if (position - 8 >= state.riff_end) break;
      return std::unexpected(fits.error());
    }
    auto skip = handle_chunk(file, id, size, position, state);
    if (!skip) return std::unexpected(skip.error());

    // The data chunk may skip by its ds64 size, which was never checked against the file;
    // a target past the end simply ends the walk at the next header read.
    uint64_t next = *skip > std::numeric_limits<uint64_t>::max() - position
                        ? std::numeric_limits<uint64_t>::max()
                        : position + *skip;
    // Seeking from the chunk's start makes the walk independent of how much a handler read.
    if (auto moved = file->seek(next); !moved) return std::unexpected(moved.error());
    // Chunks are padded to even length. An odd chunk that ends exactly at the end of the file
    // needs no pad byte.
    if (*skip % 2 == 1 && next < state.file_size) {
      char pad[4] = {};
      if (!file->read_exact(pad, 1)) return std::unexpected("Truncated WAV chunk padding: " + chunk_id_text(id));
      if (pad[0] != 0) {
        // Writers that forget the pad byte put the next chunk right after the odd one; peers
        // read such files, so a chunk identifier found there is taken as the next chunk.
        const bool next_id_here = file->read_exact(pad + 1, 3) && is_printable_id(std::string_view(pad, 4));
        if (!next_id_here) return std::unexpected("Malformed WAV chunk padding: " + chunk_id_text(id));
        // The probe has read up to four bytes into the next chunk, so go back to its first one.
        if (auto back = file->seek(next); !back) return std::unexpected(back.error());
      }
    }
  }
  return state.meta.take();
}

}  // namespace quillmar::probe_reader
