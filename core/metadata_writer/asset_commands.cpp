#include "core/base/system_errors.h"
#include "core/base/utf8.h"
#include "core/base/text.h"
#include "core/metadata_writer/asset_commands.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/roots/asset_paths.h"
#include "core/annotations/artwork_rows.h"
#include "core/query/asset_directories_query.h"
#include "core/catalogue/asset_file_records.h"
#include "core/catalogue/asset_rename.h"
#include "core/catalogue/file_signatures.h"
#include "core/query/fts_query.h"
#include "core/catalogue/library_roots.h"
#include "core/annotations/metadata_snapshots.h"
#include "core/metadata_writer/backup.h"
#include "core/metadata_writer/dispatch.h"
#include "core/metadata_writer/schema.h"
#include "core/runtime/path_utils.h"
#include "core/runtime/process_utils.h"

namespace quillmar::asset_commands {

namespace fs = std::filesystem;
using portable_paths::PortablePathResolver;

std::atomic<bool> METADATA_WRITE_IN_PROGRESS{false};

namespace {

std::string trimmed(std::string_view text) { return std::string(text::trim_unicode_white_space(text)); }

// Clears the batch flag on every way out of the batch.
struct BatchFlagGuard {
  ~BatchFlagGuard() { METADATA_WRITE_IN_PROGRESS.store(false); }
};

// A control character (C0, DEL or C1) anywhere in the UTF-8 text. Such names are
// unusable in file managers and would confuse logs and the failure report.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool ascii_iequal_tail(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return text::eq_ignore_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

// A root without trailing separators, so "/a/b/" covers what "/a/b" covers.
fs::path without_trailing_separator(const fs::path& root) {
  std::string text = root.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

// Component-wise prefix: /a/b covers /a/b/c but not /a/bc.
bool path_starts_with(const fs::path& path, const fs::path& root) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

Result<void> launch_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return err("empty command");
  process_utils::Command command(argv.front());
  command.args(std::vector<std::string>(argv.begin() + 1, argv.end())).outlives_window();
  return process_utils::spawn_detached(command);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Batch

Result<std::vector<Result<FileWriteOutcome>>> write_asset_metadata_to_files_sync(const std::vector<std::string>& paths,
                                                                     const db::AppDb& db,
                                                                     const PortablePathResolver& resolver) {
  bool expected = false;
  if (!METADATA_WRITE_IN_PROGRESS.compare_exchange_strong(expected, true)) {
    return err(std::string(METADATA_WRITE_BUSY_ERROR));
  }
  BatchFlagGuard guard;

  std::vector<Result<FileWriteOutcome>> results;
  results.reserve(paths.size());
  auto roots = authorized_asset_delete_roots(db, &resolver);
  if (!roots) {
    for (std::size_t i = 0; i < paths.size(); ++i) results.emplace_back(err(roots.error()));
    return results;
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    try {
      auto prepared = prepare_asset_metadata_write(i, paths[i], db, resolver, *roots);
      if (!prepared) {
        results.emplace_back(err(prepared.error()));
        continue;
      }
      results.push_back(write_prepared_asset_metadata_to_file(*prepared, db));
    } catch (const std::exception& e) {
      // One broken path must not end the batch or leave the flag set.
      results.emplace_back(err(fmt::format("metadata write ended abnormally: {}", e.what())));
    }
  }
  return results;
}

Result<PreparedMetadataWrite> prepare_asset_metadata_write(std::size_t index, std::string_view path,
                                                           const db::AppDb& db, const PortablePathResolver& resolver,
                                                           const std::vector<fs::path>& roots) {
  std::string request = trimmed(path);
  if (request.empty()) return err("empty path");

  auto record = db::asset_file_record_with(db, request, false);
  if (!record) return err(record.error());
  std::optional<std::string> root_uuid;
  if (*record && (*record)->locator) root_uuid = (*record)->locator->root_uuid;

  auto resolved = portable_paths::resolve_asset_path_inner(db, resolver, request, false);
  if (!resolved) return err(resolved.error());
  const fs::path current = resolved->absolute_path;

  std::error_code ec;
  fs::path canonical = fs::canonical(current, ec);
  if (ec) return err("file not found: " + system_errors::error_text(ec));
  auto status = fs::status(current, ec);
  if (ec) return err("file not found: " + system_errors::error_text(ec));
  if (!fs::is_regular_file(status)) return err("path is not a file");

  if (auto authorized = ensure_asset_path_authorized(current, canonical, roots); !authorized) {
    return err(authorized.error());
  }

  auto renamed = maybe_rename_asset(request, current, db, root_uuid, resolver);
  if (!renamed) return err(renamed.error());

  PreparedMetadataWrite prepared;
  prepared.requested_path = std::string(path);
  prepared.index = index;
  prepared.asset_path = resolved->stored_path;
  prepared.file_path = current;
  if (*renamed) {
    prepared.file_path = **renamed;
    // A local row's path follows the file; a portable row keeps its stored path.
    if (!root_uuid) prepared.asset_path = (*renamed)->native();
  }
  return prepared;
}

Result<FileWriteOutcome> write_prepared_asset_metadata_to_file(const PreparedMetadataWrite& prepared,
                                                               const db::AppDb& db) {
  const auto started = std::chrono::steady_clock::now();

  auto stored = db::writable_metadata_for_path(db, prepared.asset_path);
  if (!stored) return err(stored.error());
  metadata_writer::FieldMap fields;
  for (const auto& [name, value] : *stored) {
    if (metadata_writer::schema::find_field(name) == nullptr) continue;
    if (text::trim_unicode_white_space(value).empty()) continue;
    fields.emplace(name, value);
  }
  metadata_writer::schema::apply_length_caps(fields);

  auto artwork_bytes = db::asset_artwork_bytes_for_path(db, prepared.asset_path);
  if (!artwork_bytes) return err(artwork_bytes.error());
  // Not a failure: the file keeps every byte, and its signature stays as it is.
  if (!*artwork_bytes && fields.empty()) return FileWriteOutcome::nothing_to_write;

  metadata_writer::Artwork artwork;
  if (*artwork_bytes) artwork = std::span<const std::uint8_t>((*artwork_bytes)->data(), (*artwork_bytes)->size());
  auto report =
      metadata_writer::write_all_metadata_with_artwork(prepared.file_path, prepared.asset_path, fields, artwork, db);
  if (!report) return err(report.error());
  if (report->nothing_to_write) return FileWriteOutcome::nothing_to_write;

  if (auto signed_ = db::refresh_asset_file_signature(db, prepared.asset_path, prepared.file_path); !signed_) {
    return err("metadata was written but its file signature was not saved: " + signed_.error());
  }

  log::write_stderr(
      fmt::format("[Quillmar][metadata-write] path={} format={} bytes_before={} bytes_after={} elapsed_ms={}",
                  utf8::to_valid(prepared.file_path.native()), metadata_writer::display_name(report->format),
                  report->bytes_before, report->bytes_after, clock::elapsed_ms(started)));
  return FileWriteOutcome::written;
}

// ---------------------------------------------------------------------------------------
// Rename

Result<std::optional<fs::path>> maybe_rename_asset(std::string_view request_path, const fs::path& current_path,
                                                   const db::AppDb& db, const std::optional<std::string>& root_uuid,
                                                   const PortablePathResolver& resolver) {
  auto stored_name = db::asset_filename_for_path(db, request_path);
  if (!stored_name) return err(stored_name.error());
  if (!*stored_name) return std::optional<fs::path>{};
  std::string desired = trimmed(**stored_name);
  if (desired.empty()) return std::optional<fs::path>{};
  if (desired.find('/') != std::string::npos) return err("filename must not contain path separators");
  if (has_control_character(desired)) return err("filename must not contain control characters");

  std::string current_name = current_path.filename().native();
  if (current_name.empty() || current_name == "." || current_name == ".." ||
      !utf8::is_valid(current_name)) {
    return err("current path has no filename component");
  }
  auto wanted = preserve_current_file_extension(current_path, desired);
  if (!wanted) return err(wanted.error());
  if (*wanted == current_name) return std::optional<fs::path>{};

  fs::path directory = current_path.parent_path();
  if (directory.empty()) return err("current path has no parent directory");
  auto target = pick_available_rename_target(directory, *wanted);
  if (!target) return err(target.error());

  if (const std::error_code moved = path_utils::rename_no_replace(current_path, *target)) {
    return err("failed to rename file: " + system_errors::error_text(moved));
  }

  Result<void> synced = ok();
  if (root_uuid) {
    auto locator = resolver.locator_for_bound_root_path(*root_uuid, *target);
    if (!locator) {
      synced = err(locator.error());
    } else {
      synced = db::sync_portable_asset_after_rename(db, request_path, *locator, target->filename().native());
    }
  } else {
    synced = db::sync_asset_path_after_rename(db, request_path, target->native());
  }
  if (!synced) {
    // The catalogue still names the old file: put the file back where it says.
    (void)::rename(target->c_str(), current_path.c_str());
    return err("DB sync after rename failed: " + synced.error());
  }
  return std::optional<fs::path>{*target};
}

Result<std::string> preserve_current_file_extension(const fs::path& current_path, std::string_view desired_name) {
  std::string dotted = current_path.filename().extension().native();  // "" or "." + extension
  if (dotted.empty() || !utf8::is_valid(dotted)) return std::string(desired_name);
  std::string_view base = desired_name;
  if (ascii_iequal_tail(desired_name, dotted)) base = desired_name.substr(0, desired_name.size() - dotted.size());
  if (text::trim_unicode_white_space(base).empty()) return err("filename must not be empty");
  return std::string(base) + dotted;
}

Result<fs::path> pick_available_rename_target(const fs::path& directory, std::string_view file_name) {
  const fs::path name{std::string(file_name)};
  auto taken = [](const fs::path& candidate) {
    struct stat st {};
    return ::lstat(candidate.c_str(), &st) == 0;
  };
  fs::path first = directory / name;
  if (!taken(first)) return first;
  const std::string stem = name.stem().native();
  const std::string dotted = name.extension().native();  // "" or "." + extension
  for (int n = 1; n <= 999; ++n) {
    fs::path candidate = directory / (dotted.empty() ? fmt::format("{} ({})", stem, n)
                                                     : fmt::format("{} ({}){}", stem, n, dotted));
    if (!taken(candidate)) return candidate;
  }
  return err("could not find a free filename after 999 attempts");
}

// ---------------------------------------------------------------------------------------
// File access

Result<std::vector<fs::path>> authorized_asset_delete_roots(const db::AppDb& db, const PortablePathResolver* resolver) {
  auto directories = db::list_asset_protocol_directories(db);
  if (!directories) return err(directories.error());
  std::vector<fs::path> roots;
  for (const auto& directory : *directories) {
    std::string text = trimmed(directory);
    if (text.empty()) continue;
    std::error_code ec;
    fs::path canonical = fs::canonical(fs::path(text), ec);
    if (ec || !fs::is_directory(canonical, ec) || ec) continue;
    if (path_utils::is_overly_broad_watch_root(canonical.native())) continue;
    roots.push_back(std::move(canonical));
  }
  if (resolver != nullptr) {
    auto library_roots = db::list_library_roots(db);
    if (!library_roots) return err(library_roots.error());
    auto candidates = resolver->candidates_for_roots(*library_roots);
    if (!candidates) return err(candidates.error());
    for (const auto& candidate : *candidates) {
      if (path_utils::is_overly_broad_watch_root(candidate.absolute_root.native())) continue;
      if (std::find(roots.begin(), roots.end(), candidate.absolute_root) != roots.end()) continue;
      roots.push_back(candidate.absolute_root);
    }
  }
  return roots;
}

Result<void> ensure_asset_path_authorized(const fs::path& path, const fs::path& canonical_path,
                                          const std::vector<fs::path>& roots) {
  fs::path parent = path.parent_path();
  if (parent.empty()) return err(std::string(OUTSIDE_AUTHORIZED_ERROR));
  std::error_code ec;
  fs::path canonical_parent = fs::canonical(parent, ec);
  if (ec) return err("failed to resolve file parent directory: " + system_errors::error_text(ec));
  for (const auto& root : roots) {
    fs::path bare = without_trailing_separator(root);
    if (bare.empty()) continue;
    if (path_starts_with(canonical_parent, bare) && path_starts_with(canonical_path, bare)) return ok();
  }
  return err(std::string(OUTSIDE_AUTHORIZED_ERROR));
}

Result<void> reveal_file_location(std::string_view path) { return reveal_file_location(path, launch_detached); }

Result<void> reveal_file_location(std::string_view path, const platform::Launcher& launch) {
  if (path.empty()) return err("文件路径为空，无法打开文件位置。");
  const fs::path file{std::string(path)};
  const fs::path parent = file.parent_path();
  if (parent.empty()) return err("无法识别文件所在目录。");
  std::error_code ec;
  fs::path absolute = fs::absolute(file, ec);
  if (ec) absolute = file;
  struct stat st {};
  bool exists = ::stat(file.c_str(), &st) == 0;
  auto launched = exists ? platform::reveal_in_file_manager(absolute, true, launch)
                         : platform::reveal_in_file_manager(absolute.parent_path(), false, launch);
  if (!launched) return err("打开文件位置失败：" + launched.error());
  return ok();
}

void set_search_plural_expansion(bool enabled) { db::SEARCH_PLURAL_EXPANSION_ENABLED.store(enabled, std::memory_order_relaxed); }

}  // namespace quillmar::asset_commands
