/*
 * Finds an installed Resolve Python runtime or, when there is none, downloads, checks and installs
 * one. ensure_installed drives the order: server settings are checked before any request, the
 * manifest's signature before its text is parsed, and the archive's length and SHA-256 before it
 * is unpacked. Work happens in a temporary folder under the install root and reaches the version
 * folder only as the last step, so a failed download or check leaves the target untouched.
 * Failures travel up as Result texts, while progress goes separately to the optional AppHandle
 * through emit_progress.
 */
#include "core/daw_bridges/resolve_runtime.h"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <span>
#include <system_error>

#include "core/base/clock.h"
#include "core/base/hash.h"
#include "core/base/json_duplicates.h"
#include "core/base/json_kind.h"
#include "core/base/signature.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/runtime/path_utils.h"

namespace quillmar::resolve_runtime {
namespace {

namespace fs = std::filesystem;
using app_runtime::AppHandle;

// The manifest limit applies separately to the manifest request and to the signature request; the
// download limit covers the whole archive stream.
constexpr long kManifestSeconds = 120;
constexpr long kDownloadSeconds = 1200;
// 1 MiB. Both small responses are held in memory as a whole, so each has its own cap.
constexpr std::uint64_t kManifestMaxBytes = 1 << 20;
constexpr std::uint64_t kSignatureMaxBytes = 4096;

constexpr std::string_view kDownloadMessage = "正在下载 Resolve Python 运行时…";

// Compares before adding, because unsigned addition would wrap round to a small number: with a two
// below the maximum and b = 5, 5 > 2 holds and the result is the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// An unset variable and an empty one look the same to callers. The value is copied at once, since
// the pointer from getenv may not survive later changes to the environment.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// --- The manifest reader ---

Result<std::string> text_member(const nlohmann::json& value, std::string_view name) {
  if (!value.is_string()) return err(fmt::format("invalid type: {}, expected a string for `{}`", text::json_kind(value), name));
  return value.get<std::string>();
}

// Only `url` is required here, and unknown keys are skipped. A missing `sha256` stays empty and is
// refused later, in fetch_and_install, for the chosen platform only; a `size` of 0 means that the
// length is not known.
Result<RemoteAsset> parse_asset(const nlohmann::json& value) {
  if (!value.is_object()) return err(fmt::format("invalid type: {}, expected struct RemoteAsset", text::json_kind(value)));
  RemoteAsset asset;
  bool has_url = false;
  for (const auto& [key, member] : value.items()) {
    if (key == "url") {
      auto url = text_member(member, key);
      if (!url) return err(url.error());
      asset.url = *url;
      has_url = true;
    } else if (key == "sha256") {
      auto digest = text_member(member, key);
      if (!digest) return err(digest.error());
      asset.sha256 = *digest;
    } else if (key == "size") {
      // Negative numbers and anything written with a fraction, even 5.0, are refused, so the get
      // below never converts a value.
      if (!member.is_number_unsigned()) {
        return err(fmt::format("invalid type: {}, expected u64 for `size`", text::json_kind(member)));
      }
      asset.size = member.get<std::uint64_t>();
    }
  }
  if (!has_url) return err(std::string("missing field `url`"));
  return asset;
}

// One malformed entry refuses the whole manifest, even when it belongs to a platform this program
// does not use.
Result<std::map<std::string, RemoteAsset>> parse_platforms(const nlohmann::json& value) {
  if (!value.is_object()) return err(fmt::format("invalid type: {}, expected a map for `platforms`", text::json_kind(value)));
  std::map<std::string, RemoteAsset> platforms;
  for (const auto& [key, member] : value.items()) {
    auto asset = parse_asset(member);
    if (!asset) return err(asset.error());
    platforms.emplace(key, std::move(*asset));
  }
  return platforms;
}

// --- Steps of one install ---

Result<std::shared_ptr<const https_client::HttpsClient>> make_client(const std::optional<std::string>& ca_file) {
  // Global initialisation comes before the client is constructed, and its failure ends the install
  // before any request.
  if (auto ready = https_client::global_init(); !ready) return err(fmt::format("下载客户端初始化失败：{}", ready.error()));
  return std::make_shared<const https_client::HttpsClient>(false, ca_file);
}

// Trailing slashes go so that the path constants can be appended directly. An address of only
// blanks or slashes becomes empty, which check_server reports as not configured.
std::string server_base(const RuntimeServer& server) {
  std::string base = text::trimmed(server.address);
  while (base.ends_with('/')) base.pop_back();
  return base;
}

// The address and key a download needs, checked before any request.
Result<signature::Ed25519PublicKey> check_server(const RuntimeServer& server) {
  const std::string base = server_base(server);
  if (base.empty()) return err(std::string(SERVER_NOT_CONFIGURED));
  // The comparison is case-sensitive, so a scheme written in capitals is refused too. install_into
  // repeats the test for the archive, whose address comes from the manifest and need not share
  // this base.
  if (!base.starts_with("https://")) return err(fmt::format("runtime 下载地址必须使用 HTTPS：{}", base));
  auto key = signature::parse_ed25519_public_key(server.public_key);
  if (!key) return err(std::string(PUBLIC_KEY_NOT_CONFIGURED));
  return *key;
}

std::string response_failure(const https_client::HttpsClient::SmallResponse& response) {
  return response.outcome.error.empty() ? std::string("no response") : response.outcome.error;
}

// The manifest's bytes, trusted only with a valid signature beside them.
Result<std::string> fetch_signed_manifest(const https_client::HttpsClient& client, const RuntimeServer& server,
                                          const signature::Ed25519PublicKey& key) {
  const std::string base = server_base(server);
  const auto manifest = client.get_small(base + std::string(MANIFEST_PATH), kManifestMaxBytes, kManifestSeconds);
  if (manifest.outcome.kind != https_client::HttpOutcome::Kind::complete) {
    return err(fmt::format("无法连接 runtime 服务器：{}", response_failure(manifest)));
  }
  // A completed transfer can still carry an HTTP error page, so the status is tested apart from
  // the outcome.
  if (manifest.head.status < 200 || manifest.head.status >= 300) {
    return err(fmt::format("获取 runtime 清单失败：{}", manifest.head.status_text));
  }
  const auto signed_by = client.get_small(base + std::string(MANIFEST_SIGNATURE_PATH), kSignatureMaxBytes, kManifestSeconds);
  if (signed_by.outcome.kind != https_client::HttpOutcome::Kind::complete) {
    return err(fmt::format("无法连接 runtime 服务器：{}", response_failure(signed_by)));
  }
  if (signed_by.head.status < 200 || signed_by.head.status >= 300) {
    return err(fmt::format("获取 runtime 清单签名失败：{}", signed_by.head.status_text));
  }
  const auto sig = signature::parse_ed25519_signature(signed_by.body);
  // The signature covers the exact bytes received. The same body is returned unchanged for
  // parsing; reformatting it before this point would make a valid signature fail.
  if (!sig || !signature::ed25519_verify(key, manifest.body, *sig)) return err(std::string(MANIFEST_SIGNATURE_INVALID));
  return manifest.body;
}

// check_digest compares text exactly, so a digest published in capitals or with surrounding blanks
// has to be brought to this form first.
std::string normalized_sha256(std::string_view digest) {
  return text::ascii_lowercase(text::trim_ascii_space(digest));
}

// Expects text already passed through normalized_sha256: capital hex digits are refused here, as
// is an empty digest.
bool is_sha256_hex(std::string_view digest) {
  return digest.size() == 64 &&
         std::all_of(digest.begin(), digest.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The work folder ".download.{pid}.{ms}" with its "staging" folder, made fresh.
Result<fs::path> make_work_dir() {
  auto root = install_root();
  if (!root) return err(root.error());
  const auto since = clock::since_unix_epoch();
  const std::uint64_t ms = since ? clock::whole_ms(*since) : 0;
  const fs::path work = *root / fmt::format(".download.{}.{}", ::getpid(), ms);
  std::error_code ec;
  fs::remove_all(work, ec);
  // The test is on ec, not on the returned bool, which is also false without an error when the
  // folder already exists. The call resets ec, so a failed remove_all above does not count by
  // itself.
  if (fs::create_directory(work, ec); ec) return err(fmt::format("创建 runtime 临时目录失败：{}", system_errors::error_text(ec)));
  if (fs::create_directory(work / "staging", ec); ec) return err(fmt::format("创建 runtime 解压目录失败：{}", system_errors::error_text(ec)));
  return work;
}

Result<std::uint64_t> check_length(const fs::path& archive, const RemoteAsset& asset) {
  std::error_code ec;
  const auto length = fs::file_size(archive, ec);
  if (ec) return err(fmt::format("读取 runtime 下载大小失败：{}", system_errors::error_text(ec)));
  // A manifest size of 0 skips the comparison, and the digest check alone then decides. The real
  // length is returned for the later progress events.
  if (asset.size != 0 && asset.size != length) {
    return err(fmt::format("runtime 下载大小不匹配。期望 {} bytes，实际 {} bytes", asset.size, length));
  }
  return static_cast<std::uint64_t>(length);
}

// Reads in pieces so that memory use does not grow with the archive.
Result<void> check_digest(const fs::path& archive, const std::string& expected) {
  std::ifstream in(archive, std::ios::binary);
  if (!in) return err(fmt::format("打开 runtime 下载文件失败：{}", system_errors::errno_text(errno)));
  hash::Sha256Stream digest;
  std::string buffer(DOWNLOAD_PIECE_BYTES, '\0');
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.bad()) return err(fmt::format("校验读取失败：{}", system_errors::errno_text(errno)));
    // The last read usually hits the end of the file and sets the fail state, yet gcount still
    // tells how many bytes arrived. They must be hashed before the loop condition is tested again,
    // or the tail would be missing from the digest.
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  }
  const std::string actual = hash::hex(digest.finish());
  if (actual != expected) return err(fmt::format("runtime 校验失败：期望 {}，实际 {}", expected, actual));
  return ok();
}

// Download, verify, install (the work folder exists).
Result<fs::path> install_into(const fs::path& work, const RemoteAsset& asset, const std::string& digest,
                              const fs::path& target, const std::optional<std::string>& ca_file,
                              const std::optional<AppHandle>& app, const SteadyNow& now) {
  if (!asset.url.starts_with("https://")) return err(fmt::format("runtime 下载地址必须使用 HTTPS：{}", asset.url));
  auto client = make_client(ca_file);
  if (!client) return err(client.error());
  const fs::path archive = work / "runtime.tar.gz";
  if (auto got = download_archive(**client, asset, archive, app, now); !got) return err(got.error());
  // The length comes first because it is cheap and reveals a truncated download without reading
  // the file.
  auto length = check_length(archive, asset);
  if (!length) return err(length.error());
  emit_progress(app, "verify", *length, *length, 0, "正在校验运行时…");
  // Unpacking must stay after this check, since until here nothing ties the archive's bytes to the
  // signed manifest.
  if (auto same = check_digest(archive, digest); !same) return err(same.error());
  emit_progress(app, "extract", *length, *length, 0, "正在解压运行时…");
  const fs::path staging = work / "staging";
  if (auto unpacked = extract_archive(archive, staging); !unpacked) return err(unpacked.error());
  auto found = find_runtime_root_in(staging);
  if (!found) return err(found.error());
  // The target changes only here, after the unpacked tree has been found in staging. Any earlier
  // return leaves an existing version folder as it was.
  if (auto moved = replace_directory_atomically(*found, target); !moved) return err(moved.error());
  emit_progress(app, "done", *length, *length, 0, "运行时安装完成。");
  return target;
}

// Steps 4 to 9 of an install once the client exists; the work folder is the caller's to remove.
Result<fs::path> fetch_and_install(const https_client::HttpsClient& client, const RuntimeServer& server,
                                   const signature::Ed25519PublicKey& key, const std::optional<AppHandle>& app,
                                   const SteadyNow& now, std::optional<fs::path>& work) {
  auto body = fetch_signed_manifest(client, server, key);
  if (!body) return err(body.error());
  auto manifest = parse_manifest(*body);
  if (!manifest) return err(fmt::format("runtime 清单格式错误：{}", manifest.error()));
  const auto asset = manifest->platforms.find(std::string(PLATFORM_KEY));
  if (asset == manifest->platforms.end()) return err(fmt::format("runtime 清单未提供 {} 平台的下载。", PLATFORM_KEY));
  // Digest, version and target are settled before the work folder is made, so a manifest refused
  // for one of them leaves nothing to clean up.
  const std::string digest = normalized_sha256(asset->second.sha256);
  if (!is_sha256_hex(digest)) return err(std::string("runtime 清单缺少有效 SHA256，拒绝安装。"));
  if (text::trim_unicode_white_space(manifest->runtime_version).empty()) return err(std::string("runtime 清单缺少版本号。"));
  auto target = version_dir(manifest->runtime_version);
  if (!target) return err(target.error());
  auto made = make_work_dir();
  if (!made) return err(made.error());
  // Handed out before install_into runs, so ensure_installed can remove the folder on failure as
  // well as on success.
  work = *made;
  return install_into(*made, asset->second, digest, *target, server.ca_file, app, now);
}

}  // namespace

RuntimeServer RuntimeServer::from_env() {
  RuntimeServer server;
  server.address = env_text("QUILLMAR_RESOLVE_RUNTIME_SERVER");
  // An empty variable leaves ca_file without a value instead of naming a file with an empty path.
  if (std::string ca = env_text("QUILLMAR_RESOLVE_RUNTIME_CA_FILE"); !ca.empty()) server.ca_file = std::move(ca);
  server.public_key = env_text("QUILLMAR_RESOLVE_RUNTIME_PUBLIC_KEY");
  return server;
}

// Checks shape and types only. Missing members keep their defaults, and fetch_and_install decides
// whether the version, platform and digest are usable.
Result<RemoteManifest> parse_manifest(std::string_view body) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& e) {
    return err(std::string(e.what()));
  }
  // Works on the raw text because the parsed value no longer shows repeats: the JSON library keeps
  // a single value per key. The predicate always returns true, and parsing has already proved the
  // text valid.
  if (auto twice = text::duplicate_record_member(body, [](const std::vector<std::string>&) { return true; })) {
    return err(fmt::format("duplicate field `{}`", *twice));
  }
  if (!value.is_object()) return err(fmt::format("invalid type: {}, expected struct RemoteManifest", text::json_kind(value)));
  RemoteManifest manifest;
  for (const auto& [key, member] : value.items()) {
    if (key == "runtime_version" || key == "python_version") {
      auto text = text_member(member, key);
      if (!text) return err(text.error());
      (key == "runtime_version" ? manifest.runtime_version : manifest.python_version) = *text;
    } else if (key == "platforms") {
      auto platforms = parse_platforms(member);
      if (!platforms) return err(platforms.error());
      manifest.platforms = std::move(*platforms);
    }
  }
  return manifest;
}

void to_json(nlohmann::json& out, const ProgressPayload& payload) {
  out = nlohmann::json{{"phase", payload.phase},
                       {"downloaded", payload.downloaded},
                       {"total", payload.total},
                       {"percent", payload.percent},
                       {"bytes_per_second", payload.bytes_per_second},
                       {"message", payload.message}};
}

std::uint8_t progress_percent(std::string_view phase, std::uint64_t downloaded, std::uint64_t total) {
  // Without a total no ratio exists: the phases after the download count as full, the others as
  // not started. This also avoids dividing by zero below.
  if (total == 0) return (phase == "verify" || phase == "extract" || phase == "done") ? 100 : 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The product is capped instead of wrapping. For example, 50 of 200 bytes gives 5000 / 200 = 25,
  // and more bytes than expected stay at 100.
  const std::uint64_t product = downloaded > kMax / 100 ? kMax : downloaded * 100;
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(100, product / total));
}

void emit_progress(const std::optional<AppHandle>& app, std::string_view phase, std::uint64_t downloaded,
                   std::uint64_t total, std::uint64_t bytes_per_second, std::string_view message) {
  // Without an app the install runs silently. The result of emit is dropped on purpose, so a
  // failed report does not stop an install.
  if (!app) return;
  ProgressPayload payload{std::string(phase), downloaded, total, progress_percent(phase, downloaded, total),
                          bytes_per_second, std::string(message)};
  (void)app->emit(app_runtime::EVENT_RESOLVE_RUNTIME_PROGRESS, std::move(payload));
}

DownloadProgress::DownloadProgress(std::uint64_t expected, Send send, SteadyNow now)
    : expected_(expected), send_(std::move(send)), now_(std::move(now)) {}

// Must run before the first piece, as it sets both time marks. Moving last_event_ back by one
// spacing lets the first piece report at once.
void DownloadProgress::begin() {
  window_start_ = now_();
  last_event_ = window_start_ - PROGRESS_SPACING;
  send_(0, expected_, 0);
}

// Two clocks run here: the rate is recomputed once per RATE_WINDOW and events go out at most once
// per PROGRESS_SPACING. Events in between repeat the last rate; 6,000,000 bytes over 2 seconds
// give 3,000,000.
void DownloadProgress::piece(std::uint64_t bytes) {
  received_ = saturating_add(received_, bytes);
  window_bytes_ = saturating_add(window_bytes_, bytes);
  const auto at = now_();
  if (at - window_start_ >= RATE_WINDOW) {
    const double seconds = std::max(0.001, std::chrono::duration<double>(at - window_start_).count());
    const double rate = static_cast<double>(window_bytes_) / seconds;
    // Converting a double beyond the integer's range is undefined behaviour, so such rates are set
    // to the maximum before the cast.
    rate_ = rate >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(rate);
    window_bytes_ = 0;
    window_start_ = at;
  }
  if (at - last_event_ >= PROGRESS_SPACING) {
    last_event_ = at;
    send_(received_, expected_, rate_);
  }
}

// Ignores the spacing so that the final count is reported. With an unknown length the received
// count serves as the total, which turns a non-empty download's percentage from 0 into 100.
void DownloadProgress::end() { send_(received_, expected_ != 0 ? expected_ : received_, rate_); }

// --- Locations ---

Result<fs::path> install_root() {
  auto support = path_utils::quillmar_support_root_from_env();
  if (!support) return err(support.error());
  const fs::path root = *support / std::string(RUNTIME_ROOT_NAME);
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return err(fmt::format("创建 Resolve runtime 目录失败：{}", system_errors::error_text(ec)));
  return root;
}

// Turns the version into a single folder name; separators such as a slash become "_". Blanks count
// for the empty test only and are not trimmed from the name, so " 1.2" becomes "_1.2".
Result<fs::path> version_dir(std::string_view runtime_version) {
  if (text::trim_unicode_white_space(runtime_version).empty()) return err(std::string("Resolve runtime 版本号为空。"));
  std::string name;
  // Byte by byte: every byte of a non-ASCII character is one "other" character's part, so
  // a multi-byte character still becomes one "_".
  for (std::size_t i = 0; i < runtime_version.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(runtime_version[i]);
    // Continuation bytes are skipped and the lead byte falls through to "_": "1é" has the bytes 31
    // C3 A9 and gives "1_".
    if ((c & 0xC0) == 0x80) continue;
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    name += kept ? static_cast<char>(c) : '_';
  }
  auto root = install_root();
  if (!root) return err(root.error());
  return *root / name;
}

// Tests for the interpreter and the script module, the two files the companion's start takes from
// this folder. A work folder does not pass, because its contents lie one level down in "staging".
bool runtime_ready(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / "runtime/bin/python3", ec) &&
         fs::is_regular_file(folder / "resolve_api/DaVinciResolveScript.py", ec);
}

// Returns the first ready folder met; directory order is unspecified and versions are not
// compared. Any failure to read the root counts as not installed.
std::optional<fs::path> installed_runtime_dir() {
  auto root = install_root();
  if (!root) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(*root, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Has its own error code so that one unreadable entry is passed over without ending the
    // search.
    std::error_code entry_ec;
    if (it->is_directory(entry_ec) && runtime_ready(it->path())) return it->path();
  }
  return std::nullopt;
}

// --- Install ---

Result<fs::path> ensure_installed(const std::optional<AppHandle>& app, const RuntimeServer& server,
                                  const SteadyNow& now) {
  // Any ready runtime ends the call here, with no request made and no server settings needed.
  if (auto ready = installed_runtime_dir()) return *ready;
  auto key = check_server(server);
  if (!key) return err(key.error());
  emit_progress(app, "manifest", 0, 0, 0, "正在获取运行时清单…");
  auto client = make_client(server.ca_file);
  if (!client) return err(client.error());
  std::optional<fs::path> work;
  auto outcome = fetch_and_install(**client, server, *key, app, now, work);
  // Stays empty when the failure came before the work folder was made. After a successful install
  // this removes the archive and whatever is left of staging; a failed removal does not change the
  // outcome.
  if (work) {
    std::error_code ec;
    fs::remove_all(*work, ec);
  }
  return outcome;
}

Result<void> download_archive(const https_client::HttpsClient& client, const RemoteAsset& asset,
                              const fs::path& archive, const std::optional<AppHandle>& app, const SteadyNow& now) {
  std::optional<std::ofstream> out;
  std::optional<DownloadProgress> progress;
  // Holds the reason when one of the callbacks stops the transfer by returning false; the
  // callbacks share it, the file and the progress by reference.
  std::string failure;
  const auto send = [&](std::uint64_t downloaded, std::uint64_t total, std::uint64_t rate) {
    emit_progress(app, "download", downloaded, total, rate, kDownloadMessage);
  };
  const auto on_head = [&](const https_client::HttpHead& head) {
    if (head.status < 200 || head.status >= 300) {
      failure = fmt::format("下载 runtime 失败：{}", head.status_text);
      return false;
    }
    std::error_code ec;
    if (fs::create_directories(archive.parent_path(), ec); ec) {
      failure = fmt::format("创建 runtime 下载目录失败：{}", system_errors::error_text(ec));
      return false;
    }
    std::uint64_t expected = asset.size;
    if (expected == 0) {
      // A header that is not a number reads as 0, which again means unknown. This length only
      // feeds the progress display; check_length uses the manifest's size.
      if (auto length = head.header("content-length")) expected = std::strtoull(length->c_str(), nullptr, 10);
    }
    out.emplace(archive, std::ios::binary | std::ios::trunc);
    if (!*out) {
      failure = fmt::format("创建 runtime 下载文件失败：{}", system_errors::errno_text(errno));
      return false;
    }
    // The file and the progress exist only once an accepted head has arrived, and on_body relies
    // on both.
    progress.emplace(expected, send, now);
    progress->begin();
    return true;
  };
  const auto on_body = [&](std::span<const char> bytes) {
    // Pieces of at most 256 KiB, each written as it comes.
    for (std::size_t at = 0; at < bytes.size(); at += DOWNLOAD_PIECE_BYTES) {
      const auto piece = bytes.subspan(at, std::min(DOWNLOAD_PIECE_BYTES, bytes.size() - at));
      if (!out->write(piece.data(), static_cast<std::streamsize>(piece.size()))) {
        failure = fmt::format("写入 runtime 下载文件失败：{}", system_errors::errno_text(errno));
        return false;
      }
      progress->piece(piece.size());
    }
    return true;
  };
  const auto outcome = client.get_stream(asset.url, std::nullopt, on_head, on_body, kDownloadSeconds);
  // Looked at before the outcome, so that a local cause such as a failed write is reported instead
  // of the aborted transfer it led to.
  if (!failure.empty()) return err(failure);
  if (outcome.kind != https_client::HttpOutcome::Kind::complete) return err(fmt::format("下载 runtime 失败：{}", outcome.error));
  // Covers a transfer reported complete without on_head having run; the lines below would
  // otherwise use empty optionals.
  if (!progress) return err(fmt::format("下载 runtime 失败：{}", "no response"));
  progress->end();
  out->close();
  // Closing flushes the buffered tail, so a full disk may show only now. Testing the stream before
  // close would miss it.
  if (!*out) return err(fmt::format("写入 runtime 下载文件失败：{}", system_errors::errno_text(errno)));
  return ok();
}

}  // namespace quillmar::resolve_runtime
