// The Resolve runtime's install as whole processes, for bench/resolve_runtime_vs_tools.sh
// to time beside curl, sha256sum and tar on the same files:
//
//   resolve_runtime_command make-runtime OUT.tar.gz MB    a runtime-shaped archive of about MB
//                                                        megabytes: 3,000 small files, a few
//                                                        large incompressible ones, the two
//                                                        files a ready runtime needs
//   resolve_runtime_command make-entries OUT.tar.gz N     N empty files in 100 folders
//   resolve_runtime_command serve ARCHIVE DIR             a loopback HTTPS server of the archive
//                                                        under a signed manifest; writes
//                                                        DIR/{port,cert.pem,public_key} and
//                                                        serves until stdin closes
//   resolve_runtime_command install PORT DIR HOME         ensure_installed into HOME's support root
//   resolve_runtime_command validate ARCHIVE              the first pass alone
#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/hash.h"
#include "core/daw_bridges/resolve_runtime.h"
#include "tests/support/https_loopback.h"

namespace {

namespace rr = quillmar::resolve_runtime;

// Exit status 2 marks a wrong call, apart from the 1 that install and validate return when the
// work itself fails.
int usage() {
  std::fprintf(stderr, "usage: resolve_runtime_command make-runtime|make-entries|serve|install|validate ...\n");
  return 2;
}

// Reads the whole file as bytes. A file that can't be opened comes back as an empty string, with
// no error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The temporary stream closes at the end of the statement, so the file is complete when this
// returns. No newline is added, so slurp() reads back exactly the text given.
void spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Owns a libarchive writer for one gzip-compressed tar. The filter and format are set before the
// file is opened, as libarchive requires. The archive is finished only by the destructor, so a
// Writer has to go out of scope before its file is read.
struct Writer {
  archive* a = archive_write_new();
  explicit Writer(const char* out) {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_filename(a, out);
  }
  ~Writer() {
    archive_write_close(a);
    archive_write_free(a);
  }
  // Writes one regular file of `size` bytes, repeating `data` as often as needed and cutting the
  // last piece. With 1,048,576 bytes of data and a size of 2,500,000 the pieces are 1,048,576,
  // 1,048,576 and 402,848. `data` must hold at least one byte even for an empty file, as its size
  // is the loop's step.
  void add(const std::string& path, const std::vector<char>& data, std::size_t size) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, path.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    // The size goes into the tar header, which precedes the content, so it has to be known before
    // the header is written.
    archive_entry_set_size(entry, static_cast<la_int64_t>(size));
    archive_write_header(a, entry);
    for (std::size_t at = 0; at < size; at += data.size()) archive_write_data(a, data.data(), std::min(data.size(), size - at));
    archive_entry_free(entry);
  }
};

int make_runtime(const char* out, double mb) {
  Writer w(out);
  // A fixed seed gives the same noise on every run, so archives made with the same size argument
  // hold the same contents.
  std::mt19937_64 random(11);
  std::vector<char> noise(1 << 20);
  for (auto& c : noise) c = static_cast<char>(random());
  std::vector<char> text(4096);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = "def f(x):\n    return x\n"[i % 24];
  w.add("python-runtime/runtime/bin/python3", text, 4096);
  w.add("python-runtime/resolve_api/DaVinciResolveScript.py", text, 2048);
  // Spreads the files over 30 folders of 100: number 2999 becomes m29/f2999.py.
  for (int i = 0; i < 3000; ++i) {
    w.add("python-runtime/runtime/python/lib/python3.11/m" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".py",
          text, 4096);
  }
  // `mb` sizes only the four large files: 100 gives four of 25,000,000 bytes. The noise repeats
  // every 1 MiB, far beyond gzip's 32 KiB window, so the repeats don't compress. The small files
  // come on top, but their repeating text shrinks to little.
  const auto large = static_cast<std::size_t>(mb * 1e6 / 4);
  for (int i = 0; i < 4; ++i) w.add("python-runtime/runtime/python/lib/libpart" + std::to_string(i) + ".so", noise, large);
  return 0;
}

int make_entries(const char* out, long count) {
  Writer w(out);
  const std::vector<char> none(1);
  // Entry 250 becomes d50/f250. The running number in the name keeps paths distinct within a
  // folder. No folder entries are written, only the files.
  for (long i = 0; i < count; ++i) w.add("d" + std::to_string(i % 100) + "/f" + std::to_string(i), none, 0);
  return 0;
}

std::string hex(const unsigned char* bytes, std::size_t size) {
  return quillmar::hash::hex(std::span<const unsigned char>(bytes, size));
}

// Signs `manifest`; writes the public key to DIR/public_key.
std::string sign_manifest(const std::string& manifest, const std::string& dir) {
  // A new key pair for each call, kept only in memory. Signatures from an earlier serve therefore
  // don't match the public_key file written by a later one.
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  unsigned char raw[32];
  std::size_t raw_size = sizeof raw;
  EVP_PKEY_get_raw_public_key(key, raw, &raw_size);
  spit(dir + "/public_key", hex(raw, raw_size));
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // No digest is named because Ed25519 does its own hashing, and OpenSSL signs with it only in one
  // call over the whole message. The raw key takes 32 bytes and the signature 64, which the
  // buffers match.
  EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
  unsigned char sig[64];
  std::size_t sig_size = sizeof sig;
  EVP_DigestSign(context, sig, &sig_size, reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size());
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return hex(sig, sig_size);
}

// Order matters here: the certificate must exist before the server loads it, the port must be
// bound before the manifest can name it in the URL, and the manifest must be final before it is
// signed.
int serve(const char* archive_path, const std::string& dir) {
  quillmar::testing::write_loopback_certificate(dir + "/cert.pem", dir + "/key.pem");
  httplib::SSLServer server((dir + "/cert.pem").c_str(), (dir + "/key.pem").c_str());
  const std::string archive = slurp(archive_path);
  const int port = server.bind_to_any_port("127.0.0.1");
  const std::string manifest =
      nlohmann::json{{"runtime_version", "3.11.9"},
                     {"platforms",
                      {{std::string(rr::PLATFORM_KEY),
                        {{"url", "https://localhost:" + std::to_string(port) + "/runtime.tar.gz"},
                         {"sha256", quillmar::hash::sha256_hex(archive)},
                         {"size", archive.size()}}}}}}
          .dump();
  const std::string signature = sign_manifest(manifest, dir);
  // The handlers capture by reference and send the very string that was signed; serializing the
  // JSON again could change bytes and break the signature. The strings live in this function,
  // which doesn't return until listening has ended.
  server.Get(std::string(rr::MANIFEST_PATH), [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest, "application/json");
  });
  server.Get(std::string(rr::MANIFEST_SIGNATURE_PATH), [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(signature, "text/plain");
  });
  // The same path curl is pointed at.
  server.Get("/runtime.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(archive, "application/gzip");
  });
  // Listening blocks the main thread, so a second one watches stdin. Input lines are ignored; end
  // of input stops the server, so a script ends it by closing the pipe.
  std::thread stopper([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    server.stop();
  });
  // Written last, after the certificate, the public key and the handlers, so a script that waits
  // for this file finds the others in place.
  spit(dir + "/port", std::to_string(port));
  server.listen_after_bind();
  // A joinable std::thread must be joined before it is destroyed, or the program terminates.
  stopper.join();
  return 0;
}

int install(const std::string& port, const std::string& dir, const std::string& home) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  // Uses the files serve() left in `dir`: its certificate and its public key, next to the base
  // URL. The key is read at this point, so serve must already have written it.
  const rr::RuntimeServer server{"https://localhost:" + port, dir + "/cert.pem", slurp(dir + "/public_key")};
  const auto installed = rr::ensure_installed(std::nullopt, server);
  if (!installed) {
    std::fprintf(stderr, "%s\n", installed.error().c_str());
    return 1;
  }
  return 0;
}

int validate(const char* archive) {
  const auto valid = rr::validate_targz_archive(archive);
  if (!valid) {
    std::fprintf(stderr, "%s\n", valid.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Every verb takes at least one operand, and this also makes argv[1] certain to exist. The
  // counts below include the program name and verb, so `install PORT DIR HOME` is 5.
  if (argc < 3) return usage();
  const std::string verb = argv[1];
  // atof gives 0 for text that isn't a number, which leaves the four large files empty instead of
  // reporting an error.
  if (verb == "make-runtime" && argc == 4) return make_runtime(argv[2], std::atof(argv[3]));
  if (verb == "make-entries" && argc == 4) return make_entries(argv[2], std::atol(argv[3]));
  if (verb == "serve" && argc == 4) return serve(argv[2], argv[3]);
  if (verb == "install" && argc == 5) return install(argv[2], argv[3], argv[4]);
  if (verb == "validate" && argc == 3) return validate(argv[2]);
  return usage();
}
