#pragma once
// The file a browser saves for a pack's address, and finding it in a folder. Only the
// expected name, the browser's numbered copies of it ("name (1).ext") and its unfinished
// forms (".crdownload", ".part", ".download") are candidates, so no other file of the
// user's Downloads folder is ever taken.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::model_download {

struct BrowserDownloadCandidate {
  std::filesystem::path path;
  std::uint64_t size = 0;
  bool complete = false;    // false for the browser's unfinished file
  bool exact_name = false;  // the name equals the expected one
};

// The last path segment of the address (before "?" or "#"), else the fallback's last
// component; "无法推断浏览器下载文件名。" when neither gives one.
Result<std::string> browser_download_name_for_url(std::string_view url, const std::filesystem::path& fallback);

// "zip", "dmg" or "tar.gz" by the address's ending (query and fragment cut off).
std::string package_extension_for_url(std::string_view url);

std::optional<BrowserDownloadCandidate> browser_download_candidate_from_entry(const std::filesystem::path& path,
                                                                             std::string_view file_name,
                                                                             std::string_view expected);

// The best candidate in the folder: larger size, then complete, then exact name.
std::optional<BrowserDownloadCandidate> browser_download_candidate(const std::filesystem::path& folder,
                                                                   std::string_view expected);

}  // namespace quillmar::model_download
