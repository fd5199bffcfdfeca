/*
 * Turns import progress numbers into the lines an import overlay can show and guesses how long
 * building the search index will take. The functions keep no state: each result depends on the
 * arguments, plus the current translation for worded lines.
 */
#include "gui/models/import_state.h"

#include <algorithm>

#include <fmt/format.h>

#include "gui/i18n/i18n.h"

namespace quillmar::app {
namespace {

constexpr std::uint64_t kWaitingForDiskAfterSecs = 4;
constexpr std::uint64_t kIndexEstimateCapSecs = 1800;
constexpr std::uint64_t kIndexMicrosPerRow = 40;
constexpr std::uint64_t kIndexBaseSecs = 2;

}  // namespace

ImportState default_import_state() {
  ImportState state;
  state.progress_text = i18n::translate("准备导入…");
  return state;
}

std::string import_clock_text(std::uint64_t seconds) { return fmt::format("{:02}:{:02}", seconds / 60, seconds % 60); }

std::string import_remaining_text(std::uint64_t seconds) {
  return i18n::translate("约") + " " + import_clock_text(seconds);
}

std::string import_scanning_phase_text(std::uint64_t discovered, std::uint64_t elapsed_secs) {
  // A single discovered file is enough to show the count again, however slow the disk is.
  if (discovered == 0 && elapsed_secs > kWaitingForDiskAfterSecs) return i18n::translate("正在等待磁盘响应…");
  return i18n::tf("扫描中…已发现 {} 个文件", {std::to_string(discovered)});
}

std::uint64_t import_search_index_estimated_secs(std::uint64_t rows,
                                                 std::optional<std::pair<std::uint64_t, std::uint64_t>> history) {
  if (history && history->first > 0 && history->second > 0) {
    // The 128-bit product cannot overflow. With a history of 1000 rows in 500 ms, 3000 rows give
    // 1500 ms, rounded up to 2 s.
    const unsigned __int128 ms = static_cast<unsigned __int128>(history->second) * std::max<std::uint64_t>(rows, 1) /
                                 history->first;
    const unsigned __int128 secs = (ms + 999) / 1000;
    return static_cast<std::uint64_t>(std::clamp<unsigned __int128>(secs, 1, kIndexEstimateCapSecs));
  }
  const std::uint64_t quotient = static_cast<std::uint64_t>(static_cast<unsigned __int128>(rows) * kIndexMicrosPerRow / 1'000'000);
  // Testing before adding keeps the sum within the cap; 1,000,000 rows give 40 + 2 = 42 s.
  if (quotient >= kIndexEstimateCapSecs - kIndexBaseSecs) return kIndexEstimateCapSecs;
  return quotient + kIndexBaseSecs;
}

}  // namespace quillmar::app
