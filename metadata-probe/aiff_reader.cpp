#include "metadata-probe/aiff_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <optional>

#include "metadata-probe/chunk_limits.h"
#include "metadata-probe/id3_reader.h"
#include "metadata-probe/metadata_probe.h"
#include "metadata-probe/probe_reader_common.h"
#include "metadata-probe/wav_reader.h"

namespace quillmar::probe_reader {

namespace {

struct WalkState {
  uint64_t file_size = 0;
  bool aifc = false;
  bool comm_seen = false;
  bool id3_seen = false;
  std::string name;  // the NAME chunk's text, used when no tag names the sound
  // What COMM claims, kept until the walk knows what the sound data holds.
  uint32_t channels = 0;
  uint32_t frames = 0;
  uint32_t bits = 0;
  uint32_t rate = 0;
  bool pcm = false;
  // The sample bytes the SSND chunk holds (after its offset), once one is seen.
  std::optional<uint64_t> sound_bytes;
  Meta meta;
};

void warn(WalkState& state, const std::string& text) { state.meta.append("[AIFF] Warning", text); }

struct Compression {
  std::string_view id;
  std::string_view format;
};

// AIFC compression types that hold plain samples; any other type is a codec and its
// samples have no bit depth.
constexpr Compression kPcmCompressions[] = {
    {"NONE", "PCM (Integer)"}, {"sowt", "PCM (Integer)"}, {"twos", "PCM (Integer)"}, {"raw ", "PCM (Integer)"},
    {"in24", "PCM (Integer)"}, {"in32", "PCM (Integer)"}, {"fl32", "IEEE Float"},    {"FL32", "IEEE Float"},
    {"fl64", "IEEE Float"},    {"FL64", "IEEE Float"},
};

// A claim no decoder can take (the sound could never be played or drawn), in words that
// start with metadata_probe::UNDECODABLE_AIFF_FORMAT.
ReadResult<void> check_decodable_comm(const WalkState& state) {
  const std::string claims(metadata_probe::UNDECODABLE_AIFF_FORMAT);
  if (state.channels > kMaxDecodableChannels) {
    return std::unexpected(claims + std::to_string(state.channels) + " channels (at most " +
                           std::to_string(kMaxDecodableChannels) + " can be decoded)");
  }
  if (!state.pcm) return {};
  if (state.channels == 0) return std::unexpected(claims + "no channels");
  if (state.rate == 0) return std::unexpected(claims + "a sample rate of 0");
  return {};
}

ReadResult<void> handle_comm(std::string_view comm, WalkState& state) {
  state.comm_seen = true;
  if (comm.size() < 18) return {};
  Meta& meta = state.meta;
  const uint32_t channels = be16(comm, 0);
  const uint32_t frames = be32(comm, 2);
  const uint32_t bits = be16(comm, 6);
  const uint32_t rate = aiff_extended_rate(comm.substr(8, 10));
  std::string format = "PCM (Integer)";
  bool pcm = true;
  if (state.aifc && comm.size() >= 22) {
    const std::string_view type = comm.substr(18, 4);
    pcm = false;
    format = chunk_id_text(type);
    for (const auto& known : kPcmCompressions) {
      if (known.id == type) {
        pcm = true;
        format = known.format;
      }
    }
  }
  state.channels = channels;
  state.frames = frames;
  state.bits = bits;
  state.rate = rate;
  state.pcm = pcm;
  meta.set("Format", format);
  if (rate != 0) meta.set("SampleRate", std::to_string(rate) + " Hz");
  if (channels != 0) meta.set("Channels", std::to_string(channels));
  if (pcm && bits != 0) meta.set("BitDepth", std::to_string(bits) + " bit");
  if (channels != 0) meta.set("ChannelLayout", channel_layout(static_cast<uint16_t>(channels), 0));
  if (rate != 0) {
    meta.set("Duration", fmt_dur(static_cast<double>(frames) / rate));
    meta.set("TotalFrames", std::to_string(frames));
  }
  return check_decodable_comm(state);
}

// Plain samples play as long as the sound data holds them, whatever COMM claims (players
// read SSND to its end): the length listed is the one heard.
void settle_frames(WalkState& state) {
  if (!state.pcm || !state.sound_bytes || state.rate == 0 || state.channels == 0 || state.bits == 0) return;
  const uint64_t frame_bytes = static_cast<uint64_t>(state.channels) * ((state.bits + 7u) / 8u);
  const uint64_t held = *state.sound_bytes / frame_bytes;
  if (held == state.frames) return;
  warn(state, "COMM claims " + grouped_number(state.frames) + " frames; the sound data holds " + grouped_number(held));
  state.meta.set("Duration", fmt_dur(static_cast<double>(held) / state.rate));
  state.meta.set("TotalFrames", std::to_string(held));
}

// The sample bytes of an SSND chunk of `size` bytes at `position` of which `present` are
// in the file: what follows its offset and block size fields and the offset they give.
ReadResult<void> handle_ssnd(ProbeFile* file, uint64_t position, uint64_t size, uint64_t present, WalkState& state) {
  const uint64_t body = std::min(size, present);
  if (body < 8) {
    state.sound_bytes = 0;
    return {};
  }
  auto fields = read_at(file, position, 8);
  if (!fields) return std::unexpected(fields.error());
  const uint64_t offset = be32(*fields, 0);
  state.sound_bytes = body - 8 > offset ? body - 8 - offset : 0;
  return {};
}

ReadResult<void> handle_id3(ProbeFile* file, std::string_view id, uint64_t size, uint64_t position, WalkState& state) {
  if (size > kId3ChunkLimit) {
    warn(state, "skipped chunk " + chunk_id_text(id) + " at byte " + grouped_number(position - 8) + ": " +
                    grouped_number(size) + " bytes, above the limit of " + grouped_number(kId3ChunkLimit));
    return {};
  }
  std::string tag(static_cast<std::size_t>(size), '\0');
  if (!file->read_exact(tag.data(), tag.size())) return std::unexpected(system_text(errno));
  if (!state.id3_seen) {
    parse_id3v2(tag, state.meta);
    state.id3_seen = true;
    return {};
  }
  // A second tag only fills what the first left empty.
  Meta later;
  parse_id3v2(tag, later);
  for (const auto& [key, value] : later.entries()) state.meta.set_if_empty(key, value);
  return {};
}

}  // namespace

uint32_t aiff_extended_rate(std::string_view bytes) {
  if (bytes.size() < 10) return 0;
  const int exponent = static_cast<int>(be16(bytes, 0) & 0x7FFF);
  const uint64_t mantissa = be64(bytes, 2);
  if (exponent == 0 || mantissa == 0) return 0;
  const double value = std::round(std::ldexp(static_cast<double>(mantissa), exponent - 16446));
  if (!(value > 0)) return 0;
  if (value >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

ReadResult<FieldList> read_aiff_metadata(const std::string& path_text) {
  auto opened = open_for_reading(path_text);
  if (!opened) return std::unexpected(opened.error());
  return read_aiff_metadata(std::move(*opened));
}

ReadResult<FieldList> read_aiff_metadata(FileHandle handle) {
  WalkState state;
  auto opened = open_container(std::move(handle), state.meta, 12);
  if (!opened) return std::unexpected(opened.error());
  ProbeFile* file = opened->file.get();
  state.file_size = opened->size;
  const std::string_view head = opened->header;
  const std::string_view form_type = head.substr(8, 4);
  if (head.substr(0, 4) != "FORM" || (form_type != "AIFF" && form_type != "AIFC")) {
    return std::unexpected("Not an AIFF file");
  }
  state.aifc = form_type == "AIFC";
  state.meta.set("AudioFiletype", state.aifc ? "AIFC" : "AIFF");

  uint64_t position = head.size();
  for (;;) {
    char chunk_header[8];
    if (!file->read_exact(chunk_header, sizeof chunk_header)) break;
    const std::string_view id(chunk_header, 4);
    const uint64_t size = be32(std::string_view(chunk_header, 8), 4);
    position += sizeof chunk_header;
    const uint64_t present = state.file_size - std::min(position, state.file_size);
    if (id == "SSND" && !state.sound_bytes) {
      if (auto read = handle_ssnd(file, position, size, present, state); !read) return std::unexpected(read.error());
    }
    if (size > present) {
      std::string text = truncated_chunk_text("AIFF", id, position - 8, size, present);
      // An interrupted recording keeps what COMM says; without COMM there is nothing to keep.
      if (!state.comm_seen) return std::unexpected(text);
      warn(state, text);
      break;
    }
    if (id == "COMM") {
      auto comm = read_at(file, position, static_cast<std::size_t>(std::min<uint64_t>(size, kAiffCommReadLimit)));
      if (!comm) return std::unexpected(comm.error());
      if (auto checked = handle_comm(*comm, state); !checked) return std::unexpected(checked.error());
    } else if (id == "ID3 " || id == "id3 ") {
      if (auto read = handle_id3(file, id, size, position, state); !read) return std::unexpected(read.error());
    } else if (id == "NAME" && state.name.empty()) {
      auto text = read_at(file, position, static_cast<std::size_t>(std::min<uint64_t>(size, kAiffNameReadLimit)));
      if (!text) return std::unexpected(text.error());
      state.name = safe_str(*text);
    }
    position += size + (size & 1);
    if (auto moved = file->seek(position); !moved) return std::unexpected(moved.error());
  }
  settle_frames(state);
  state.meta.set_if_empty("TrackTitle", state.name);
  return state.meta.take();
}

}  // namespace quillmar::probe_reader
