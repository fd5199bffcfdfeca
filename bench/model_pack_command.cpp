// The model packs' work as whole processes, for bench/model_pack_vs_tools.sh to time beside
// bsdtar, tar, curl and sha256sum on the same files:
//
//   model_pack_command make-pack OUT.tar.gz GIB       a pack-shaped archive: 20,000 small
//                                                     files and a few large ones, GIB GiB in all
//   model_pack_command unpack ARCHIVE DEST            the pack extractor (every entry tested)
//   model_pack_command serve FILE CERT KEY PORTFILE   a loopback HTTPS server of FILE at /file
//   model_pack_command download URL CAFILE OUT        the resumable verified download
//   model_pack_command sha256 FILE                    the pack digest
#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/model_packs/archive_extract.h"
#include "core/model_packs/download.h"

namespace {

namespace md = quillmar::model_download;

// Returns the exit status instead of exiting, so main can hand it straight back: 2 means a wrong
// call, 1 a failed command.
int usage() {
  std::fprintf(stderr, "usage: model_pack_command make-pack|unpack|serve|download|sha256 ...\n");
  return 2;
}

// Bytes that do not compress, as model weights do not.
void fill_random(std::vector<char>& buffer, std::mt19937_64& random) {
  // Only whole 8-byte words are written, so the buffer size should be a multiple of 8, as
  // make_pack's 1 MiB is. The generator comes in by reference, so each call continues the sequence
  // rather than repeating a block.
  for (std::size_t i = 0; i + 8 <= buffer.size(); i += 8) {
    const std::uint64_t v = random();
    std::memcpy(buffer.data() + i, &v, 8);
  }
}

int make_pack(const char* out, double gib) {
  // GIB counts file contents before compression and may be a fraction: 0.5 gives 536,870,912
  // bytes.
  const std::uint64_t total = static_cast<std::uint64_t>(gib * (1ull << 30));
  constexpr int kSmallFiles = 20'000;
  constexpr std::uint64_t kSmallSize = 4096;
  constexpr int kLargeFiles = 4;
  // The large files share what the small ones leave. For 1 GiB that is (1,073,741,824 -
  // 81,920,000) / 4 = 247,955,456 bytes each. The arithmetic is unsigned, so the total has to be
  // at least 81,920,000 bytes, about 0.077 GiB.
  const std::uint64_t large = (total - kSmallFiles * kSmallSize) / kLargeFiles;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_filter_option(a, "gzip", "compression-level", "1");
  archive_write_set_format_pax_restricted(a);
  if (archive_write_open_filename(a, out) != ARCHIVE_OK) return 1;
  // The fixed seed gives the large files the same bytes on every run with the same GIB.
  std::mt19937_64 random(7);
  std::vector<char> buffer(1 << 20);
  const auto add = [&](const std::string& path, std::uint64_t size, bool compressible) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, path.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // The tar header precedes the data and carries the size, so the size is set before the header
    // is written and the loop below supplies exactly that many bytes.
    archive_entry_set_size(entry, static_cast<la_int64_t>(size));
    archive_write_header(a, entry);
    for (std::uint64_t done = 0; done < size;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
      if (compressible) {
        // The compressible files here fit in one buffer, so done is 0 and they consist entirely of
        // 'a'.
        std::memset(buffer.data(), 'a' + static_cast<int>(done % 26), n);
      } else {
        fill_random(buffer, random);
      }
      archive_write_data(a, buffer.data(), n);
      done += n;
    }
    archive_entry_free(entry);
  };
  add("engine/manifest.json", 20, true);
  // Python sources and packages: many small files in a few hundred folders.
  for (int i = 0; i < kSmallFiles; ++i) {
    // A hundred files share a folder, which makes 200 folders: file 12345 becomes
    // pkg123/m12345.py.
    add("engine/runtime/python/lib/site-packages/pkg" + std::to_string(i / 100) + "/m" + std::to_string(i) + ".py",
        kSmallSize, true);
  }
  for (int i = 0; i < kLargeFiles; ++i) add("engine/models/checkpoints/part" + std::to_string(i) + ".bin", large, false);
  // Closing writes the end of the archive and the gzip trailer, so it must come before the free.
  archive_write_close(a);
  archive_write_free(a);
  return 0;
}

int serve(const char* file, const char* cert, const char* key, const char* port_file) {
  httplib::SSLServer server(cert, key);
  const std::string path = file;
  server.Get("/file", [path](const httplib::Request&, httplib::Response& res) {
    // Opened at its end, so tellg gives the file size, measured anew for each request.
    std::ifstream probe(path, std::ios::binary | std::ios::ate);
    const auto size = static_cast<std::size_t>(probe.tellg());
    // The provider runs after this handler has returned, so the stream and buffer are shared with
    // it to stay alive.
    auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
    auto buffer = std::make_shared<std::vector<char>>(1 << 20);
    res.set_content_provider(size, "application/octet-stream",
                             [in, buffer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               in->seekg(static_cast<std::streamoff>(offset));
                               // Sends at most 1 MiB per call; the server calls again with the
                               // next offset until the range is complete.
                               const std::size_t n = std::min(length, buffer->size());
                               in->read(buffer->data(), static_cast<std::streamsize>(n));
                               return sink.write(buffer->data(), static_cast<std::size_t>(in->gcount()));
                             });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  // Written only once the port is bound. The temporary stream closes at the end of this statement,
  // so the number is on disk before the next call blocks.
  std::ofstream(port_file) << port << "\n";
  server.listen_after_bind();
  return 0;
}

int download(const char* url, const char* ca, const char* out) {
  auto client = md::model_download_client(true, md::ModelServer{"localhost", std::string(ca)});
  if (!client) return 1;
  const auto done = md::download_asset_to_path(false, **client, md::RemoteAsset{url, 0, ""}, out,
                                               quillmar::ModelDownloadControl{}, md::silent_reporter(), "");
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  // Each argc test counts the program name and the command, so a wrong number of operands falls
  // through to usage.
  if (command == "make-pack" && argc == 4) return make_pack(argv[2], std::stod(argv[3]));
  if (command == "unpack" && argc == 4) {
    const auto done = md::extract_pack_archive(argv[2], argv[3]);
    if (!done) std::fprintf(stderr, "%s\n", done.error().c_str());
    return done ? 0 : 1;
  }
  if (command == "serve" && argc == 6) return serve(argv[2], argv[3], argv[4], argv[5]);
  if (command == "download" && argc == 5) return download(argv[2], argv[3], argv[4]);
  if (command == "sha256" && argc == 3) {
    const auto digest = md::sha256_file(argv[2]);
    if (!digest) return 1;
    // Two spaces separate digest and name, as in sha256sum's own output.
    std::printf("%s  %s\n", digest->c_str(), argv[2]);
    return 0;
  }
  return usage();
}
