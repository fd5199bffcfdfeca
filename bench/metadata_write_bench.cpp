// Times one metadata write of a few fields into a WAV file, the way the metadata write
// batch does it (format detection, writer, atomic replace), without the library database.
//
//   metadata_write_bench full  FILE   full rewrite (the copy-on-write clone is refused)
//   metadata_write_bench full-nosync FILE   the same without the fsync of the new file
//                                           (shows what durability costs; never used by the program)
//   metadata_write_bench full-named FILE   full rewrite through a named temporary file from
//                                          the start (no O_TMPFILE): what the kill loop of
//                                          metadata_write_kill_loop.sh leaves behind
//   metadata_write_bench clone FILE   clone-and-patch where the file system has clones
//   metadata_write_bench probe-clone DIR   exit 0 when DIR supports FICLONE, 3 when not
//
// Prints "seconds=<s>" on success.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/metadata_writer/atomic.h"
#include "core/metadata_writer/dispatch.h"
#include "core/metadata_writer/schema.h"
#include "core/metadata_writer/wav.h"

namespace fs = std::filesystem;
using namespace quillmar::metadata_writer;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s full|full-nosync|full-named|clone|probe-clone PATH\n", argv[0]);
    return 2;
  }
  const std::string_view mode = argv[1];
  const fs::path path = argv[2];

  if (mode == "probe-clone") {
    const fs::path source = path / ".clone-probe-src";
    const fs::path clone = path / ".clone-probe-dst";
    if (std::FILE* f = std::fopen(source.c_str(), "wb")) {
      std::fputs("probe", f);
      std::fclose(f);
    }
    auto cloned = atomic::reflink_clone(source, clone);
    std::error_code ec;
    fs::remove(source, ec);
    fs::remove(clone, ec);
    if (!cloned) std::printf("clone=unsupported reason=%s\n", cloned.error().c_str());
    return cloned ? 0 : 3;
  }

  const FieldMap fields = {
      {"Description", "Heavy wooden door slams shut, short tail"},
      {"FXName", "Door Slam"},
      {"Category", "DOORS"},
      {"Keywords", "door, slam, wood, heavy"},
  };
  auto format = detect_format(path);
  if (!format) {
    std::fprintf(stderr, "%s\n", format.error().c_str());
    return 1;
  }
  auto ops = atomic::system_replace_ops();
  if (mode == "full-nosync") {
    ops.sync_file = [](int) -> quillmar::Result<void> { return {}; };
  }
  if (mode == "full-named") ops.unnamed_temporary = false;
  if (mode == "full" || mode == "full-nosync" || mode == "full-named") {
    ops.clone = [](const fs::path&, int) -> quillmar::Result<void> {
      return quillmar::err("clone disabled for the full-rewrite measurement");
    };
  }
  const auto started = std::chrono::steady_clock::now();
  auto written = wav::write_with_artwork(path, fields, *format, std::nullopt, ops);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  std::printf("seconds=%.3f\n", seconds);
  return 0;
}
