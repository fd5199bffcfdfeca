#include "core/base/utf8.h"
#include "core/base/text.h"
#include "core/metadata_writer/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/annotations/metadata_snapshots.h"
#include "core/base/bytes.h"
#include "core/base/file_handle.h"
#include "metadata-probe/artwork.h"
#include "metadata-probe/chunk_limits.h"

namespace quillmar::metadata_writer::backup {
namespace {

namespace fs = std::filesystem;

// Chunks read whole are bounded like the metadata reader bounds them, so a damaged or
// hostile size never makes the backup allocate what the reader would refuse; a larger
// chunk is refused (and with it the write).
using probe_reader::kId3ChunkLimit;          // WAV/AIFF ID3 chunks, MP3 tags
using probe_reader::kWavMetadataChunkLimit;  // bext, LIST, iXML, ds64
// The cover reader reads ID3 tags up to the same size.
static_assert(kId3ChunkLimit == artwork::kTagLimit);

using text::errno_text;

// A read-only descriptor closed on every way out.
class ReadFile {
 public:
  static Result<ReadFile> open(const fs::path& path, std::string_view open_error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(fmt::format("{}{}", open_error, errno_text(errno)));
    return ReadFile(fd);
  }

  std::optional<std::uint64_t> length() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0 || st.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  }

  // Reads exactly `count` bytes at `offset`, retrying interrupted and short reads.
  // Returns the errno of a failure, EIO-like 0 for end of file.
  std::optional<int> read_at(std::uint64_t offset, std::size_t count, std::string& out) const {
    out.resize(count);
    std::size_t done = 0;
    while (done < count) {
      ssize_t n = ::pread(fd_.get(), out.data() + done, count - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return 0;  // end of file
      done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
  }

 private:
  explicit ReadFile(int fd) : fd_(fd) {}
  UniqueFd fd_;
};

std::string read_error(int code) { return code == 0 ? std::string("unexpected end of file") : errno_text(code); }

std::string limit_error(std::string_view what, std::uint64_t size, std::uint64_t limit) {
  return fmt::format("{} of {} bytes exceeds the metadata backup limit of {} bytes", what, size, limit);
}

// The backup id of a RIFF chunk the write may replace, with its size limit.
struct WavKept {
  std::string_view chunk_id;
  std::uint64_t limit;
};
std::optional<WavKept> wav_kept(std::string_view id) {
  if (id == "bext") return WavKept{"bext", kWavMetadataChunkLimit};
  if (id == "iXML" || id == "ixml") return WavKept{"iXML", kWavMetadataChunkLimit};
  if (id == "ID3 " || id == "id3 ") return WavKept{"id3 ", kId3ChunkLimit};
  if (id == "LIST") return WavKept{"LIST", kWavMetadataChunkLimit};
  return std::nullopt;
}

// RF64 sizes: the 64-bit size of `data` and the table entries, by chunk id (first wins).
struct Ds64Sizes {
  std::optional<std::uint64_t> data;
  std::map<std::string, std::uint64_t> table;
};

// The ds64 chunk right after an RF64 header. A missing or damaged ds64 leaves the sizes
// absent: the walk then stops at the first 0xFFFFFFFF size, as it would without it.
Result<Ds64Sizes> read_ds64(const ReadFile& file, std::uint64_t length) {
  Ds64Sizes sizes;
  std::string header;
  if (length < 20 || file.read_at(12, 8, header)) return sizes;
  if (header.compare(0, 4, "ds64") != 0) return sizes;
  std::uint64_t size = bytes::read_le32(header, 4);
  if (size > kWavMetadataChunkLimit) return err(limit_error("WAV ds64 chunk", size, kWavMetadataChunkLimit));
  if (size < 28 || 20 + size > length) return sizes;
  std::string body;
  if (auto failed = file.read_at(20, size, body)) return err("failed to read ds64 chunk body: " + read_error(*failed));
  sizes.data = bytes::read_le64(body, 8);
  std::uint64_t entries = bytes::read_le32(body, 24);
  for (std::uint64_t i = 0; i < entries && 28 + (i + 1) * 12 <= size; ++i) {
    std::size_t at = 28 + static_cast<std::size_t>(i) * 12;
    sizes.table.emplace(body.substr(at, 4), bytes::read_le64(body, at + 4));
  }
  return sizes;
}

}  // namespace

Result<std::vector<SnapshotEntry>> collect_wav_chunks(const fs::path& path) {
  auto opened = ReadFile::open(path, "failed to open WAV: ");
  if (!opened) return err(opened.error());
  const ReadFile& file = *opened;
  std::vector<SnapshotEntry> entries;
  auto length = file.length();
  if (!length || *length < 12) return entries;
  const std::uint64_t L = *length;

  std::string riff;
  if (file.read_at(0, 4, riff)) return entries;
  Ds64Sizes ds64;
  if (riff == "RF64") {
    auto sizes = read_ds64(file, L);
    if (!sizes) return err(sizes.error());
    ds64 = std::move(*sizes);
  }

  std::uint64_t P = 20;  // body offset of the next chunk
  std::string header;
  while (L >= P) {
    if (file.read_at(P - 8, 8, header)) break;  // end of file or read error: stop quietly
    std::string id = header.substr(0, 4);
    std::uint64_t S = bytes::read_le32(header, 4);
    if (S == 0xFFFFFFFFu && riff == "RF64") {
      // RF64 keeps the real size of large chunks in ds64.
      if (id == "data" && ds64.data) {
        S = *ds64.data;
      } else if (auto it = ds64.table.find(id); it != ds64.table.end()) {
        S = it->second;
      }
    }
    if (S > L || P + S > L) break;
    if (auto kept = wav_kept(id)) {
      std::string body;
      if (id == "LIST") {
        // Only INFO lists are metadata the write replaces; others are never read whole.
        if (S < 4 || file.read_at(P, 4, body) || body != "INFO") {
          P += S + (S % 2) + 8;
          continue;
        }
      }
      if (S > kept->limit) return err(limit_error(fmt::format("WAV {} chunk", id), S, kept->limit));
      if (auto failed = file.read_at(P, static_cast<std::size_t>(S), body)) {
        return err(fmt::format("failed to read {} chunk body: {}", kept->chunk_id, read_error(*failed)));
      }
      // The header as stored (a 0xFFFFFFFF size stays as written).
      entries.push_back({std::string(kept->chunk_id), header + body});
    }
    P += S + (S % 2) + 8;
  }
  return entries;
}

Result<std::vector<SnapshotEntry>> collect_aiff_chunks(const fs::path& path) {
  auto opened = ReadFile::open(path, "failed to open AIFF: ");
  if (!opened) return err(opened.error());
  const ReadFile& file = *opened;
  std::vector<SnapshotEntry> entries;
  auto length = file.length();
  if (!length || *length < 12) return entries;
  const std::uint64_t L = *length;
  std::uint64_t P = 20;
  std::string header;
  while (L >= P) {
    if (file.read_at(P - 8, 8, header)) break;
    std::uint64_t S = bytes::read_be32(header, 4);
    if (P + S > L) break;
    if (header.compare(0, 4, "ID3 ") == 0) {
      if (S > kId3ChunkLimit) return err(limit_error("AIFF ID3 chunk", S, kId3ChunkLimit));
      std::string body;
      if (auto failed = file.read_at(P, static_cast<std::size_t>(S), body)) {
        return err("failed to read ID3 chunk body: " + read_error(*failed));
      }
      entries.push_back({"ID3 ", header + body});
    }
    P += S + (S % 2) + 8;
  }
  return entries;
}

Result<std::vector<SnapshotEntry>> collect_flac_chunks(const fs::path& path) {
  auto opened = ReadFile::open(path, "failed to open FLAC: ");
  if (!opened) return err(opened.error());
  const ReadFile& file = *opened;
  std::vector<SnapshotEntry> entries;
  std::string magic;
  if (file.read_at(0, 4, magic) || magic != "fLaC") return entries;
  std::uint64_t offset = 4;
  std::string header;
  while (true) {
    if (file.read_at(offset, 4, header)) break;
    auto first = static_cast<unsigned char>(header[0]);
    bool last = (first & 0x80) != 0;
    std::uint64_t length = bytes::read_be32(header, 0) & 0x00FFFFFFu;
    if ((first & 0x7F) == 4) {
      std::string body;
      if (auto failed = file.read_at(offset + 4, static_cast<std::size_t>(length), body)) {
        return err("failed to read VORBIS_COMMENT body: " + read_error(*failed));
      }
      entries.push_back({"VORBIS_COMMENT", header + body});
    }
    offset += 4 + length;
    if (last) break;
  }
  return entries;
}

Result<std::vector<SnapshotEntry>> collect_mp3_chunks(const fs::path& path) {
  auto opened = ReadFile::open(path, "failed to open MP3: ");
  if (!opened) return err(opened.error());
  const ReadFile& file = *opened;
  std::vector<SnapshotEntry> entries;
  std::string header;
  if (file.read_at(0, 10, header) || header.compare(0, 3, "ID3") != 0) return entries;
  std::uint64_t size = 0;
  for (int i = 6; i < 10; ++i) size = (size << 7) | (static_cast<unsigned char>(header[i]) & 0x7F);
  if (size > kId3ChunkLimit) return err(limit_error("ID3v2 tag", size, kId3ChunkLimit));
  std::string body;
  if (auto failed = file.read_at(10, static_cast<std::size_t>(size), body)) {
    return err("failed to read ID3v2 body: " + read_error(*failed));
  }
  entries.push_back({"ID3v2", header + body});
  return entries;
}

Result<std::vector<SnapshotEntry>> collect_chunks(const fs::path& path, MetadataFormat format) {
  switch (format) {
    case MetadataFormat::Wav:
    case MetadataFormat::Rf64:
      return collect_wav_chunks(path);
    case MetadataFormat::Aiff:
    case MetadataFormat::Aifc:
      return collect_aiff_chunks(path);
    case MetadataFormat::Flac:
      return collect_flac_chunks(path);
    case MetadataFormat::Mp3:
      return collect_mp3_chunks(path);
    case MetadataFormat::Mp4:
    case MetadataFormat::Unknown:
      break;
  }
  return std::vector<SnapshotEntry>{};
}

Result<std::vector<std::string>> snapshot_chunks_for_backup(const fs::path& path, std::string_view asset_path,
                                                            MetadataFormat format, const db::AppDb& db) {
  std::string key = text::trim_unicode_white_space(asset_path).empty() ? utf8::to_valid(path.native())
                                                                            : std::string(asset_path);
  std::optional<std::int64_t> file_size;
  std::optional<std::int64_t> file_mtime;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    file_size = static_cast<std::int64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0) file_mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  }
  auto entries = collect_chunks(path, format);
  if (!entries) return err(entries.error());
  std::vector<std::string> stored;
  for (const auto& entry : *entries) {
    auto bytes = std::span(reinterpret_cast<const unsigned char*>(entry.bytes.data()), entry.bytes.size());
    if (auto inserted = db::insert_metadata_backup(db, key, entry.chunk_id, bytes, file_size, file_mtime,
                                                   BACKUP_RETENTION);
        !inserted) {
      return err(inserted.error());
    }
    stored.push_back(entry.chunk_id);
  }
  return stored;
}

SnapshotStep snapshot_step_for(const db::AppDb& db) {
  return [&db](const fs::path& path, std::string_view stored_path, MetadataFormat format) {
    return snapshot_chunks_for_backup(path, stored_path, format, db);
  };
}

}  // namespace quillmar::metadata_writer::backup

namespace quillmar::metadata_writer {

Result<WriteReport> write_all_metadata_with_artwork(const std::filesystem::path& path, std::string_view stored_path,
                                                    const FieldMap& fields, const Artwork& artwork,
                                                    const db::AppDb& db) {
  return write_all_metadata_with_artwork(path, stored_path, fields, artwork, backup::snapshot_step_for(db));
}

}  // namespace quillmar::metadata_writer
