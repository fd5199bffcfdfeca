#pragma once
// What a view may ask of the backend, as one closed type: a view pushes `Request`s onto
// the frame's `RequestQueue` and never sees a backend service; the application shell
// takes them after the views have drawn and carries each out (gui/app/request_dispatch).
// Every request is one the backend already serves; an answer comes back on the service's
// channels, slots or events, never through the view that asked.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/query/asset_order.h"
#include "core/query/filter_clauses.h"
#include "gui/models/call_options.h"
#include "gui/models/artwork_browser_model.h"
#include "gui/models/database_action_request.h"
#include "gui/models/list_query.h"
#include "gui/models/player_requests.h"
#include "gui/models/toolbar_requests.h"
#include "gui/models/sidebar_requests.h"
#include "gui/models/results_requests.h"

namespace quillmar::requests {

using backend::MetadataFields;
using backend::PageKind;
using backend::ReplaceExisting;
using backend::Switch;
using backend::SyncDirection;

// ---- Preview player ----
// Loads the sound paused at `start_seconds`; the newest request id wins.
struct PlayPreview {
  std::uint64_t request_id = 0;
  std::string path{};
  std::optional<double> start_seconds{};
};
struct StopPreview {};
struct PausePreview {};
struct ResumePreview {};
struct SeekPreview {
  double seconds = 0.0;
};

// ---- Lists and searches ----
// One page of a tab's list or search.
struct LoadListPage {
  backend::ListQuery query{};
  db::AssetQueryPageDto page{};
  db::AdvancedAssetFilterDto advanced{};
  std::uint64_t list_generation = 0;
  PageKind kind = PageKind::first;
};
// The folders holding a search's matches; the caller's values come back with the answer.
struct SearchDirectories {
  std::string text{};
  db::AssetFilterDto filter{};
  db::AdvancedAssetFilterDto advanced{};
  db::AssetQueryScopeDto scope{};
  std::uint64_t generation = 0;
  std::uint64_t list_generation = 0;
  std::string caller_text{};
  std::vector<std::string> caller_texts{};
};
// The rows of the selected paths.
struct ListSelectedRows {
  std::vector<std::string> paths{};
  MetadataFields fields = MetadataFields::omit;
};

// ---- Inspector ----
struct ReadInspectorMetadata {
  std::uint64_t request_id = 0;
  std::string path{};
};
struct ReadInspectorArtwork {
  std::uint64_t request_id = 0;
  std::string artwork_hash{};
  std::uint32_t size = 0;  // 0: 64 pixels
};

// ---- Library ----
struct RunLibraryAction {
  backend::DatabaseActionRequest action{};
};
struct SwitchLibrary {
  std::string name{};
};
struct SyncLibrary {
  SyncDirection direction = SyncDirection::push;
  ReplaceExisting replace = ReplaceExisting::no;
  std::optional<std::string> target_name{};
};
struct SetFavorite {
  std::string path{};
  Switch favorite = Switch::on;
};

// ---- Watched folders ----
struct AddWatchedFolder {
  std::string path{};
};
struct RemoveWatchedFolder {
  std::string path{};
};
struct SetFolderWatchEnabled {
  Switch watching = Switch::on;
};
struct SetWatchedFolderEnabled {
  std::string path{};
  Switch watching = Switch::on;
};
struct PauseFolderWatch {};
struct ResumeFolderWatch {};
// No list: every enabled watched folder.
struct RescanWatchedFolders {
  std::optional<std::vector<std::string>> paths{};
};
struct SyncPendingFolderWatch {};

// ---- Artwork, import, sidebar ----
struct ExtractMissingArtwork {};
struct ImportPaths {
  std::vector<std::string> paths{};
};
struct CancelImport {};
struct RefreshSidebar {};

// ---- The import overlay's buttons (carried out on the application state) ----
struct ImportOverlayButton {
  enum class Kind { close, cancel, open_failure_report };
  Kind kind = Kind::close;
};

using Request =
    std::variant<PlayerRequest, PlayPreview, StopPreview, PausePreview, ResumePreview, SeekPreview, LoadListPage, SearchDirectories,
                 ListSelectedRows, ReadInspectorMetadata, ReadInspectorArtwork, RunLibraryAction, SwitchLibrary,
                 SyncLibrary, SetFavorite, AddWatchedFolder, RemoveWatchedFolder, SetFolderWatchEnabled,
                 SetWatchedFolderEnabled, PauseFolderWatch, ResumeFolderWatch, RescanWatchedFolders,
                 SyncPendingFolderWatch, ExtractMissingArtwork, ImportPaths, CancelImport, RefreshSidebar,
                 ToolbarRequest, ImportOverlayButton, SidebarRequest, ResultsRequest,
                 // carried out on the application state (app/list_pictures)
                 artwork_browser::ArtworkRequest>;

// The requests of one frame, in the order the views pushed them. Views and the shell run
// on the GUI thread only, so a plain vector without a lock is enough.
class RequestQueue {
 public:
  void push(Request request) { requests_.push_back(std::move(request)); }
  std::vector<Request> take_all() { return std::exchange(requests_, {}); }
  bool empty() const { return requests_.empty(); }
  // Whether a request pushed so far satisfies `pred` (the frame looks for one it carries
  // out early).
  template <typename Pred>
  bool any(Pred pred) const {
    return std::any_of(requests_.begin(), requests_.end(), pred);
  }

 private:
  std::vector<Request> requests_{};
};

}  // namespace quillmar::requests
