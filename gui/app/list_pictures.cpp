/*
 * Supplies the list with waveforms and covers, and runs the artwork browser with its popover.
 * start_list_pictures builds the caches and the callbacks through which rows ask for pictures;
 * pump_list_pictures then collects finished work and steers the waveform cache by what the player
 * is doing. The browser's covers take a separate path: one request at a time, identified by a key
 * of query and library version. What the user does there comes back as requests, which
 * carry_out_artwork_request turns into changes of the list scope or the popover.
 */
#include "gui/app/list_pictures.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/base/text.h"
#include "core/db/app_db.h"
#include "core/query/asset_memory_query.h"
#include "core/query/asset_query.h"
#include "gui/app/action_notices.h"
#include "gui/app/default_artwork.h"
#include "gui/app/list_reload.h"
#include "gui/app/session_flush.h"
#include "gui/backend/backend_list_pictures.h"
#include "gui/backend/backend_waveform_requests.h"
#include "gui/i18n/i18n.h"
#include "gui/models/list_road.h"
#include "gui/views/inspector/artwork_popover.h"
#include "gui/views/results/artwork_browser.h"
#include "gui/widgets/toolkit_colour.h"
#include "quillmar_resources/embedded.h"

namespace quillmar::app {

namespace {

namespace ab = artwork_browser;
using Clock = std::chrono::steady_clock;

// Prefers the backend's clock, the same one the cover cache is given, and falls back to the steady
// clock without a backend.
Clock::time_point pictures_now(const QuillmarApp& app) {
  if (app.backend && app.backend->core().clock) return app.backend->core().clock->now();
  return Clock::now();
}

void pictures_repaint_after(const QuillmarApp& app, std::chrono::milliseconds delay) {
  if (app.backend && app.backend->core().repaint) app.backend->core().repaint->request_repaint_after(delay);
}

// The rows within ten rows of the playing row, nearest first; none when it is not listed.
std::optional<std::vector<std::string>> playing_row_window(const QuillmarApp& app) {
  const auto& transport = app.player.transport;
  // No value means that nothing is playing, and the caller clears the window. A playing file that
  // is not listed gives an empty window instead.
  if (!transport.is_playing || !transport.loaded_path) return std::nullopt;
  const auto& rows = app.list.rows;
  const auto found = std::find_if(rows.begin(), rows.end(), [&](const db::AssetRowDto& row) { return row.path == *transport.loaded_path; });
  if (found == rows.end()) return std::vector<std::string>{};
  const auto playing = static_cast<std::size_t>(found - rows.begin());
  // The index is unsigned, so the reach is compared before it is subtracted. With a reach of 10
  // and 100 rows, playing row 3 gives rows 0 to 13, and playing row 50 gives rows 40 to 60.
  const std::size_t first = playing >= list_engine::PLAYBACK_WINDOW_REACH ? playing - list_engine::PLAYBACK_WINDOW_REACH : 0;
  const std::size_t last = std::min(rows.size(), playing + list_engine::PLAYBACK_WINDOW_REACH + 1);
  std::vector<std::string> paths;
  paths.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) paths.push_back(rows[i].path);
  // The playing row's position is passed relative to the slice: 3 in the first case, 10 in the
  // second.
  return list_engine::playback_window_paths(paths, playing - first);
}

void steer_waveforms(QuillmarApp& app, list_engine::WaveformCache& cache) {
  auto& lp = app.list_pictures;
  const auto at = pictures_now(app);
  // The index status is read from the database, so it is asked for at most once per refresh
  // interval and not on every pump.
  if (!lp.index_checked_at || at - *lp.index_checked_at >= INDEX_STATUS_REFRESH) {
    lp.index_checked_at = at;
    auto status = app.backend ? db::asset_memory_index_status(*app.backend->core().db)
                              : Result<db::AssetMemoryIndexStatus>(err("no library"));
    // A status that could not be read counts as busy, the same as an index that is not ready.
    cache.set_index_busy(!status || !status->ready);
  }
  // Waiting for the file and waiting for its waveform count as one load, so passing straight from
  // one to the other signals neither an end nor a new start.
  const bool loading =
      app.player.transport.pending_load_path.has_value() || app.player.pictures.waveform_in_flight.has_value();
  // The cache is told only about changes, by comparison with the state kept from the previous
  // call; a load lasting many pumps is announced once.
  if (loading && !lp.player_loading) cache.player_load_started();
  if (!loading && lp.player_loading) cache.player_load_finished();
  lp.player_loading = loading;
  if (auto window = playing_row_window(app)) {
    cache.set_playback_window(*window);
  } else {
    cache.clear_playback_window();
  }
  // The player's own finished waveform, once per file.
  const auto& shown = app.player.player_waveform;
  // A waveform that still carries ready_bins is passed over and looked at again on the next pump.
  // The remembered path keeps a finished one from being handed over repeatedly.
  if (shown && !shown->second.ready_bins && lp.handed_over_path != shown->first) {
    lp.handed_over_path = shown->first;
    cache.replace_from_waveform(shown->first, shown->second);
  }
}

void poll_unique_artworks(QuillmarApp& app) {
  auto& unique = app.list_pictures.unique;
  if (!unique.rx) return;
  auto answer = unique.rx->try_recv();
  if (!answer) {
    // A sender that went away without an answer frees the slot, so the covers can be asked for
    // again. If the answer is merely not there yet, the receiver stays.
    if (answer.error() == RecvError::Disconnected) unique.rx.reset();
    return;
  }
  unique.rx.reset();
  if (*answer) {
    unique.artworks = std::move(**answer);
    // The key moves along with its covers, so loaded_key names the query that the grid's contents
    // answer.
    unique.loaded_key = std::move(unique.in_flight_key);
  } else {
    unique.artworks.clear();
    // Without a loaded key, a failed query does not pass for a loaded one, and the next
    // ensure_unique_artworks_loaded may ask again.
    unique.loaded_key.reset();
  }
  unique.in_flight_key.reset();
}

std::optional<std::string> scoped_artwork_hash(const QuillmarApp& app) {
  const auto& scope = list_query_scope(app.list.query);
  // The query's own scope comes first; the list's scope is consulted only when the query names no
  // artwork.
  if (scope.artwork_hash) return scope.artwork_hash;
  if (app.list.scope) return app.list.scope->artwork_hash;
  return std::nullopt;
}

// The embedded built-in artwork, shared by every default-cover request: the pale one in a
// light theme, where the dark tile would read as a hole in every row.
const std::shared_ptr<const std::string>& built_in_list_artwork(bool light) {
  // Both images are built on the first call and then shared, so requests copy a pointer and not
  // the image. A resource that is not found becomes an empty string.
  static const auto dark =
      std::make_shared<const std::string>(resources::find("artwork/default-artwork.png").value_or(std::string_view{}));
  static const auto pale =
      std::make_shared<const std::string>(resources::find("artwork/default-artwork-light.png").value_or(std::string_view{}));
  // If the pale image is empty, a light theme gets the dark one too.
  return light && !pale->empty() ? pale : dark;
}

// What rows without a cover show this frame: the user's default artwork when its file
// reads (cropped as the settings say), else the built-in image.
list_engine::DefaultCoverSource default_cover_source(QuillmarApp& app) {
  list_engine::DefaultCoverSource source;
  // Both the entry and its bytes must be present; otherwise the built-in image is used.
  if (auto custom = default_artwork_bytes(app); custom && custom->bytes) {
    const auto& art = app.inspector.default_artwork;
    source.built_in = false;
    source.name = std::move(custom->uri);
    source.bytes = std::move(custom->bytes);
    source.x = art.default_artwork_crop_x;
    source.y = art.default_artwork_crop_y;
    source.zoom = art.default_artwork_crop_scale;
    return source;
  }
  source.bytes = built_in_list_artwork(app.theme.theme.is_light);
  return source;
}

// The rows' and tiles' pictures from the caches. Each call looks the cache up again, so
// the list never holds on to one the window has dropped.
asset_list::ListPictureSources list_picture_sources(QuillmarApp& app) {
  // The callbacks keep this pointer, so the app must stay at the same address for as long as they
  // can be called.
  QuillmarApp* a = &app;
  asset_list::ListPictureSources sources;
  sources.waveform = [a](const std::string& path) -> asset_list::ListWaveformEntry {
    list_engine::WaveformCache* cache = a->list_pictures.waveforms.get();
    if (cache == nullptr) return {};
    // The request goes in before the lookup, so a row drawn for the first time can already find
    // the entry its own request made.
    cache->request_with_scroll_policy(path);
    const list_engine::ListWaveformState* entry = cache->entry(path);
    using Kind = asset_list::ListWaveformEntry::Kind;
    if (entry == nullptr) return {};
    if (const auto* ready = std::get_if<list_engine::WaveformReady>(entry)) {
      // A finished entry without an envelope has nothing to draw and is reported like a failed
      // one, not as pending.
      if (!ready->envelope) return {Kind::unavailable, {}};
      // The span points into the cache's envelope without copying it, so it must not be kept
      // beyond the entry's life.
      return {Kind::ready, std::span<const float>(*ready->envelope)};
    }
    if (std::holds_alternative<list_engine::WaveformFailed>(*entry)) return {Kind::unavailable, {}};
    return {Kind::pending, {}};
  };
  // Rows ahead of a fast scroll join the same queue; the cache's scroll hold paces them.
  sources.prefetch = [a](const std::string& path) {
    if (auto* cache = a->list_pictures.waveforms.get()) cache->request_with_scroll_policy(path);
  };
  sources.notify_scroll_input = [a] {
    if (auto* cache = a->list_pictures.waveforms.get()) cache->notify_scroll_input();
  };
  sources.cover = [a](std::string_view key, std::uint32_t side) -> std::optional<asset_list::ListCover> {
    list_engine::CoverCache* covers = a->list_pictures.covers.get();
    if (covers == nullptr) return std::nullopt;
    const auto texture = covers->get_or_request(key, side);
    // A texture number of 0 counts as no cover, just like a missing one.
    if (!texture || *texture == 0) return std::nullopt;
    // The texture number travels as a pointer value and must not be dereferenced. The reported
    // edge is held between 16 and 512: a side of 8 gives 16, 40 stays 40, and 900 gives 512.
    return asset_list::ListCover{reinterpret_cast<void*>(static_cast<std::uintptr_t>(*texture)),
                                 std::clamp<std::uint32_t>(side, 16, 512)};
  };
  sources.default_cover = [a](std::uint32_t side) -> std::optional<asset_list::ListCover> {
    list_engine::BuiltInListArtworkCache* covers = a->list_pictures.default_covers.get();
    if (covers == nullptr) return std::nullopt;
    const auto texture = covers->get(side);
    if (!texture || *texture == 0) return std::nullopt;
    // The edge depends on whether the current source is the built-in image, so it is read from the
    // cache on each call.
    return asset_list::ListCover{reinterpret_cast<void*>(static_cast<std::uintptr_t>(*texture)),
                                 list_engine::default_cover_edge(covers->source().built_in, side)};
  };
  return sources;
}

}  // namespace

void start_list_pictures(QuillmarApp& app, CoverTextureHooks textures) {
  // Without a backend no cache is built and no callback is set; the other functions here check for
  // missing caches.
  if (!app.backend) return;
  const backend::CoreHandles& core = app.backend->core();
  app.list_pictures.waveforms = std::make_unique<list_engine::WaveformCache>(backend::list_waveform_services(core));
  list_engine::CoverCacheServices covers;
  // The callback keeps its own copy of the database handle and does not go through the app.
  covers.load = [db = core.db](const std::string& hash, std::uint32_t size) {
    return backend::load_list_cover(*db, hash, size);
  };
  // The hooks are held in locals because the cover cache and the default-cover cache each need a
  // copy.
  const auto covers_upload = textures.upload;
  const auto covers_release = textures.release;
  const auto covers_repaint = [repaint = core.repaint](std::chrono::milliseconds delay) {
    if (repaint) repaint->request_repaint_after(delay);
  };
  covers.upload = covers_upload;
  covers.release = covers_release;
  covers.repaint_after = covers_repaint;
  covers.clock = core.clock;
  app.list_pictures.covers = std::make_unique<list_engine::CoverCache>(std::move(covers));
  list_engine::DefaultCoverServices defaults;
  defaults.decode = backend::decode_default_cover;
  defaults.upload = covers_upload;
  defaults.release = covers_release;
  defaults.repaint_after = covers_repaint;
  app.list_pictures.default_covers = std::make_unique<list_engine::BuiltInListArtworkCache>(std::move(defaults));
  // The source is set right away, so default covers can be asked for before the first pump.
  app.list_pictures.default_covers->set_source(default_cover_source(app));

  auto& workers = app.player.pictures.workers;
  // Each worker function captures a copy of the core handles, so it does not depend on the
  // reference above, which ends with this function.
  workers.spawn_waveform = [core](std::uint64_t generation, std::string path, std::uint64_t width, bool bust,
                                  Sender<PlayerResultMsg<waveform::WaveformPeaks>> results) {
    backend::spawn_player_waveform(core, std::move(results), std::move(path), generation,
                                   static_cast<std::int64_t>(std::min<std::uint64_t>(width, INT64_MAX)), bust);
  };
  workers.spawn_xray = [core](std::uint64_t generation, std::string path, std::uint64_t width,
                              Sender<PlayerResultMsg<xray::XRayWaveform>> results) {
    backend::spawn_player_xray(core, std::move(results), std::move(path), static_cast<std::size_t>(width), generation);
  };
  app.results.pictures = list_picture_sources(app);
}

// Collects what the caches and the artwork query have finished. Covers and the browser's answer
// come before the early return, so they are served even without a waveform cache.
void pump_list_pictures(QuillmarApp& app) {
  auto& lp = app.list_pictures;
  if (lp.covers) lp.covers->drain();
  if (lp.default_covers) {
    lp.default_covers->drain();
    // A default artwork chosen, cropped or reset in the settings reaches the rows here.
    lp.default_covers->set_source(default_cover_source(app));
  }
  poll_unique_artworks(app);
  if (!lp.waveforms) return;
  // Steering comes first, so the pump already works with the current playback window and loading
  // state.
  steer_waveforms(app, *lp.waveforms);
  lp.waveforms->pump();
}

// Drops waveforms, covers and the browser's query state together. The default covers are left
// alone, as they follow their source on each pump.
void invalidate_list_pictures(QuillmarApp& app) {
  if (app.list_pictures.waveforms) app.list_pictures.waveforms->invalidate_all();
  if (app.list_pictures.covers) app.list_pictures.covers->invalidate_all();
  invalidate_unique_artworks(app);
}

ab::UniqueArtworksQueryKey unique_artworks_query_key(const QuillmarApp& app, std::int64_t assets_version) {
  ab::UniqueArtworksQueryKey key;
  // The version is part of the key, so a changed library makes the loaded covers out of date even
  // when the query is the same.
  key.assets_version = assets_version;
  key.text = std::string(list_query_text(app.list.query));
  if (auto filter = list_query_filter(app.list.query)) {
    key.library = filter->library;
    key.category = filter->category;
    key.subcategory = filter->subcategory;
  }
  key.scope = list_query_scope(app.list.query);
  // This is the applied filter, the same one the list's pages are asked with, so the browser and
  // the rows follow the same conditions.
  key.advanced = app.settings.advanced_filter.applied.to_dto();
  return key;
}

bool unique_artworks_query_is_filtered(const QuillmarApp& app) { return unique_artworks_query_key(app, 0).is_filtered(); }

// Forgets the request, both keys and the time of the version reading, so the next load reads the
// version afresh and asks again. The covers stay; with no key left to compare, they remain in view
// until the new answer comes.
void invalidate_unique_artworks(QuillmarApp& app) {
  auto& unique = app.list_pictures.unique;
  unique.rx.reset();
  unique.loaded_key.reset();
  unique.in_flight_key.reset();
  unique.version_read_at.reset();
}

void ensure_unique_artworks_loaded(QuillmarApp& app) {
  if (!app.inspector.inspector_artwork_tab) return;
  auto& unique = app.list_pictures.unique;
  if (!app.backend) {
    unique.artworks.clear();
    invalidate_unique_artworks(app);
    return;
  }
  // No query is started while artwork extraction reports progress; the covers already loaded stay
  // in view.
  if (backend::artwork_extraction_progress()) return;
  const auto at = pictures_now(app);
  if (!unique.version_read_at || at - *unique.version_read_at >= INDEX_STATUS_REFRESH) {
    unique.version_read_at = at;
    auto version = db::assets_version(*app.backend->core().db);
    // A version that cannot be read becomes 0, and the key is still built with it.
    unique.assets_version = version ? *version : 0;
  }
  auto key = unique_artworks_query_key(app, unique.assets_version);
  if (unique.rx) {
    // The running request already answers this key, so it is left to finish. A request for another
    // key is dropped, and its late answer is never read.
    if (unique.in_flight_key == key) return;
    unique.rx.reset();
  }
  if (unique.loaded_key && *unique.loaded_key == key) return;
  // This refers to one of the two stored keys and does not copy it, so it must be used before
  // in_flight_key is replaced below. The loaded key is preferred because it describes the covers
  // on view.
  const auto& previous = unique.loaded_key ? unique.loaded_key : unique.in_flight_key;
  // A changed query blanks the grid until its covers come; a changed library alone keeps
  // the old covers in view meanwhile.
  if (previous && !previous->same_query(key)) unique.artworks.clear();
  db::AssetFilterDto filter{key.library, key.category, key.subcategory};
  unique.rx = app.backend->artwork().spawn_unique_artworks(key.text, filter, key.advanced, key.scope);
  // The key is moved only after the request has been built from its fields.
  unique.in_flight_key = std::move(key);
}

ab::ArtworkBrowserState artwork_browser_state(const QuillmarApp& app) {
  const auto& unique = app.list_pictures.unique;
  ab::ArtworkBrowserState state;
  // The state borrows the covers instead of copying them, so it is good only while the app's list
  // stays unchanged.
  state.artworks = &unique.artworks;
  state.active_hash = scoped_artwork_hash(app);
  state.request_in_flight = unique.rx.has_value();
  if (app.backend) {
    state.progress = backend::artwork_extraction_progress();
    state.extraction_running = state.progress.has_value();
  }
  state.query_filtered = unique_artworks_query_is_filtered(app);
  return state;
}

// Works as a switch: the artwork already in force is taken out, another replaces it. From no scope
// and no label, hash "a1" with label " Rain " sets the label "Rain"; the same call again removes
// the hash, then the empty scope, and then the label if no asset filter is set.
void scope_by_artwork(QuillmarApp& app, const std::string& hash, const std::string& label) {
  auto& list = app.list;
  if (list.scope && list.scope->artwork_hash == hash) {
    list.scope->artwork_hash.reset();
    // A scope with other active values survives; only an empty one is removed, so that an unscoped
    // list holds no scope at all.
    if (!db::asset_query_scope_has_active_values(*list.scope)) list.scope.reset();
    // A folder or tag scope left in force keeps its label.
    if (!list.scope && !list.asset_filter) list.scope_label.reset();
  } else {
    if (!list.scope) list.scope.emplace();
    list.scope->artwork_hash = hash;
    // A label already set by a folder or tag scope is kept. A label of nothing but white space
    // falls back to the translated word.
    if (!list.scope_label) {
      const std::string_view name = text::trim_unicode_white_space(label);
      list.scope_label = name.empty() ? i18n::translate("图片") : std::string(name);
    }
  }
  mark_session_dirty(app);
  (void)ask_for_list(app, MIN_FIRST_PAGE_ROWS, false);
}

void open_artwork_context_popover(QuillmarApp& app, ab::ArtworkContextPopover popover) {
  app.list_pictures.artwork_popover = std::move(popover);
}

void apply_artwork_popover_outcome(QuillmarApp& app, const ab::ArtworkPopoverOutcome& outcome) {
  auto& slot = app.list_pictures.artwork_popover;
  // With no popover open the whole outcome is ignored, a new size included.
  if (!slot) return;
  // The size is taken before the action, because the reveal and find branches return early.
  if (outcome.new_artwork_size) {
    app.inspector.inspector_artwork_size = *outcome.new_artwork_size;
    mark_ui_key_dirty(app, "inspector-artwork-size");
  }
  switch (outcome.action) {
    case ab::ArtworkPopoverOutcome::Action::Reveal:
      if (slot->sample_path) reveal_library_path(app, *slot->sample_path);
      slot.reset();
      return;
    case ab::ArtworkPopoverOutcome::Action::Find: {
      // A copy is needed: the slot is emptied first, while the hash and label are still used
      // afterwards.
      const auto popover = *slot;
      slot.reset();
      // scope_by_artwork would remove a hash that is already in force, so finding the current
      // artwork must not call it.
      if (popover.hash && scoped_artwork_hash(app) != popover.hash) scope_by_artwork(app, *popover.hash, popover.label);
      return;
    }
    case ab::ArtworkPopoverOutcome::Action::None:
      break;
  }
  if (outcome.close) slot.reset();
}

// Takes the request by value, so the popover inside can be moved into the app's slot.
void carry_out_artwork_request(QuillmarApp& app, ab::ArtworkRequest request) {
  if (auto* scope = std::get_if<ab::ScopeByArtwork>(&request)) {
    scope_by_artwork(app, scope->hash, scope->label);
  } else if (auto* open = std::get_if<ab::OpenArtworkPopover>(&request)) {
    open_artwork_context_popover(app, std::move(open->popover));
  } else if (auto* outcome = std::get_if<ab::ArtworkPopoverOutcome>(&request)) {
    apply_artwork_popover_outcome(app, *outcome);
  }
}

void draw_artwork_side(QuillmarApp& app, requests::RequestQueue& queue) {
  // Runs before the state is built, so a query started now already shows as in flight in the same
  // frame.
  ensure_unique_artworks_loaded(app);
  const style::StyleCtx ctx{app.theme.style_registry, app.theme.te_hits, style::Page::Main, false};
  const auto frame = views::results::draw_artwork_browser(artwork_browser_state(app), ctx, app.list_pictures.covers.get(), queue);
  if (frame.repaint_soon) pictures_repaint_after(app, std::chrono::milliseconds(200));
}

void apply_artwork_debug_switch(QuillmarApp& app, const std::optional<std::string>& value) {
  if (!value) return;
  // Any value opens the artwork tab; only "popover" goes on to open the popover as well.
  app.inspector.inspector_artwork_tab = true;
  if (*value != "popover") return;
  // An empty list gives an empty sample path, and the popover still opens.
  const std::string sample = app.list.rows.empty() ? std::string() : app.list.rows.front().path;
  open_artwork_context_popover(app, ab::make_popover(false, sample, std::string("debug"), "Debug", 1080.0f, 180.0f));
}

// Draws only while the slot is filled. The queue carries the answers; the slot itself is changed
// when an outcome is applied, not here.
void draw_artwork_popover_window(QuillmarApp& app, requests::RequestQueue& queue) {
  if (!app.list_pictures.artwork_popover) return;
  const auto& theme = app.theme.theme;
  const views::inspector::ArtworkPopoverColours colours{
      widgets::to_imgui(theme.surface_elevated), widgets::to_imgui(theme.border_default),
      widgets::to_imgui(theme.text_primary), widgets::to_imgui(theme.text_muted),
      widgets::to_imgui(theme.surface_elevated_strong)};
  views::inspector::draw_artwork_popover({*app.list_pictures.artwork_popover, app.inspector.inspector_artwork_size},
                                         colours, queue);
}

}  // namespace quillmar::app
