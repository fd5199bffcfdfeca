/*
 * Recognises exchange files by name, deletes the old ones from a folder, and compares two texts
 * without stopping at the first difference. The sweep relies on the name test, so a new kind of
 * file is swept only once that test knows it.
 */
#include "core/daw_bridges/companion_exchange.h"

#include <algorithm>
#include <array>
#include <string>
#include <system_error>

namespace quillmar::companion_exchange {

namespace fs = std::filesystem;

bool is_exchange_file_name(std::string_view name) {
  constexpr std::array<std::string_view, 3> kTargets = {".req.json", ".req.ready", ".res.json"};
  for (const std::string_view target : kTargets) {
    const std::string temporary = std::string(target) + ".tmp";
    if (name.ends_with(target) || name.ends_with(temporary)) return true;
    // Matches ".7.res.json.41.tmp": the target followed by a dot, inside a hidden name.
    const bool hidden_temporary = name.starts_with('.') && name.ends_with(".tmp");
    if (hidden_temporary && name.find(std::string(target) + ".") != std::string_view::npos) return true;
  }
  return false;
}

void sweep_stale_exchange_files(const fs::path& folder, std::chrono::seconds age) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const auto now = fs::file_time_type::clock::now();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    if (!is_exchange_file_name(it->path().filename().native())) continue;
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec) || !it->is_regular_file(entry_ec)) continue;
    const auto modified = it->last_write_time(entry_ec);
    // A file dated in the future gives a negative age and stays.
    if (entry_ec || now - modified < age) continue;
    fs::remove(it->path(), entry_ec);
  }
}

bool same_text(std::string_view a, std::string_view b) {
  const std::size_t n = std::max(a.size(), b.size());
  // Differences are only gathered in diff, never acted on early, so the loop runs its full length.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

}  // namespace quillmar::companion_exchange
