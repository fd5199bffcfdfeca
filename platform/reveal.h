#pragma once
// Shows a file or folder in the desktop's file manager. Linux: the freedesktop
// FileManager1 D-Bus call (ShowItems selects a file, ShowFolders opens a folder) through
// `gdbus` or `dbus-send` when one is installed and a session bus is announced, else
// `xdg-open` on the folder. The platform layer only chooses the argument vector; the
// caller starts it directly (never through a shell) with its own process launcher.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace quillmar::platform {

// "file://" URI of an absolute path, every byte outside the unreserved set and "/"
// percent-encoded.
std::string file_uri(const std::filesystem::path& path);

// Whether `program` names an executable file in one of the PATH folders.
bool program_on_path(const std::string& program);

// The argument vector (program first) that selects `target` in a file manager window
// (`select_file`) or opens the folder `target`. Uses the D-Bus route when
// `dbus_available`; the xdg-open route selects nothing and opens the file's folder.
std::vector<std::string> reveal_command(const std::filesystem::path& target, bool select_file, bool dbus_available);

// Starts an argument vector without a shell and without waiting for it.
using Launcher = std::function<Result<void>(const std::vector<std::string>& argv)>;

// Selects `file` (or opens the folder `file`, when `select_file` is false) through the
// route this desktop offers. The launcher's error comes back unchanged.
Result<void> reveal_in_file_manager(const std::filesystem::path& target, bool select_file, const Launcher& launch);

}  // namespace quillmar::platform
