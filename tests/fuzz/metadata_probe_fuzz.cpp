// Feeds arbitrary bytes to every entry point of the metadata probe. The probe works on
// paths, so each input is written to a file whose extension (picked by the first byte, or
// fixed by QUILLMAR_FUZZ_EXT, e.g. ".mp3", to fuzz one container) chooses the reader; the
// rest of the input is the file's content.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "metadata-probe/metadata_probe.h"
#include "metadata-probe/mp4_audio.h"

namespace {

const char* const kExtensions[] = {".wav", ".rf64", ".flac", ".mp3", ".aac", ".aiff", ".m4a", ".ogg", ".bin"};

std::string scratch_path(const char* ext) {
  static const std::string base = [] {
    const char* dir = std::getenv("QUILLMAR_FUZZ_DIR");
    return std::string(dir ? dir : "/dev/shm") + "/quillmar-fuzz-" + std::to_string(::getpid());
  }();
  return base + ext;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const pinned = std::getenv("QUILLMAR_FUZZ_EXT");
  const char* ext = pinned ? pinned : kExtensions[data[0] % (sizeof(kExtensions) / sizeof(kExtensions[0]))];
  std::string path = scratch_path(ext);
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  } else {
    return 0;
  }
  using namespace quillmar::metadata_probe;
  (void)read_metadata_compact_fast_inner(path);
  (void)read_metadata_json_fast_inner(path);
  (void)read_artwork_bytes(path);
  (void)read_metadata(std::filesystem::path(path));
  (void)quillmar::mp4_audio::read_mp4_audio_fields(path);
  (void)quillmar::mp4_audio::parse_movie(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  ::unlink(path.c_str());
  return 0;
}
