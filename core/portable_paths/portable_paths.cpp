/*
 * Turns absolute paths into portable locators, each a root's UUID, a normalized relative path, its
 * lowercase key and a hash, and turns relative paths back into paths below a root. Text enters
 * through normalize_uuid and normalize_relative_path. The locating functions then pick the deepest
 * root holding a path and hand the rest to make_locator, which normalizes it and hashes UUID and
 * key together. locate_lexical_path and FolderRootLocator compare paths as text, while
 * CanonicalRootLocator resolves links on disk first. A volume is identified by the UUID in a small
 * JSON marker in its top folder, which ensure_volume_marker reads or creates without replacing one
 * already there. Failures come back as Result errors; only a failing ICU normalizer is fatal.
 */
#include "core/base/system_errors.h"
#include "core/base/utf8.h"
#include "core/portable_paths/portable_paths.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <utility>

#include "core/base/fatal_error.h"
#include "core/base/file_handle.h"
#include "core/base/hash.h"
#include "core/base/json_duplicates.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/base/uuid.h"
#include "platform/volumes.h"

namespace quillmar::portable_paths {
namespace fs = std::filesystem;
namespace {

using system_errors::errno_text;

// ---------------------------------------------------------------------------------------
// UUIDs

bool is_hex_digit(char c) {
  // Plain ASCII ranges, so the answer depends neither on the locale nor on whether char is signed.
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// `index` counts bytes from 0 in the piece handed in; the message counts from 1. It must lie
// inside `text`, since the byte there is read without a check.
std::string invalid_character(std::string_view text, std::size_t index) {
  // Show the whole (possibly multi-byte) character when it is UTF-8.
  std::size_t length = 1;
  // The cast keeps lead bytes from 0x80 up from turning negative where char is signed. A stray
  // continuation byte stays one byte long, substr stops at the end of a cut-off character, and
  // to_valid makes either one printable.
  const auto lead = static_cast<unsigned char>(text[index]);
  if (lead >= 0xF0) length = 4;
  else if (lead >= 0xE0) length = 3;
  else if (lead >= 0xC0) length = 2;
  const auto shown = utf8::to_valid(text.substr(index, length));
  return "invalid character: expected a hexadecimal digit, found '" + shown + "' at " + std::to_string(index + 1);
}

// The 32 digits of a UUID text in one of the accepted layouts, or the parser's
// description of what is wrong.
Result<std::string> uuid_digits(std::string_view text) {
  std::string_view hyphenated;
  // Each accepted layout has its own length, so the length alone selects it: 32 bare digits, 36
  // with four hyphens, 38 with two braces more, 45 with the nine characters of "urn:uuid:" in
  // front. The last three all leave a 36-character hyphenated piece for the loop below.
  switch (text.size()) {
    case 32:
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_hex_digit(text[i])) return err(invalid_character(text, i));
      }
      return std::string(text);
    case 36: hyphenated = text; break;
    case 38:
      if (text.front() != '{' || text.back() != '}') return err("invalid format: 38 characters must be a braced UUID");
      hyphenated = text.substr(1, 36);
      break;
    case 45:
      if (!text.starts_with("urn:uuid:")) return err("invalid format: 45 characters must begin with \"urn:uuid:\"");
      hyphenated = text.substr(9);
      break;
    default:
      return err("invalid length: expected 32, 36, 38 or 45 characters, found " + std::to_string(text.size()));
  }
  std::string digits;
  digits.reserve(32);
  for (std::size_t i = 0; i < hyphenated.size(); ++i) {
    // The hyphens split the text into groups of 8, 4, 4, 4 and 12. Exactly four of the 36
    // positions are skipped, so a run through the loop without error always leaves 32 digits.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (hyphenated[i] != '-') return err("invalid group layout: expected '-' at " + std::to_string(i + 1));
      continue;
    }
    if (!is_hex_digit(hyphenated[i])) return err(invalid_character(hyphenated, i));
    digits.push_back(hyphenated[i]);
  }
  return digits;
}

// ---------------------------------------------------------------------------------------
// Unicode

const icu::Normalizer2& nfc() {
  // Set up once, on first use; C++ makes that initialization thread-safe. ICU owns the instance,
  // so it must not be deleted.
  static const icu::Normalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || n == nullptr) fatal_error("ICU NFC normaliser is unavailable");
    return n;
  }();
  return *instance;
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::UnicodeString from_utf8(std::string_view text) {
  // fromUTF8 replaces malformed bytes with U+FFFD instead of failing, so validity has to be
  // checked before text gets here or two different names could become one.
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

icu::UnicodeString to_nfc(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = nfc().normalize(text, status);
  if (U_FAILURE(status)) fatal_error("ICU NFC normalisation failed");
  return out;
}

// Valid UTF-8 in, NFC out. ASCII is already in NFC.
std::string to_nfc(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  return to_utf8(to_nfc(from_utf8(text)));
}

// Each character replaced by its full, unconditional lowercase mapping (so a capital
// sigma is always a medial sigma, whatever follows), then NFC.
std::string lowercase_key(std::string_view text) {
  // ASCII needs neither ICU nor a second normalization: lowering it byte by byte gives ASCII
  // again.
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) c = text::ascii_lower(c);
    return out;
  }
  const icu::UnicodeString source = from_utf8(text);
  icu::UnicodeString lowered;
  const icu::Locale& root = icu::Locale::getRoot();
  // moveIndex32 advances by whole code points, so a character held as a surrogate pair is lowered
  // as one and never split.
  for (int32_t i = 0; i < source.length(); i = source.moveIndex32(i, 1)) {
    // Lowering one character at a time keeps the context rules (final sigma) out.
    icu::UnicodeString one(source.char32At(i));
    // The root locale keeps language rules such as the Turkish dotless i out, so a key is the same
    // on every machine. One character may become several, which is why the result is appended and
    // not written back in place.
    one.toLower(root);
    lowered.append(one);
  }
  // Lowering can undo NFC. A capital J followed by a combining caron has no composed form and
  // stays two code points, but its lowercase pair composes to U+01F0, so the text is composed
  // again.
  return to_utf8(to_nfc(lowered));
}

// The code points of valid UTF-8 text.
std::vector<UChar32> code_points(std::string_view text) {
  const icu::UnicodeString s = from_utf8(text);
  std::vector<UChar32> out;
  for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) out.push_back(s.char32At(i));
  return out;
}

bool is_windows_reserved_name(std::string_view component) {
  // Only the part before the first dot counts: "nul.tar.gz" gives "nul" and is reserved. Without a
  // dot, find returns npos and substr takes the whole name.
  const auto stem_end = component.find('.');
  std::string stem(component.substr(0, stem_end));
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  // Matches COM1 to COM9 and LPT1 to LPT9 only; COM0 fails on the digit and COM10 on the length.
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
         stem[3] <= '9';
}

bool is_windows_incompatible(UChar32 c) {
  // The C0 controls, DEL and the C1 controls. Slash and backslash are not in the list below
  // because normalize_relative_path has already split on both.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '"': case '*': case ':': case '<': case '>': case '?': case '|': return true;
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------
// Path components

// The components the way the platform's path library sees them: a leading "/" (however
// many slashes) is the component "/", empty and "." components are dropped except a
// leading ".", and ".." stays.
std::vector<std::string> split_components(const fs::path& path) {
  const std::string& text = path.native();
  std::vector<std::string> out;
  std::size_t i = 0;
  // The leading slashes collapse into one "/" component, so "//a/./b/" gives "/", "a", "b". A
  // relative path gets no such component and therefore never matches an absolute root.
  if (!text.empty() && text.front() == '/') {
    out.emplace_back("/");
    while (i < text.size() && text[i] == '/') ++i;
  }
  // True only while a relative path has produced no component yet. That keeps the dot of "./a" but
  // drops the one in "/./a" and in "a/./b".
  bool first = out.empty();
  while (i < text.size()) {
    const auto end = std::min(text.find('/', i), text.size());
    const std::string_view piece(text.data() + i, end - i);
    if (!piece.empty() && (piece != "." || first)) out.emplace_back(piece);
    if (!piece.empty()) first = false;
    i = end + 1;
  }
  return out;
}

// The components of `path` below `root`; nothing when it is not below it. Byte-wise.
std::optional<std::vector<std::string>> components_below(const std::vector<std::string>& root,
                                                         std::vector<std::string> path) {
  // Whole components are compared, so "/mnt/ab" is not below "/mnt/a". A path equal to the root
  // yields an empty list, not nullopt; callers rely on that difference to tell the root itself
  // from a path outside it.
  if (path.size() < root.size()) return std::nullopt;
  for (std::size_t i = 0; i < root.size(); ++i) {
    if (root[i] != path[i]) return std::nullopt;
  }
  path.erase(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(root.size()));
  return path;
}

std::string join(const std::vector<std::string>& parts, char separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back(separator);
    out += parts[i];
  }
  return out;
}

// Declared ahead of its definition because make_locator needs it; the unnamed namespace reopened
// further down is the same one.
std::string locator_hash_of_normalized_uuid(std::string_view uuid, std::string_view relative_path_key);

// `root_uuid` is already normalized (normalize_uuid), as every caller holds it.
Result<PortableLocator> make_locator(const std::string& root_uuid, const std::vector<std::string>& components) {
  // An empty component list joins to "" and is refused here as an empty path, so a locator for the
  // root itself cannot be made this way.
  auto normalized = normalize_relative_path(join(components, '/'));
  if (!normalized) return err(normalized.error());
  // Computed before the return statement moves the key out of `normalized`.
  std::string hash = locator_hash_of_normalized_uuid(root_uuid, normalized->relative_path_key);
  return PortableLocator{root_uuid, std::move(normalized->relative_path), std::move(normalized->relative_path_key),
                         std::move(hash)};
}

// ---------------------------------------------------------------------------------------
// Files

// Writes all bytes and flushes them to the device; 0 or the errno of the failing step.
int write_and_sync(int fd, std::string_view bytes) {
  // write may take only part of the bytes, so the loop drops what was accepted and carries on with
  // the rest. An interrupted call is simply repeated.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // The data has to be on the device before the caller renames the file into place, otherwise a
  // power cut could leave the final name on an incomplete file.
  if (::fsync(fd) != 0) return errno;
  return 0;
}

// Best effort: some file systems (FAT, network shares) refuse to sync a folder.
void sync_folder(const fs::path& folder) {
  // Syncing a file does not make its name durable; the folder entry needs its own fsync. The
  // results are ignored, so a caller learns nothing of a failure here.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

Result<std::string> read_whole_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return err(errno_text(errno));
  std::string content;
  std::array<char, 4096> buffer{};
  // read may return fewer bytes than asked for at any time; only a return of 0 marks the end of
  // the file.
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    if (n == 0) break;
    content.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return content;
}

bool exists_following_links(const fs::path& path) {
  std::error_code ec;
  // status follows links, so a link whose target is missing counts as absent, and so does a path
  // that cannot be examined.
  const auto status = fs::status(path, ec);
  return !ec && fs::exists(status);
}

// How a finished temporary marker was put in place.
enum class Install { Installed, AlreadyThere, Unsupported };

// Installs `temp` as `target` unless something is there already: an atomic rename that
// never replaces, else a hard link (also atomic and never replacing).
Result<Install> install_without_replacing(const fs::path& temp, const fs::path& target) {
  // On Installed the temporary name is gone. On any other outcome, errors included, `temp` is
  // still there and the caller has to remove it.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return Install::Installed;
  }
  int error = errno;
  if (error == EEXIST) return Install::AlreadyThere;
  // These three codes say that the kernel or file system lacks the no-replace rename, so the hard
  // link gets a try. Any other code is a real failure and is reported.
  if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP) return err(errno_text(error));
  // link gives the same file a second name and fails with EEXIST when the target is taken.
  // Removing the temporary name afterwards leaves the finished marker under its proper one.
  if (::link(temp.c_str(), target.c_str()) == 0) {
    ::unlink(temp.c_str());
    return Install::Installed;
  }
  error = errno;
  if (error == EEXIST) return Install::AlreadyThere;
  if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS) return Install::Unsupported;
  return err(errno_text(error));
}

// For volumes that support neither: the marker is created exclusively and written in
// place; a write that fails removes the partial file so that it cannot block the volume.
Result<VolumeMarker> create_marker_in_place(const fs::path& root, const fs::path& marker_path,
                                            const VolumeMarker& marker, const std::string& text) {
  // O_EXCL lets just one of several simultaneous creators succeed. The others get EEXIST and
  // return the marker they find, not their own.
  UniqueFd fd(::open(marker_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    const int error = errno;
    if (error == EEXIST) return read_volume_marker(root);
    return err("failed to create volume marker: " + errno_text(error));
  }
  int error = write_and_sync(fd.get(), text + "\n");
  // Closing can report a write error that had been held back, so its result counts too, but an
  // earlier write or sync error takes precedence in the message.
  const int close_error = fd.close();
  if (error == 0) error = close_error;
  if (error != 0) {
    ::unlink(marker_path.c_str());
    return err("failed to write volume marker: " + errno_text(error));
  }
  sync_folder(root);
  return marker;
}

// A JSON member as an unsigned 32-bit integer, or a description of why it is not one.
Result<std::uint32_t> json_u32(const nlohmann::json& value, std::string_view name) {
  // The parser stores a non-negative integer as unsigned, so this is the usual branch; the one
  // below takes values held as signed. 4294967296 fails both range tests, and 1.0 fails because it
  // is held as a floating-point number.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFULL) {
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 0xFFFFFFFFLL) {
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
  }
  return err("invalid value for `" + std::string(name) + "`: expected an integer from 0 to 4294967295, found " +
             value.dump());
}


}  // namespace


// -----------------------------------------------------------------------------------------

Result<std::string> normalize_uuid(std::string_view text) {
  // Surrounding white space is dropped before the length is looked at, since uuid_digits chooses
  // the layout by length.
  auto digits = uuid_digits(text::trim_unicode_white_space(text));
  if (!digits) return err("invalid portable UUID: " + digits.error());
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < digits->size(); ++i) {
    // These are positions among the 32 bare digits, so they differ from the hyphen positions 8,
    // 13, 18 and 23 in the finished text. Each accepted layout of one UUID ends as the same 36
    // lowercase characters, which lets callers compare UUIDs as strings.
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(text::ascii_lower((*digits)[i]));
  }
  return out;
}

namespace {

// Normalizing a normalized UUID gives it back, so the locators that hold one skip that.
std::string locator_hash_of_normalized_uuid(std::string_view uuid, std::string_view relative_path_key) {
  // The version is part of what is hashed, so raising LOCATOR_VERSION changes each locator hash.
  // Hashing the lowercase key and not the path gives "Clips/A.wav" and "clips/a.wav" under one
  // root the same hash.
  static const std::string kPrefix = "quillmar-portable-locator-v" + std::to_string(LOCATOR_VERSION);
  return hash::parts_sha256_hex(kPrefix, {uuid, relative_path_key});
}

}  // namespace

// Only the UUID is normalized here. The key is hashed as it comes, so the caller must pass one
// made by normalize_relative_path, or "" for the root itself.
Result<std::string> locator_hash(std::string_view root_uuid, std::string_view relative_path_key) {
  auto uuid = normalize_uuid(root_uuid);
  if (!uuid) return err(uuid.error());
  return locator_hash_of_normalized_uuid(*uuid, relative_path_key);
}

Result<NormalizedRelativePath> normalize_relative_path(std::string_view text) {
  if (text.empty()) return err("portable relative path is empty");
  const auto is_ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // Besides leading slashes of both kinds this refuses drive prefixes, so "C:clip.wav" fails here
  // as absolute and not later for its colon.
  if (text.front() == '/' || text.front() == '\\' || (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':')) {
    return err("portable relative path must not be absolute");
  }
  std::string slashed(text);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }

  std::vector<std::string> components;
  std::size_t start = 0;
  for (;;) {
    const auto end = std::min(slashed.find('/', start), slashed.size());
    const std::string_view piece(slashed.data() + start, end - start);
    // Double and trailing separators both end here. For "a/" the first piece stops at 1, short of
    // the size 2, so the loop goes round again and finds an empty piece at the end.
    if (piece.empty()) return err("portable relative path contains an empty component");
    if (piece == "." || piece == "..") return err("portable relative path contains a traversal component");
    // Composition needs text; a component that is not UTF-8 has no portable form.
    if (!utf8::is_valid(piece)) return err("portable path contains a non-UTF-8 component");
    std::string component = to_nfc(piece);
    // The naming checks look at the composed form because that is what gets stored. back() is
    // valid since empty pieces were refused above.
    if (component.back() == ' ' || component.back() == '.') {
      return err(user_text::fill("Windows 不支持以空格或句点结尾的路径组件：{}", {component}));
    }
    // An ASCII component's bytes are its code points: no decoding for the usual name.
    const bool incompatible =
        is_ascii(component)
            ? std::any_of(component.begin(), component.end(),
                          [](char c) { return is_windows_incompatible(static_cast<unsigned char>(c)); })
            : std::ranges::any_of(code_points(component), is_windows_incompatible);
    if (incompatible) return err(user_text::fill("路径组件包含 Windows 不兼容字符：{}", {component}));
    if (is_windows_reserved_name(component)) return err(user_text::fill("路径组件使用 Windows 保留名称：{}", {component}));
    components.push_back(std::move(component));
    if (end == slashed.size()) break;
    start = end + 1;
  }
  NormalizedRelativePath out;
  out.relative_path = join(components, '/');
  // The path keeps its case for opening the file and the key drops it for comparing:
  // "Clips\Été.WAV" gives the path "Clips/Été.WAV" and the key "clips/été.wav".
  out.relative_path_key = lowercase_key(out.relative_path);
  return out;
}

// Three outcomes to keep apart: an error when either path is not UTF-8, nullopt when `path` is not
// below `root`, and otherwise the components below it, an empty list when both are the same. The
// comparison is lexical and never touches the disk.
Result<std::optional<std::vector<std::string>>> relative_components(const fs::path& root, const fs::path& path) {
  const auto root_components = split_components(root);
  auto path_components = split_components(path);
  // as_const gives both pointers the same type, which the braced list needs, while path_components
  // itself stays movable for the return.
  for (const std::vector<std::string>* list : {&root_components, &std::as_const(path_components)}) {
    for (const auto& component : *list) {
      if (!utf8::is_valid(component)) return err("portable path contains a non-UTF-8 component");
    }
  }
  return components_below(root_components, std::move(path_components));
}

// Looks at the text only, so it also works for a root on a volume that is not mounted.
Result<void> validate_binding_path_syntax(const fs::path& path) {
  if (!path.native().starts_with('/')) return err("portable root binding must be an absolute path");
  if (!utf8::is_valid(path.native())) return err("portable root binding path is not valid UTF-8");
  return ok();
}

Result<fs::path> validate_absolute_root(const fs::path& path) {
  if (auto syntax = validate_binding_path_syntax(path); !syntax) return err(syntax.error());
  std::error_code ec;
  // canonical resolves links and fails when the path does not exist. The result is therefore
  // absolute and free of links and dots, which the component-wise comparisons elsewhere depend on.
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return err("failed to resolve portable root: " + system_errors::error_text(ec));
  if (!fs::is_directory(canonical, ec)) return err("portable root binding is not a directory");
  return canonical;
}

// "/mnt/Samples/" gives "Samples". Paths without a usable last component, such as "", "/" or one
// ending in "..", fall back to a fixed name, so the result is never blank.
std::string path_display_name(const fs::path& path) {
  const auto components = split_components(path);
  if (!components.empty()) {
    const std::string& last = components.back();
    if (last != "/" && last != ".." && last != "." && utf8::is_valid(last) &&
        !text::trim_unicode_white_space(last).empty()) {
      return last;
    }
  }
  return "Library";
}

Result<fs::path> volume_root_for_path(const fs::path& path) {
  // Asks the platform for the mounted volumes on each call, so a drive attached since the last one
  // is taken into account.
  return volume_root_for_path(path, platform::mounted_volume_roots());
}

Result<fs::path> volume_root_for_path(const fs::path& path, const std::vector<fs::path>& volume_roots) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return err("failed to resolve volume path: " + system_errors::error_text(ec));
  const auto path_components = split_components(canonical);
  std::optional<fs::path> best;
  std::size_t best_depth = 0;
  for (const auto& root : volume_roots) {
    // Mount points are canonical already; a root given through a link is compared by
    // where it leads.
    fs::path resolved = fs::weakly_canonical(root, ec);
    // A mount point that cannot be resolved is compared as given; it does not fail the whole
    // search.
    if (ec) resolved = root;
    const auto root_components = split_components(resolved);
    if (root_components.size() <= 1) continue;  // "/" is the start-up volume anyway
    if (!components_below(root_components, path_components)) continue;
    // The deepest mount wins: for "/mnt/card/a" the root "/mnt" has 2 components and "/mnt/card"
    // has 3, so the latter is taken. Of equally deep ones the first stays.
    if (!best || root_components.size() > best_depth) {
      best = resolved;
      best_depth = root_components.size();
    }
  }
  return best.value_or(fs::path("/"));
}

Result<fs::path> library_root_on_volume(const fs::path& volume_root, std::string_view base_relative_path) {
  // An empty base means the volume itself. It needs its own branch because resolve_bound_path
  // refuses an empty relative path.
  if (base_relative_path.empty()) return validate_absolute_root(volume_root);
  auto root = resolve_bound_path(volume_root, base_relative_path);
  if (!root) return err(root.error());
  std::error_code ec;
  // resolve_bound_path also returns paths that do not exist and paths to plain files, so the
  // folder check has to be made here.
  if (!fs::is_directory(*root, ec)) {
    return err(user_text::fill("素材卷上的逻辑根目录不存在：{}", {utf8::to_valid(root->native())}));
  }
  return root;
}

Result<fs::path> resolve_bound_path(const fs::path& root, std::string_view relative_path) {
  // The root is resolved first so that the comparison further down sets one link-free path against
  // another; a root reached through a link would otherwise seem not to contain its own files.
  auto canonical_root = validate_absolute_root(root);
  if (!canonical_root) return err(canonical_root.error());
  auto normalized = normalize_relative_path(relative_path);
  if (!normalized) return err(normalized.error());
  fs::path joined = *canonical_root;
  std::size_t start = 0;
  const std::string& relative = normalized->relative_path;
  for (;;) {
    const auto end = std::min(relative.find('/', start), relative.size());
    joined /= relative.substr(start, end - start);
    if (end == relative.size()) break;
    start = end + 1;
  }
  if (!exists_following_links(joined)) return joined;  // a missing file is not an error here
  std::error_code ec;
  // A link inside the root can lead elsewhere, so an existing target is resolved and compared
  // again. With a root "/mnt/card" and a link "out" to "/tmp", an existing "out/x" resolves to
  // "/tmp/x" and is refused.
  fs::path canonical = fs::canonical(joined, ec);
  if (ec) return err("failed to resolve portable asset path: " + system_errors::error_text(ec));
  auto below = relative_components(*canonical_root, canonical);
  if (!below) return err(below.error());
  if (!*below) return err("portable asset path escapes its bound root");
  return canonical;
}

// Compares text only, so the file and its root need not exist. A ".." in the part below the root
// is not folded; normalize_relative_path refuses it in make_locator.
Result<PortableLocator> locate_lexical_path(const std::vector<RootCandidate>& roots, const fs::path& path) {
  if (auto syntax = validate_binding_path_syntax(path); !syntax) return err(syntax.error());
  std::optional<std::pair<std::string, std::vector<std::string>>> best;
  std::size_t best_depth = 0;
  for (const auto& root : roots) {
    auto uuid = normalize_uuid(root.root_uuid);
    // One malformed UUID fails the call even when another root would have matched.
    if (!uuid) return err(uuid.error());
    auto below = relative_components(root.absolute_root, path);
    if (!below) return err(below.error());
    if (!*below) continue;
    const std::size_t depth = split_components(root.absolute_root).size();
    // Nested roots resolve to the innermost one, and the strict comparison keeps the first of
    // equally deep ones. FolderRootLocator::locate has to follow the same rule to give the same
    // locators.
    if (!best || depth > best_depth) {
      best.emplace(std::move(*uuid), std::move(**below));
      best_depth = depth;
    }
  }
  if (!best) return err("legacy asset path does not belong to a registered root");
  if (best->second.empty()) return err("素材路径不能等于素材根目录");
  return make_locator(best->first, best->second);
}

namespace {

// A path's components joined by "/": equal for paths that name the same place lexically.
std::string joined_components(const fs::path& path) {
  // Meant for equality tests only, not for opening: the leading component is itself "/", so "/a"
  // becomes "//a". "/a//b" and "/a/./b" come out alike.
  std::string text;
  for (const auto& component : split_components(path)) text += "/" + component;
  return text;
}

}  // namespace

// A bad root does not fail construction; its error is kept and returned by each later locate that
// gets past the syntax check. Without an error, normalized_uuids_[i] belongs to roots_[i], a
// pairing that locate indexes by.
FolderRootLocator::FolderRootLocator(std::vector<RootCandidate> roots) : roots_(std::move(roots)) {
  // What locate_lexical_path refuses for any path, whichever root it belongs to.
  for (const auto& root : roots_) {
    auto uuid = normalize_uuid(root.root_uuid);
    if (!uuid) {
      roots_error_ = uuid.error();
      return;
    }
    normalized_uuids_.push_back(std::move(*uuid));
    // Comparing the root with itself always matches, so the only thing this can report is a root
    // that is not UTF-8.
    if (auto below = relative_components(root.absolute_root, root.absolute_root); !below) {
      roots_error_ = below.error();
      return;
    }
    root_texts_.insert(joined_components(root.absolute_root));
  }
}

// Answers as locate_lexical_path would, but remembers the deepest root for each folder, so the
// files of one folder search the roots once. It adds to that cache without locking, so threads
// must not call it on one object at the same time.
Result<PortableLocator> FolderRootLocator::locate(const fs::path& path) {
  if (auto syntax = validate_binding_path_syntax(path); !syntax) return err(syntax.error());
  if (roots_error_) return err(*roots_error_);
  // A path that is a root itself is refused by that root, deeper than its folder's.
  if (root_texts_.contains(joined_components(path))) return locate_lexical_path(roots_, path);
  const fs::path folder = path.parent_path();
  // The new entry holds no index yet. If no root matches it stays that way, and the folder is
  // remembered as lying under none.
  auto [found, inserted] = deepest_by_folder_.try_emplace(folder.native());
  if (inserted) {
    // A root holding the path holds its folder or is that folder: the deepest one, the
    // first of equally deep ones.
    std::size_t best_depth = 0;
    for (std::size_t i = 0; i < roots_.size(); ++i) {
      auto below = relative_components(roots_[i].absolute_root, folder);
      if (!below) {
        // Without this the unfinished entry would make the next call believe that the folder had
        // been searched and belonged to no root.
        deepest_by_folder_.erase(found);
        return err(below.error());
      }
      if (!*below) continue;
      const std::size_t depth = split_components(roots_[i].absolute_root).size();
      if (!found->second || depth > best_depth) {
        found->second = i;
        best_depth = depth;
      }
    }
  }
  // A path under no root's folder (a root itself, say): every root, for the same error.
  if (!found->second) return locate_lexical_path(roots_, path);
  // locate_lexical_path with that one root, whose UUID was normalized once above and the
  // path's syntax checked here already: the copy of the root, its UUID's normalizing and
  // the second check were a fair part of each file's locator.
  const RootCandidate& root = roots_[*found->second];
  // The cache stores only which root to use; the components below it differ for each file and are
  // worked out here.
  auto below = relative_components(root.absolute_root, path);
  if (!below) return err(below.error());
  if (!*below) return err("legacy asset path does not belong to a registered root");
  if ((*below)->empty()) return err("素材路径不能等于素材根目录");
  return make_locator(normalized_uuids_[*found->second], **below);
}

// Resolves each root on disk once, so locate can be called for many paths without repeating that.
// Roots are checked in order and the first bad one, a missing folder for instance, becomes the
// error for later calls.
CanonicalRootLocator::CanonicalRootLocator(const std::vector<RootCandidate>& roots) {
  // What locate_path_inner refuses for any path: the first root that is not valid.
  for (const auto& root : roots) {
    auto uuid = normalize_uuid(root.root_uuid);
    if (!uuid) {
      roots_error_ = uuid.error();
      return;
    }
    auto canonical_root = validate_absolute_root(root.absolute_root);
    if (!canonical_root) {
      roots_error_ = canonical_root.error();
      return;
    }
    const std::size_t depth = split_components(*canonical_root).size();
    roots_.push_back(Root{std::move(*uuid), std::move(*canonical_root), depth});
  }
}

// The path must exist, because its links are resolved before the comparison. Its own error is
// reported ahead of a stored root error.
Result<PortableLocator> CanonicalRootLocator::locate(const fs::path& path, bool allow_root) const {
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return err("failed to resolve imported path: " + system_errors::error_text(ec));
  if (roots_error_) return err(*roots_error_);
  std::optional<std::pair<std::string, std::vector<std::string>>> best;
  std::size_t best_depth = 0;
  for (const auto& root : roots_) {
    auto below = relative_components(root.canonical, canonical);
    if (!below) return err(below.error());
    if (!*below) continue;
    if (!best || root.depth > best_depth) {
      // The UUID is copied because roots_ serves later calls too; the component list belongs to
      // this call and can be moved.
      best.emplace(root.uuid, std::move(**below));
      best_depth = root.depth;
    }
  }
  if (!best) return err("导入路径不属于任何已登记素材根");
  if (best->second.empty()) {
    if (!allow_root) return err("素材路径不能等于素材根目录");
    // The root's own locator has an empty path and key and is built by hand, because make_locator
    // refuses an empty path.
    auto hash = locator_hash(best->first, "");
    if (!hash) return err(hash.error());
    return PortableLocator{best->first, "", "", std::move(*hash)};
  }
  return make_locator(best->first, best->second);
}

Result<PortableLocator> locate_path_inner(const std::vector<RootCandidate>& roots, const fs::path& path,
                                          bool allow_root) {
  // Checks and resolves the roots again on each call. For many paths, build one
  // CanonicalRootLocator and reuse it.
  return CanonicalRootLocator(roots).locate(path, allow_root);
}

std::string volume_marker_json(const VolumeMarker& marker) {
  // ordered_json writes the members in the order they are added; the plain json type would sort
  // them by name.
  nlohmann::ordered_json json;
  json["marker_version"] = marker.marker_version;
  json["volume_uuid"] = marker.volume_uuid;
  // Invalid UTF-8 is written as a replacement character instead of throwing. The text has no final
  // newline; the code that writes the marker adds it.
  return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<VolumeMarker> read_volume_marker(const fs::path& volume_root) {
  auto root = validate_absolute_root(volume_root);
  if (!root) return err(root.error());
  auto text = read_whole_file(*root / VOLUME_MARKER_FILE_NAME);
  if (!text) return err("failed to read volume marker: " + text.error());

  nlohmann::json json;
  try {
    json = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception& e) {
    return err(std::string("failed to parse volume marker: ") + e.what());
  }
  const auto parse_error = [](const std::string& description) {
    return err("failed to parse volume marker: " + description);
  };
  if (!json.is_object()) return parse_error("expected a JSON object, found " + std::string(json.type_name()));
  // A parsed object holds one value per name, so repeats can only be seen in the raw text. The
  // lambda accepts just the empty trail, which limits the search to the top level.
  if (auto duplicate = quillmar::text::duplicate_record_member(*text, [](const auto& trail) { return trail.empty(); })) {
    return parse_error("duplicate field `" + *duplicate + "`");
  }
  const auto version_member = json.find("marker_version");
  if (version_member == json.end()) return parse_error("missing field `marker_version`");
  auto version = json_u32(*version_member, "marker_version");
  if (!version) return parse_error(version.error());
  const auto uuid_member = json.find("volume_uuid");
  if (uuid_member == json.end()) return parse_error("missing field `volume_uuid`");
  if (!uuid_member->is_string()) {
    return parse_error("invalid type for `volume_uuid`: expected a string, found " +
                       std::string(uuid_member->type_name()));
  }
  // Checked only after both members proved present and of the right type, so a marker of another
  // version without a volume_uuid is reported as missing that field. Members with other names are
  // ignored.
  if (*version != VOLUME_MARKER_VERSION) return err("unsupported volume marker version: " + std::to_string(*version));
  auto uuid = normalize_uuid(uuid_member->get<std::string>());
  if (!uuid) return err(uuid.error());
  return VolumeMarker{*version, std::move(*uuid)};
}

// Safe to call repeatedly: an existing marker is returned as it is, and one that cannot be read or
// parsed is an error and is not overwritten.
Result<VolumeMarker> ensure_volume_marker(const fs::path& volume_root) {
  auto root = validate_absolute_root(volume_root);
  if (!root) return err(root.error());
  const fs::path marker_path = *root / VOLUME_MARKER_FILE_NAME;
  if (exists_following_links(marker_path)) return read_volume_marker(*root);

  const VolumeMarker marker{VOLUME_MARKER_VERSION, uuid::random_v4()};
  const std::string text = volume_marker_json(marker);

  // The marker is written beside its place and then installed whole, so a drive pulled
  // out mid-write never carries a truncated marker, and the first installer wins.
  const fs::path temp_path = *root / (std::string(VOLUME_MARKER_FILE_NAME) + "-" + uuid::random_v4() + ".tmp");
  UniqueFd fd(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.valid()) return err("failed to create volume marker: " + errno_text(errno));
  // Written, synced and closed before it is installed, so the final name only ever appears on
  // complete content.
  int error = write_and_sync(fd.get(), text + "\n");
  const int close_error = fd.close();
  if (error == 0) error = close_error;
  if (error != 0) {
    ::unlink(temp_path.c_str());
    return err("failed to write volume marker: " + errno_text(error));
  }

  auto installed = install_without_replacing(temp_path, marker_path);
  if (!installed) {
    ::unlink(temp_path.c_str());
    return err("failed to create volume marker: " + installed.error());
  }
  switch (*installed) {
    case Install::Installed:
      sync_folder(*root);
      return marker;
    case Install::AlreadyThere:
      ::unlink(temp_path.c_str());
      // Another process installed its marker in the meantime. Its UUID is the volume's identity,
      // so the one generated here is dropped and the installed one returned.
      return read_volume_marker(*root);
    case Install::Unsupported:
      ::unlink(temp_path.c_str());
      return create_marker_in_place(*root, marker_path, marker, text);
  }
  return err("failed to create volume marker: unreachable");
}

bool should_create_volume_marker(const fs::path& volume_root) {
  // Compares components and not text, so "//" and "/./" count as the start-up volume just like
  // "/".
  return split_components(volume_root) != std::vector<std::string>{"/"};
}

}  // namespace quillmar::portable_paths
