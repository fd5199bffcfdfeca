#include "gui/backend/backend_daw_integrations.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "core/base/fatal_error.h"
#include "core/base/text.h"
#include "core/daw_bridges/logic_commands.h"
#include "core/daw_bridges/nle_bridge.h"
#include "core/daw_bridges/nle_commands.h"
#include "core/daw_bridges/nle_install.h"
#include "core/daw_bridges/reaper_commands.h"
#include "core/daw_staging/clipboard_spot_commands.h"
#include "core/protools/protools_session.h"
#include "core/runtime/pending_subsystems.h"
#include "gui/backend/backend.h"
#include "gui/backend/request.h"
#include "gui/i18n/i18n.h"

namespace quillmar::backend {

using json = nlohmann::json;

namespace {

constexpr std::string_view kUnknownDawTarget = "未知 DAW: {}";

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kInstallable = {
    {{"reaper", "Reaper"}, {"resolve", "Resolve"}, {"premiere", "Premiere"}, {"audition", "Audition"}}};

// The applications reached by a paste, by their bundle ids.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPasted = {
    {{"studioone", "com.presonus.studioone"}, {"nuendo", "com.steinberg.nuendo"}, {"cubase", "com.steinberg.cubase"}}};

bool session_flag(const json& session, std::string_view key) {
  const auto found = session.find(std::string(key));
  return found != session.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

std::optional<std::string_view> installable_daw_name(std::string_view daw) {
  for (const auto& [id, name] : kInstallable) {
    if (id == daw) return name;
  }
  return std::nullopt;
}

std::optional<DawInstallGuard> daw_integration_install_guard(std::string_view daw, bool install_running,
                                                             bool backend_available) {
  const auto name = installable_daw_name(daw);
  if (!name) return std::nullopt;
  if (install_running) return DawInstallGuard{false, i18n::translate("已有 DAW 集成安装任务正在执行")};
  if (!backend_available) return DawInstallGuard{false, i18n::translate("DAW 集成安装后端不可用")};
  return DawInstallGuard{true, i18n::tf("正在安装 {} 集成…", {*name})};
}

Result<std::string> install_result_text(const Result<json>& installed) {
  if (!installed) return err(installed.error());
  const json& value = *installed;
  const bool ok = value.is_object() && session_flag(value, "ok");
  if (value.is_object()) {
    if (auto message = value.find("message");
        message != value.end() && message->is_string() && !message->get_ref<const std::string&>().empty()) {
      if (ok) return message->get<std::string>();
      return err(message->get<std::string>());
    }
  }
  if (ok) return i18n::translate("安装完成");
  return err(i18n::translate("安装失败"));
}

DawIntegrations default_daw_integrations() {
  DawIntegrations integrations;
  integrations.install_reaper = [](const app_runtime::AppHandle&) -> Result<json> {
    auto installed = reaper_commands::install_reaper_integration_blocking();
    if (!installed) return err(std::move(installed.error()));
    return reaper_commands::to_json_value(*installed);
  };
  const auto as_json = [](Result<nle_commands::NleIntegrationInstallDto> installed) -> Result<json> {
    if (!installed) return err(std::move(installed.error()));
    return nle_commands::to_json_value(*installed);
  };
  integrations.install_resolve = [as_json](const app_runtime::AppHandle& app) {
    return as_json(nle_commands::install_resolve_integration_blocking(app));
  };
  integrations.install_premiere = [as_json](const app_runtime::AppHandle&) {
    return as_json(nle_commands::install_premiere_integration_blocking());
  };
  integrations.install_audition = [as_json](const app_runtime::AppHandle&) {
    return as_json(nle_commands::install_audition_integration_blocking());
  };
  integrations.reaper_installed = [] { return reaper_commands::reaper_integration_installed(); };
  integrations.nle_installed = [](std::string_view daw) { return nle_commands::nle_integration_installed(daw); };
  return integrations;
}

Result<std::string> run_daw_integration_install(std::string_view daw, const DawIntegrations& integrations,
                                                const app_runtime::AppHandle& app) {
  const DawIntegrations::Installer* installer = nullptr;
  if (daw == "reaper") installer = &integrations.install_reaper;
  if (daw == "resolve") installer = &integrations.install_resolve;
  if (daw == "premiere") installer = &integrations.install_premiere;
  if (daw == "audition") installer = &integrations.install_audition;
  if (!installer || !*installer) return err(i18n::tf(kUnknownDawTarget, {daw}));
  return install_result_text((*installer)(app));
}

Result<bool> check_daw_integration_installed(std::string_view daw, const DawIntegrations& integrations) {
  if (daw == "reaper" && integrations.reaper_installed) return integrations.reaper_installed();
  if ((daw == "premiere" || daw == "audition" || daw == "resolve") && integrations.nle_installed) {
    return integrations.nle_installed(daw);
  }
  return err(i18n::tf("未知 DAW 集成：{}", {daw}));
}

DawDetectors default_daw_detectors() {
  DawDetectors detectors;
  detectors.protools = [] {
    return Result<json>(protools_commands::to_json_value(protools_commands::cached_or_detect_protools_session()));
  };
  detectors.logic = [] { return Result<json>(json(logic_commands::to_json_value(logic_commands::detect_logic_session()))); };
  detectors.reaper = [] { return Result<json>(reaper_commands::to_json_value(reaper_commands::detect_reaper_session())); };
  detectors.premiere = [] {
    return Result<json>(nle_commands::to_json_value(nle_commands::detect_bridge_session(nle_commands::BridgeHost::Premiere)));
  };
  detectors.audition = [] {
    return Result<json>(nle_commands::to_json_value(nle_commands::detect_bridge_session(nle_commands::BridgeHost::Audition)));
  };
  detectors.resolve = [] { return Result<json>(nle_commands::to_json_value(nle_commands::detect_resolve_session())); };
  detectors.daw_is_running = [](std::string_view bundle) { return clipboard_spot_commands::daw_is_running(bundle); };
  detectors.daw_project_folder = [](std::string_view bundle) {
    return clipboard_spot_commands::daw_project_folder(bundle);
  };
  return detectors;
}

DawFolderOutcome daw_folder_from_session(std::string_view daw, const json& session) {
  DawFolderOutcome out;
  if (!session.is_object()) return out;
  if (auto dir = session.find("audio_dir"); dir != session.end() && dir->is_string()) {
    out.project_dir = text::trimmed(dir->get_ref<const std::string&>());
  }
  out.has_folder = !out.project_dir.empty();
  if (daw == "logic" || daw == "reaper") {
    out.connected = session_flag(session, "running");
  } else if (session.contains("companion_connected")) {
    out.connected = session_flag(session, "companion_connected");
  } else {
    out.connected = session_flag(session, "running") && out.has_folder;
  }
  // A count written by a signed writer is as good as an unsigned one, while it is not negative.
  if (auto count = session.find("audio_track_count"); count != session.end() && count->is_number_integer()) {
    if (count->is_number_unsigned()) {
      out.audio_track_count = count->get<std::uint64_t>();
    } else if (const auto n = count->get<std::int64_t>(); n >= 0) {
      out.audio_track_count = static_cast<std::uint64_t>(n);
    }
  }
  if (auto page = session.find("page"); page != session.end() && page->is_string()) {
    out.page = page->get<std::string>();
  }
  return out;
}

Result<DawFolderOutcome> daw_folder_answer(std::string_view daw, const DawDetectors& detectors) {
  for (const auto& [id, bundle] : kPasted) {
    if (id != daw) continue;
    DawFolderOutcome out;
    out.connected = detectors.daw_is_running && detectors.daw_is_running(bundle);
    if (out.connected && detectors.daw_project_folder) out.project_dir = detectors.daw_project_folder(bundle).value_or("");
    out.has_folder = !out.project_dir.empty();
    return out;
  }
  const DawDetectors::Detector* detector = nullptr;
  if (daw == "protools") detector = &detectors.protools;
  if (daw == "logic") detector = &detectors.logic;
  if (daw == "reaper") detector = &detectors.reaper;
  if (daw == "premiere") detector = &detectors.premiere;
  if (daw == "audition") detector = &detectors.audition;
  if (daw == "resolve") detector = &detectors.resolve;
  if (!detector || !*detector) return err(i18n::tf(kUnknownDawTarget, {daw}));
  auto session = (*detector)();
  if (!session) return err(std::move(session.error()));
  return daw_folder_from_session(daw, *session);
}

std::uint64_t clamp_daw_track(std::uint64_t track, std::optional<std::uint64_t> audio_track_count) {
  if (!audio_track_count) return track;
  if (*audio_track_count == 0) return 1;
  return std::clamp<std::uint64_t>(track, 1, *audio_track_count);
}

DawFolderQuestions::DawFolderQuestions(Answer answer, Repaint repaint)
    : answer_(std::move(answer)), repaint_(std::move(repaint)) {}

DawFolderQuestions::~DawFolderQuestions() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

Rx<Result<DawFolderOutcome>> DawFolderQuestions::ask(std::string daw) {
  auto [tx, rx] = answer_once<Result<DawFolderOutcome>>();
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(Waiting{std::move(daw), std::move(tx)});
    if (!worker_.joinable()) {
      try {
        worker_ = std::thread([this] { serve(); });
      } catch (const std::system_error& error) {
        fatal_error(std::string("failed to spawn thread: ") + error.what());
      }
    }
  }
  wake_.notify_one();
  return std::move(rx);
}

void DawFolderQuestions::serve() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    std::vector<Waiting> taken = std::exchange(waiting_, {});
    const std::string daw = taken.back().daw;
    lock.unlock();
    Result<DawFolderOutcome> answer = answer_(daw);
    for (auto& question : taken) {
      if (question.daw == daw) deliver(question.tx, answer);
    }
    taken.clear();
    request_repaint(repaint_, RepaintAfter::Now);
    lock.lock();
  }
}

// --- The Backend's requests ---

Rx<Result<std::string>> Backend::spawn_install_integration(std::string daw) {
  return spawn_request<Result<std::string>>(
      core_.repaint, RepaintAfter::Now,
      [daw = std::move(daw), integrations = daw_.integrations, app = core_.app] {
        return run_daw_integration_install(daw, integrations, app);
      });
}

Rx<Result<bool>> Backend::spawn_check_integration_installed(std::string daw) {
  return spawn_request<Result<bool>>(core_.repaint, RepaintAfter::Now,
                                     [daw = std::move(daw), integrations = daw_.integrations] {
                                       return check_daw_integration_installed(daw, integrations);
                                     });
}

Rx<Result<DawFolderOutcome>> Backend::spawn_daw_folder(std::string daw) {
  if (!daw_folder_questions_) {
    daw_folder_questions_ = std::make_unique<DawFolderQuestions>(
        [detectors = daw_.detectors](const std::string& target) { return daw_folder_answer(target, detectors); },
        core_.repaint);
  }
  return daw_folder_questions_->ask(std::move(daw));
}

}  // namespace quillmar::backend
