#pragma once
// The sidecar ".quillmar-sync.json" of a sync folder: which library was pushed into the
// folder last, from which computer and when. Digest fields are part of the format but
// nothing computes or compares them: they are written empty or left out.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace quillmar::db {

// One file of the pushed bundle.
struct SyncBundleFile {
  std::string file_name;
  uint64_t size = 0;
  std::string sha256;
  bool operator==(const SyncBundleFile&) const = default;
};

struct SyncSidecar {
  std::string db_name;
  std::string source_machine_id;
  std::string source_machine_name;
  std::string synced_at;  // RFC 3339, UTC written as +00:00
  std::string payload_file;
  std::string payload_sha256;
  uint64_t payload_size = 0;
  std::optional<std::string> bundle_sha256;
  std::vector<SyncBundleFile> bundle_files;
  bool operator==(const SyncSidecar&) const = default;
};

// The document as written: keys in declared order, "bundle_sha256" only when set.
void to_json(nlohmann::ordered_json& out, const SyncSidecar& sidecar);
// Reads a document; unknown keys are skipped, a missing required key or a value of the
// wrong type fails with the reason.
Result<SyncSidecar> sync_sidecar_from_json_text(std::string_view text);

// Writes the sidecar into `folder` (pretty-printed, two spaces, no final line feed)
// through "<sidecar>.tmp", flushed, renamed into place.
Result<void> write_sync_sidecar(const std::filesystem::path& folder, const SyncSidecar& sidecar);
// The sidecar of `folder`; nothing when there is none.
Result<std::optional<SyncSidecar>> read_sync_sidecar(const std::filesystem::path& folder);

// The current UTC time as "YYYY-MM-DDTHH:MM:SS+00:00".
std::string sync_timestamp_now();

// This computer's identifier for sidecars: the trimmed first line of `machine_id_file`
// when it is not blank; else a random id kept in `fallback_file` (made on first use).
// Never fails: when even the fallback cannot be stored, a fresh random id is returned.
std::string sync_machine_id(const std::filesystem::path& machine_id_file, const std::filesystem::path& fallback_file);
// /etc/machine-id, else "sync-machine-id.txt" in the support folder.
std::string sync_machine_id();
// The computer's name: COMPUTERNAME, else HOSTNAME (when not blank), else the host
// name the system reports, else "Quillmar Device".
std::string sync_machine_name();

}  // namespace quillmar::db
