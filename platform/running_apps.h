#pragma once
// The editing applications that are running, as a paste into one of them needs them: each
// known by the identifier the transfer settings use for it (a table from that identifier
// to its Linux process name: only REAPER has a Linux build, the others are never found),
// its process from /proc, its window on the X server named by DISPLAY (by _NET_WM_PID
// among _NET_CLIENT_LIST, or among the root's children without a window manager), that
// window's titles, its activation (the _NET_ACTIVE_WINDOW message, or raise and input
// focus without a window manager) and whether it is the active one, and the files the
// process holds open.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::platform {

struct RunningApp {
  std::string bundle_id{};
  std::optional<std::string> bundle_path{};  // the program's file
  std::int32_t pid = 0;
  bool operator==(const RunningApp&) const = default;
};

class RunningApps {
 public:
  virtual ~RunningApps() = default;
  // In the system's order (by process id).
  virtual std::vector<RunningApp> running_applications() = 0;
  // False when the process shows no window.
  virtual Result<bool> activate(std::int32_t pid) = 0;
  virtual bool is_active(std::int32_t pid) = 0;
  virtual std::vector<std::string> window_titles(std::int32_t pid) = 0;
  // The files the process holds open, one "n" line each (the form of `lsof -Fn`), after a
  // "p" line with the process id; none when the process cannot be read.
  virtual std::optional<std::string> open_files_listing(std::int32_t pid) = 0;
};

// The Linux process name of an identifier, by prefix ("com.cockos.reaper" → "reaper").
std::optional<std::string_view> linux_process_name(std::string_view bundle_id);

std::shared_ptr<RunningApps> linux_running_apps();

}  // namespace quillmar::platform
