#include "core/metadata_writer/mp3.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/base/file_handle.h"
#include "core/base/text.h"
#include "core/base/log.h"
#include "core/metadata_writer/atomic.h"

namespace quillmar::metadata_writer::mp3 {

namespace fs = std::filesystem;

namespace {

using text::errno_text;

// Reads up to `size` bytes, retrying interrupted and short reads; the count read (less only
// at the end of the file) or the system error text.
Result<std::size_t> read_full(int fd, std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

Result<void> read_exact(int fd, std::uint8_t* out, std::size_t size) {
  auto n = read_full(fd, out, size);
  if (!n) return std::unexpected(n.error());
  if (*n < size) return err("unexpected end of file");
  return ok();
}

Result<void> write_all_at(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return ok();
}

// A file written through a fixed buffer.
class BufferedOut {
 public:
  explicit BufferedOut(int fd) : fd_(fd) { buffer_.reserve(COPY_BUFFER_LEN); }
  Result<void> write(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
      const std::size_t take = std::min(data.size(), COPY_BUFFER_LEN - buffer_.size());
      buffer_.insert(buffer_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
      data = data.subspan(take);
      if (buffer_.size() == COPY_BUFFER_LEN) {
        if (auto flushed = flush(); !flushed) return flushed;
      }
    }
    return ok();
  }
  Result<void> flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
      const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return err(errno_text(errno));
      }
      done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return ok();
  }

 private:
  int fd_;
  std::vector<std::uint8_t> buffer_;
};

std::uint64_t file_length(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

Result<ExistingTag> read_existing_tag(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return err("failed to open MP3: " + errno_text(errno));

  std::vector<std::uint8_t> tag(id3::TAG_HEADER_LEN);
  auto header = read_full(fd.get(), tag.data(), tag.size());
  if (!header || *header < tag.size()) return ExistingTag{};
  if (tag[0] != 'I' || tag[1] != 'D' || tag[2] != '3') return ExistingTag{};
  if (auto checked = id3::check_tag_header(tag); !checked) return std::unexpected(checked.error());

  const std::uint32_t size = id3::id3_syncsafe(std::span<const std::uint8_t, 4>(tag.data() + 6, 4));
  tag.resize(id3::TAG_HEADER_LEN + size);
  if (auto body = read_exact(fd.get(), tag.data() + id3::TAG_HEADER_LEN, size); !body) {
    return err("failed to read ID3 body: " + body.error());
  }
  auto frames = id3::parse_tag_bytes(tag);
  if (!frames) return std::unexpected(frames.error());

  ExistingTag existing;
  existing.old_tag_len = id3::TAG_HEADER_LEN + std::uint64_t{size};
  if (tag[3] == 4 && (tag[5] & 0x10) != 0) existing.old_tag_len += 10;  // footer
  existing.frames = std::move(*frames);
  return existing;
}

Result<void> in_place_overwrite(const fs::path& path, const atomic::SourceStamp& read,
                               std::span<const std::uint8_t> new_tag, std::uint64_t slot_len) {
  auto padded = id3::pad_tag_to_len(std::vector<std::uint8_t>(new_tag.begin(), new_tag.end()), slot_len);
  if (!padded) return std::unexpected(padded.error());

  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) return err("failed to open MP3 for in-place write: " + errno_text(errno));
  // The slot was measured in the file as it was read; another program's edit since then
  // may have moved the audio.
  if (auto now = atomic::stamp_of(fd.get()); !now || *now != read) {
    return err(std::string(atomic::FILE_CHANGED_DURING_WRITE));
  }
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) return err("failed to rewind MP3: " + errno_text(errno));

  // The old slot is kept so that a write failing halfway can put it back instead of leaving
  // a partial tag in front of the audio.
  std::vector<std::uint8_t> old_slot(padded->size());
  if (auto read = read_exact(fd.get(), old_slot.data(), old_slot.size()); !read) {
    return err("failed to read existing ID3v2 tag: " + read.error());
  }
  if (auto written = write_all_at(fd.get(), padded->data(), padded->size(), 0); !written) {
    (void)write_all_at(fd.get(), old_slot.data(), old_slot.size(), 0);
    return err("failed to write new ID3v2 tag: " + written.error());
  }
  if (::fsync(fd.get()) != 0) return err("failed to write new ID3v2 tag: " + errno_text(errno));
  if (const int error = fd.close()) return err("failed to write new ID3v2 tag: " + errno_text(error));
  return ok();
}

Result<void> rebuild_mp3(const fs::path& source, int output, std::span<const std::uint8_t> new_tag,
                         std::uint64_t old_tag_len) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return err("failed to open source MP3: " + errno_text(errno));
  struct stat st {};
  const std::uint64_t length = ::fstat(in.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (::lseek(in.get(), static_cast<off_t>(old_tag_len), SEEK_SET) < 0) {
    return err("failed to seek past old tag: " + errno_text(errno));
  }

  BufferedOut writer(output);
  if (auto written = writer.write(new_tag); !written) return err("failed to write new tag: " + written.error());

  std::uint64_t remaining = length > old_tag_len ? length - old_tag_len : 0;
  std::vector<std::uint8_t> buffer(COPY_BUFFER_LEN);
  while (remaining > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, COPY_BUFFER_LEN));
    if (auto read = read_exact(in.get(), buffer.data(), piece); !read) {
      return err("failed to stream audio: " + read.error());
    }
    if (auto written = writer.write(std::span<const std::uint8_t>(buffer.data(), piece)); !written) {
      return err("failed to write audio: " + written.error());
    }
    remaining -= piece;
  }
  if (auto flushed = writer.flush(); !flushed) return err("failed to flush MP3: " + flushed.error());
  return ok();
}

Mp3WriteSteps default_mp3_steps() {
  Mp3WriteSteps steps;
  steps.in_place = in_place_overwrite;
  steps.replace = [](const fs::path& path, const atomic::SourceStamp& read, std::span<const std::uint8_t> new_tag,
                     std::uint64_t old_tag_len) {
    return atomic::write_temporary_output(
        path, read, [&](int output) { return rebuild_mp3(path, output, new_tag, old_tag_len); });
  };
  return steps;
}

Result<void> write_with_steps(const fs::path& path, const FieldMap& fields, const Artwork& artwork,
                              const Mp3WriteSteps& steps) {
  // Taken before the tag is read: the write only goes ahead while the file is still this
  // one. A missing file is reported by the tag read in its own words.
  auto read = atomic::stamp_of(path);
  auto existing = read_existing_tag(path);
  if (!existing) return std::unexpected(existing.error());
  // A file the plan could read but not stamp has just appeared: not the file planned from.
  if (!read) return std::unexpected(read.error());
  merge_frames(existing->frames, fields, artwork);
  auto tag = encode_tag(existing->frames);
  if (!tag) return std::unexpected(tag.error());

  const std::uint64_t old_len = existing->old_tag_len;
  if (old_len != 0 && tag->size() <= old_len && old_len <= file_length(path)) {
    auto in_place = steps.in_place(path, *read, *tag, old_len);
    if (in_place) return ok();
    if (in_place.error() == atomic::FILE_CHANGED_DURING_WRITE) return in_place;
    // The bytes after the slot are untouched whatever the in-place write did, so a rebuild
    // from them still gives the whole file with the new tag. The failed attempt itself
    // changed the file: the rebuild compares against the file as it left it.
    log::write_stderr(
        fmt::format("[Quillmar][metadata-write] in-place ID3 write failed; rewriting the file: {}", in_place.error()));
    read = atomic::stamp_of(path);
    if (!read) return std::unexpected(read.error());
  }
  return steps.replace(path, *read, *tag, old_len);
}

Result<void> write_with_artwork(const fs::path& path, const FieldMap& fields, const Artwork& artwork) {
  return write_with_steps(path, fields, artwork, default_mp3_steps());
}

}  // namespace quillmar::metadata_writer::mp3
