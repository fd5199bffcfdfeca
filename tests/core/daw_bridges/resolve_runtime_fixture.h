#pragma once
// What the Resolve runtime tests share: a home of their own, an Ed25519 key that signs
// the manifests they serve, a loopback HTTPS server with the manifest, its signature and
// the archive, and the events an install sent.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "core/base/hash.h"
#include "core/daw_bridges/resolve_runtime.h"
#include "core/runtime/app_runtime.h"
#include "tests/support/https_loopback.h"
#include "tests/support/targz_writer.h"
#include "tests/support/test_env.h"

namespace quillmar::resolve_runtime::test_support {

namespace fs = std::filesystem;
using quillmar::testing::TarEntry;

inline TarEntry tar_file(std::string path, std::string content = "x") {
  return {std::move(path), TarEntry::Type::file, std::move(content)};
}
inline TarEntry tar_folder(std::string path) { return {std::move(path), TarEntry::Type::folder, {}}; }
inline TarEntry tar_link(std::string path, std::string target) {
  return {std::move(path), TarEntry::Type::symlink, std::move(target)};
}

// A ready runtime's two files under `prefix` ("" or "name/").
inline std::vector<TarEntry> runtime_entries(const std::string& prefix = "") {
  return {tar_file(prefix + "runtime/bin/python3", "#!/bin/sh\n"),
          tar_file(prefix + "resolve_api/DaVinciResolveScript.py", "# module\n")};
}

inline std::string hex_of(const unsigned char* bytes, std::size_t size) {
  return hash::hex(std::span<const unsigned char>(bytes, size));
}

// An Ed25519 key pair made for one test.
class SigningKey {
 public:
  SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
  ~SigningKey() { EVP_PKEY_free(key_); }
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  std::string public_hex() const {
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_, raw, &size);
    return hex_of(raw, size);
  }
  std::string sign_hex(const std::string& message) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_);
    unsigned char sig[64];
    std::size_t size = sizeof sig;
    EVP_DigestSign(context, sig, &size, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(context);
    return hex_of(sig, size);
  }

 private:
  EVP_PKEY* key_;
};

// The files one server hands out; the test changes them before the install.
struct Served {
  std::string manifest;
  std::optional<std::string> signature;  // none: 404
  std::string archive;
  bool archive_length = true;  // false: chunked, without Content-Length
};

class RuntimeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.path().string());
    env_.set("XDG_DATA_HOME", (home_.path() / ".local/share").string());
    env_.unset("RESOLVE_SCRIPT_LIB");
    env_.unset("RESOLVE_SCRIPT_API");
    server_.on_get(std::string(MANIFEST_PATH), [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(served_.manifest, "application/json");
    });
    server_.on_get(std::string(MANIFEST_SIGNATURE_PATH), [this](const httplib::Request&, httplib::Response& res) {
      if (!served_.signature) {
        res.status = 404;
        return;
      }
      res.set_content(*served_.signature, "text/plain");
    });
    server_.on_get("/runtime.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      if (served_.archive_length) {
        res.set_content(served_.archive, "application/gzip");
        return;
      }
      res.set_chunked_content_provider("application/gzip", [this](std::size_t offset, httplib::DataSink& sink) {
        if (offset < served_.archive.size()) {
          sink.write(served_.archive.data() + offset, std::min<std::size_t>(65536, served_.archive.size() - offset));
        } else {
          sink.done();
        }
        return true;
      });
    });
  }

  fs::path runtime_root() const { return home_.path() / ".local/share/quillmar" / std::string(RUNTIME_ROOT_NAME); }

  RuntimeServer runtime_server() const { return {server_.url(""), server_.ca_file(), key_.public_hex()}; }

  // Serves `entries` as the archive under a signed manifest naming `version`; `asset`
  // overrides the asset's JSON members (url, sha256, size) when given.
  void serve(const std::vector<TarEntry>& entries, const std::string& version = "3.11.9",
             const nlohmann::json& asset_members = nlohmann::json::object()) {
    const fs::path archive = home_.path() / "built.tar.gz";
    quillmar::testing::write_tar_gz(archive, entries);
    served_.archive = quillmar::testing::read_file(archive);
    nlohmann::json asset = {{"url", server_.url("/runtime.tar.gz")},
                            {"sha256", hash::sha256_hex(served_.archive)},
                            {"size", served_.archive.size()}};
    for (const auto& [key, value] : asset_members.items()) asset[key] = value;
    serve_manifest(nlohmann::json{{"runtime_version", version},
                                  {"python_version", "3.11.9"},
                                  {"platforms", {{std::string(PLATFORM_KEY), asset}}}}
                       .dump());
  }

  void serve_manifest(const std::string& text) {
    served_.manifest = text;
    served_.signature = key_.sign_hex(text);
  }

  std::vector<std::string> paths_requested() const {
    std::vector<std::string> paths;
    for (const auto& seen : server_.requests()) paths.push_back(seen.path);
    return paths;
  }

  // Installs with an application handle whose events are collected.
  Result<fs::path> install() {
    auto [sender, receiver] = unbounded_channel<app_runtime::CoreEvent>();
    const auto app = app_runtime::AppHandle::builder().event_sink(std::move(sender)).build();
    auto outcome = ensure_installed(app, runtime_server());
    events_.clear();
    while (auto event = receiver.try_recv()) events_.push_back(event->payload);
    return outcome;
  }

  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e["phase"].get<std::string>());
    return out;
  }

  // Nothing but the version folders (and no work folder or backup) is left in the root.
  std::vector<std::string> root_entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(runtime_root(), ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  quillmar::testing::TempDir home_;
  quillmar::testing::ScopedEnv env_;
  SigningKey key_;
  quillmar::testing::LoopbackHttpsServer server_;
  Served served_;
  std::vector<nlohmann::json> events_;
};

}  // namespace quillmar::resolve_runtime::test_support
