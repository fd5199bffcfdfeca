#include "gui/app/request_dispatch.h"

#include <type_traits>
#include <utility>

namespace quillmar::app {

namespace {

namespace rq = requests;
using backend::Backend;

// One overload per request kind; a kind added to the request type without one here does
// not compile (the visit below finds no match).
struct Dispatch {
  Backend& backend;

  // Carried out on the application state before the backend's requests
  // (player_requests.h); none reaches here.
  RequestAnswer operator()(const rq::PlayerRequest&) const { return {}; }
  // Carried out on the application state too (toolbar_requests.h).
  RequestAnswer operator()(const rq::ToolbarRequest&) const { return {}; }
  // Carried out on the application state (sidebar_actions.h); none reaches here.
  RequestAnswer operator()(const rq::SidebarRequest&) const { return {}; }
  // Carried out on the application state right after the results list drew
  // (results_list.h); none reaches here.
  RequestAnswer operator()(const rq::ResultsRequest&) const { return {}; }
  // Carried out on the application state as well (list_pictures.h).
  RequestAnswer operator()(const artwork_browser::ArtworkRequest&) const { return {}; }
  RequestAnswer operator()(rq::PlayPreview r) const {
    backend.preview().queue_audio_load(r.request_id, std::move(r.path), r.start_seconds);
    return {};
  }
  RequestAnswer operator()(rq::StopPreview) const {
    backend.preview().stop();
    return {};
  }
  RequestAnswer operator()(rq::PausePreview) const {
    backend.preview().pause();
    return {};
  }
  RequestAnswer operator()(rq::ResumePreview) const {
    backend.preview().resume();
    return {};
  }
  RequestAnswer operator()(rq::SeekPreview r) const {
    backend.preview().seek(r.seconds);
    return {};
  }
  RequestAnswer operator()(rq::LoadListPage r) const {
    return backend.query().spawn_query_page(std::move(r.query), std::move(r.page), std::move(r.advanced),
                                            r.list_generation, r.kind);
  }
  RequestAnswer operator()(rq::SearchDirectories r) const {
    return backend.query().spawn_search_directories(std::move(r.text), std::move(r.filter), std::move(r.advanced),
                                                    std::move(r.scope), r.generation, r.list_generation,
                                                    std::move(r.caller_text), std::move(r.caller_texts),
                                                    backend.core().repaint);
  }
  RequestAnswer operator()(rq::ListSelectedRows r) const {
    return backend.query().list_assets_for_paths(r.paths, r.fields);
  }
  RequestAnswer operator()(rq::ReadInspectorMetadata r) const {
    backend.inspector().queue_detail_metadata(r.request_id, std::move(r.path));
    return {};
  }
  RequestAnswer operator()(rq::ReadInspectorArtwork r) const {
    backend.inspector().queue_detail_artwork(r.request_id, std::move(r.artwork_hash), r.size);
    return {};
  }
  RequestAnswer operator()(rq::RunLibraryAction r) const {
    return backend.library().spawn_database_action(std::move(r.action), backend.core().repaint);
  }
  RequestAnswer operator()(rq::SwitchLibrary r) const {
    return backend.library().spawn_database_switch(std::move(r.name));
  }
  RequestAnswer operator()(rq::SyncLibrary r) const {
    return backend.library().spawn_db_sync_with_target_name(r.direction, r.replace, std::move(r.target_name));
  }
  RequestAnswer operator()(rq::SetFavorite r) const {
    backend.library().set_favorite(r.path, r.favorite);
    return {};
  }
  RequestAnswer operator()(rq::AddWatchedFolder r) const {
    return backend.folder_watch().spawn_add_watched_folder(std::move(r.path));
  }
  RequestAnswer operator()(rq::RemoveWatchedFolder r) const {
    return backend.folder_watch().spawn_remove_watched_folder(std::move(r.path));
  }
  RequestAnswer operator()(rq::SetFolderWatchEnabled r) const {
    return backend.folder_watch().spawn_set_folder_watch_enabled(r.watching);
  }
  RequestAnswer operator()(rq::SetWatchedFolderEnabled r) const {
    return backend.folder_watch().spawn_set_watched_folder_enabled(std::move(r.path), r.watching);
  }
  RequestAnswer operator()(rq::PauseFolderWatch) const { return backend.folder_watch().spawn_pause_folder_watch(); }
  RequestAnswer operator()(rq::ResumeFolderWatch) const { return backend.folder_watch().spawn_resume_folder_watch(); }
  RequestAnswer operator()(rq::RescanWatchedFolders r) const {
    return backend.folder_watch().spawn_folder_watch_rescan(std::move(r.paths));
  }
  RequestAnswer operator()(rq::SyncPendingFolderWatch) const {
    return backend.folder_watch().spawn_folder_watch_sync_pending();
  }
  RequestAnswer operator()(rq::ExtractMissingArtwork) const { return backend.artwork().spawn_extract_missing_artwork(); }
  RequestAnswer operator()(rq::ImportPaths r) const {
    backend.import().import_with_progress(std::move(r.paths));
    return {};
  }
  RequestAnswer operator()(rq::CancelImport) const {
    backend.import().cancel_import();
    return {};
  }
  // Carried out on the application state by the overlay's window step; none reaches here.
  RequestAnswer operator()(const rq::ImportOverlayButton&) const { return {}; }
  RequestAnswer operator()(rq::RefreshSidebar) const {
    backend.sidebar().spawn_sidebar_snapshot_refresh();
    return {};
  }
};

}  // namespace

RequestAnswer carry_out(Backend& backend, requests::Request request) {
  return std::visit(Dispatch{backend}, std::move(request));
}

}  // namespace quillmar::app
