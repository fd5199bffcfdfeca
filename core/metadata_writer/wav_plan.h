#pragma once
// The plan of a WAV/RF64 write: the new file as a list of chunks, each new, replacing an
// owned chunk of the source, or copied from it. The planner (wav.h) makes it; both the full
// rewrite (wav.h) and the clone-and-patch update (clone_patch.h) carry it out.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quillmar::metadata_writer::wav {

enum class ChunkKind {
  New,      // a chunk the source does not have: `id` and `body`
  Replace,  // an owned chunk of the source: its offsets, old `size` and the new `body`
  Copy,     // any other chunk: copied unchanged from `body_offset`, `size` bytes
};

struct PlannedChunk {
  ChunkKind kind = ChunkKind::Copy;
  std::string id;                 // 4 bytes, as spelled in the source
  std::uint64_t header_offset = 0;  // source offset of the 8-byte header (Replace, Copy)
  std::uint64_t body_offset = 0;    // source offset of the body (Replace, Copy)
  std::uint64_t size = 0;           // source body size (Replace, Copy); RF64 sizes after ds64
  std::string body;                 // the new body (New, Replace)

  // The body size written to the new file.
  std::uint64_t output_size() const { return kind == ChunkKind::Copy ? size : body.size(); }
  bool operator==(const PlannedChunk&) const = default;
};

struct WritePlan {
  std::vector<PlannedChunk> chunks;  // after the 12-byte header, in output order
  std::vector<std::pair<std::string, std::uint64_t>> ds64_table;  // the source's, in order
  std::uint64_t ds64_sample_count = 0;  // the source's, carried over unchanged
  bool rf64 = false;
};

}  // namespace quillmar::metadata_writer::wav
