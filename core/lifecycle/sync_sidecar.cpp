#include "core/lifecycle/sync_sidecar.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/file_handle.h"
#include "core/base/leftover_files.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/uuid.h"
#include "core/lifecycle/sync_bundle.h"
#include "core/runtime/local_ipc.h"
#include "core/runtime/path_utils.h"

namespace quillmar::db {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

void to_json(ordered_json& out, const SyncSidecar& sidecar) {
  out = ordered_json::object();
  out["db_name"] = sidecar.db_name;
  out["source_machine_id"] = sidecar.source_machine_id;
  out["source_machine_name"] = sidecar.source_machine_name;
  out["synced_at"] = sidecar.synced_at;
  out["payload_file"] = sidecar.payload_file;
  out["payload_sha256"] = sidecar.payload_sha256;
  out["payload_size"] = sidecar.payload_size;
  if (sidecar.bundle_sha256) out["bundle_sha256"] = *sidecar.bundle_sha256;
  ordered_json files = ordered_json::array();
  for (const auto& file : sidecar.bundle_files) {
    files.push_back(ordered_json{{"file_name", file.file_name}, {"size", file.size}, {"sha256", file.sha256}});
  }
  out["bundle_files"] = std::move(files);
}

namespace {

Result<std::string> required_string(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return err(fmt::format("missing field `{}`", key));
  if (!it->is_string()) return err(fmt::format("invalid type for `{}`: expected a string", key));
  return it->get<std::string>();
}

Result<uint64_t> required_unsigned(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return err(fmt::format("missing field `{}`", key));
  if (!it->is_number_unsigned()) return err(fmt::format("invalid type for `{}`: expected an unsigned integer", key));
  return it->get<uint64_t>();
}

Result<SyncBundleFile> bundle_file_from_json(const nlohmann::json& object) {
  if (!object.is_object()) return err("invalid type for `bundle_files` entry: expected an object");
  auto name = required_string(object, "file_name");
  if (!name) return err(name.error());
  auto size = required_unsigned(object, "size");
  if (!size) return err(size.error());
  auto sha = required_string(object, "sha256");
  if (!sha) return err(sha.error());
  return SyncBundleFile{.file_name = std::move(*name), .size = *size, .sha256 = std::move(*sha)};
}

Result<SyncSidecar> sidecar_from_json(const nlohmann::json& doc) {
  if (!doc.is_object()) return err("expected a JSON object");
  SyncSidecar sidecar;
  for (auto [key, field] : {std::pair{"db_name", &sidecar.db_name},
                            std::pair{"source_machine_id", &sidecar.source_machine_id},
                            std::pair{"source_machine_name", &sidecar.source_machine_name},
                            std::pair{"synced_at", &sidecar.synced_at},
                            std::pair{"payload_file", &sidecar.payload_file},
                            std::pair{"payload_sha256", &sidecar.payload_sha256}}) {
    auto value = required_string(doc, key);
    if (!value) return err(value.error());
    *field = std::move(*value);
  }
  auto size = required_unsigned(doc, "payload_size");
  if (!size) return err(size.error());
  sidecar.payload_size = *size;
  if (auto it = doc.find("bundle_sha256"); it != doc.end()) {
    if (!it->is_string()) return err("invalid type for `bundle_sha256`: expected a string");
    sidecar.bundle_sha256 = it->get<std::string>();
  }
  if (auto it = doc.find("bundle_files"); it != doc.end()) {
    if (!it->is_array()) return err("invalid type for `bundle_files`: expected an array");
    for (const auto& entry : *it) {
      auto file = bundle_file_from_json(entry);
      if (!file) return err(file.error());
      sidecar.bundle_files.push_back(std::move(*file));
    }
  }
  return sidecar;
}

// Writes `bytes` to `path` (replacing it) and flushes them to the disk.
Result<void> write_flushed(const fs::path& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return err(sync_system_error_text(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      return err(sync_system_error_text(errno));
    }
    written += static_cast<std::size_t>(put);
  }
  if (::fsync(fd.get()) != 0) return err(sync_system_error_text(errno));
  if (const int closed = fd.close(); closed != 0) return err(sync_system_error_text(closed));
  return ok();
}

std::optional<std::string> non_blank_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode_white_space(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> first_line_trimmed(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode_white_space(line);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

Result<SyncSidecar> sync_sidecar_from_json_text(std::string_view text) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return err("invalid JSON");
  return sidecar_from_json(doc);
}

Result<void> write_sync_sidecar(const fs::path& folder, const SyncSidecar& sidecar) {
  std::string bytes;
  try {
    ordered_json doc;
    to_json(doc, sidecar);
    bytes = doc.dump(2);
  } catch (const std::exception& e) {
    return err(fmt::format("failed to serialize sync sidecar: {}", e.what()));
  }
  const fs::path target = folder / SYNC_SIDECAR_FILE_NAME;
  // A private name per writer: what a killed push leaves is found and removed later.
  const fs::path temp = folder / leftover_files::private_file_name(SYNC_SIDECAR_FILE_NAME, "push");
  if (auto written = write_flushed(temp, bytes); !written) {
    std::error_code ec;
    fs::remove(temp, ec);
    return err(fmt::format("failed to write sync sidecar: {}", written.error()));
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code removed;
    fs::remove(temp, removed);
    return err(fmt::format("failed to finalize sync sidecar: {}", system_errors::error_text(ec)));
  }
  return ok();
}

Result<std::optional<SyncSidecar>> read_sync_sidecar(const fs::path& folder) {
  const fs::path path = folder / SYNC_SIDECAR_FILE_NAME;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int error = errno;
    std::error_code ec;
    if (!fs::exists(path, ec) && !ec) return std::optional<SyncSidecar>{};
    return err(fmt::format("failed to read sync sidecar: {}", sync_system_error_text(error)));
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return err(fmt::format("failed to read sync sidecar: {}", sync_system_error_text(errno)));
  auto sidecar = sync_sidecar_from_json_text(text);
  if (!sidecar) return err(fmt::format("failed to parse sync sidecar: {}", sidecar.error()));
  return std::optional<SyncSidecar>(std::move(*sidecar));
}

std::string sync_timestamp_now() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}+00:00", now);
}

std::string sync_machine_id(const fs::path& machine_id_file, const fs::path& fallback_file) {
  if (auto id = first_line_trimmed(machine_id_file)) return *id;
  if (auto kept = first_line_trimmed(fallback_file)) return *kept;
  std::string fresh = uuid::random_v4();
  // A computer whose id cannot be kept still pushes; each push then names a new id.
  (void)local_ipc::write_private_atomic(fallback_file, fresh);
  return fresh;
}

std::string sync_machine_id() {
  fs::path fallback;
  if (auto root = path_utils::quillmar_support_root_from_env()) fallback = *root / "sync-machine-id.txt";
  return sync_machine_id("/etc/machine-id", fallback);
}

std::string sync_machine_name() {
  if (auto name = non_blank_env("COMPUTERNAME")) return *name;
  if (auto name = non_blank_env("HOSTNAME")) return *name;
  char host[256] = {};
  if (::gethostname(host, sizeof(host) - 1) == 0) {
    const std::string_view trimmed = text::trim_unicode_white_space(host);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "Quillmar Device";
}

}  // namespace quillmar::db
