/*
 * Keeps a table of library roots and the folders they were last bound to, and moves it between
 * memory and a JSON file. Loading reads the whole file, parses it, converts it member by member
 * and then checks UUIDs and paths, so a store is handed out only when every step succeeded.
 * Binding and unbinding change only the map in memory; a save is needed to make them last. Saving
 * serialises first, writes a temporary file beside the target and renames it into place, with a
 * fallback that moves the old file aside. Failures travel as error results, and JSON exceptions
 * are turned into them where they arise.
 */
#include "core/base/file_handle.h"
#include "core/base/system_errors.h"
#include "core/base/utf8.h"
#include "core/portable_paths/root_bindings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/base/uuid.h"
#include "core/base/json_duplicates.h"
#include "core/portable_paths/portable_paths.h"

namespace quillmar::portable_paths {
namespace fs = std::filesystem;
namespace {

using json = nlohmann::json;

std::string errno_message(int error) { return system_errors::errno_text(error); }

// Reads until read() reports the end, in chunks of at most 8192 bytes: a regular file of 20000
// bytes typically arrives as 8192, 8192 and 3616 bytes, then 0 ends the loop.
Result<std::string> read_bindings_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(errno_message(errno));
  std::string content;
  std::array<char, 8192> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close(), which may overwrite errno.
      const int error = errno;
      ::close(fd);
      return err(errno_message(error));
    }
    if (n == 0) break;
    content.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

// Whether the file metadata at the path (links followed) can be read.
bool metadata_readable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Best effort: the rename is what makes the new content visible; this makes it last.
void fsync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::error_code system_rename(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

// The pointer refers into `object`, so it may be used only while that document lives unchanged. A
// member that is present with the value null is found here; the callers' type checks then refuse
// it.
Result<const json*> required_member(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) return err(std::string("missing field `") + name + "`");
  return &*found;
}

Result<std::string> string_member(const json& object, const char* name) {
  auto member = required_member(object, name);
  if (!member) return err(member.error());
  if (!(*member)->is_string()) {
    return err(std::string("invalid type for `") + name + "`: expected a string, found " + (*member)->type_name());
  }
  return (*member)->get<std::string>();
}

Result<std::uint32_t> u32_member(const json& object, const char* name) {
  auto member = required_member(object, name);
  if (!member) return err(member.error());
  const json& value = **member;
  // The parser stores non-negative integers as unsigned, so this is the usual way out. 4294967295
  // passes; 4294967296 fails here and also fails the upper limit of the next test. 1.0 is a
  // floating-point value and passes neither test.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  }
  // Takes signed integers, but is also reached by unsigned values that were too large above. One
  // beyond the signed 64-bit range turns negative in the conversion and is refused by the lower
  // limit.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
      value.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
  }
  return err(std::string("invalid value for `") + name + "`: expected an integer from 0 to 4294967295, found " +
             value.dump());
}

Result<std::int64_t> i64_member(const json& object, const char* name) {
  auto member = required_member(object, name);
  if (!member) return err(member.error());
  const json& value = **member;
  if (value.is_number_unsigned()) {
    // Compared as unsigned before the cast, so 9223372036854775807 is accepted and
    // 9223372036854775808 is refused rather than wrapping to a negative number.
    if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
  } else if (value.is_number_integer()) {
    // Negative values are returned as they are; no lower limit is set for the time in a file,
    // unlike the one `unix_seconds` applies to new bindings.
    return value.get<std::int64_t>();
  }
  return err(std::string("invalid value for `") + name + "`: expected a signed 64-bit integer, found " +
             value.dump());
}

// The store as the JSON reader sees it: required members present with their types.
Result<RootBindingStore> store_from_json(const json& document) {
  // Checks shape and types only. Whether the version is supported and whether keys and UUIDs agree
  // is left to `parse`. Members with other names are ignored here, and the first fault ends the
  // conversion.
  if (!document.is_object()) return err(std::string("expected a JSON object, found ") + document.type_name());
  RootBindingStore store;
  auto version = u32_member(document, "store_version");
  if (!version) return err(version.error());
  store.store_version = *version;
  auto bindings = required_member(document, "bindings");
  if (!bindings) return err(bindings.error());
  if (!(*bindings)->is_object()) {
    return err(std::string("invalid type for `bindings`: expected an object, found ") + (*bindings)->type_name());
  }
  for (const auto& [key, value] : (*bindings)->items()) {
    if (!value.is_object()) {
      return err("invalid type for binding `" + key + "`: expected an object, found " + value.type_name());
    }
    RootBinding binding;
    auto root_uuid = string_member(value, "root_uuid");
    if (!root_uuid) return err(root_uuid.error());
    auto absolute_root = string_member(value, "absolute_root");
    if (!absolute_root) return err(absolute_root.error());
    auto platform = string_member(value, "platform");
    if (!platform) return err(platform.error());
    auto last_seen_at = i64_member(value, "last_seen_at");
    if (!last_seen_at) return err(last_seen_at.error());
    store.bindings[key] =
        RootBinding{std::move(*root_uuid), std::move(*absolute_root), std::move(*platform), *last_seen_at};
  }
  return store;
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point now) {
  // The cast cuts towards zero: 1.9 seconds after the epoch gives 1. Times of a second or more
  // before it come out negative and are raised to 0 below.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (seconds < 0) return 0;
  return static_cast<std::int64_t>(seconds);
}

// Exclusively creates `path` and writes the bytes to storage; the error text is the
// caller's message. The file takes over the mode of the file it will replace, if any.
Result<void> write_temp_file(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes creation fail when the name is already taken, so an existing file or symbolic
  // link is never written through.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return err("failed to create portable root binding temp file: " + errno_message(errno));
  // The program's own bindings: owner-only whatever the umask or the replaced file's mode.
  ::fchmod(fd, 0600);
  int error = 0;
  while (!bytes.empty()) {
    // write() may take fewer bytes than offered. The view is shortened by what was taken and the
    // loop goes on with the rest, so 100 bytes with 60 accepted leave 40 for the next round.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // The content must reach storage before the caller renames the file; otherwise a crash could
  // leave the final name on incomplete data. The first error is the one kept, and the descriptor
  // is closed in either case.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return err("failed to write portable root bindings: " + errno_message(error));
  return ok();
}

}  // namespace

Result<RootBindingStore> RootBindingStore::load(const fs::path& store_path) {
  if (!metadata_readable(store_path)) return RootBindingStore{};
  auto text = read_bindings_file(store_path);
  if (!text) return err("failed to read portable root bindings: " + text.error());
  return parse(*text);
}

Result<RootBindingStore> RootBindingStore::parse(std::string_view text) {
  json document;
  try {
    document = json::parse(text);
  } catch (const json::exception& e) {
    return err(std::string("failed to parse portable root bindings: ") + e.what());
  }
  // Members may not repeat within the store or a binding; a repeated binding key is
  // allowed and the last one counts.
  const auto is_record = [](const std::vector<std::string>& trail) {
    // An empty trail is the top-level object, and a trail such as "bindings", then a UUID, is one
    // binding. The trail holding only "bindings" is not a record, which is what permits repeated
    // binding keys.
    return trail.empty() || (trail.size() == 2 && trail[0] == "bindings");
  };
  if (auto duplicate = quillmar::text::duplicate_record_member(text, is_record)) {
    return err("failed to parse portable root bindings: duplicate field `" + *duplicate + "`");
  }
  auto store = store_from_json(document);
  if (!store) return err("failed to parse portable root bindings: " + store.error());
  if (store->store_version != ROOT_BINDING_STORE_VERSION) {
    return err("unsupported portable root binding store version: " + std::to_string(store->store_version));
  }
  for (const auto& [key, binding] : store->bindings) {
    auto normalized = normalize_uuid(binding.root_uuid);
    if (!normalized) return err(normalized.error());
    // Both spellings must already be normalised. A key and a `root_uuid` that agree with each
    // other but are written in capitals are refused, because lookups by normalised UUID, as in
    // `unbind`, would miss such an entry.
    if (key != *normalized || binding.root_uuid != *normalized) return err("portable root binding UUID key mismatch");
    if (auto syntax = validate_binding_path_syntax(binding.absolute_root); !syntax) return err(syntax.error());
  }
  return store;
}

Result<void> RootBindingStore::bind(std::string_view root_uuid, const fs::path& root) {
  return bind(root_uuid, root, std::chrono::system_clock::now());
}

Result<void> RootBindingStore::bind(std::string_view root_uuid, const fs::path& root,
                                    std::chrono::system_clock::time_point now) {
  // Everything that can be refused is checked before the map is touched, so a failed bind leaves
  // the earlier binding as it was.
  auto uuid = normalize_uuid(root_uuid);
  if (!uuid) return err(uuid.error());
  auto canonical = validate_absolute_root(root);
  if (!canonical) return err(canonical.error());
  // The resolved path can differ from the one given, for instance through symbolic links, so its
  // own bytes are checked. `to_json` could not serialise invalid UTF-8.
  if (!utf8::is_valid(canonical->native())) return err("portable root binding path is not valid UTF-8");
  bindings[*uuid] = RootBinding{*uuid, canonical->native(), std::string(ROOT_BINDING_PLATFORM), unix_seconds(now)};
  return ok();
}

Result<bool> RootBindingStore::unbind(std::string_view root_uuid) {
  auto uuid = normalize_uuid(root_uuid);
  if (!uuid) return err(uuid.error());
  return bindings.erase(*uuid) > 0;
}

Result<std::string> RootBindingStore::to_json() const {
  try {
    // The ordered type keeps insertion order, which puts `store_version` ahead of `bindings`; the
    // plain type would sort them by name. Bindings follow the map's ascending order, so equal
    // stores give equal text.
    nlohmann::ordered_json document;
    document["store_version"] = store_version;
    document["bindings"] = nlohmann::ordered_json::object();
    for (const auto& [key, binding] : bindings) {
      nlohmann::ordered_json entry;
      entry["root_uuid"] = binding.root_uuid;
      entry["absolute_root"] = binding.absolute_root;
      entry["platform"] = binding.platform;
      entry["last_seen_at"] = binding.last_seen_at;
      document["bindings"][key] = std::move(entry);
    }
    // Strict handling throws on invalid UTF-8 instead of replacing it, and the handler below turns
    // that into an error.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return err(std::string("failed to serialize portable root bindings: ") + e.what());
  }
}

Result<void> RootBindingStore::save(const fs::path& store_path) const { return save(store_path, system_rename); }

Result<void> RootBindingStore::save(const fs::path& store_path, const RenameFunction& rename) const {
  if (store_version != ROOT_BINDING_STORE_VERSION) return err("cannot write unsupported portable root binding store");
  // Refuses "/", which names no file, and a bare "root-bindings.json", whose parent path is empty.
  if (!store_path.has_relative_path() || store_path.parent_path().empty()) {
    return err("portable root binding path has no parent");
  }
  const fs::path folder = store_path.parent_path();
  if (const int error = create_private_directories(folder); error != 0) {
    return err("failed to create portable root binding directory: " + system_errors::errno_text(error));
  }

  // In the target's own folder, because a rename cannot cross file systems; the random UUID keeps
  // separate saves from sharing a name.
  const fs::path temp_path = folder / (".root-bindings-" + uuid::random_v4() + ".tmp");
  auto text = to_json();
  if (!text) return err(text.error());
  if (auto written = write_temp_file(temp_path, *text + "\n"); !written) {
    std::error_code ignored;
    fs::remove(temp_path, ignored);
    return written;
  }

  // From here on the temporary file goes whenever the save fails.
  const auto fail = [&](std::string message) -> Result<void> {
    std::error_code ignored;
    fs::remove(temp_path, ignored);
    return err(std::move(message));
  };

  // A failure here is final when no file can be found at the target, since there is then nothing
  // to move aside. Otherwise the steps below try again with the target name freed.
  const std::error_code first = rename(temp_path, store_path);
  if (!first) {
    fsync_folder(folder);
    return ok();
  }
  // Some file systems refuse to replace a file by a rename; move the old file aside,
  // install the new one, and put the old one back when that fails too.
  if (!metadata_readable(store_path)) return fail("failed to install portable root bindings: " + system_errors::error_text(first));
  const fs::path backup_path = folder / (".root-bindings-" + uuid::random_v4() + ".backup");
  if (const std::error_code staged = rename(store_path, backup_path)) {
    return fail("failed to stage portable root bindings after " + system_errors::error_text(first) + ": " + system_errors::error_text(staged));
  }
  if (const std::error_code second = rename(temp_path, store_path)) {
    // The old content is under the backup name at this point and is moved back before the error of
    // the second rename is reported.
    rename(backup_path, store_path);
    return fail("failed to install portable root bindings: " + system_errors::error_text(second));
  }
  // The backup goes only once the new file is in place. Failing to delete it does not fail the
  // save, as the new bindings are already installed.
  std::error_code ignored;
  fs::remove(backup_path, ignored);
  fsync_folder(folder);
  return ok();
}

}  // namespace quillmar::portable_paths
