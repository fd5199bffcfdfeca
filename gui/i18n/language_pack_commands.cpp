/*
 * Collects the installed language packs from two folders and hands them on as whole, UTF-8-checked
 * texts. The installed listing gets the folder pair first, which also creates the primary folder,
 * then scans primary and secondary in turn with one shared running total, so the total limit
 * covers both together. Content is read during the scan; sorting and naming follow once both
 * folders are done. A failure in any scan step returns an error in place of the packs gathered so
 * far.
 */
#include "gui/i18n/language_pack_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/base/file_handle.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "platform/folders.h"

namespace quillmar::language_pack_commands {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::string_view kGapReportPrefix = "quillmar-language-gap-report";

// The extension is matched without regard to ASCII case, the report prefix exactly: "EN.CSV" is a
// pack, "quillmar-language-gap-report-1.csv" is not.
bool is_pack_name(const fs::path& path) {
  const std::string extension = path.extension().string();
  return text::eq_ignore_ascii_case(extension, ".csv") && !path.stem().string().starts_with(kGapReportPrefix);
}

struct Found {
  fs::path path;
  bool secondary;
  std::string content;
};

// One instance serves both folders. `sum` adds the sizes measured before reading, not the bytes
// read.
struct Totals {
  std::uint64_t per_file_limit;
  std::uint64_t total_limit;
  std::uint64_t sum = 0;
};

// Reads at most one byte past the limit, so a file that grew after it was measured is
// still refused rather than read whole.
Result<std::string> read_pack(const fs::path& path, std::uint64_t per_file_limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return err(fmt::format("读取语言包失败：{}", std::strerror(errno)));
  std::string content(per_file_limit + 1, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  // A file shorter than the buffer ends in eof and fail, which is normal here; only bad() means a
  // read error, and gcount() gives the true length.
  if (in.bad()) return err(fmt::format("读取语言包失败：{}", std::strerror(errno)));
  content.resize(static_cast<std::size_t>(in.gcount()));
  // The buffer was sized for the largest allowed pack, and the contents of all packs are held at
  // once.
  content.shrink_to_fit();
  if (content.size() > per_file_limit) {
    return err(fmt::format("语言包超过单文件限制（最多 {} MiB）：{}", per_file_limit / kMiB, path.string()));
  }
  return content;
}

// The pack files of one folder, in directory order: each counted toward the total before
// it is read, and read before the next entry is looked at.
Result<void> scan_folder(const fs::path& folder, bool secondary, Totals& totals, std::vector<Found>& found) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return err(fmt::format("读取语言包目录失败：{}", ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return err(fmt::format("读取语言包文件失败：{}", ec.message()));
    const fs::directory_entry& entry = *it;
    // The entry itself, not what a link points to: only plain files are packs.
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) return err(fmt::format("读取语言包文件类型失败：{}", ec.message()));
    // Skipped entries are neither measured nor counted, so folders, links and other files cannot
    // use up the limits.
    if (!fs::is_regular_file(status) || !is_pack_name(entry.path())) continue;
    const std::uint64_t size = entry.file_size(ec);
    if (ec) return err(fmt::format("读取语言包大小失败：{}", ec.message()));
    if (size > totals.per_file_limit) {
      return err(fmt::format("语言包超过单文件限制（最多 {} MiB）：{}", totals.per_file_limit / kMiB, entry.path().string()));
    }
    // Tested by subtraction because the sum itself could wrap to a small number and slip under the
    // limit. Reaching the limit exactly is allowed: with 2 MiB and 16 MiB, eight full packs pass
    // and one more byte fails.
    if (size > UINT64_MAX - totals.sum) return err("语言包总大小溢出。");
    totals.sum += size;
    if (totals.sum > totals.total_limit) {
      return err(fmt::format("语言包总大小超过限制（最多 {} MiB）。", totals.total_limit / kMiB));
    }
    auto content = read_pack(entry.path(), totals.per_file_limit);
    if (!content) return err(content.error());
    if (!utf8::is_valid(*content)) return err(fmt::format("语言包不是有效 UTF-8：{}", entry.path().string()));
    found.push_back({entry.path(), secondary, std::move(*content)});
  }
  // A failed increment yields the end iterator and so leaves the loop; without this check a partly
  // read folder would count as complete.
  if (ec) return err(fmt::format("读取语言包文件失败：{}", ec.message()));
  return ok();
}

}  // namespace

Result<LanguagePackDirs> language_pack_dirs() {
  const auto config = platform::user_config_dir();
  if (!config) return err("无法定位系统数据目录。");
  LanguagePackDirs dirs{*config / "quillmar" / "languages", *config / "com.quillmar.app" / "languages"};
  // The user's packs sit in the program's own configuration: owner-only whatever the umask.
  if (const int error = create_private_directories(dirs.primary); error != 0) {
    return err(fmt::format("创建语言包目录失败：{}", std::error_code(error, std::generic_category()).message()));
  }
  return dirs;
}

Result<std::vector<LanguagePackFileDto>> list_language_pack_files(const fs::path& primary, const fs::path& secondary,
                                                                  std::uint64_t per_file_limit,
                                                                  std::uint64_t total_limit) {
  Totals totals{per_file_limit, total_limit};
  std::vector<Found> found;
  for (const auto& [folder, is_secondary] : {std::pair{primary, false}, std::pair{secondary, true}}) {
    std::error_code ec;
    // A folder that is missing or cannot be examined is passed over without an error.
    if (!fs::is_directory(folder, ec)) continue;
    if (auto scanned = scan_folder(folder, is_secondary, totals, found); !scanned) return err(scanned.error());
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.secondary != b.secondary) return a.secondary;
    // Compares native code units, not by locale: "B.csv" comes before "a.csv".
    return a.path.filename().native() < b.path.filename().native();
  });

  std::vector<LanguagePackFileDto> files;
  files.reserve(found.size());
  for (Found& pack : found) {
    std::string name = pack.path.filename().string();
    // Several files can end up with this name, so it does not identify a pack.
    if (!utf8::is_valid(name)) name = "language.csv";
    files.push_back({std::move(name), std::move(pack.content), pack.secondary});
  }
  return files;
}

Result<std::vector<LanguagePackFileDto>> list_installed_language_pack_files() {
  const auto dirs = language_pack_dirs();
  if (!dirs) return err(dirs.error());
  return list_language_pack_files(dirs->primary, dirs->secondary, kPackFileLimit, kPackTotalLimit);
}

}  // namespace quillmar::language_pack_commands
