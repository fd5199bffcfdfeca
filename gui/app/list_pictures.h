#pragma once
// The shell's side of the list rows' pictures: making the row waveform cache and the cover
// cache at start-up, the frame's steering of the waveform cache (the query index's
// readiness, the player's loads, the rows around the playing row) and its pump, the
// covers' upload, the player's picture workers, the distinct covers of the current list
// for the artwork browser, and carrying out the browser's and the popover's requests.
#include <string>

#include "gui/app/app_state.h"
#include "gui/models/artwork_browser_model.h"
#include "gui/models/requests.h"

namespace quillmar::app {

inline constexpr std::chrono::milliseconds INDEX_STATUS_REFRESH{500};

// Makes both caches over the backend's library and fills the player's picture workers;
// nothing without a backend.
void start_list_pictures(QuillmarApp& app, CoverTextureHooks textures);
// The frame's step (before the panels are drawn): steering flags, the playback window,
// the waveform cache's pump, the covers' upload and the unique artworks' answer.
void pump_list_pictures(QuillmarApp& app);
// The list changed under the rows (a reload, another library, imported paths).
void invalidate_list_pictures(QuillmarApp& app);

// The unique-artworks request: started while the artwork tab shows and no extraction runs,
// when the list's query or the library's change counter moved.
void ensure_unique_artworks_loaded(QuillmarApp& app);
void invalidate_unique_artworks(QuillmarApp& app);
bool unique_artworks_query_is_filtered(const QuillmarApp& app);
artwork_browser::UniqueArtworksQueryKey unique_artworks_query_key(const QuillmarApp& app, std::int64_t assets_version);
// What the browser draws from this frame.
artwork_browser::ArtworkBrowserState artwork_browser_state(const QuillmarApp& app);

// Adds the artwork to the list scope, or removes it when it is already the scope's. The
// label names the scope unless one is in force already (a folder's).
void scope_by_artwork(QuillmarApp& app, const std::string& hash, const std::string& label);
void open_artwork_context_popover(QuillmarApp& app, artwork_browser::ArtworkContextPopover popover);
void apply_artwork_popover_outcome(QuillmarApp& app, const artwork_browser::ArtworkPopoverOutcome& outcome);
void carry_out_artwork_request(QuillmarApp& app, artwork_browser::ArtworkRequest request);

// The details panel's artwork tab: the browser, then the popover when one is open.
void draw_artwork_side(QuillmarApp& app, requests::RequestQueue& queue);
// QUILLMAR_DEBUG_ARTWORK: the artwork tab at start; "popover" also opens a popover.
void apply_artwork_debug_switch(QuillmarApp& app, const std::optional<std::string>& value);
// The popover over everything (drawn with the windows).
void draw_artwork_popover_window(QuillmarApp& app, requests::RequestQueue& queue);

}  // namespace quillmar::app
