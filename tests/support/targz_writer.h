#pragma once
// Gzip-compressed TAR archives built by the tests, entry by entry (also entries no honest
// packer writes: climbing paths, devices, links out of the archive), for the download
// tests of the model packs and the Resolve runtime.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::testing {

struct TarEntry {
  enum class Type { file, folder, symlink, hardlink, device, fifo };
  TarEntry(std::string entry_path = {}, Type entry_type = Type::file, std::string entry_content = {})
      : path(std::move(entry_path)), type(entry_type), content(std::move(entry_content)) {}
  std::string path;
  Type type = Type::file;
  std::string content;              // a file's bytes, or a link's target
  std::uint64_t zero_bytes = 0;     // when above 0: a file of that many zero bytes, streamed
  std::optional<unsigned> mode;     // else 0644 for files, 0755 for folders
};

inline void set_tar_entry_type(archive_entry* entry, const TarEntry& e) {
  const auto perm = [&](unsigned fallback) { archive_entry_set_perm(entry, e.mode.value_or(fallback)); };
  switch (e.type) {
    case TarEntry::Type::file:
      archive_entry_set_filetype(entry, AE_IFREG);
      perm(0644);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.zero_bytes > 0 ? e.zero_bytes : e.content.size()));
      break;
    case TarEntry::Type::folder:
      archive_entry_set_filetype(entry, AE_IFDIR);
      perm(0755);
      break;
    case TarEntry::Type::symlink:
      archive_entry_set_filetype(entry, AE_IFLNK);
      perm(0777);
      archive_entry_set_symlink(entry, e.content.c_str());
      break;
    case TarEntry::Type::hardlink:
      archive_entry_set_filetype(entry, AE_IFREG);
      perm(0644);
      archive_entry_set_hardlink(entry, e.content.c_str());
      break;
    case TarEntry::Type::device:
      archive_entry_set_filetype(entry, AE_IFCHR);
      perm(0600);
      archive_entry_set_rdev(entry, 0x0103);
      break;
    case TarEntry::Type::fifo:
      archive_entry_set_filetype(entry, AE_IFIFO);
      perm(0600);
      break;
  }
}

inline void write_tar_entry_data(archive* a, const TarEntry& e) {
  if (e.type != TarEntry::Type::file) return;
  if (e.zero_bytes == 0) {
    if (!e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    return;
  }
  const std::string zeros(1 << 20, '\0');
  for (std::uint64_t left = e.zero_bytes; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    archive_write_data(a, zeros.data(), n);
    left -= n;
  }
}

inline void write_tar_gz(const std::filesystem::path& out, const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  // Large zero-filled files compress just as small, and much faster, at the lowest level.
  if (std::any_of(entries.begin(), entries.end(), [](const TarEntry& e) { return e.zero_bytes > 0; })) {
    archive_write_set_filter_option(a, "gzip", "compression-level", "1");
  }
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, out.c_str());
  archive_entry* entry = archive_entry_new();
  for (const auto& e : entries) {
    archive_entry_clear(entry);
    archive_entry_set_pathname(entry, e.path.c_str());
    set_tar_entry_type(entry, e);
    archive_write_header(a, entry);
    write_tar_entry_data(a, e);
  }
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
}

}  // namespace quillmar::testing
