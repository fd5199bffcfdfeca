#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/metadata_writer/aiff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/base/file_handle.h"
#include "core/metadata_writer/atomic.h"
#include "core/metadata_writer/id3.h"
#include "metadata-probe/chunk_limits.h"

namespace quillmar::metadata_writer::aiff {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MAX_FORM_SIZE = 0xFFFFFFFF;

using text::errno_text;

// Reads exactly `size` bytes, retrying interrupted and short reads.
Result<void> read_exact(int fd, std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    if (n == 0) return err("unexpected end of file");
    done += static_cast<std::size_t>(n);
  }
  return ok();
}

Result<void> write_bytes(std::FILE* out, const void* data, std::size_t size) {
  errno = 0;
  if (size != 0 && std::fwrite(data, 1, size, out) != size) {
    return err(errno_text(errno != 0 ? errno : EIO));
  }
  return ok();
}

std::array<std::uint8_t, 4> be32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::uint64_t padded_chunk_len(std::uint64_t size) { return 8 + size + (size % 2); }

}  // namespace

Result<AiffPlan> plan(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return err("failed to open AIFF: " + errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_size <= 11) return err("file too small to be AIFF");
  const auto length = static_cast<std::uint64_t>(st.st_size);

  std::array<std::uint8_t, 12> header{};
  if (auto read = read_exact(fd.get(), header.data(), header.size()); !read) {
    return err("failed to read FORM header: " + read.error());
  }
  const std::string_view magic(reinterpret_cast<const char*>(header.data()), 4);
  const std::string_view form_type(reinterpret_cast<const char*>(header.data()) + 8, 4);
  if (magic != "FORM") return err("not an AIFF FORM container");
  if (form_type != "AIFF" && form_type != "AIFC") return err("FORM type is not AIFF/AIFC");

  AiffPlan result;
  std::copy(form_type.begin(), form_type.end(), result.form_type.begin());
  if (length <= 19) return result;

  // The walk goes by the file's length: FORM size fields of other tools are often wrong.
  std::uint64_t position = 12;
  while (length - position >= 8) {
    if (::lseek(fd.get(), static_cast<off_t>(position), SEEK_SET) < 0) {
      return err("failed to seek chunk: " + errno_text(errno));
    }
    std::array<std::uint8_t, 8> chunk_header{};
    if (!read_exact(fd.get(), chunk_header.data(), chunk_header.size())) break;
    AiffChunk chunk;
    std::copy_n(chunk_header.begin(), 4, reinterpret_cast<std::uint8_t*>(chunk.id.data()));
    chunk.size = (std::uint32_t{chunk_header[4]} << 24) | (std::uint32_t{chunk_header[5]} << 16) |
                 (std::uint32_t{chunk_header[6]} << 8) | std::uint32_t{chunk_header[7]};
    chunk.body_offset = position + 8;
    const std::string_view id(chunk.id.data(), chunk.id.size());
    if (chunk.body_offset + chunk.size > length) {
      return err(fmt::format("AIFF chunk {} extends past end of file", utf8::to_valid(id)));
    }
    if (id == "ID3 ") {
      if (result.existing_id3) return err("AIFF contains multiple ID3 chunks; refusing an ambiguous rewrite");
      if (chunk.size > probe_reader::kId3ChunkLimit) {
        return err(fmt::format("AIFF ID3 chunk of {} bytes exceeds the {}-byte limit; refusing to rewrite",
                               chunk.size, probe_reader::kId3ChunkLimit));
      }
      if (::lseek(fd.get(), static_cast<off_t>(chunk.body_offset), SEEK_SET) < 0) {
        return err("failed to seek AIFF ID3 body: " + errno_text(errno));
      }
      std::vector<std::uint8_t> body(chunk.size);
      if (auto read = read_exact(fd.get(), body.data(), body.size()); !read) {
        return err("failed to read AIFF ID3 body: " + read.error());
      }
      result.existing_id3 = std::move(body);
      result.id3_position = result.chunks.size();
    } else {
      result.chunks.push_back(chunk);
    }
    position = chunk.body_offset + chunk.size + (chunk.size % 2);
    if (position > length) break;
  }
  return result;
}

Result<void> emit_id3(std::FILE* out, std::span<const std::uint8_t> tag) {
  const auto size = be32(static_cast<std::uint32_t>(tag.size()));
  if (auto w = write_bytes(out, "ID3 ", 4); !w) return err("failed to write ID3 chunk: " + w.error());
  if (auto w = write_bytes(out, size.data(), size.size()); !w) return err("failed to write ID3 chunk: " + w.error());
  if (auto w = write_bytes(out, tag.data(), tag.size()); !w) return err("failed to write ID3 chunk: " + w.error());
  if (tag.size() % 2 != 0) {
    const std::uint8_t pad = 0;
    if (auto w = write_bytes(out, &pad, 1); !w) return err("failed to pad ID3 chunk: " + w.error());
  }
  return ok();
}

Result<void> write_output(const fs::path& source, int output, const AiffPlan& plan, std::span<const std::uint8_t> tag) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return err("failed to open source: " + errno_text(errno));

  std::uint64_t form_size = 4 + padded_chunk_len(tag.size());
  for (const auto& chunk : plan.chunks) form_size += padded_chunk_len(chunk.size);
  if (form_size > MAX_FORM_SIZE) return err("AIFF FORM body would exceed 4 GiB (u32 size field); cannot encode");

  // Declared before the stream, so it outlives the stream's final flush on every path.
  std::vector<char> out_buffer(COPY_BUFFER_LEN);
  // The stream owns a copy of the descriptor; the caller keeps its own open.
  const int out_fd = ::fcntl(output, F_DUPFD_CLOEXEC, 0);
  if (out_fd < 0) return err("failed to open tmp: " + errno_text(errno));
  UniqueFile out(::fdopen(out_fd, "wb"));
  if (!out) {
    const int error = errno;
    ::close(out_fd);
    return err("failed to open tmp: " + errno_text(error));
  }
  std::setvbuf(out.get(), out_buffer.data(), _IOFBF, out_buffer.size());

  const auto form_size_bytes = be32(static_cast<std::uint32_t>(form_size));
  for (auto w : {write_bytes(out.get(), "FORM", 4), write_bytes(out.get(), form_size_bytes.data(), 4),
                 write_bytes(out.get(), plan.form_type.data(), 4)}) {
    if (!w) return err("failed to write chunk header: " + w.error());
  }

  std::vector<std::uint8_t> buffer(COPY_BUFFER_LEN);
  bool id3_written = false;
  for (std::size_t index = 0; index < plan.chunks.size(); ++index) {
    const auto& chunk = plan.chunks[index];
    if (plan.id3_position == index) {
      if (auto emitted = emit_id3(out.get(), tag); !emitted) return emitted;
      id3_written = true;
    }
    const auto size = be32(chunk.size);
    if (auto w = write_bytes(out.get(), chunk.id.data(), 4); !w) return err("failed to write chunk header: " + w.error());
    if (auto w = write_bytes(out.get(), size.data(), 4); !w) return err("failed to write chunk header: " + w.error());
    if (::lseek(in.get(), static_cast<off_t>(chunk.body_offset), SEEK_SET) < 0) {
      return err("failed to seek chunk body: " + errno_text(errno));
    }
    std::uint64_t remaining = chunk.size;
    while (remaining > 0) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, COPY_BUFFER_LEN));
      if (auto read = read_exact(in.get(), buffer.data(), piece); !read) {
        return err("failed to stream chunk body: " + read.error());
      }
      if (auto w = write_bytes(out.get(), buffer.data(), piece); !w) return err("failed to write chunk body: " + w.error());
      remaining -= piece;
    }
    if (chunk.size % 2 != 0) {
      const std::uint8_t pad = 0;
      if (auto w = write_bytes(out.get(), &pad, 1); !w) return err("failed to pad chunk: " + w.error());
    }
  }
  if (!id3_written) {
    if (auto emitted = emit_id3(out.get(), tag); !emitted) return emitted;
  }

  errno = 0;
  if (std::fflush(out.get()) != 0) return err("failed to flush AIFF: " + errno_text(errno != 0 ? errno : EIO));
  errno = 0;
  if (std::fclose(out.release()) != 0) return err("failed to flush AIFF: " + errno_text(errno != 0 ? errno : EIO));
  return ok();
}

Result<void> write_with_artwork(const fs::path& path, const FieldMap& fields, MetadataFormat format,
                                const Artwork& artwork) {
  return write_with_artwork(path, fields, format, artwork, atomic::system_replace_ops());
}

Result<void> write_with_artwork(const fs::path& path, const FieldMap& fields, MetadataFormat /*format*/,
                                const Artwork& artwork, const atomic::ReplaceOps& ops) {
  // Taken before the plan: the replacement only goes ahead while the file is still this
  // one. A missing file is reported by the plan in its own words.
  auto read = atomic::stamp_of(path);
  auto planned = plan(path);
  if (!planned) return std::unexpected(planned.error());
  // A file the plan could read but not stamp has just appeared: not the file planned from.
  if (!read) return std::unexpected(read.error());
  auto tag = planned->existing_id3 ? id3::merge_id3_tag(*planned->existing_id3, fields, artwork)
                                   : id3::build_id3v24_body_with_artwork(fields, artwork);
  if (!tag) return std::unexpected(tag.error());
  return atomic::write_temporary_output(
      path, *read, [&](int output) { return write_output(path, output, *planned, *tag); }, ops);
}

}  // namespace quillmar::metadata_writer::aiff
