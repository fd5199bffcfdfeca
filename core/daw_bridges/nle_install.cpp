/*
 * Writes the companion panels and the Resolve script into the per-user folders where the editors
 * look for them, and reports whether they are there. Each installer resolves its folder under the
 * home directory, creates the folders, writes the embedded files and returns a record with the
 * paths and a message for the user. The Adobe installers also touch their bridge and switch on the
 * CEP debug flag. The tables of files drive the writing, and the installed check probes a few of
 * the same paths, so a path changed in one place must be changed in the other.
 */
#include "core/daw_bridges/nle_install.h"

#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "core/base/system_errors.h"
#include "core/base/user_text.h"
#include "core/base/utf8.h"
#include "core/daw_bridges/nle_bridge.h"
#include "core/daw_bridges/nle_commands.h"
#include "core/runtime/local_ipc.h"
#include "platform/adobe_cep.h"
#include "quillmar_resources/embedded.h"

namespace quillmar::nle_commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAuditionDone =
    "Audition CEP 集成已写入。请重启 Adobe Audition，并打开 Window > Extensions > Quillmar Import。若面板未出现，请先执行 "
    "defaults write com.adobe.CSXS.12 PlayerDebugMode 1 后重启 Audition。";
constexpr std::string_view kPremiereDone =
    "Premiere 集成已写入（含 2021 CEP 与 25.6+ UXP）。请完全退出 Premiere 后重开。旧版打开 窗口 > 扩展功能 > Quillmar "
    "Import；25.6+ 打开 Window > UXP Plugins > Quillmar Import。面板需保持打开。";
// The first slot takes the Python path and the second the scripting module path, in the order
// install_resolve_integration_blocking lists them.
constexpr std::string_view kResolveDone =
    "Resolve 集成已安装。请重启 Resolve，然后运行 Workspace > Scripts > Utility > Quillmar_ResolveSpot。（Python："
    "{}；Resolve 脚本模块：{}）";

// One file of a set: where it goes inside the set's folder, and its resource.
struct PanelFile {
  std::string_view relative;
  std::string_view resource;
};

// Each subfolder used on the left (CSXS, jsx, lib) must also be in the list given to
// create_folders, which runs before the files are written. The right side is a name below
// companions/nle_panels/.
constexpr PanelFile kAuditionSet[] = {{"CSXS/manifest.xml", "audition_cep/manifest.xml"},
                                      {"index.html", "audition_cep/index.html"},
                                      {"index.js", "audition_cep/index.js"},
                                      {"style.css", "style.css"},
                                      {"jsx/host.jsx", "audition_cep/host.jsx"},
                                      {"lib/CSInterface.js", "CSInterface.js"},
                                      {"lib/cep_panel.js", "cep_panel.js"}};
// This set is flat, which is why its create_folders call passes no subfolders.
constexpr PanelFile kPremiereUxpSet[] = {{"manifest.json", "premiere_uxp/manifest.json"},
                                         {"index.html", "premiere_uxp/index.html"},
                                         {"index.js", "premiere_uxp/index.js"},
                                         {"style.css", "style.css"}};
// The stylesheet and both lib files are the same resources the Audition set uses, so an edit to
// one of them reaches both panels.
constexpr PanelFile kPremiereCepSet[] = {{"CSXS/manifest.xml", "premiere_cep/manifest.xml"},
                                         {"index.html", "premiere_cep/index.html"},
                                         {"index.js", "premiere_cep/index.js"},
                                         {"style.css", "style.css"},
                                         {"jsx/host.jsx", "premiere_cep/host.jsx"},
                                         {"lib/CSInterface.js", "CSInterface.js"},
                                         {"lib/cep_panel.js", "cep_panel.js"}};

// HOME is tried before USERPROFILE, and a variable set to an empty string counts as unset;
// otherwise the install paths would become relative to the working directory.
std::optional<fs::path> home_folder() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* value = std::getenv(name);
    if (value && *value) return fs::path(value);
  }
  return std::nullopt;
}

// Only builds the path and creates nothing. The second argument is the message for the case that
// no home folder is known.
Result<fs::path> under_home(std::initializer_list<std::string_view> parts, std::string_view missing) {
  auto home = home_folder();
  if (!home) return err(user_text::say(missing));
  fs::path out = *home;
  for (std::string_view part : parts) out /= std::string(part);
  return out;
}

std::string install_path_text(const fs::path& path) { return utf8::to_valid(path.native()); }

Result<void> create_folders(const fs::path& folder, std::initializer_list<std::string_view> subfolders,
                            std::string_view failure) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (std::string_view sub : subfolders) {
    // Leaves before the next call can overwrite ec, so the message describes the folder that
    // failed.
    if (ec) break;
    fs::create_directories(folder / std::string(sub), ec);
  }
  if (ec) return err(user_text::say_filled(failure, {system_errors::error_text(ec)}));
  return {};
}

// The array's length is deduced, so a file added to a table is written without further changes.
// Files are replaced one at a time and the first failure stops the loop, leaving those already
// written in place.
template <std::size_t N>
Result<void> write_set(const fs::path& folder, const PanelFile (&files)[N], std::string_view failure) {
  for (const PanelFile& file : files) {
    auto written = local_ipc::write_private_atomic(folder / std::string(file.relative), nle_panel_file_text(file.resource));
    if (!written) return err(user_text::say_filled(failure, {written.error()}));
  }
  return {};
}

bool regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

// An unknown name gives empty text and no error, so the resource names in the tables must match
// the embedded ones exactly.
std::string_view nle_panel_file_text(std::string_view name) {
  return resources::find("companions/nle_panels/" + std::string(name)).value_or("");
}

Result<fs::path> resolve_script_install_dir() {
  return under_home({".local", "share", "DaVinciResolve", "Fusion", "Scripts", "Utility"}, "无法定位 Resolve 用户脚本目录。");
}

Result<fs::path> audition_plugin_install_dir() {
  return under_home({"Library", "Application Support", "Adobe", "CEP", "extensions", "com.quillmar.audition"},
                    "无法定位 Audition CEP 插件目录。");
}

// The UXP and CEP panels share the folder name com.quillmar.premiere but sit in different trees,
// so neither overwrites the other.
Result<fs::path> premiere_plugin_install_dir() {
  return under_home({"Library", "Application Support", "Adobe", "UXP", "Plugins", "External", "com.quillmar.premiere"},
                    "无法定位 Premiere UXP 插件目录。");
}

Result<fs::path> premiere_cep_plugin_install_dir() {
  return under_home({"Library", "Application Support", "Adobe", "CEP", "extensions", "com.quillmar.premiere"},
                    "无法定位 Premiere CEP 插件目录。");
}

// The flag is kept per CSXS version, hence one call for each of 6 to 12. Results are dropped on
// purpose of the loop: a version that cannot be set does not fail the install.
void enable_unsigned_cep_extensions() {
  for (int version = 6; version <= 12; ++version) (void)platform::set_cep_player_debug_mode(version);
}

Result<NleIntegrationInstallDto> install_audition_integration_blocking() {
  auto folder = audition_plugin_install_dir();
  if (!folder) return err(std::move(folder.error()));
  if (auto made = create_folders(*folder, {"jsx", "lib", "CSXS"}, "创建 Audition CEP 插件目录失败：{}"); !made) {
    return err(std::move(made.error()));
  }
  (void)audition_bridge();  // its token file is what the panel reads
  if (auto written = write_set(*folder, kAuditionSet, "写入 Audition CEP 插件失败：{}"); !written) {
    return err(std::move(written.error()));
  }
  enable_unsigned_cep_extensions();
  // Filled by position: success, message, folder, script, manifest. The other two installers
  // follow the same order.
  return NleIntegrationInstallDto{true, user_text::say(kAuditionDone), install_path_text(*folder),
                                  install_path_text(*folder / "index.js"),
                                  install_path_text(*folder / "CSXS" / "manifest.xml")};
}

// Installs both panel kinds, UXP first. If the CEP half fails, the call returns an error although
// the UXP files are already on disk.
Result<NleIntegrationInstallDto> install_premiere_integration_blocking() {
  auto uxp = premiere_plugin_install_dir();
  if (!uxp) return err(std::move(uxp.error()));
  if (auto made = create_folders(*uxp, {}, "创建 Premiere UXP 插件目录失败：{}"); !made) return err(std::move(made.error()));
  if (auto written = write_set(*uxp, kPremiereUxpSet, "写入 Premiere UXP 插件失败：{}"); !written) {
    return err(std::move(written.error()));
  }
  auto cep = premiere_cep_plugin_install_dir();
  if (!cep) return err(std::move(cep.error()));
  if (auto made = create_folders(*cep, {"jsx", "lib", "CSXS"}, "创建 Premiere CEP 插件目录失败：{}"); !made) {
    return err(std::move(made.error()));
  }
  if (auto written = write_set(*cep, kPremiereCepSet, "写入 Premiere CEP 插件失败：{}"); !written) {
    return err(std::move(written.error()));
  }
  enable_unsigned_cep_extensions();
  (void)premiere_bridge();
  // Folder and script name the CEP panel only, while the last field carries both manifests joined
  // by a semicolon, UXP first.
  return NleIntegrationInstallDto{true, user_text::say(kPremiereDone), install_path_text(*cep),
                                  install_path_text(*cep / "index.js"),
                                  install_path_text(*uxp / "manifest.json") + ";" +
                                      install_path_text(*cep / "CSXS" / "manifest.xml")};
}

Result<NleIntegrationInstallDto> install_resolve_integration_blocking(
    [[maybe_unused]] const std::optional<app_runtime::AppHandle>& app) {
  // Looked up before any folder is created, so a machine without usable scripting gets the error
  // and no script. The paths found are also needed for the closing message.
  auto scripting = resolve_runtime::system_scripting();
  if (!scripting) return err(std::move(scripting.error()));
  auto folder = resolve_script_install_dir();
  if (!folder) return err(std::move(folder.error()));
  if (auto made = create_folders(*folder, {}, "创建 Resolve 脚本目录失败：{}"); !made) return err(std::move(made.error()));
  const fs::path script = *folder / std::string(RESOLVE_COMPANION_SCRIPT_NAME);
  if (auto written = local_ipc::write_private_atomic(script, resolve_companion_script_text()); !written) {
    return err(user_text::say_filled("写入 Resolve companion 失败：{}", {written.error()}));
  }
  // The last field is empty because the script has no manifest.
  return NleIntegrationInstallDto{
      true,
      user_text::say_filled(kResolveDone, {install_path_text(scripting->python), install_path_text(scripting->modules)}),
      install_path_text(*folder), install_path_text(script), ""};
}

// Names are matched exactly, so "Resolve" is unknown. An unknown name or a missing home folder is
// an error, whereas false means the integration was looked for and not found.
Result<bool> nle_integration_installed(std::string_view integration) {
  if (integration == "resolve") {
    auto folder = resolve_script_install_dir();
    if (!folder) return err(std::move(folder.error()));
    if (!regular_file(*folder / std::string(RESOLVE_COMPANION_SCRIPT_NAME))) return false;
    // A present script is not enough: the scripting lookup must succeed too, and its error is
    // reduced to false here.
    return resolve_runtime::system_scripting().has_value();
  }
  if (integration == "premiere") {
    auto uxp = premiere_plugin_install_dir();
    if (!uxp) return err(std::move(uxp.error()));
    // Either manifest is enough, though the installer writes both; the CEP folder is looked at
    // only when the UXP manifest is absent.
    if (regular_file(*uxp / "manifest.json")) return true;
    auto cep = premiere_cep_plugin_install_dir();
    if (!cep) return err(std::move(cep.error()));
    return regular_file(*cep / "CSXS" / "manifest.xml");
  }
  if (integration == "audition") {
    auto folder = audition_plugin_install_dir();
    if (!folder) return err(std::move(folder.error()));
    // The manifest alone stands for the whole set; the other panel files are not checked.
    return regular_file(*folder / "CSXS" / "manifest.xml");
  }
  return err(user_text::say_filled("未知 NLE 集成：{}", {integration}));
}

}  // namespace quillmar::nle_commands
