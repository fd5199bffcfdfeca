#pragma once
// The plug-in catalogue: one SQLite file for the whole installation ("vst_plugins.db" in
// the support root's "VstCache"), independent of the open library. It holds the results
// of VST3 bundle scans (one row per plug-in class) and descriptions of known plug-ins.
//
// Locking: writes hold the write mutex for the whole operation (read-back and
// transaction included); reads hold the read mutex around the cached read-only
// connection. No operation ever holds both, so reads run beside writes and, with WAL,
// see the last committed state.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar {

// One scan result to store; the database sets crash_count and the time stamps.
struct VstPluginInput {
  std::string id;
  std::string format;
  std::string path;
  int64_t file_size = 0;
  int64_t file_mtime = 0;
  std::optional<std::string> vendor;
  std::string name;
  std::optional<std::string> category;
  std::optional<std::string> version;
  std::optional<std::string> class_id;
  std::optional<std::string> sdk_version;
  std::optional<int64_t> input_channels;
  std::optional<int64_t> output_channels;
  bool has_editor = false;
  std::string scan_status;
  std::optional<std::string> scan_error;

  bool operator==(const VstPluginInput&) const = default;
};

// One row of `vst_plugins`, fields in column order: the stored scan result, then what the
// database keeps itself.
struct VstPluginDto : VstPluginInput {
  int64_t crash_count = 0;
  std::string last_scanned_at;
  std::string updated_at;

  bool operator==(const VstPluginDto&) const = default;
};

class GlobalDb {
 public:
  // Removes catalogue files of older layouts, then opens (creating when missing) the
  // installation's catalogue file and its schema.
  static Result<std::shared_ptr<GlobalDb>> open();
  // The same settings and schema for a given file; `open` uses it with the standard path.
  static Result<std::shared_ptr<GlobalDb>> open_at(const std::filesystem::path& path);

  GlobalDb(const GlobalDb&) = delete;
  GlobalDb& operator=(const GlobalDb&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // By id (trimmed); nothing for a blank id or an id that no row has.
  Result<std::optional<VstPluginDto>> get_vst_plugin(std::string_view id);
  // Every plug-in, or those whose name, vendor or bundle path contains `search`
  // (literally, ASCII case-insensitive) and/or whose scan_status equals `status`; blank
  // texts filter nothing. Ordered by name, vendor (ASCII case-insensitive), then path.
  Result<std::vector<VstPluginDto>> list_vst_plugins(const std::optional<std::string>& search,
                                                     const std::optional<std::string>& status);
  // Inserts or updates the row of `input.id`; an existing row keeps its crash_count.
  Result<VstPluginDto> upsert_vst_plugin(const VstPluginInput& input);
  // Replaces every row of one bundle with a non-empty scan, all or nothing.
  Result<std::vector<VstPluginDto>> replace_vst_plugins_for_path(std::string_view path,
                                                                 const std::vector<VstPluginInput>& inputs);
  // The best stored description for the plug-in: by class id, then vendor and name, then
  // name alone; nothing when none matches.
  Result<std::optional<std::string>> plugin_description(const VstPluginDto& plugin);

 private:
  GlobalDb(std::filesystem::path path, db::Connection write_conn)
      : path_(std::move(path)), write_conn_(std::move(write_conn)) {}

  // Runs `read` on the connection that serves reads (see the .cpp).
  template <typename T, typename Read>
  Result<T> with_read_connection(std::string_view label, Read&& read);
  // The write connection's statement for `sql`, prepared by its first use and kept for
  // the connection's life (a scan writes every bundle with the same three). Called with
  // write_mutex_ held.
  Result<db::Statement*> write_statement(std::optional<db::Statement>& slot, std::string_view sql);
  // upsert_vst_plugin with write_mutex_ held (a replacement's rows go through it too).
  Result<VstPluginDto> upsert_locked(const VstPluginInput& input);

  const std::filesystem::path path_;
  std::mutex write_mutex_;
  db::Connection write_conn_;  // guarded by write_mutex_
  // Guarded by write_mutex_; declared after write_conn_ so they are finalized before it closes.
  std::optional<db::Statement> delete_path_stmt_;
  std::optional<db::Statement> upsert_stmt_;
  std::optional<db::Statement> select_id_stmt_;
  std::mutex read_mutex_;
  std::optional<db::Connection> read_conn_;  // guarded by read_mutex_; filled by the first read
};

namespace global_db {

// A read-only (query_only) connection to the catalogue file; `label` names the operation
// that needs it in the error text.
Result<db::Connection> open_configured_read_connection(const std::filesystem::path& path, std::string_view label);
// The row whose id equals `id`; nothing when there is none.
Result<std::optional<VstPluginDto>> get_vst_plugin_by_id_or_path(const db::Connection& conn, std::string_view id);
// Inserts or updates one row and reads it back.
Result<VstPluginDto> upsert_vst_plugin_on_connection(const db::Connection& conn, const VstPluginInput& input);
// The 19 columns of `vst_plugins` in table order. A NULL in a required column or a value
// of the wrong storage class is an error.
Result<VstPluginDto> row_to_vst_plugin(const db::Statement& row);

// ASCII letters and digits only, letters lowered: the key descriptions are matched by.
std::string plugin_name_token(std::string_view text);

}  // namespace global_db

}  // namespace quillmar
