#pragma once
// The companions Quillmar installs into editing applications (Reaper, Resolve, Premiere,
// Audition): the install and the installed check, each a counted worker answering once,
// and the player panel's standing question about the chosen application (is it there,
// where is its project's audio folder, how many audio tracks, which page), served by one
// standing worker that answers the newest question. The installers, checks and detectors
// are function values, so tests and benchmarks put fakes in their place.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/runtime/app_runtime.h"
#include "gui/backend/channel.h"
#include "gui/backend/repaint.h"

namespace quillmar::backend {

// --- Install and installed check ---

// "Reaper", "Resolve", "Premiere", "Audition" for the four installable ids, else nothing.
std::optional<std::string_view> installable_daw_name(std::string_view daw);

// Whether the window may start an install now: nothing for an id that has no integration;
// else the status to show instead ("已有 DAW 集成安装任务正在执行" while one runs, "DAW 集成
// 安装后端不可用" without a backend), or, when it may start, "正在安装 {} 集成…".
struct DawInstallGuard {
  bool start = false;   // the install may be started
  std::string status{};  // the status line to show (translated)
};
std::optional<DawInstallGuard> daw_integration_install_guard(std::string_view daw, bool install_running,
                                                             bool backend_available);

// An installer's JSON result as the install answer: "message" when it is a non-empty
// text, else "安装完成" / "安装失败"; a success only when "ok" is true. An error passes as it is.
Result<std::string> install_result_text(const Result<nlohmann::json>& installed);

struct DawIntegrations {
  using Installer = std::function<Result<nlohmann::json>(const app_runtime::AppHandle&)>;
  Installer install_reaper;
  Installer install_resolve;  // emits the runtime download's progress through the handle
  Installer install_premiere;
  Installer install_audition;
  std::function<bool()> reaper_installed;
  std::function<Result<bool>(std::string_view daw)> nle_installed;
};
// The real ones (today the least forms of core/runtime/pending_subsystems.h).
DawIntegrations default_daw_integrations();

// The install job's answer: "未知 DAW: {}" for an id that has no installer.
Result<std::string> run_daw_integration_install(std::string_view daw, const DawIntegrations& integrations,
                                                const app_runtime::AppHandle& app);
// The check job's answer: "未知 DAW 集成：{}" for an id that has no integration.
Result<bool> check_daw_integration_installed(std::string_view daw, const DawIntegrations& integrations);

// --- The DAW-folder question ---

struct DawFolderOutcome {
  std::string project_dir{};  // the project's audio folder, trimmed; empty when unknown
  bool connected = false;
  bool has_folder = false;
  std::optional<std::uint64_t> audio_track_count{};
  std::string page{};  // Resolve's page, else empty
  bool operator==(const DawFolderOutcome&) const = default;
};

struct DawDetectors {
  using Detector = std::function<Result<nlohmann::json>()>;
  Detector protools;
  Detector logic;
  Detector reaper;
  Detector premiere;
  Detector audition;
  Detector resolve;
  // The pasted applications, by bundle id.
  std::function<bool(std::string_view bundle_id)> daw_is_running;
  std::function<std::optional<std::string>(std::string_view bundle_id)> daw_project_folder;
};
DawDetectors default_daw_detectors();

// The answer for one target: the pasted applications ("studioone", "cubase", "nuendo")
// look for a folder only while running and never report tracks or a page; the others ask
// their detector and read its session JSON ("未知 DAW: {}" for an id without one).
Result<DawFolderOutcome> daw_folder_answer(std::string_view daw, const DawDetectors& detectors);
// A detector's session JSON read for `daw`: connected is "running" for "logic" and
// "reaper", else "companion_connected" when present, else "running" with a folder.
DawFolderOutcome daw_folder_from_session(std::string_view daw, const nlohmann::json& session);

// A known track count holds the chosen track within 1…count (1 when the count is 0).
std::uint64_t clamp_daw_track(std::uint64_t track, std::optional<std::uint64_t> audio_track_count);

// The one standing worker that answers DAW-folder questions. A question asked while an
// earlier one still waits replaces it: the worker answers only the newest; a waiting
// question for the same target shares that answer, one for another target is dropped
// (its channel closes unanswered). The worker starts with the first question and stops
// when this object goes.
class DawFolderQuestions {
 public:
  using Answer = std::function<Result<DawFolderOutcome>(const std::string& daw)>;
  DawFolderQuestions(Answer answer, Repaint repaint);
  DawFolderQuestions(const DawFolderQuestions&) = delete;
  DawFolderQuestions& operator=(const DawFolderQuestions&) = delete;
  ~DawFolderQuestions();

  Rx<Result<DawFolderOutcome>> ask(std::string daw);

 private:
  struct Waiting {
    std::string daw;
    Tx<Result<DawFolderOutcome>> tx;
  };
  void serve();

  Answer answer_;
  Repaint repaint_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Waiting> waiting_;  // oldest first; the last is the newest
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace quillmar::backend
