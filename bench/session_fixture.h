#pragma once
// A library session at the size the benches measure: `tabs` tabs, each with
// `paths_per_tab` selected and collapsed paths, and 200 history entries.
#include <fmt/format.h>

#include <cstddef>

#include "gui/models/session_state.h"

namespace quillmar::bench {

inline session_state::LibrarySessionState session_at_size(std::size_t tabs, std::size_t paths_per_tab) {
  session_state::LibrarySessionState state;
  for (std::size_t t = 0; t < tabs; ++t) {
    auto tab = session_state::default_state(fmt::format("Tab {}", t), "#00A497").tabs[0];
    for (std::size_t p = 0; p < paths_per_tab; ++p) {
      // Click order, not sorted: the writer sorts.
      const std::size_t n = (p * 7919) % paths_per_tab;
      tab.selected_paths.push_back(fmt::format("/Volumes/SFX/Library {}/Category {}/Take {}.wav", t, n % 97, n));
      tab.collapsed_directory_paths.push_back(fmt::format("/Volumes/SFX/Library {}/Category {}/Sub {}", t, n % 97, n));
    }
    state.tabs.push_back(std::move(tab));
  }
  state.active_tab_id = state.tabs.front().id;
  for (int h = 0; h < 200; ++h) state.playback_history.push_back(fmt::format("/Volumes/SFX/played {}.wav", h));
  return state;
}

}  // namespace quillmar::bench
