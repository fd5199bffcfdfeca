// The dispatch from a path to its format reader, and the MP3/AAC reading (leading ID3v2
// tags, then the technical fields of the audio frames behind them).
#include <algorithm>
#include <optional>

#include "metadata-probe/aiff_reader.h"
#include "metadata-probe/chunk_limits.h"
#include "metadata-probe/flac_reader.h"
#include "metadata-probe/id3_reader.h"
#include "metadata-probe/mpeg_audio.h"
#include "metadata-probe/probe_reader.h"
#include "metadata-probe/probe_reader_common.h"
#include "metadata-probe/wav_reader.h"

namespace quillmar::probe_reader {

namespace {

// An MP3 file's ID3v2 tag is read up to the same bound as an ID3 chunk in a WAV file.
constexpr uint64_t kMp3TagLimit = kId3ChunkLimit;

// The size of the ID3v2 tag starting with `header` (footer included), or nothing when the
// bytes are no tag header.
std::optional<uint64_t> id3_tag_size(std::string_view header) {
  if (header.size() < 10 || !header.starts_with("ID3")) return std::nullopt;
  const int major = byte_at(header, 3);
  if (major < 2 || major > 4) return std::nullopt;
  return 10 + uint64_t{synchsafe32(header, 6)} + ((byte_at(header, 5) & 0x10) ? 10 : 0);
}

// The type of a container that starts with `head` and is no MPEG or ADTS stream, or nothing.
std::optional<std::string_view> container_after_id3(std::string_view head) {
  struct Magic {
    std::size_t at;
    std::string_view bytes;
    std::string_view type;
  };
  static constexpr Magic kMagics[] = {
      {0, "OggS", "OGG"}, {0, "fLaC", "FLAC"}, {0, "TTA1", "TTA"}, {0, "MAC ", "APE"},  {0, "wvpk", "WV"},
      {0, "MPCK", "MPC"}, {0, "MP+", "MPC"},   {0, "RIFF", "WAV"}, {0, "FORM", "AIFF"}, {4, "ftyp", "M4A"},
      {0, "caff", "CAF"}, {0, "\x1A\x45\xDF\xA3", "MKA"},
  };
  for (const Magic& magic : kMagics) {
    if (head.size() >= magic.at + magic.bytes.size() && head.substr(magic.at, magic.bytes.size()) == magic.bytes) {
      return magic.type;
    }
  }
  return std::nullopt;
}

// An MP3 or AAC file. Read failures after the first three fields only mean fewer fields; a
// file whose audio is not found keeps its tag's fields without technical ones (the import
// then asks the container probe, and fails the file when that finds no audio either).
ReadResult<FieldList> read_mpeg_audio_file(ReadResult<FileHandle> handle, std::string_view label) {
  if (!handle) return std::unexpected(handle.error());
  Meta meta;
  auto opened = open_container(std::move(*handle), meta, 0);
  if (!opened) return std::unexpected(opened.error());
  const uint64_t file_size = opened->size;
  BlockReader file(opened->file.get(), file_size);
  meta.set("AudioFiletype", label);

  uint64_t audio_start = 0;
  for (int n = 0; n < kMaxLeadingId3Tags && audio_start < file_size; ++n) {
    auto header = file.view(audio_start, 10);
    if (!header) return meta.take();
    auto tag_size = id3_tag_size(*header);
    if (!tag_size) break;
    if (n == 0) {
      // Never more than the file holds.
      const uint64_t wanted = std::min({*tag_size, 10 + kMp3TagLimit, file_size});
      auto tag = file.view(0, static_cast<std::size_t>(wanted));
      if (!tag) return meta.take();
      parse_id3v2(*tag, meta);
    }
    audio_start += *tag_size;
  }
  if (file_size >= kId3v1TagSize) {
    auto tag = file.view(file_size - kId3v1TagSize, kId3v1TagSize);
    if (tag) parse_id3v1(*tag, meta);
  }
  // Other containers carry leading ID3 tags too; their audio is no MPEG stream, and the
  // import's container probe reads it.
  if (auto after_tags = file.view(audio_start, 12)) {
    if (auto other = container_after_id3(*after_tags)) {
      meta.set("AudioFiletype", *other);
      return meta.take();
    }
  }
  auto audio = find_compressed_audio(file, audio_start);
  if (audio && *audio) set_compressed_audio_fields(**audio, meta);
  return meta.take();
}

// The file stays open from the sniff to the reader it chooses, which reads the sniffed
// bytes again from memory.
ReadResult<FieldList> sniff_and_read(const std::string& path_text) {
  auto opened = open_for_reading(path_text);
  if (!opened) return std::unexpected(opened.error());
  char head[12];
  auto got = (*opened)->read(head, sizeof head);
  if (!got) return std::unexpected(got.error());
  std::string_view bytes(head, *got);
  if (bytes.size() >= 4 && bytes.substr(0, 4) == "fLaC") return read_flac_metadata(std::move(*opened));
  if (bytes.size() == 12 && (bytes.substr(0, 4) == "RIFF" || bytes.substr(0, 4) == "RF64") &&
      bytes.substr(8, 4) == "WAVE") {
    return read_wav_metadata(std::move(*opened));
  }
  if (bytes.size() == 12 && bytes.substr(0, 4) == "FORM" && (bytes.substr(8, 4) == "AIFF" || bytes.substr(8, 4) == "AIFC")) {
    return read_aiff_metadata(std::move(*opened));
  }
  if (id3_tag_size(bytes)) return read_mpeg_audio_file(std::move(*opened), "MP3");
  return std::unexpected("Unsupported audio metadata format");
}

}  // namespace

ReadResult<FieldList> read_metadata_fields(const std::string& path_text) {
  std::string ext = file_ext(path_text);
  if (ext == "wav" || ext == "bwf" || ext == "wave" || ext == "rf64") return read_wav_metadata(path_text);
  if (ext == "flac") return read_flac_metadata(path_text);
  if (ext == "mp3") return read_mpeg_audio_file(open_for_reading(path_text), "MP3");
  if (ext == "aac") return read_mpeg_audio_file(open_for_reading(path_text), "AAC");
  if (ext == "aif" || ext == "aiff" || ext == "aifc") return read_aiff_metadata(path_text);
  return sniff_and_read(path_text);
}

}  // namespace quillmar::probe_reader
