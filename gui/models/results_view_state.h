#pragma once
// What the results panel reads in one frame: the active tab's rows (borrowed, never
// copied), the selection, scrolling and paging, the tab strip's and header's lists and
// drags, the inline edit and the pill drag, the settings it follows, and the picture
// sources of the rows (list waveforms and covers). gui/app builds it from the application
// state every frame; the panel draws from it and pushes `ResultsRequest`s.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/query/asset_rows.h"
#include "gui/models/list_columns.h"
#include "gui/models/results_list.h"
#include "gui/models/sidebar_state.h"
#include "gui/style/style_ctx.h"
#include "gui/style/theme.h"

namespace quillmar::asset_list {

// What the list waveform cache holds for a path.
struct ListWaveformEntry {
  enum class Kind : std::uint8_t { absent, pending, unavailable, ready };
  Kind kind = Kind::absent;
  std::span<const float> envelope{};  // only when ready; valid for this frame
};
// A cover texture (the toolkit's texture id) and its side in pixels.
struct ListCover {
  void* texture = nullptr;
  std::uint32_t side = 0;
};

// The caches the rows and tiles ask for their pictures. Each answers at once and never
// blocks; an empty function stands for a cache the window does not have yet: the rows
// then draw an empty waveform strip and the cover placeholder.
struct ListPictureSources {
  // Asks for the path's waveform (the cache's scroll policy decides when to decode) and
  // answers what it holds now.
  std::function<ListWaveformEntry(const std::string& path)> waveform{};
  // Asks ahead of a fast scroll without reading the entry.
  std::function<void(const std::string& path)> prefetch{};
  // The wheel moved the list: the cache holds its decodes back for a moment.
  std::function<void()> notify_scroll_input{};
  // The cover of an artwork key at a side in pixels (16..512); none while it loads.
  std::function<std::optional<ListCover>(std::string_view artwork_key, std::uint32_t side)> cover{};
  // The cover for rows without one (the custom default artwork or the built-in one).
  std::function<std::optional<ListCover>(std::uint32_t side)> default_cover{};
};

struct ResultsViewState {
  // An import worker is running: only the importing state is shown.
  bool import_running = false;
  // No library is open: why nothing can be imported (translated), shown in place of the
  // empty list's invitation to drop files.
  std::optional<std::string> no_library{};
  // What narrows the list, for an empty list's words: the chip's scope (a category, a folder,
  // a tag; translated) and the searched text. With neither, the library holds no sounds.
  std::optional<std::string> narrowed_scope{};
  std::optional<std::string> narrowed_search{};
  // A similarity list that found nothing: its outcome (translated), said in place of the two.
  std::optional<std::string> similarity_outcome{};

  std::span<const db::AssetRowDto> rows{};
  const std::unordered_set<std::string>* selected_paths = nullptr;  // never null when built by gui/app
  std::optional<std::size_t> current_row{};
  bool scroll_selection_into_view = false;

  float scroll_x = 0.0f;
  float scroll_y = 0.0f;
  std::optional<ScrollSample> scroll_sample{};
  bool has_more_rows = false;
  bool page_request_in_flight = false;
  bool text_search = false;

  std::span<const list_engine::AssetColumn> columns{};
  std::optional<std::string> sort_key{};
  bool sort_ascending = false;
  std::optional<ReorderDrag> column_drag{};
  std::optional<std::string> header_focus_key{};  // the header cell holding the keyboard

  std::span<const std::string> tab_titles{};
  std::span<const std::string> tab_ids{};
  std::span<const std::string> tab_colors{};
  std::string_view default_tab_color{};  // for a colour text that is missing or does not read
  std::size_t active_tab = 0;
  std::optional<ReorderDrag> tab_drag{};

  std::optional<InlineEdit> inline_edit{};
  std::optional<SuperTagPillDrag> pill_drag{};
  GridHoverPlaybackState grid_hover{};

  // Settings.
  bool grid_layout = false;
  bool grid_random_colours = true;
  bool grid_hover_autoplay = false;
  bool remember_session_state = true;
  // Other windows: the plug-in window stops the wheel, both stop hover playback.
  bool plugin_window_open = false;
  bool settings_window_open = false;
  bool context_menu_open = false;

  const std::unordered_set<std::string>* played_paths = nullptr;
  std::optional<std::string> player_path{};
  float playback_progress = 0.0f;  // 0..1
  const std::unordered_map<std::string, float>* similarity_scores = nullptr;
  const std::unordered_map<std::string, sidebar_tree::Rgba8>* tag_colours = nullptr;
  std::span<const std::string> palette{};

  theme::Color32 accent{0, 164, 151, 255};
  style::StyleCtx style{};
  ListPictureSources pictures{};

  // Selection helpers that tolerate the null pointers of a hand-built state.
  bool is_selected_path(const std::string& path) const {
    return selected_paths != nullptr && selected_paths->contains(path);
  }
  std::size_t selection_count() const { return selected_paths != nullptr ? selected_paths->size() : 0; }
};

}  // namespace quillmar::asset_list
