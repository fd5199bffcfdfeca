#pragma once
// The model packs the tests build (the archive writer is tests/support/targz_writer.h).
#include <string>
#include <vector>

#include "tests/support/targz_writer.h"

namespace quillmar::model_download::test_packs {

using PackEntry = quillmar::testing::TarEntry;

inline PackEntry file(std::string path, std::string content = "x") { return {std::move(path), PackEntry::Type::file, std::move(content)}; }
inline PackEntry folder(std::string path) { return {std::move(path), PackEntry::Type::folder, {}}; }
inline PackEntry symlink(std::string path, std::string target) { return {std::move(path), PackEntry::Type::symlink, std::move(target)}; }
inline PackEntry hardlink(std::string path, std::string target) { return {std::move(path), PackEntry::Type::hardlink, std::move(target)}; }

inline void write_pack(const std::filesystem::path& out, const std::vector<PackEntry>& entries) {
  quillmar::testing::write_tar_gz(out, entries);
}

// The smallest pack the installer accepts: an engine root with its manifest.
inline std::vector<PackEntry> engine_pack(const std::string& version, const std::string& prefix = "") {
  return {file(prefix + "manifest.json", "{\"version\":\"" + version + "\"}"), file(prefix + "app/worker.py", version),
          file(prefix + "runtime/bin/python3", "#!/bin/sh\n")};
}

}  // namespace quillmar::model_download::test_packs
