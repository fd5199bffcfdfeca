#include "core/metadata_writer/clone_patch.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>
#include <utility>

#include "core/base/bytes.h"
#include "core/base/file_handle.h"
#include "core/base/log.h"
#include "core/base/utf8.h"
#include "core/metadata_writer/id3.h"
#include "core/metadata_writer/wav_io.h"

namespace quillmar::metadata_writer::wav {

namespace fs = std::filesystem;

namespace {

void set_le32(std::string& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string le32_bytes(std::uint32_t v) {
  std::string out(4, '\0');
  set_le32(out, 0, v);
  return out;
}

// The INFO ids this write gives a value; only their items may absorb the gap of a
// shorter list, so the padding never lands in an item the user did not edit.
std::set<std::string, std::less<>> written_info_ids(const FieldMap& fields) {
  std::set<std::string, std::less<>> ids;
  for (const auto& row : schema::FIELDS) {
    if (!row.info_id) continue;
    auto it = fields.find(std::string(row.key));
    if (it != fields.end() && !it->second.empty()) ids.emplace(*row.info_id);
  }
  return ids;
}

// The new INFO body grown by `gap` zero bytes inside its last written item.
std::optional<std::string> widen_info_list(const std::string& body, std::uint64_t gap, const FieldMap& fields) {
  if (gap % 2 == 1) return std::nullopt;
  auto ids = written_info_ids(fields);
  std::optional<std::size_t> chosen;  // offset of the chosen item's header
  for (std::size_t at = 4; body.size() - at >= 8;) {
    std::uint32_t size = bytes::read_le32(body, at + 4);
    if (size > body.size() - at - 8) return std::nullopt;
    if (ids.contains(std::string_view(body).substr(at, 4))) chosen = at;
    at += 8 + size + (size & 1);
    if (at > body.size()) return std::nullopt;
  }
  if (!chosen) return std::nullopt;
  std::uint64_t size = bytes::read_le32(body, *chosen + 4);
  if (size + gap >= U32_LIMIT) return std::nullopt;
  std::string out = body;
  out.insert(*chosen + 8 + static_cast<std::size_t>(size), static_cast<std::size_t>(gap), '\0');
  set_le32(out, *chosen + 4, static_cast<std::uint32_t>(size + gap));
  return out;
}

// The new body padded to exactly the old body's size, or nothing when it does not fit.
std::optional<std::string> fit_to_slot(const PlannedChunk& chunk, const FieldMap& fields) {
  const std::string& body = chunk.body;
  const std::uint64_t slot = chunk.size;
  const std::string_view id = chunk.id;
  if (id == "bext" || id == "iXML" || id == "ixml") {
    if (body.size() > slot) return std::nullopt;
    std::string out = body;
    out.resize(static_cast<std::size_t>(slot), id == "bext" ? '\0' : ' ');
    return out;
  }
  if (id == "LIST") {
    if (body.size() > slot || body.compare(0, 4, "INFO") != 0) return std::nullopt;
    if (body.size() == slot) return body;
    return widen_info_list(body, slot - body.size(), fields);
  }
  if (id == "id3 " || id == "ID3 ") {
    auto tag = id3::pad_tag_to_len(std::vector<std::uint8_t>(body.begin(), body.end()), slot);
    if (!tag) return std::nullopt;
    return std::string(tag->begin(), tag->end());
  }
  return std::nullopt;
}

}  // namespace

std::optional<CloneUpdatePlan> plan_clone_update(const WritePlan& plan, const FieldMap& fields) {
  if (plan.rf64) return std::nullopt;
  const auto& chunks = plan.chunks;
  if (std::any_of(chunks.begin(), chunks.end(), [](const auto& c) { return c.kind == ChunkKind::New; })) {
    return std::nullopt;
  }
  CloneUpdatePlan update;
  std::size_t end_of_patches = chunks.size();
  auto data = std::find_if(chunks.begin(), chunks.end(),
                           [](const auto& c) { return c.kind == ChunkKind::Copy && c.id == "data"; });
  if (data != chunks.end()) {
    const std::uint64_t data_end = data->body_offset + data->size + (data->size & 1);
    auto tail = std::find_if(chunks.begin(), chunks.end(), [&](const auto& c) {
      return c.kind == ChunkKind::Replace && c.header_offset >= data_end;
    });
    if (tail != chunks.end()) {
      if (std::any_of(tail + 1, chunks.end(), [](const auto& c) { return c.id == "data"; })) return std::nullopt;
      update.rewrite_tail = true;
      update.tail_index = static_cast<std::size_t>(tail - chunks.begin());
      update.tail_offset = tail->header_offset;
      end_of_patches = update.tail_index;
    }
  }
  for (std::size_t i = 0; i < end_of_patches; ++i) {
    const PlannedChunk& chunk = chunks[i];
    if (chunk.kind != ChunkKind::Replace) continue;
    auto bytes = fit_to_slot(chunk, fields);
    if (!bytes) return std::nullopt;
    update.patches.push_back({chunk.body_offset, std::move(*bytes)});
  }
  if (update.patches.empty() && !update.rewrite_tail) return std::nullopt;
  return update;
}

std::uint64_t clone_patch_bytes(const WritePlan& plan, const CloneUpdatePlan& update) {
  std::uint64_t total = 0;
  for (const auto& patch : update.patches) total += patch.bytes.size();
  if (update.rewrite_tail) {
    for (std::size_t i = update.tail_index; i < plan.chunks.size(); ++i) {
      std::uint64_t size = plan.chunks[i].output_size();
      total += 8 + size + (size & 1);
    }
  }
  return total;
}

Result<void> apply_clone_update(const fs::path& source, const WritePlan& plan, const CloneUpdatePlan& update,
                                int clone) {
  for (const auto& patch : update.patches) {
    if (::lseek(clone, static_cast<off_t>(patch.offset), SEEK_SET) < 0) {
      return err("failed to seek cloned WAV metadata slot: " + errno_text(errno));
    }
    if (auto r = write_all(clone, patch.bytes); !r) return err("failed to patch cloned WAV metadata slot: " + r.error());
  }
  if (!update.rewrite_tail) return ok();
  return rewrite_cloned_tail(source, plan, update, clone);
}

Result<void> rewrite_cloned_tail(const fs::path& source, const WritePlan& plan, const CloneUpdatePlan& update,
                                 int clone) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return err("failed to open source WAV tail: " + errno_text(errno));
  if (::ftruncate(clone, static_cast<off_t>(update.tail_offset)) != 0) {
    return err("failed to truncate cloned WAV metadata tail: " + errno_text(errno));
  }
  if (::lseek(clone, static_cast<off_t>(update.tail_offset), SEEK_SET) < 0) {
    return err("failed to seek cloned WAV metadata tail: " + errno_text(errno));
  }
  BufferedOut writer(clone);
  std::string piece;
  for (std::size_t i = update.tail_index; i < plan.chunks.size(); ++i) {
    const PlannedChunk& chunk = plan.chunks[i];
    if (chunk.kind == ChunkKind::Copy) {
      if (chunk.size >= U32_LIMIT) return err("WAV streamed chunk exceeds RIFF u32 size");
      if (auto r = writer.write(chunk.id + le32_bytes(static_cast<std::uint32_t>(chunk.size))); !r) {
        return err("failed to write cloned WAV chunk header: " + r.error());
      }
      for (std::uint64_t done = 0; done < chunk.size;) {
        std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(IO_BUFFER_LEN, chunk.size - done));
        piece.resize(len);
        if (auto r = read_at(in.get(), chunk.body_offset + done, piece.data(), len); !r) {
          return err("failed to read source WAV tail chunk: " + r.error());
        }
        if (auto r = writer.write(piece); !r) return err("failed to copy cloned WAV tail chunk: " + r.error());
        done += len;
      }
      if (chunk.size % 2 == 1) {
        if (auto r = writer.write(std::string_view("\0", 1)); !r) {
          return err("failed to pad cloned WAV tail chunk: " + r.error());
        }
      }
      continue;
    }
    if (chunk.body.size() >= U32_LIMIT) return err("WAV metadata chunk exceeds RIFF u32 size");
    if (auto r = writer.write(chunk.id + le32_bytes(static_cast<std::uint32_t>(chunk.body.size())) + chunk.body); !r) {
      return err("failed to write cloned WAV metadata tail: " + r.error());
    }
    if (chunk.body.size() % 2 == 1) {
      if (auto r = writer.write(std::string_view("\0", 1)); !r) {
        return err("failed to pad cloned WAV metadata tail: " + r.error());
      }
    }
  }
  if (auto r = writer.flush(); !r) return err("failed to flush cloned WAV tail: " + r.error());
  struct stat st {};
  if (::fstat(clone, &st) != 0) return err("failed to stat cloned WAV tail: " + errno_text(errno));
  const auto new_size = static_cast<std::uint64_t>(st.st_size);
  if (new_size < 8 || new_size - 8 >= U32_LIMIT) return err("cloned WAV tail would exceed RIFF u32 size");
  std::string riff_size = le32_bytes(static_cast<std::uint32_t>(new_size - 8));
  ssize_t written = ::pwrite(clone, riff_size.data(), riff_size.size(), 4);
  if (written != static_cast<ssize_t>(riff_size.size())) {
    return err("failed to finalize cloned WAV RIFF size: " + (written < 0 ? errno_text(errno) : "short write"));
  }
  return ok();
}

Result<atomic::CloneOutcome> try_clone_update(const fs::path& path, const atomic::SourceStamp& read,
                                              const FieldMap& fields, const WritePlan& plan,
                                              const atomic::ReplaceOps& ops) {
  auto update = plan_clone_update(plan, fields);
  if (!update) return atomic::CloneOutcome::NotApplied;
  auto outcome = atomic::try_clone_temporary_output(
      path, path, read, [&](int clone) { return apply_clone_update(path, plan, *update, clone); }, ops);
  if (outcome && *outcome == atomic::CloneOutcome::Applied) {
    log::write_stderr(fmt::format("[Quillmar][metadata-write] strategy=cow-clone format=WAV patch_bytes={} path={}",
                                  clone_patch_bytes(plan, *update),
                                  utf8::to_valid(path.native(), utf8::Invalid::replace_byte)));
  }
  return outcome;
}

}  // namespace quillmar::metadata_writer::wav
