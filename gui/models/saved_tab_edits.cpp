/*
 * Edits a vector of saved tabs in place, searching it from the front, and makes the ids for new
 * entries. Saving a view is the one edit that can add an entry; renaming and removing report
 * whether the list changed.
 */
#include "gui/models/saved_tab_edits.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "core/base/clock.h"
#include "core/base/text.h"

namespace quillmar::app {

namespace {
std::atomic<std::uint64_t> saved_tab_id_counter{0};
}  // namespace

std::string next_saved_library_tab_id() {
  const auto since = clock::since_unix_epoch();
  const std::uint64_t nanos = since ? clock::whole_units<std::chrono::nanoseconds>(*since) : 0;
  // The counter keeps ids apart within the process when two calls read the same time, or when the
  // clock gives none and `nanos` is 0. Relaxed order is enough, as only the uniqueness of the
  // fetched number matters.
  const std::uint64_t count = saved_tab_id_counter.fetch_add(1, std::memory_order_relaxed);
  return fmt::format("tabs-{:032x}-{:016x}", nanos, count);
}

void save_view_under_name(std::vector<SavedLibraryTab>& tabs, std::string name, std::string color,
                          LibraryTabViewState view) {
  // Names are compared exactly, so "Drums" and "drums" are two saved tabs.
  const auto same = std::find_if(tabs.begin(), tabs.end(), [&](const SavedLibraryTab& tab) { return tab.name == name; });
  if (same != tabs.end()) {
    same->color = std::move(color);
    same->view_state = std::move(view);
    return;
  }
  tabs.push_back(SavedLibraryTab{std::move(view), next_saved_library_tab_id(), std::move(name), std::move(color)});
}

bool rename_saved_library_tab_by_id(std::vector<SavedLibraryTab>& tabs, std::string_view id, std::string_view name) {
  const std::string trimmed(text::trim_unicode_white_space(name));
  if (trimmed.empty() || tabs.empty()) return false;
  const auto found = std::find_if(tabs.begin(), tabs.end(), [&](const SavedLibraryTab& tab) { return tab.id == id; });
  if (found == tabs.end() || found->name == trimmed) return false;
  found->name = trimmed;
  return true;
}

bool remove_saved_library_tab_by_id(std::vector<SavedLibraryTab>& tabs, std::string_view id) {
  return std::erase_if(tabs, [&](const SavedLibraryTab& tab) { return tab.id == id; }) > 0;
}

}  // namespace quillmar::app
