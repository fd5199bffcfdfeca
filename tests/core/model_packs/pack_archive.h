#pragma once
// Gzip-compressed TAR packs built by the tests, entry by entry (also entries no honest
// packer writes: climbing paths, devices, links out of the pack).
#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillmar::model_download::test_packs {

struct PackEntry {
  enum class Type { file, folder, symlink, hardlink, device, fifo };
  std::string path;
  Type type = Type::file;
  std::string content;  // a file's bytes, or a link's target
};

inline PackEntry file(std::string path, std::string content = "x") { return {std::move(path), PackEntry::Type::file, std::move(content)}; }
inline PackEntry folder(std::string path) { return {std::move(path), PackEntry::Type::folder, {}}; }
inline PackEntry symlink(std::string path, std::string target) { return {std::move(path), PackEntry::Type::symlink, std::move(target)}; }
inline PackEntry hardlink(std::string path, std::string target) { return {std::move(path), PackEntry::Type::hardlink, std::move(target)}; }

inline void write_pack(const std::filesystem::path& out, const std::vector<PackEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, out.c_str());
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    switch (e.type) {
      case PackEntry::Type::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case PackEntry::Type::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case PackEntry::Type::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case PackEntry::Type::hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case PackEntry::Type::device:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_perm(entry, 0600);
        archive_entry_set_rdev(entry, 0x0103);
        break;
      case PackEntry::Type::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        archive_entry_set_perm(entry, 0600);
        break;
    }
    archive_write_header(a, entry);
    if (e.type == PackEntry::Type::file && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// The smallest pack the installer accepts: an engine root with its manifest.
inline std::vector<PackEntry> engine_pack(const std::string& version, const std::string& prefix = "") {
  return {file(prefix + "manifest.json", "{\"version\":\"" + version + "\"}"), file(prefix + "app/worker.py", version),
          file(prefix + "runtime/bin/python3", "#!/bin/sh\n")};
}

}  // namespace quillmar::model_download::test_packs
