#pragma once
// Shared pieces of the WAV writer tests: a chunk walker that reads a written file back,
// INFO/bext decoders, replacement operations with a fake clone (a plain copy standing in
// for the copy-on-write clone) or a clone that always fails, and an ffmpeg/ffprobe runner
// used as an outside reader of the results.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/metadata_writer/atomic.h"
#include "core/runtime/process_utils.h"
#include "metadata-probe/probe_reader.h"
#include "tests/metadata-probe/fixtures.h"
#include "tests/support/audio_tools.h"
#include "tests/support/test_env.h"

namespace quillmar::metadata_writer::wav_test {

namespace fs = std::filesystem;
using namespace probe_fixtures;
using quillmar::testing::decoded_audio_md5;
using quillmar::testing::run_tool;

// The format chunk of 16-bit stereo PCM at 48 kHz.
inline std::string fmt16() { return chunk("fmt ", fmt_data(1, 2, 48000, 16)); }

inline std::uint32_t get_le32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}
inline std::uint64_t get_le64(std::string_view b, std::size_t at) {
  return get_le32(b, at) | (static_cast<std::uint64_t>(get_le32(b, at + 4)) << 32);
}

struct Chunk {
  std::string id;
  std::uint64_t header_offset = 0;
  std::uint32_t size32 = 0;  // as written in the header
  std::uint64_t size = 0;    // after the ds64 lookup
  std::string body;          // empty for bodies larger than `keep_limit`
};

// The top-level chunks of a RIFF/RF64 file in memory. Bodies above `keep_limit` bytes
// are not kept (sparse audio of several GiB is read with `read_range`).
inline std::vector<Chunk> walk_chunks(const fs::path& path, std::uint64_t keep_limit = 64 << 20) {
  std::vector<Chunk> chunks;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return chunks;
  const std::uint64_t file_size = fs::file_size(path);
  char head[12];
  if (std::fread(head, 1, 12, file) != 12) {
    std::fclose(file);
    return chunks;
  }
  const bool rf64 = std::string_view(head, 4) == "RF64";
  std::uint64_t data_size = 0;
  std::vector<std::pair<std::string, std::uint64_t>> table;
  for (std::uint64_t offset = 12; offset + 8 <= file_size;) {
    char header[8];
    fseeko(file, static_cast<off_t>(offset), SEEK_SET);
    if (std::fread(header, 1, 8, file) != 8) break;
    Chunk chunk;
    chunk.id.assign(header, 4);
    chunk.header_offset = offset;
    chunk.size32 = get_le32(std::string_view(header, 8), 4);
    chunk.size = chunk.size32;
    if (rf64 && chunk.size32 == 0xFFFFFFFFu) {
      if (chunk.id == "data") chunk.size = data_size;
      for (const auto& [id, size] : table) {
        if (id == chunk.id) chunk.size = size;
      }
    }
    if (chunk.size <= keep_limit) {
      chunk.body.resize(chunk.size);
      if (std::fread(chunk.body.data(), 1, chunk.body.size(), file) != chunk.body.size()) break;
    }
    if (chunk.id == "ds64" && chunk.body.size() >= 28) {
      data_size = get_le64(chunk.body, 8);
      for (std::uint32_t i = 0; i < get_le32(chunk.body, 24); ++i) {
        table.emplace_back(chunk.body.substr(28 + 12 * i, 4), get_le64(chunk.body, 32 + 12 * i));
      }
    }
    offset += 8 + chunk.size + (chunk.size & 1);
    chunks.push_back(std::move(chunk));
  }
  std::fclose(file);
  return chunks;
}

inline std::vector<std::string> chunk_ids(const std::vector<Chunk>& chunks) {
  std::vector<std::string> ids;
  for (const auto& c : chunks) ids.push_back(c.id);
  return ids;
}

inline const Chunk* find_chunk(const std::vector<Chunk>& chunks, std::string_view id) {
  for (const auto& c : chunks) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// `size` bytes of the file at `offset`.
inline std::string read_range(const fs::path& path, std::uint64_t offset, std::size_t size) {
  std::string out(size, '\0');
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  fseeko(file, static_cast<off_t>(offset), SEEK_SET);
  out.resize(std::fread(out.data(), 1, size, file));
  std::fclose(file);
  return out;
}

// The items of an INFO list body.
inline std::vector<std::pair<std::string, std::string>> info_items(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> items;
  for (std::size_t at = 4; at + 8 <= body.size();) {
    std::uint32_t size = get_le32(body, at + 4);
    items.emplace_back(std::string(body.substr(at, 4)), std::string(body.substr(at + 8, size)));
    at += 8 + size + (size & 1);
  }
  return items;
}

// A fixed-width text field cut at its first NUL.
inline std::string field_text(std::string_view body, std::size_t offset, std::size_t width) {
  std::string_view field = body.substr(offset, width);
  return std::string(field.substr(0, field.find('\0')));
}

// The metadata probe's field list of a file as a map; a failed read fails the test.
inline std::map<std::string, std::string> probe_fields(const fs::path& path) {
  std::map<std::string, std::string> out;
  auto fields = probe_reader::read_metadata_fields(path.string());
  EXPECT_TRUE(fields) << path << ": " << (fields ? "" : fields.error());
  if (fields) out.insert(fields->begin(), fields->end());
  return out;
}

// The files of a folder (hidden ones included), by name.
inline std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Real replacement operations, with the clone replaced by a plain copy; `clones` counts calls.
inline atomic::ReplaceOps fake_clone_ops(int* clones = nullptr) {
  atomic::ReplaceOps ops = atomic::system_replace_ops();
  ops.clone = [clones](const fs::path& source, int clone) -> Result<void> {
    if (clones != nullptr) ++*clones;
    const std::string bytes = quillmar::testing::read_file(source);
    if (::pwrite(clone, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
      return err("fake clone failed");
    }
    return ok();
  };
  return ops;
}

// Real replacement operations on a file system without clones.
inline atomic::ReplaceOps no_clone_ops(int* clones = nullptr) {
  atomic::ReplaceOps ops = atomic::system_replace_ops();
  ops.clone = [clones](const fs::path&, int) -> Result<void> {
    if (clones != nullptr) ++*clones;
    return err("Operation not supported");
  };
  return ops;
}

// One format tag as ffprobe reads it, or nothing.
inline std::optional<std::string> ffprobe_tag(const fs::path& path, const std::string& tag) {
  auto out = run_tool("ffprobe", {"-v", "error", "-show_entries", "format_tags=" + tag, "-of",
                                  "default=noprint_wrappers=1:nokey=1", path.string()});
  if (!out || out->exit_code != 0) return std::nullopt;
  std::string text = out->stdout_text;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

inline bool have_ffmpeg() { return run_tool("ffmpeg", {"-version"}).has_value() && run_tool("ffprobe", {"-version"}); }

}  // namespace quillmar::metadata_writer::wav_test
