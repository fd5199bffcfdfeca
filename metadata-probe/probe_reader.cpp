// The dispatch from a path to its format reader, and the MP3/AAC reading (a leading
// ID3v2 tag only; no technical fields).
#include <cerrno>
#include <cstring>

#include "metadata-probe/chunk_limits.h"
#include "metadata-probe/flac_reader.h"
#include "metadata-probe/id3_reader.h"
#include "metadata-probe/probe_reader.h"
#include "metadata-probe/wav_reader.h"

namespace quillmar::probe_reader {

namespace {

// An MP3 file's ID3v2 tag is read up to the same bound as an ID3 chunk in a WAV file.
constexpr uint64_t kMp3TagLimit = kId3ChunkLimit;

ReadResult<FieldList> read_mp3(const std::string& path_text) {
  auto opened = open_for_reading(path_text);
  if (!opened) return std::unexpected(opened.error());
  std::FILE* file = opened->get();
  auto file_size = read_file_size(file);
  if (!file_size) return std::unexpected(file_size.error());

  Meta meta;
  meta.set("FileSize", file_size_text(*file_size));
  meta.set("Index", "1");
  meta.set("AudioFiletype", "MP3");

  // From here on a short or damaged tag only means fewer fields.
  unsigned char header[10];
  if (!read_exact(file, reinterpret_cast<char*>(header), sizeof header)) return meta.take();
  if (std::memcmp(header, "ID3", 3) != 0) return meta.take();
  int major = header[3];
  if (major < 2 || major > 4) return meta.take();
  uint64_t tag_size = 0;
  for (int i = 6; i < 10; ++i) tag_size = (tag_size << 7) | (header[i] & 0x7Fu);
  if (tag_size > kMp3TagLimit) tag_size = kMp3TagLimit;
  // Never allocate more than the file can hold.
  if (*file_size < sizeof header || tag_size > *file_size - sizeof header) return meta.take();
  std::string body(static_cast<std::size_t>(tag_size), '\0');
  if (!read_exact(file, body.data(), body.size())) return meta.take();

  std::string_view frame_area = body;
  if (header[5] & 0x40) {
    std::size_t start = skip_id3_extended_header(major, body, 0, body.size());
    frame_area = start < body.size() ? frame_area.substr(start) : std::string_view();
  }
  if (header[5] & 0x80) {
    std::string unsynchronised = unsynchronise_id3_body(frame_area);
    read_id3_text_frames(major, unsynchronised, meta);
  } else {
    read_id3_text_frames(major, frame_area, meta);
  }
  return meta.take();
}

ReadResult<FieldList> sniff_and_read(const std::string& path_text) {
  char head[12];
  std::size_t got = 0;
  {
    auto opened = open_for_reading(path_text);
    if (!opened) return std::unexpected(opened.error());
    got = std::fread(head, 1, sizeof head, opened->get());
    if (got < sizeof head && std::ferror(opened->get())) {
      return std::unexpected(std::string(std::strerror(errno)));
    }
  }
  std::string_view bytes(head, got);
  if (bytes.size() >= 4 && bytes.substr(0, 4) == "fLaC") return read_flac_metadata(path_text);
  if (bytes.size() == 12 && (bytes.substr(0, 4) == "RIFF" || bytes.substr(0, 4) == "RF64") &&
      bytes.substr(8, 4) == "WAVE") {
    return read_wav_metadata(path_text);
  }
  return std::unexpected("Unsupported audio metadata format");
}

}  // namespace

ReadResult<FieldList> read_metadata_fields(const std::string& path_text) {
  std::string ext = file_ext(path_text);
  if (ext == "wav" || ext == "bwf" || ext == "wave" || ext == "rf64") return read_wav_metadata(path_text);
  if (ext == "flac") return read_flac_metadata(path_text);
  if (ext == "mp3" || ext == "aac") return read_mp3(path_text);
  return sniff_and_read(path_text);
}

}  // namespace quillmar::probe_reader
