#pragma once
// The clone-and-patch update of plain RIFF/WAVE files: when every metadata chunk the write
// needs already exists and each new body fits the bytes of its old body (bext padded with
// zero bytes, iXML with spaces, the INFO list with zero bytes inside a written item, the
// ID3 tag with its own padding), the file is cloned copy-on-write, the new bodies are
// written over the old ones inside the clone and the clone replaces the file. Metadata
// chunks after the audio data may grow: the clone is cut there and its tail written anew.
// Costs time in proportion to the metadata, not the audio.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/metadata_writer/atomic.h"
#include "core/metadata_writer/schema.h"
#include "core/metadata_writer/wav_plan.h"
#include "core/base/result.h"

namespace quillmar::metadata_writer::wav {

// Bytes written into the clone at a replaced chunk's body offset; exactly as long as the
// old body, so headers, file size and RIFF size stay as they are.
struct InPlacePatch {
  std::uint64_t offset = 0;
  std::string bytes;
  bool operator==(const InPlacePatch&) const = default;
};

struct CloneUpdatePlan {
  std::vector<InPlacePatch> patches;
  bool rewrite_tail = false;
  std::size_t tail_index = 0;      // first planned chunk of the tail
  std::uint64_t tail_offset = 0;   // its header offset: the clone is cut here
  bool operator==(const CloneUpdatePlan&) const = default;
};

// The patches and tail for `plan`, or nothing when the update does not apply (an RF64
// plan, a New chunk, a body that does not fit its slot, `data` inside the tail, nothing
// to write). `fields` decides which INFO item may take the gap of a shorter list.
std::optional<CloneUpdatePlan> plan_clone_update(const WritePlan& plan, const FieldMap& fields);

// The sum of the patch lengths plus 8 + size + pad of every tail chunk.
std::uint64_t clone_patch_bytes(const WritePlan& plan, const CloneUpdatePlan& update);

// The patching step: writes the patches into the open `clone`, then its tail
// (rewrite_cloned_tail).
Result<void> apply_clone_update(const std::filesystem::path& source, const WritePlan& plan,
                                const CloneUpdatePlan& update, int clone);
// Cuts the open `clone` at the tail offset, writes the tail chunks from `plan` (copied
// ones from `source`) and sets the RIFF size at offset 4 to the new file size minus 8.
Result<void> rewrite_cloned_tail(const std::filesystem::path& source, const WritePlan& plan,
                                 const CloneUpdatePlan& update, int clone);

// The update as a whole for the file at `path` (source and target both), read as `read`:
// NotApplied without touching anything when ineligible; otherwise the clone route of
// atomic.h, with the "strategy=cow-clone" diagnostic line when applied.
Result<atomic::CloneOutcome> try_clone_update(const std::filesystem::path& path, const atomic::SourceStamp& read,
                                              const FieldMap& fields, const WritePlan& plan,
                                              const atomic::ReplaceOps& ops);

}  // namespace quillmar::metadata_writer::wav
