#pragma once
// The window's calls into the backend's transfer services: the transfer job, its cancel
// flag, the integration install and check, the session question, the Resolve runtime's
// download progress, and why a target cannot be reached yet.
#include <optional>
#include <string>
#include <string_view>

#include "core/base/channel.h"
#include "core/base/result.h"
#include "gui/app/frame_polls_state.h"
#include "gui/backend/backend.h"

namespace quillmar::app {

Receiver<Result<DawImportOutcome>> spawn_daw_import(backend::Backend& backend, DawImportRequest request);
void request_daw_import_cancel(backend::Backend& backend);
Receiver<Result<std::string>> spawn_install_integration(backend::Backend& backend, const std::string& id);
Receiver<Result<DawIntegrationCheck>> spawn_check_integration_installed(backend::Backend& backend, const std::string& id);
Receiver<Result<DawDetection>> spawn_daw_folder(backend::Backend& backend, const std::string& id);
std::optional<DawInstallProgress> resolve_runtime_progress(const backend::Backend& backend);
void clear_resolve_runtime_progress(backend::Backend& backend);

// Why the target's route cannot take a transfer (translated), or none when it can.
std::optional<std::string> daw_target_unavailable_reason(std::string_view id);

}  // namespace quillmar::app
