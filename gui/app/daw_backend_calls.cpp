#include "gui/app/daw_backend_calls.h"

#include <utility>

#include "gui/i18n/i18n.h"

namespace quillmar::app {
namespace {

template <typename T>
Receiver<Result<T>> answered(Result<T> answer) {
  auto [tx, rx] = bounded_channel<Result<T>>(1);
  (void)tx.send(std::move(answer));
  return std::move(rx);
}

}  // namespace

Receiver<Result<DawImportOutcome>> spawn_daw_import(backend::Backend& /*backend*/, DawImportRequest request) {
  return answered<DawImportOutcome>(err(daw_target_unavailable_reason(request.daw).value_or(i18n::translate("DAW 导入后端不可用"))));
}

void request_daw_import_cancel(backend::Backend& backend) { backend.daw_transfer_cancel()->store(true); }

Receiver<Result<std::string>> spawn_install_integration(backend::Backend& /*backend*/, const std::string& id) {
  return answered<std::string>(err(i18n::tf("未知 DAW: {}", {id})));
}

Receiver<Result<DawIntegrationCheck>> spawn_check_integration_installed(backend::Backend& /*backend*/, const std::string& /*id*/) {
  return answered<DawIntegrationCheck>(DawIntegrationCheck::not_installed);
}

Receiver<Result<DawDetection>> spawn_daw_folder(backend::Backend& /*backend*/, const std::string& /*id*/) {
  return answered<DawDetection>(DawDetection{});
}

std::optional<DawInstallProgress> resolve_runtime_progress(const backend::Backend& /*backend*/) { return std::nullopt; }

void clear_resolve_runtime_progress(backend::Backend& /*backend*/) {}

std::optional<std::string> daw_target_unavailable_reason(std::string_view id) {
  for (const DawTargetRow& row : daw_target_rows()) {
    if (row.id == id) return i18n::tf("{} 传输尚未就绪", {row.label});
  }
  return i18n::tf("未知 DAW: {}", {id});
}

}  // namespace quillmar::app
