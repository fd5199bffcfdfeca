#include "core/runtime/path_utils.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/fatal_error.h"
#include "core/base/file_handle.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "platform/folders.h"

namespace quillmar::path_utils {

namespace fs = std::filesystem;

namespace {

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// ---- file-system helpers --------------------------------------------------------------

// Diagnostic lines of the database-folder migration; the only place this module writes.
void write_storage_diagnostic(const std::string& message) {
  log::write_stderr("[Quillmar][storage] " + message);
}

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

Result<fs::path> create_folder(const fs::path& dir, std::string_view what) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err(fmt::format("failed to create {}: {}", what, system_errors::error_text(ec)));
  return dir;
}

// The program's own state: owner-only whatever the umask.
Result<fs::path> create_private_folder(const fs::path& dir, std::string_view what) {
  if (const int error = create_private_directories(dir); error != 0) {
    return err(fmt::format("failed to create {}: {}", what, system_errors::errno_text(error)));
  }
  return dir;
}

Result<fs::path> support_subdir(const char* name, std::string_view what) {
  auto root = quillmar_support_root_from_env();
  if (!root) return err(root.error());
  return create_private_folder(*root / name, what);
}

// Whether `inner` is `outer` or lies inside it, after resolving what can be resolved.
bool folder_is_within(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  fs::path a = fs::weakly_canonical(inner, ec);
  if (ec) a = inner.lexically_normal();
  fs::path b = fs::weakly_canonical(outer, ec);
  if (ec) b = outer.lexically_normal();
  return path_is_same_or_descendant(a.native(), b.native());
}

void migrate_entries(const fs::path& source, const fs::path& destination);

void migrate_tree(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  // Links are not followed: a linked folder moves as a link, and nothing is pulled out of
  // the folder it points to.
  if (fs::symlink_status(source, ec).type() != fs::file_type::directory) return;
  if (!exists_no_follow(destination)) {
    if (!rename_no_replace(source, destination)) return;
    fs::create_directories(destination, ec);
  }
  migrate_entries(source, destination);
  fs::remove(source, ec);  // succeeds only when the folder is now empty
}

void migrate_entries(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return;
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  for (const auto& entry : entries) {
    const fs::path target = destination / entry.path().filename();
    std::error_code entry_ec;
    const auto type = entry.symlink_status(entry_ec).type();
    if (entry_ec) continue;
    if (type == fs::file_type::directory) {
      if (!exists_no_follow(target) && !rename_no_replace(entry.path(), target)) continue;
      migrate_tree(entry.path(), target);
      continue;
    }
    if (exists_no_follow(target)) continue;
    if (!rename_no_replace(entry.path(), target)) continue;
    // Across file systems: copy (never over an existing file), then delete the source.
    // A partial copy is removed so it cannot later win over the intact source.
    std::error_code copy_ec;
    fs::copy(entry.path(), target, fs::copy_options::copy_symlinks, copy_ec);
    if (copy_ec) {
      if (copy_ec != std::errc::file_exists) fs::remove(target, entry_ec);
      continue;
    }
    fs::remove(entry.path(), entry_ec);
  }
}

// ---- database-folder migration --------------------------------------------------------

struct NameParts {
  std::string_view stem;
  std::string_view extension;
  bool has_extension;
};

// Splits at the last full stop; a name that begins with its only full stop (".db") and the
// name ".." have no extension.
NameParts split_file_name(std::string_view name) {
  if (name == "..") return {name, {}, false};
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}, false};
  return {name.substr(0, dot), name.substr(dot + 1), true};
}

bool is_library_database_file_name(std::string_view name) {
  const auto parts = split_file_name(name);
  if (!parts.has_extension) return false;
  if (!utf8::is_valid(parts.extension) || parts.extension.size() > 15) return false;
  if (!text::eq_ignore_ascii_case(parts.extension, "sqlite3") && !text::eq_ignore_ascii_case(parts.extension, "sqlite") &&
      !text::eq_ignore_ascii_case(parts.extension, "db")) {
    return false;
  }
  const auto stem = parts.stem;
  if (stem.empty() || !utf8::is_valid(stem) || stem == "." || stem == "..") return false;
  if (text::trim_unicode_white_space(stem).size() != stem.size()) return false;
  for (std::size_t i = 0; i < stem.size();) {
    const auto c = utf8::decode_at(stem, i);
    if (is_control(c.code_point)) return false;
    i += c.length;
  }
  return true;
}

bool is_regular_file_following_links(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// One unit of the migration: renamed only when the target is free; a failed rename is
// reported and the caller goes on. Returns whether the unit moved.
bool move_database_unit(const fs::path& source, const fs::path& target) {
  if (exists_no_follow(target)) return false;
  const auto ec = rename_no_replace(source, target);
  if (!ec) return true;
  if (ec == std::errc::file_exists) return false;  // another caller got there first
  write_storage_diagnostic(
      fmt::format("failed to migrate {} -> {}: {}", source.string(), target.string(), system_errors::error_text(ec)));
  return false;
}

void migrate_legacy_database_folder(const fs::path& legacy, const fs::path& current) {
  if (legacy == current) return;
  std::error_code ec;
  if (!fs::is_directory(legacy, ec)) return;
  fs::directory_iterator it(legacy, ec);
  if (ec) return;
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (it->is_regular_file(entry_ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    const std::string name = file.filename().string();
    if (!is_library_database_file_name(name)) continue;
    if (!move_database_unit(file, current / name)) continue;
    for (const char* suffix : {"-wal", "-shm"}) {
      const std::string companion = name + suffix;
      if (!is_regular_file_following_links(legacy / companion)) continue;
      move_database_unit(legacy / companion, current / companion);
    }
  }
  if (is_regular_file_following_links(legacy / "current-database.txt")) {
    move_database_unit(legacy / "current-database.txt", current / "current-database.txt");
  }
}

}  // namespace

namespace {

std::atomic<detail::Renameat2Call> renameat2_seam{nullptr};

std::error_code errno_code(int error) { return {error, std::generic_category()}; }

// The last way to claim a name atomically: an empty placeholder made exclusively (a folder
// for a folder), which a plain rename then replaces. Readers may see the placeholder for a
// moment; no other claimer can take the name.
std::error_code move_over_placeholder(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const bool folder = fs::symlink_status(from, ec).type() == fs::file_type::directory;
  if (ec) return ec;
  if (folder) {
    if (::mkdir(to.c_str(), 0700) != 0) return errno_code(errno);
  } else {
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno_code(errno);
    ::close(fd);
  }
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  const int error = errno;
  if (folder) {
    ::rmdir(to.c_str());
  } else {
    ::unlink(to.c_str());
  }
  return errno_code(error);
}

// link() fails with EEXIST whenever the name is taken, whoever races for it, so it claims
// the name; removing the old name then completes the move.
std::error_code move_by_link(const fs::path& from, const fs::path& to) {
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return {};
    const int error = errno;
    ::unlink(to.c_str());  // the file keeps its old name alone, as before the call
    return errno_code(error);
  }
  const int error = errno;
  // Folders have no hard links, nor has everything on some file systems.
  if (error == EPERM || error == ENOTSUP || error == ENOSYS || error == EMLINK) return move_over_placeholder(from, to);
  return errno_code(error);
}

}  // namespace

namespace detail {
void set_renameat2_seam(Renameat2Call call) { renameat2_seam.store(call); }
}  // namespace detail

// A rename that never replaces an existing target, so "existing targets win" holds even
// when two callers migrate or publish at once, on every file system.
std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  const detail::Renameat2Call seam = renameat2_seam.load();
  const detail::Renameat2Call call = seam != nullptr ? seam : &::renameat2;
  if (call(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int error = errno;
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return errno_code(error);
  return move_by_link(from, to);
}

// ---- folders ----------------------------------------------------------------------------

Result<fs::path> quillmar_support_root_path_from_env() {
  auto data = platform::user_data_dir();
  if (!data) return err("HOME not set");
  return *data / "quillmar";
}

Result<fs::path> quillmar_support_root_from_env() {
  auto found = quillmar_support_root_path_from_env();
  if (!found) return found;
  fs::path root = std::move(*found);
  if (const int error = create_private_directories(root); error != 0) {
    return err(fmt::format("failed to create support root: {}", system_errors::errno_text(error)));
  }
  return root;
}

void migrate_legacy_ai_engine_dir(const fs::path& support_root) {
  const fs::path legacy = support_root / LEGACY_AI_ENGINE_DIR_NAME;
  const fs::path current = support_root / AI_ENGINE_DIR_NAME;
  std::error_code ec;
  if (fs::symlink_status(legacy, ec).type() != fs::file_type::directory) return;
  // A case-insensitive file system: the two names are one folder.
  if (fs::equivalent(legacy, current, ec)) return;
  fs::create_directories(current, ec);
  if (ec) return;
  migrate_directory_contents(legacy, current);
  if (!exists_no_follow(legacy)) return;
  // Names both folders held: the older files are kept whole, beside the current ones.
  if (!rename_no_replace(legacy, current / "AiEngine (older copy)")) return;
  // An older copy from an earlier start: merge into it, again replacing nothing.
  migrate_directory_contents(legacy, current / "AiEngine (older copy)");
}

fs::path default_quillmar_documents_root() {
  if (auto documents = platform::user_dir(platform::UserDir::Documents)) return *documents / "Quillmar";
  return platform::temp_dir() / "Quillmar";
}

Result<fs::path> quillmar_documents_root_from_env() {
  auto root = create_folder(default_quillmar_documents_root(), "Quillmar documents directory");
  if (!root) return root;
  auto support = quillmar_support_root_from_env();
  if (!support || *support == *root) return root;
  // The same folder reached through a link must not be migrated into itself either.
  std::error_code ec;
  if (fs::equivalent(*support, *root, ec)) return root;
  for (const char* name : {"AI REF", "AIVoiceOutput", "Mods"}) {
    migrate_directory_contents(*support / name, *root / name);
  }
  return root;
}

Result<fs::path> quillmar_documents_subdir(std::string_view name) {
  auto root = quillmar_documents_root_from_env();
  if (!root) return root;
  return create_folder(*root / name, "Quillmar documents directory");
}

fs::path quillmar_temp_subdir(std::string_view name) { return default_quillmar_documents_root() / "Temp" / name; }
fs::path default_rec_directory() { return default_quillmar_documents_root() / "Rec"; }
fs::path default_render_directory() { return default_quillmar_documents_root() / "Render"; }
fs::path default_daw_drag_directory() { return default_quillmar_documents_root() / "Transfer"; }

Result<fs::path> quillmar_database_dir(const std::shared_ptr<fs::path>& folder) {
  if (!folder) fatal_error("database folder not set");
  fs::path copy = *folder;
  return create_private_folder(copy, "database directory");
}

Result<fs::path> default_quillmar_database_dir() {
  auto data = platform::user_data_dir();
  if (!data) return err("failed to resolve system data directory");
  auto current = create_private_folder(*data / "quillmar" / "Databases", "database directory");
  if (!current) return current;
  std::vector<fs::path> legacy{*data / "com.quillmar.app"};
  // A folder copied over from the macOS layout.
  if (auto home = platform::home_dir()) legacy.push_back(*home / "Library/Application Support/quillmar/Databases");
  for (const auto& folder : legacy) migrate_legacy_database_folder(folder, *current);
  return current;
}

Result<fs::path> vst_plugins_database_path() {
  auto dir = support_subdir("VstCache", "VST cache directory");
  if (!dir) return dir;
  return *dir / "vst_plugins.db";
}

void cleanup_legacy_vst_plugins_databases() {
  auto root = quillmar_support_root_from_env();
  if (!root) return;
  for (const fs::path& folder : {*root, *root / "Databases"}) {
    for (const char* name : {"vst_plugins.db", "vst_plugins.db-wal", "vst_plugins.db-shm"}) {
      const fs::path file = folder / name;
      std::error_code ec;
      if (fs::is_regular_file(file, ec)) fs::remove(file, ec);
    }
  }
}

Result<fs::path> quillmar_import_error_reports_dir() {
  return support_subdir("ImportErrorReports", "import error reports directory");
}

Result<fs::path> quillmar_asset_operation_reports_dir() {
  return support_subdir("AssetOperationReports", "asset operation reports directory");
}

Result<fs::path> ensure_diagnostic_logs_dir(const fs::path& root) {
  return create_private_folder(root / "DiagnosticLogs", "diagnostic logs directory");
}

Result<fs::path> quillmar_export_dir_from_database_path(const fs::path& database_file) {
  // The folder holding the file must itself have a parent: neither the file-system root
  // nor a bare relative name (which would put "export" in the working folder).
  const fs::path holder = database_file.parent_path();
  if (!holder.has_relative_path()) return err("failed to resolve Quillmar export directory");
  const fs::path parent = holder.parent_path();
  if (parent.empty()) return err("failed to resolve Quillmar export directory");
  return create_private_folder(parent / "export", "csv export directory");
}

Result<fs::path> quillmar_user_config_dir() {
  auto config = platform::user_config_dir();
  if (!config) return err("HOME not set");
  return create_private_folder(*config / "quillmar", "user config directory");
}

void migrate_directory_contents(const fs::path& source, const fs::path& destination) {
  // Moving a folder into itself would nest without end.
  if (folder_is_within(destination, source)) return;
  migrate_tree(source, destination);
}

// ---- path text --------------------------------------------------------------------------

std::string sanitize_file_stem(std::string_view text) {
  std::string replaced;
  replaced.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = utf8::decode_at(text, i);
    if (!c.valid) {
      utf8::append(replaced, utf8::REPLACEMENT_CHARACTER);
    } else if (is_control(c.code_point) || std::u32string_view(U"\"*/:<>?\\|").find(c.code_point) !=
                                                 std::u32string_view::npos) {
      replaced.push_back('_');
    } else {
      replaced.append(text.substr(i, c.length));
    }
    i += c.length;
  }
  std::string_view trimmed = text::trim_unicode_white_space(replaced);
  while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  return std::string(trimmed);
}

std::string normalize_folder_name(std::string_view text) {
  std::string out(text::trim_unicode_white_space(text));
  for (char& c : out) c = c == '\\' ? '/' : text::ascii_lower(c);
  return out;
}

std::string strip_windows_extended_path_prefix(std::string_view text) {
  std::string slashed(text);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const std::string_view view(slashed);
  if (view.starts_with("//?/") && view.size() >= 8 && text::eq_ignore_ascii_case(view.substr(4, 3), "UNC") &&
      view[7] == '/') {
    return "//" + std::string(view.substr(8));
  }
  if (view.starts_with("//?/")) return std::string(view.substr(4));
  return slashed;
}

std::string normalized_path_key(std::string_view bytes) {
  std::string key = strip_windows_extended_path_prefix(utf8::to_valid(bytes));
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}


bool path_is_same_or_descendant(std::string_view path, std::string_view base) {
  const std::string path_key = normalized_path_key(path);
  const std::string base_key = normalized_path_key(base);
  if (path_key == base_key) return true;
  if (path_key.size() <= base_key.size() || !path_key.starts_with(base_key)) return false;
  // The root key "/" already ends with the separator: every absolute path lies under it.
  return base_key.ends_with('/') || path_key[base_key.size()] == '/';
}

// ---- watch-root safety rules --------------------------------------------------------------

namespace {

std::vector<std::string> slash_components(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto slash = text.find('/', start);
    const auto end = slash == std::string_view::npos ? text.size() : slash;
    if (end > start) out.emplace_back(text.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

bool is_drive_name(std::string_view name) {
  return name.size() == 2 && name[1] == ':' &&
         ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
}

bool is_onedrive_folder_name(std::string_view normalized) {
  return normalized == "onedrive" || normalized.starts_with("onedrive ");
}

bool is_broad_folder_name(std::string_view normalized) {
  static constexpr std::array<std::string_view, 13> kNames = {
      "documents", "document", "desktop",  "downloads", "download", "onedrive", "appdata",
      "application data", "my documents", "\xe6\x96\x87\xe6\xa1\xa3", "\xe6\xa1\x8c\xe9\x9d\xa2",
      "\xe4\xb8\x8b\xe8\xbd\xbd", "\xe6\x88\x91\xe7\x9a\x84\xe6\x96\x87\xe6\xa1\xa3"};
  return std::find(kNames.begin(), kNames.end(), normalized) != kNames.end() || normalized.starts_with("onedrive ");
}

bool ieq_any(std::string_view name, std::initializer_list<std::string_view> candidates) {
  return std::any_of(candidates.begin(), candidates.end(),
                     [&](std::string_view candidate) { return text::eq_ignore_ascii_case(name, candidate); });
}

// The login name, for the per-user removable-media folder /media/<user>.
std::string current_user_name() {
  if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') return user;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    return found->pw_name;
  }
  return {};
}

// Linux roots of the same kinds as /Volumes/X and the system folders: the top-level system
// folders, the folders that hold removable and manual mounts, and the mount roots in them
// (/media/<user>/X and /run/media/<user>/X as udisks mounts them, /media/X, /mnt/X).
bool is_linux_system_or_mount_root(const std::vector<std::string>& names) {
  const std::size_t count = names.size();
  if (count == 1) {
    return ieq_any(names[0], {"etc", "usr", "var", "proc", "sys", "dev", "boot", "bin", "sbin", "lib", "lib32",
                              "lib64", "libx32", "root", "run", "tmp", "media", "mnt"});
  }
  const bool under_media = text::eq_ignore_ascii_case(names[0], "media");
  const bool under_run_media = count >= 2 && text::eq_ignore_ascii_case(names[0], "run") &&
                               text::eq_ignore_ascii_case(names[1], "media");
  if (count == 2) return under_media || text::eq_ignore_ascii_case(names[0], "mnt") || under_run_media;
  if (count == 3) {
    if (under_run_media) return true;
    const std::string user = current_user_name();
    return under_media && !user.empty() && names[1] == user;
  }
  return count == 4 && under_run_media;
}

}  // namespace

bool is_user_home_names(const std::vector<std::string>& components, std::size_t count) {
  count = std::min(count, components.size());
  if (count == 2) return ieq_any(components[0], {"home", "users"});
  if (count == 3) return is_drive_name(components[0]) && text::eq_ignore_ascii_case(components[1], "users");
  return false;
}

bool looks_like_user_home_names(const std::vector<std::string>& components, std::size_t count) {
  count = std::min(count, components.size());
  if (is_user_home_names(components, count)) return true;
  return count > 1 && ieq_any(components[count - 2], {"home", "users"});
}

std::vector<fs::path> known_sensitive_directories() {
  std::vector<fs::path> reported;
  auto add = [&](const std::optional<fs::path>& folder) {
    if (folder && !folder->empty()) reported.push_back(*folder);
  };
  const auto home = platform::home_dir();
  add(home);
  for (auto which : {platform::UserDir::Documents, platform::UserDir::Desktop, platform::UserDir::Downloads,
                     platform::UserDir::Music, platform::UserDir::Videos, platform::UserDir::Pictures}) {
    add(platform::user_dir(which));
  }
  add(platform::user_data_dir());
  add(platform::user_cache_dir());
  if (home) {
    for (const char* name : {"OneDrive", "Documents", "\xe6\x96\x87\xe6\xa1\xa3", "Desktop",
                             "\xe6\xa1\x8c\xe9\x9d\xa2", "Downloads", "\xe4\xb8\x8b\xe8\xbd\xbd", "AppData"}) {
      reported.push_back(*home / name);
    }
    for (const char* name : {"Documents", "\xe6\x96\x87\xe6\xa1\xa3", "Desktop", "\xe6\xa1\x8c\xe9\x9d\xa2"}) {
      reported.push_back(*home / "OneDrive" / name);
    }
  }
  // The program's own folders: watching them would import its own renders and state.
  if (auto data = platform::user_data_dir()) reported.push_back(*data / "quillmar");
  reported.push_back(default_quillmar_documents_root());

  std::vector<fs::path> out;
  out.reserve(reported.size() * 2);
  for (const auto& folder : reported) {
    out.push_back(folder);
    std::error_code ec;
    fs::path canonical = fs::canonical(folder, ec);
    if (!ec) out.push_back(std::move(canonical));
  }
  return out;
}

bool is_overly_broad_watch_root(std::string_view path) {
  const std::string text = strip_windows_extended_path_prefix(utf8::to_valid(path));
  const std::vector<std::string> names = slash_components(text);
  const std::size_t count = names.size();
  if (count == 0) return true;
  // A drive root, /home, /Users, /Volumes.
  if (count == 1 && (is_drive_name(names[0]) || ieq_any(names[0], {"home", "users", "volumes"}))) return true;
  if (count == 2) {
    if (is_drive_name(names[0]) &&
        ieq_any(names[1], {"users", "windows", "program files", "program files (x86)", "programdata"})) {
      return true;
    }
    // The root folder of a mounted volume.
    if (text::eq_ignore_ascii_case(names[0], "volumes")) return true;
  }
  if (is_linux_system_or_mount_root(names)) return true;
  if (is_user_home_names(names, count)) return true;
  // A network server or share root: //server or //server/share.
  if (text.starts_with("//") && (text.size() == 2 || text[2] != '/') &&
      slash_components(std::string_view(text).substr(2)).size() < 3) {
    return true;
  }
  const std::string last = normalize_folder_name(names.back());
  if (is_broad_folder_name(last)) {
    if (looks_like_user_home_names(names, count - 1)) return true;
    if (count >= 2 && is_onedrive_folder_name(normalize_folder_name(names[count - 2])) &&
        looks_like_user_home_names(names, count - 2)) {
      return true;
    }
  }
  // Exact and case-sensitive; the list's canonical entries catch a folder named by its
  // resolved path.
  const std::string key = normalized_path_key(path);
  for (const auto& folder : known_sensitive_directories()) {
    if (normalized_path_key(folder.native()) == key) return true;
  }
  return false;
}

bool should_auto_register_watch_root(std::string_view path) {
  if (is_overly_broad_watch_root(path)) return false;
  const fs::path documents_root = default_quillmar_documents_root();
  if (path_is_same_or_descendant(path, documents_root.native())) return false;
  std::error_code ec;
  const fs::path canonical_path = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) return true;
  const fs::path canonical_root = fs::canonical(documents_root, ec);
  // A root that cannot be resolved now (not mounted, not yet made) still registers.
  if (ec) return true;
  return !path_is_same_or_descendant(canonical_path.native(), canonical_root.native());
}

}  // namespace quillmar::path_utils
