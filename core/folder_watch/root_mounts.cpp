/*
 * Works out which mount points a watched folder depends on, tests whether one of them is there
 * now, and keeps two records about mounts as JSON text in the `meta` table. A record is written
 * whole, as one JSON object in one row under its own key, and read back the same way. A missing
 * row reads as an empty record, while text of the wrong shape is an error, so callers can tell the
 * two apart.
 */
#include "core/folder_watch/root_mounts.h"

#include <sys/stat.h>

#include <algorithm>
#include <span>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/hash.h"
#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/folder_watch/pending_queue.h"
#include "core/folder_watch/watch_roots.h"
#include "core/portable_paths/portable_paths.h"

namespace quillmar::folder_watch {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHexPrefix = "hex:";

// JSON text must be UTF-8, and dump() throws on a string that is not, while a Linux path may hold
// other bytes. Such a path is stored as hex digits, which must be lower-case because decode_path
// accepts no others.
std::string encode_path(const fs::path& path) {
  const std::string& bytes = path.native();
  if (utf8::is_valid(bytes)) return bytes;
  return std::string(kHexPrefix) +
         hash::hex(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// Text without the prefix is the path itself. With it, each pair of digits gives one byte: "2f" is
// 2 * 16 + 15 = 47, a slash. An odd number of digits or any other character gives no path.
std::optional<fs::path> decode_path(const std::string& text) {
  if (!text.starts_with(kHexPrefix)) return fs::path(text);
  const std::string_view digits = std::string_view(text).substr(kHexPrefix.size());
  if (digits.size() % 2 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = value(digits[i]);
    const int low = value(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return fs::path(bytes);
}

}  // namespace

std::vector<fs::path> mounts_of_root(const fs::path& physical_path, const std::vector<platform::MountEntry>& mounts) {
  std::vector<fs::path> out;
  // The path "/" has an empty relative part, which is how the root file system is recognised and
  // left out.
  if (auto holding = mount_point_holding(physical_path, mounts); holding && !holding->relative_path().empty()) {
    out.push_back(*holding);
  }
  for (const auto& entry : mounts) {
    // A mount on the folder itself does not lie below it, so it is left to the lookup above.
    if (!entry.mount_point.is_absolute() || db::same_database_path(entry.mount_point, physical_path)) continue;
    if (!physical_path_is_same_or_below(entry.mount_point, physical_path)) continue;
    // A mount table can name one mount point several times when file systems are stacked on it.
    if (std::none_of(out.begin(), out.end(), [&](const fs::path& seen) { return seen == entry.mount_point; })) {
      out.push_back(entry.mount_point);
    }
  }
  return out;
}

// One of three signs is enough, tried in turn. Without a mount table (no value) the answer rests
// on the two file-system tests alone.
bool mount_present(const fs::path& mount_point, const std::optional<std::vector<platform::MountEntry>>& mounts) {
  if (mounts) {
    for (const auto& entry : *mounts) {
      if (db::same_database_path(entry.mount_point, mount_point)) return true;
    }
  }
  // A folder with a file system mounted on it reports another device number than its parent. The
  // plain folder left after unmounting is on its parent's device again, so its mere existence does
  // not count.
  struct stat self {};
  struct stat parent {};
  if (::stat(mount_point.c_str(), &self) == 0 && ::stat(mount_point.parent_path().c_str(), &parent) == 0 &&
      S_ISDIR(self.st_mode) && self.st_dev != parent.st_dev) {
    return true;
  }
  std::error_code ec;
  return fs::exists(mount_point / std::string(portable_paths::VOLUME_MARKER_FILE_NAME), ec);
}

std::string root_mounts_to_json(const RootMountRecord& record) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [root, mount_points] : record) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& mount_point : mount_points) list.push_back(encode_path(mount_point));
    // Stored paths are valid UTF-8 (they are read back from the catalogue as text).
    object[utf8::to_valid(root)] = std::move(list);
  }
  return object.dump();
}

Result<RootMountRecord> root_mounts_from_json(std::string_view text) {
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return err("remembered watch-root mounts are not a JSON object");
  RootMountRecord record;
  for (const auto& [root, list] : parsed.items()) {
    if (!list.is_array()) return err(fmt::format("remembered mounts of {} are not a list", root));
    // Creates the entry even when the list is empty, so a folder without mounts is still in the
    // record after a round trip.
    auto& mount_points = record[root];
    for (const auto& item : list) {
      if (!item.is_string()) return err(fmt::format("a remembered mount of {} is not a path", root));
      auto path = decode_path(item.get<std::string>());
      // One bad entry rejects the whole record; dropping it quietly would forget a mount the
      // folder depends on.
      if (!path) return err(fmt::format("a remembered mount of {} is not a path", root));
      mount_points.push_back(std::move(*path));
    }
  }
  return record;
}

namespace {

// Three outcomes: an error, no value when the row is missing or holds NULL, otherwise the text.
Result<std::optional<std::string>> read_meta_text(const db::AppDb& db, std::string_view key) {
  return db.with_connection([&](const db::Connection& conn) -> Result<std::optional<std::string>> {
    auto stmt = conn.prepare("SELECT value FROM meta WHERE key = ?1");
    if (!stmt) return err(stmt.error());
    if (auto bound = stmt->bind(1, key); !bound) return err(bound.error());
    auto row = stmt->step();
    if (!row) return err(row.error());
    if (!*row || stmt->is_null(0)) return std::optional<std::string>();
    return std::optional<std::string>(stmt->column_text(0));
  });
}

Result<void> write_meta_text(const db::AppDb& db, std::string_view key, const std::string& text) {
  return db.with_connection([&](const db::Connection& conn) -> Result<void> {
    auto stmt = conn.prepare("INSERT OR REPLACE INTO meta(key, value) VALUES (?1, ?2)");
    if (!stmt) return err(stmt.error());
    return stmt->run_with(key, text);
  });
}

}  // namespace

Result<RootMountRecord> read_root_mounts(const db::AppDb& db) {
  auto text = read_meta_text(db, ROOT_MOUNTS_META_KEY);
  if (!text) return err(fmt::format("failed to read remembered watch-root mounts: {}", text.error()));
  if (!*text) return RootMountRecord{};
  return root_mounts_from_json(**text);
}

// Replaces the stored text as a whole, so `record` must hold every folder, not just the changed
// ones.
Result<void> write_root_mounts(const db::AppDb& db, const RootMountRecord& record) {
  if (auto written = write_meta_text(db, ROOT_MOUNTS_META_KEY, root_mounts_to_json(record)); !written) {
    return err(fmt::format("failed to store remembered watch-root mounts: {}", written.error()));
  }
  return ok();
}

std::string offline_since_to_json(const OfflineSinceRecord& record) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [mount_point, since] : record) object[encode_path(mount_point)] = since;
  return object.dump();
}

Result<OfflineSinceRecord> offline_since_from_json(std::string_view text) {
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return err("offline drive times are not a JSON object");
  OfflineSinceRecord record;
  for (const auto& [key, value] : parsed.items()) {
    auto path = decode_path(key);
    // A fraction such as 1.5 is refused as well, since the times are whole seconds.
    if (!path || !value.is_number_integer()) return err(fmt::format("offline drive time of {} is not a time", key));
    record[std::move(*path)] = value.get<std::int64_t>();
  }
  return record;
}

Result<OfflineSinceRecord> read_offline_since(const db::AppDb& db) {
  auto text = read_meta_text(db, OFFLINE_SINCE_META_KEY);
  if (!text) return err(fmt::format("failed to read offline drive times: {}", text.error()));
  if (!*text) return OfflineSinceRecord{};
  return offline_since_from_json(**text);
}

Result<void> write_offline_since(const db::AppDb& db, const OfflineSinceRecord& record) {
  if (auto written = write_meta_text(db, OFFLINE_SINCE_META_KEY, offline_since_to_json(record)); !written) {
    return err(fmt::format("failed to store offline drive times: {}", written.error()));
  }
  return ok();
}

}  // namespace quillmar::folder_watch
