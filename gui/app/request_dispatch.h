#pragma once
// Carries out the views' requests against the backend: each request kind goes to the
// one service that serves it. Requests that answer on a channel of their own give back
// its receiver, which the shell keeps and polls; the others answer through the services'
// shared channels, slots and events (or not at all), and give back nothing.
#include <cstdint>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "core/folder_watch/watch_commands.h"
#include "gui/backend/backend.h"
#include "gui/models/requests.h"

namespace quillmar::app {

using RequestAnswer = std::variant<std::monostate,                                            // no channel of its own
                                   backend::Rx<backend::LoadPageMsg>,                         // LoadListPage
                                   backend::Rx<backend::SearchDirectoriesMsg>,                // SearchDirectories
                                   Result<std::vector<db::AssetRowDto>>,                      // ListSelectedRows
                                   backend::Rx<backend::DatabaseActionResult>,                // RunLibraryAction
                                   backend::Rx<backend::DbSwitchMsg>,                         // SwitchLibrary
                                   backend::Rx<backend::DatabaseSyncOutcome>,                 // SyncLibrary
                                   backend::Rx<Result<folder_watch::FolderWatchStatus>>,      // watched folders
                                   backend::Rx<Result<std::uint64_t>>>;                       // ExtractMissingArtwork

RequestAnswer carry_out(backend::Backend& backend, requests::Request request);

}  // namespace quillmar::app
