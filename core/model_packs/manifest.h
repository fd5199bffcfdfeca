#pragma once
// What can be downloaded and from where: the fixed table of downloadable features, the
// platform rule, the remote manifest ("/manifests/latest.json" on the download host) and
// its fetch (IPv4 first, then the system's default network), the choice of one file of a
// manifest entry for this machine, and the AIEngine folder the packs live in.
//
// A Linux x86-64 build may install what an Intel Mac may ("translate", "voxcpm",
// "sensevoice"), from the manifest key "linux_x64"; the features that need Apple Silicon
// are refused before any network access.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/model_packs/download_control.h"
#include "core/model_packs/http_client.h"

namespace quillmar::model_download {

struct ModelFeatureSpec {
  std::string_view id;
  std::string_view engine;  // the pack's folder in AIEngine
  std::string_view label;   // the name every message uses
};

// The seven features, in table order.
const std::vector<ModelFeatureSpec>& feature_table();
// Exact, case-sensitive; "未知的模型下载类型：{}" otherwise.
Result<ModelFeatureSpec> feature_spec(std::string_view id);
// "voxcpm_mps" rides on the "voxcpm" entry.
std::string_view manifest_entry_key(const ModelFeatureSpec& spec);
Result<void> ensure_feature_architecture_supported(const ModelFeatureSpec& spec);

inline constexpr std::string_view PLATFORM_KEY_LINUX_X64 = "linux_x64";

struct RemoteAsset {
  std::string url;
  std::uint64_t size = 0;  // 0: not stated
  std::string sha256;      // as the manifest gives it
};

struct RemoteMpsAddon {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  std::string addon_version;
  std::vector<std::string> base_pack_versions;
};

struct RemoteFeature {
  std::string version;
  std::optional<RemoteAsset> macos_arm64;
  std::optional<RemoteAsset> macos_universal;
  std::optional<RemoteAsset> macos_x64;
  std::optional<RemoteAsset> windows_x64;
  std::optional<RemoteAsset> linux_x64;
  std::optional<RemoteMpsAddon> mps_addon;
  // The asset under a platform key; none for an unknown key or an absent asset.
  std::optional<RemoteAsset> asset_for(std::string_view key) const;
};

struct RemoteManifest {
  std::map<std::string, RemoteFeature> models;
};

// Reads the manifest's JSON text; the error is the reader's own text.
Result<RemoteManifest> parse_remote_manifest(std::string_view json_text);

// "https://" + host + "/manifests/latest.json".
std::string manifest_url(const ModelServer& server);

Result<RemoteManifest> fetch_model_manifest(const ModelDownloadClient& client, const ModelDownloadControl& control);

struct FetchedManifest {
  RemoteManifest manifest;
  std::shared_ptr<const ModelDownloadClient> client;  // the one that got it
};
Result<FetchedManifest> fetch_model_manifest_with_fallback(const ModelDownloadControl& control,
                                                           const ModelServer& server = ModelServer::built_in());

// The platform key a feature's pack is looked up under on this build, or the refusal for
// a processor without packs.
Result<std::string> first_choice_platform_key(const ModelFeatureSpec& spec);

// The trimmed "url" must begin with "https://" exactly.
bool is_https_url(std::string_view url);
// 64 characters of 0-9 and a-f.
bool is_sha256_hex(std::string_view digest);
// Trimmed and in ASCII lower case.
std::string normalized_digest(std::string_view digest);

struct SelectedAsset {
  RemoteFeature entry;
  RemoteAsset asset;  // url trimmed, sha256 normalised
};
// Entry, asset, HTTPS address and the stated size and digest (a pack without both is
// refused before anything is downloaded).
Result<SelectedAsset> select_pack_asset(const ModelFeatureSpec& spec, const RemoteManifest& manifest,
                                        std::string_view first_key, bool browser_wording = false);

// The AIEngine folder of the support root, created when missing.
Result<std::filesystem::path> ai_engine_dir();

}  // namespace quillmar::model_download
