/*
 * Finds the type name of the filesystem that holds a path. The path is made canonical and compared
 * with the mount points parsed from /proc/self/mountinfo, and the longest one that contains it
 * gives the type. If that table cannot be read or yields no entries, statfs and a short list of
 * magic numbers answer instead. Nothing is cached, so a caller with many paths can read the table
 * once and pass it to the overload that takes one.
 */
#include "platform/filesystem_type.h"

#include <sys/vfs.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace quillmar::platform {
namespace {

// Decodes the kernel's octal escapes of space, tab, newline and backslash.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  const auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
        is_octal(field[i + 3])) {
      // "\040" gives (0 << 6) | (4 << 3) | 0 = 32, a space. A backslash without three octal digits
      // after it is copied as it stands.
      out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                      (field[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(field[i]);
  }
  return out;
}

// The fields are views into `line`, so its text must outlive them. Runs of spaces yield no empty
// fields.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// Whether `path` is `mount_point` or lies below it (both absolute and canonical).
bool is_under_mount(const std::string& path, const std::string& mount_point) {
  if (!path.starts_with(mount_point)) return false;
  if (path.size() == mount_point.size() || mount_point.ends_with('/')) return true;
  // For the mount "/data", "/data/x" has '/' at index 5 and matches; "/database" has 'b' there and
  // does not.
  return path[mount_point.size()] == '/';
}

// Names for the statfs fallback; only kinds that callers tell apart.
std::optional<std::string> name_for_magic(unsigned long magic) {
  switch (magic) {
    case 0x6969UL: return "nfs";
    case 0x517BUL: return "smbfs";
    case 0xFF534D42UL: return "cifs";
    case 0xFE534D42UL: return "smb3";
    case 0x65735546UL: return "fuse";
    case 0xEF53UL: return "ext4";
    case 0x01021994UL: return "tmpfs";
    case 0x9123683EUL: return "btrfs";
    case 0x58465342UL: return "xfs";
    default: return std::nullopt;
  }
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  // id parent major:minor root mount-point options [optional fields...] - type source super-options
  std::vector<MountEntry> mounts;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    // The last line may lack a newline: npos + 1 would wrap to 0, remove nothing and loop forever.
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    const auto fields = split_fields(line);
    if (fields.size() < 7) continue;
    // The number of optional fields varies, so the type is located from the "-". In "41 28 0:35 /
    // /mnt/a rw shared:7 - tmpfs tmp rw" the separator is field 7 and the type field 8.
    std::size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    if (separator + 1 >= fields.size()) continue;
    MountEntry entry;
    // Decoded only after the split, since a decoded space would break the field in two.
    entry.mount_point = unescape_mount_field(fields[4]);
    entry.type = unescape_mount_field(fields[separator + 1]);
    if (separator + 2 < fields.size()) entry.source = unescape_mount_field(fields[separator + 2]);
    if (!entry.mount_point.is_absolute() || entry.type.empty()) continue;
    mounts.push_back(std::move(entry));
  }
  return mounts;
}

std::optional<std::vector<MountEntry>> read_mount_table() {
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  auto mounts = parse_mountinfo(text);
  if (mounts.empty()) return std::nullopt;
  return mounts;
}

std::optional<std::string> filesystem_type_name(const std::filesystem::path& path,
                                                const std::vector<MountEntry>& mounts) {
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  const std::string& text = canonical.native();
  const MountEntry* best = nullptr;
  for (const auto& mount : mounts) {
    const std::string& point = mount.mount_point.native();
    if (!is_under_mount(text, point)) continue;
    // With "/" and "/home" mounted, "/home/a" picks "/home". On equal length the later entry wins,
    // as a mount placed over another hides it.
    if (best == nullptr || point.size() >= best->mount_point.native().size()) best = &mount;
  }
  if (best == nullptr) return std::nullopt;
  return best->type;
}

std::optional<std::string> filesystem_type_name(const std::filesystem::path& path) {
  // A path that does not resolve returns none here, without trying statfs.
  if (auto mounts = read_mount_table()) return filesystem_type_name(path, *mounts);
  struct statfs info;
  std::memset(&info, 0, sizeof info);
  if (::statfs(path.c_str(), &info) != 0) return std::nullopt;
  return name_for_magic(static_cast<unsigned long>(info.f_type));
}

}  // namespace quillmar::platform
