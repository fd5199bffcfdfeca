#include "core/model_packs/manifest.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <array>
#include <system_error>

#include "core/base/file_handle.h"
#include "core/base/json_duplicates.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/runtime/chip_family.h"
#include "core/runtime/path_utils.h"

namespace quillmar::model_download {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Bounds the manifest body: it lists a handful of packs.
constexpr std::uint64_t kManifestMaxBytes = 8ull << 20;
// Filled with the client's words; its opening tells the fallback that no reply came.
constexpr std::string_view kNoConnection = "无法连接模型服务器：{}";

const std::vector<ModelFeatureSpec> kFeatures = {
    {"translate", "translate", "AI 翻译"},
    {"voxcpm", "voxcpm", "VoxCPM 语音"},
    {"voxcpm_mps", "voxcpm", "VoxCPM MPS 语音"},
    {"qwen3tts", "qwen3tts", "Qwen3-TTS 语音"},
    {"indextts2", "indextts2", "IndexTTS2 语音"},
    {"qwen3-asr", "qwen3-asr", "Qwen3-ASR 字幕"},
    {"sensevoice", "sensevoice", "SenseVoiceSmall 语音识别"},
};

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 2, "{}") == 0 && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

const json* member(const json& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string string_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr) return {};
  return value->get<std::string>();
}

std::uint64_t size_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr) return 0;
  if (!value->is_number_unsigned() && !(value->is_number_integer() && value->get<std::int64_t>() >= 0)) {
    throw std::runtime_error(fmt::format("\"{}\" is not an unsigned integer", key));
  }
  return value->get<std::uint64_t>();
}

std::optional<RemoteAsset> read_asset(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_object()) throw std::runtime_error(fmt::format("\"{}\" is not an object", key));
  const json* url = member(*value, "url");
  if (url == nullptr) throw std::runtime_error(fmt::format("\"{}\" has no \"url\"", key));
  return RemoteAsset{url->get<std::string>(), size_member(*value, "size"), string_member(*value, "sha256")};
}

std::optional<RemoteMpsAddon> read_addon(const json& object) {
  const json* value = member(object, "mps_addon");
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_object()) throw std::runtime_error("\"mps_addon\" is not an object");
  RemoteMpsAddon addon{string_member(*value, "url"), size_member(*value, "size"), string_member(*value, "sha256"),
                       string_member(*value, "addon_version"), {}};
  if (const json* versions = member(*value, "base_pack_versions")) {
    addon.base_pack_versions = versions->get<std::vector<std::string>>();
  }
  return addon;
}

constexpr std::array kRecordKeys = {"models",  "version", "macos_arm64", "macos_universal", "macos_x64",
                                    "windows_x64", "linux_x64", "mps_addon", "url", "size", "sha256",
                                    "addon_version", "base_pack_versions"};

}  // namespace

const std::vector<ModelFeatureSpec>& feature_table() { return kFeatures; }

Result<ModelFeatureSpec> feature_spec(std::string_view id) {
  for (const auto& spec : kFeatures) {
    if (spec.id == id) return spec;
  }
  return err(fill("未知的模型下载类型：{}", {id}));
}

std::string_view manifest_entry_key(const ModelFeatureSpec& spec) {
  return spec.id == "voxcpm_mps" ? std::string_view("voxcpm") : spec.id;
}

Result<void> ensure_feature_architecture_supported(const ModelFeatureSpec& spec) {
  // What an Intel Mac may install, Linux may too; the rest needs Apple Silicon.
  if (spec.id == "translate" || spec.id == "voxcpm" || spec.id == "sensevoice") return {};
  return err(fill("{} 仅支持 Apple Silicon，当前设备无法使用", {user_text::say(spec.label)}));
}

std::optional<RemoteAsset> RemoteFeature::asset_for(std::string_view key) const {
  if (key == "macos_x64") return macos_x64;
  if (key == "macos_universal") return macos_universal;
  if (key == "macos_arm64") return macos_arm64;
  if (key == "windows_x64") return windows_x64;
  if (key == PLATFORM_KEY_LINUX_X64) return linux_x64;
  return std::nullopt;
}

Result<RemoteManifest> parse_remote_manifest(std::string_view json_text) {
  // A listed key twice in one record is refused; a feature id twice keeps its last value.
  const auto duplicate = text::duplicate_record_member(json_text, [](const std::vector<std::string>& path) {
    return path.empty() || (path.size() == 2 && path[0] == "models") ||
           (path.size() == 3 && path[0] == "models" && path[2] != "base_pack_versions");
  });
  if (duplicate && std::find(kRecordKeys.begin(), kRecordKeys.end(), *duplicate) != kRecordKeys.end()) {
    return err(fmt::format("duplicate key \"{}\"", *duplicate));
  }
  try {
    const json document = json::parse(json_text);
    if (!document.is_object()) return err(std::string("the manifest is not a JSON object"));
    RemoteManifest manifest;
    const json* models = member(document, "models");
    if (models == nullptr) return manifest;
    if (!models->is_object()) return err(std::string("\"models\" is not an object"));
    for (const auto& [id, value] : models->items()) {
      if (!value.is_object()) return err(fmt::format("\"{}\" is not an object", id));
      RemoteFeature feature;
      feature.version = string_member(value, "version");
      feature.macos_arm64 = read_asset(value, "macos_arm64");
      feature.macos_universal = read_asset(value, "macos_universal");
      feature.macos_x64 = read_asset(value, "macos_x64");
      feature.windows_x64 = read_asset(value, "windows_x64");
      feature.linux_x64 = read_asset(value, PLATFORM_KEY_LINUX_X64);
      feature.mps_addon = read_addon(value);
      manifest.models[id] = std::move(feature);
    }
    return manifest;
  } catch (const std::exception& e) {
    return err(std::string(e.what()));
  }
}

std::string manifest_url(const ModelServer& server) { return "https://" + server.host + "/manifests/latest.json"; }

Result<RemoteManifest> fetch_model_manifest(const ModelDownloadClient& client, const ModelDownloadControl& control) {
  if (auto ok = control.check_cancelled(); !ok) return err(ok.error());
  const auto response = client.get_small(manifest_url(client.server()), kManifestMaxBytes);
  if (response.outcome.kind == HttpOutcome::Kind::no_response) {
    return err(fill(kNoConnection, {response.outcome.error}));
  }
  if (response.head.status >= 400) {
    return err(fmt::format("获取模型清单失败：HTTP {}", response.head.status_text));
  }
  if (auto ok = control.check_cancelled(); !ok) return err(ok.error());
  if (response.outcome.kind == HttpOutcome::Kind::read_error) {
    return err(fmt::format("模型清单格式错误：{}", response.outcome.error));
  }
  auto manifest = parse_remote_manifest(response.body);
  if (!manifest) return err(fmt::format("模型清单格式错误：{}", manifest.error()));
  return manifest;
}

Result<FetchedManifest> fetch_model_manifest_with_fallback(const ModelDownloadControl& control,
                                                           const ModelServer& server) {
  auto ipv4 = model_download_client(true, server);
  if (!ipv4) return err(ipv4.error());
  auto first = fetch_model_manifest(**ipv4, control);
  if (first) return FetchedManifest{std::move(*first), *ipv4};
  if (!first.error().starts_with(kNoConnection.substr(0, kNoConnection.find("{}")))) return err(first.error());
  if (auto ok = control.check_cancelled(); !ok) return err(ok.error());
  auto any = model_download_client(false, server);
  if (!any) return err(any.error());
  auto second = fetch_model_manifest(**any, control);
  if (second) return FetchedManifest{std::move(*second), *any};
  return err(fill("无法获取模型清单（IPv4：{}；系统网络回退：{}）", {first.error(), second.error()}));
}

Result<std::string> first_choice_platform_key(const ModelFeatureSpec& spec) {
  if (quillmar_core::BUILD_IS_LINUX_X64) return std::string(PLATFORM_KEY_LINUX_X64);
  return err(fill("{} 暂不支持在当前平台（{} {}）通过应用内下载安装，请前往官网获取安装包。",
                  {user_text::say(spec.label), quillmar_core::BUILD_OS_NAME, quillmar_core::BUILD_PROCESSOR_NAME}));
}

bool is_https_url(std::string_view url) { return text::trim_unicode_white_space(url).starts_with("https://"); }

bool is_sha256_hex(std::string_view digest) {
  if (digest.size() != 64) return false;
  for (char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string normalized_digest(std::string_view digest) {
  return text::ascii_lowercase(text::trim_unicode_white_space(digest));
}

Result<SelectedAsset> select_pack_asset(const ModelFeatureSpec& spec, const RemoteManifest& manifest,
                                        std::string_view first_key, bool browser_wording) {
  const auto entry = manifest.models.find(std::string(manifest_entry_key(spec)));
  if (entry == manifest.models.end()) return err(fill("模型服务器暂无 {} 组件。", {user_text::say(spec.label)}));
  auto asset = entry->second.asset_for(first_key);
  if (!asset) {
    return err(fill(browser_wording ? "{} 暂无适配当前平台（{}）的浏览器安装包。" : "{} 暂无适配当前平台（{}）的模型下载。",
                    {user_text::say(spec.label), first_key}));
  }
  if (!is_https_url(asset->url)) return err(fill("{}下载地址必须使用 HTTPS：{}", {user_text::say(spec.label), asset->url}));
  // A pack carries code the program runs: without a stated size and digest it is not taken.
  const std::string digest = normalized_digest(asset->sha256);
  if (asset->size == 0 || !is_sha256_hex(digest)) {
    return err(fill("{} 的下载信息缺少大小或 SHA256 校验值，已拒绝安装。", {user_text::say(spec.label)}));
  }
  SelectedAsset selected{entry->second, *asset};
  selected.asset.url = std::string(text::trim_unicode_white_space(asset->url));
  selected.asset.sha256 = digest;
  return selected;
}

Result<fs::path> ai_engine_dir() {
  auto root = path_utils::quillmar_support_root_from_env();
  if (!root) return err(root.error());
  path_utils::migrate_legacy_ai_engine_dir(*root);
  const fs::path dir = *root / path_utils::AI_ENGINE_DIR_NAME;
  if (const int error = create_private_directories(dir); error != 0) {
    return err("failed to create AIEngine directory: " + system_errors::errno_text(error));
  }
  return dir;
}

}  // namespace quillmar::model_download
