#pragma once
// The pieces that let the video editors receive sounds: the Audition panel, the Premiere
// panel twice (UXP for 25.6 and later, CEP for the versions before), each written where
// the Adobe hosts look for them under the home folder, and the Resolve companion in
// Resolve's per-user Linux script folder once the system's Python 3 can import Resolve's
// scripting module (no runtime is downloaded here: the companion runs on that Python).
// Every file is the program's own resource text written byte for byte, owner-only;
// nothing is ever removed.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/base/result.h"
#include "core/daw_bridges/resolve_runtime.h"
#include "core/daw_bridges/transfer_results.h"
#include "core/runtime/app_runtime.h"

namespace quillmar::nle_commands {

Result<std::filesystem::path> resolve_script_install_dir();
Result<std::filesystem::path> audition_plugin_install_dir();
Result<std::filesystem::path> premiere_plugin_install_dir();      // UXP
Result<std::filesystem::path> premiere_cep_plugin_install_dir();  // CEP

// CSXS 6 to 12 in turn; a version the machine lacks is no failure.
void enable_unsigned_cep_extensions();

Result<NleIntegrationInstallDto> install_audition_integration_blocking();
Result<NleIntegrationInstallDto> install_premiere_integration_blocking();
// The system's Python 3 and Resolve's module first (their absence is said in words the
// user can act on, and no script is written), then the script. `app` carries no progress:
// nothing is downloaded.
Result<NleIntegrationInstallDto> install_resolve_integration_blocking(const std::optional<app_runtime::AppHandle>& app);

// "resolve", "premiere" or "audition": whether its files are in place (for "resolve" also
// whether the system's Python 3 can import Resolve's module).
Result<bool> nle_integration_installed(std::string_view integration);

// The installed text of one panel file ("premiere_cep/index.js", "style.css", …).
std::string_view nle_panel_file_text(std::string_view name);

}  // namespace quillmar::nle_commands
