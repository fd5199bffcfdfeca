// The Resolve runtime's readers of downloaded bytes: the manifest reader reads or refuses
// any text without a crash, and an archive the first pass accepts unpacks without
// writing anything beside its destination. The first byte picks the reader.
#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "core/daw_bridges/resolve_runtime.h"
#include "tests/fuzz/fuzz_support.h"

using quillmar::fuzz::check;
namespace fs = std::filesystem;
namespace rr = quillmar::resolve_runtime;

namespace {

// Kept for the whole run (never destroyed, so the clean-up at exit can still name it).
const fs::path& scratch() {
  // The folder is made on the first call, and the process id in its name keeps runs side by side
  // apart.
  static const fs::path* dir = [] {
    auto* made = new fs::path(fs::temp_directory_path() / ("quillmar-runtime-fuzz-" + std::to_string(::getpid())));
    fs::create_directories(*made);
    // The handler may call scratch() because it runs at exit, long after the static is set; a call
    // made directly in this initialiser would re-enter it. The error code keeps a failed removal
    // from throwing out of the handler.
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratch(), ignored);
    });
    return made;
  }();
  return *dir;
}

// error() is only asked for when there is no manifest, and it must then hold some text.
void read_manifest(std::string_view text) {
  const auto manifest = rr::parse_manifest(text);
  check(manifest.has_value() || !manifest.error().empty(), "a refusal says why");
}

void read_archive(std::string_view bytes) {
  std::error_code ec;
  // Each input starts with an empty folder; files left by an earlier one would otherwise be
  // counted below.
  fs::remove_all(scratch(), ec);
  fs::create_directories(scratch() / "staging");
  const fs::path archive = scratch() / "a.tar.gz";
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the archive is opened by its path.
  std::ofstream(archive, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A refused archive passes and is never unpacked. The result of unpacking is ignored, since the
  // check below must hold even when it stops halfway.
  if (!rr::validate_targz_archive(archive)) return;
  (void)rr::extract_archive(archive, scratch() / "staging");
  std::size_t beside = 0;
  // Each comparison adds 0 or 1, and only direct entries of the scratch folder are seen. An entry
  // "../x" written from staging would land here as "x" and make the count 1.
  for (const auto& entry : fs::directory_iterator(scratch())) beside += entry.path().filename() != "staging" &&
                                                                         entry.path().filename() != "a.tar.gz";
  check(beside == 0, "nothing is written beside the destination");
}

// Builds an archive from pairs of path and content. Content starting with "->" makes a symbolic
// link to the rest, so "->.." links to "..".
std::string tar_gz(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // One buffer of 1,048,576 bytes serves all calls, so a compressed archive has to fit in it, and
  // the result is copied out before the next call overwrites it.
  static std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& [path, target] : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, path.c_str());
    if (target.starts_with("->")) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, target.substr(2).c_str());
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      // The size is part of the tar header, so it must be set before the header is written.
      archive_entry_set_size(entry, static_cast<la_int64_t>(target.size()));
    }
    archive_entry_set_perm(entry, 0644);
    archive_write_header(a, entry);
    archive_write_data(a, target.data(), target.size());
    archive_entry_free(entry);
  }
  // Closing flushes the end of the archive and of the gzip stream; only then does `used` cover the
  // whole result.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = quillmar::fuzz::text_of(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    read_manifest(rest);
  } else {
    read_archive(rest);
  }
  return 0;
}

// The length given with "\0" is needed, as a plain C string would end before it. In the last seed
// "a/l" links to "..", so "a/l/m" has a link in the middle of its path.
std::vector<std::string> quillmar::fuzz::fuzz_seeds() {
  return {
      std::string("\0", 1) +
          R"({"runtime_version":"3.11.9","python_version":"3.11.9","platforms":{"linux-x86_64":{"url":"https://h/r.tar.gz","sha256":"00","size":12}}})",
      std::string("\0", 1) + R"({"runtime_version":"1","runtime_version":"2"})",
      "\1" + tar_gz({{"r/runtime/bin/python3", "#!"}, {"r/resolve_api/DaVinciResolveScript.py", "x"}}),
      "\1" + tar_gz({{"a/b/l", "->../../x"}, {"a/l", "->.."}, {"a/l/m", "x"}}),
  };
}
