/*
 * Works out the file name a browser gives to a pack's address and looks for that file among the
 * entries of a folder. The name from the address, or from the fallback path, is the expected one;
 * each entry's name is tested against it, and the entries that pass are ranked against one
 * another. Only names and sizes are read and no state is kept between calls, so a caller can poll
 * the folder.
 */
#include "core/model_packs/browser_handoff.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "core/base/text.h"
#include "core/base/utf8.h"

namespace quillmar::model_download {
namespace {

namespace fs = std::filesystem;

// The whole rest of the name after the expected one must equal an entry here: "pack.zip.part"
// matches, "pack.zip.part2" does not.
constexpr std::array<std::string_view, 3> kUnfinishedSuffixes = {".crdownload", ".part", ".download"};

std::string_view before_query(std::string_view url) {
  const auto cut = url.find_first_of("?#");
  return cut == std::string_view::npos ? url : url.substr(0, cut);
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "stem (N).ext", the name a browser gives a second copy beside an existing file; for a
// name with several dots the number may sit before any of them ("pack (1).tar.gz" or
// "pack.tar (1).gz").
bool is_numbered_copy(std::string_view name, std::string_view expected) {
  // For "pack.tar.gz" the splits tried are "pack" + ".tar.gz" and "pack.tar" + ".gz". The search
  // starts at index 1, so a leading dot is no split.
  for (std::size_t dot = expected.find('.', 1); dot != std::string_view::npos && dot + 1 < expected.size();
       dot = expected.find('.', dot + 1)) {
    const std::string_view stem = expected.substr(0, dot);
    const std::string_view extension = expected.substr(dot);
    // Without the length test, stem and extension could overlap in a short name and the unsigned
    // length below would wrap.
    if (!name.starts_with(stem) || !name.ends_with(extension) || name.size() <= stem.size() + extension.size()) {
      continue;
    }
    const std::string_view middle = name.substr(stem.size(), name.size() - stem.size() - extension.size());
    if (middle.size() >= 4 && middle.starts_with(" (") && middle.ends_with(")") &&
        all_digits(middle.substr(2, middle.size() - 3))) {
      return true;
    }
  }
  return false;
}

}  // namespace

Result<std::string> browser_download_name_for_url(std::string_view url, const fs::path& fallback) {
  const std::string_view path = before_query(url);
  const auto slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Trimming only decides whether the segment is blank; the name is returned untrimmed. An address
  // ending in "/" takes the fallback.
  if (!text::trim_unicode_white_space(last).empty()) return std::string(last);
  const std::string name = fallback.filename().string();
  if (name.empty() || !utf8::is_valid(name)) return err(std::string("无法推断浏览器下载文件名。"));
  return name;
}

std::string package_extension_for_url(std::string_view url) {
  const std::string lower = text::ascii_lowercase(before_query(url));
  if (lower.ends_with(".zip")) return "zip";
  if (lower.ends_with(".dmg")) return "dmg";
  return "tar.gz";
}

std::optional<BrowserDownloadCandidate> browser_download_candidate_from_entry(const fs::path& path,
                                                                             std::string_view file_name,
                                                                             std::string_view expected) {
  BrowserDownloadCandidate candidate{path, 0, false, false};
  if (file_name == expected) {
    candidate.complete = candidate.exact_name = true;
  } else if (file_name.starts_with(expected) &&
             std::find(kUnfinishedSuffixes.begin(), kUnfinishedSuffixes.end(), file_name.substr(expected.size())) !=
                 kUnfinishedSuffixes.end()) {
    candidate.complete = false;
  } else if (is_numbered_copy(file_name, expected)) {
    candidate.complete = true;
  } else {
    return std::nullopt;
  }
  std::error_code ec;
  // An entry that vanished since the listing cannot be sized and is no candidate.
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  candidate.size = size;
  return candidate;
}

std::optional<BrowserDownloadCandidate> browser_download_candidate(const fs::path& folder, std::string_view expected) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<BrowserDownloadCandidate> best;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error midway ends the listing, and the best entry so far is still returned.
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!utf8::is_valid(name)) continue;
    auto candidate = browser_download_candidate_from_entry(it->path(), name, expected);
    if (!candidate) continue;
    // A 60-byte "pack.zip.part" beats a finished 40-byte "pack.zip", since size is compared first.
    // On a full tie the entry seen earlier stays.
    const auto better = [&] {
      if (!best) return true;
      if (candidate->size != best->size) return candidate->size > best->size;
      if (candidate->complete != best->complete) return candidate->complete;
      return candidate->exact_name && !best->exact_name;
    }();
    if (better) best = std::move(candidate);
  }
  return best;
}

}  // namespace quillmar::model_download
