// The video editors' installers into a scoped home: every file of each set byte for byte,
// the manifests' values, what a failure leaves, the installed checks, and the Resolve
// install on the system's Python 3 with Resolve's scripting module.
#include "core/daw_bridges/nle_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "core/base/text.h"
#include "core/daw_bridges/nle_commands.h"
#include "core/runtime/local_ipc.h"
#include "tests/support/test_env.h"

namespace quillmar::nle_commands {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::read_file;

// Has to stay relative: with an absolute right-hand side, operator/ would drop the home in front
// of it and the paths would leave the scoped home.
const fs::path kAdobe = fs::path("Library") / "Application Support" / "Adobe";

// The expected folders are spelled out here, apart from the installers' own lookup, so a change of
// an install folder shows up as a failing test. They hang on the scoped home and remain valid when
// a test unsets HOME.
class NleInstall : public ::testing::Test {
 protected:
  fs::path home() const { return home_.home(); }
  fs::path audition() const { return home() / kAdobe / "CEP/extensions/com.quillmar.audition"; }
  fs::path premiere_cep() const { return home() / kAdobe / "CEP/extensions/com.quillmar.premiere"; }
  fs::path premiere_uxp() const { return home() / kAdobe / "UXP/Plugins/External/com.quillmar.premiere"; }
  fs::path resolve_script() const {
    return home() / ".local/share/DaVinciResolve/Fusion/Scripts/Utility/Quillmar_ResolveSpot.py";
  }
  fs::path resolve_modules() const { return home() / "resolve/Developer/Scripting/Modules"; }
  // Resolve's scripting module where RESOLVE_SCRIPT_API points (this machine has no Resolve).
  void give_resolve_module() {
    // The module ends any interpreter that executes it. A check that still succeeds with this file
    // has therefore only located the module without running it.
    testing::write_file(resolve_modules() / "DaVinciResolveScript.py", "raise SystemExit('not to be run')\n");
    // The variable names the Modules folder itself, not a folder above it.
    home_.env().set("RESOLVE_SCRIPT_API", resolve_modules().string());
  }
  // A value from the developer's own shell would let the checks find a module that the test did
  // not place.
  void SetUp() override { home_.env().unset("RESOLVE_SCRIPT_API"); }
  testing::ScopedHome home_;
};

// Compares each installed file with the resource it comes from. The check for empty text is needed
// because a missing file and a missing resource could otherwise agree with each other. Additional
// files in the folder are not noticed.
void expect_set(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [relative, resource] : files) {
    const std::string text = read_file(folder / relative);
    EXPECT_FALSE(text.empty()) << relative;
    EXPECT_EQ(text, nle_panel_file_text(resource)) << relative;
  }
}

// Each pair is the path inside the extension folder and then the resource's name. The names differ
// on purpose in the table: host.jsx moves into jsx, and the files shared by the panels move from
// the resources' top level into lib or the root.
const std::vector<std::pair<std::string, std::string>> kAuditionFiles = {
    {"CSXS/manifest.xml", "audition_cep/manifest.xml"}, {"index.html", "audition_cep/index.html"},
    {"index.js", "audition_cep/index.js"},              {"style.css", "style.css"},
    {"jsx/host.jsx", "audition_cep/host.jsx"},          {"lib/CSInterface.js", "CSInterface.js"},
    {"lib/cep_panel.js", "cep_panel.js"}};
// Same layout as the Audition set, with its own manifest, page and scripts; the style sheet and
// both lib files are the same resources.
const std::vector<std::pair<std::string, std::string>> kPremiereCepFiles = {
    {"CSXS/manifest.xml", "premiere_cep/manifest.xml"}, {"index.html", "premiere_cep/index.html"},
    {"index.js", "premiere_cep/index.js"},              {"style.css", "style.css"},
    {"jsx/host.jsx", "premiere_cep/host.jsx"},          {"lib/CSInterface.js", "CSInterface.js"},
    {"lib/cep_panel.js", "cep_panel.js"}};
// The UXP flavour has a JSON manifest and neither a jsx nor a lib folder; only the style sheet is
// shared with the CEP sets.
const std::vector<std::pair<std::string, std::string>> kPremiereUxpFiles = {
    {"manifest.json", "premiere_uxp/manifest.json"},
    {"index.html", "premiere_uxp/index.html"},
    {"index.js", "premiere_uxp/index.js"},
    {"style.css", "style.css"}};

// Checks the values in which the two CEP manifests differ through the parameters, and those they
// have in common as literals. pugixml returns empty nodes and texts for what is missing, so an
// absent element fails its comparison without crashing the test.
void expect_cep_manifest(const fs::path& file, const std::string& bundle, const std::string& name,
                         const std::string& host, const std::string& versions) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(file.c_str())) << file;
  const auto root = doc.child("ExtensionManifest");
  // STREQ where both sides are C strings, as EXPECT_EQ would compare their addresses; where one
  // side is a std::string, EXPECT_EQ compares the text.
  EXPECT_STREQ(root.attribute("Version").value(), "7.0");
  EXPECT_EQ(root.attribute("ExtensionBundleId").value(), bundle);
  EXPECT_STREQ(root.attribute("ExtensionBundleVersion").value(), "1.0.0");
  EXPECT_EQ(root.attribute("ExtensionBundleName").value(), name);
  EXPECT_STREQ(root.attribute("xmlns:xsi").value(), "http://www.w3.org/2001/XMLSchema-instance");
  const auto extension = root.child("ExtensionList").child("Extension");
  // The extension's id is the bundle id plus .import, for example com.quillmar.audition.import.
  // The dispatch entry below must repeat it, because that is how CEP ties the two together.
  EXPECT_EQ(extension.attribute("Id").value(), bundle + ".import");
  EXPECT_STREQ(extension.attribute("Version").value(), "1.0.0");
  const auto env = root.child("ExecutionEnvironment");
  EXPECT_EQ(env.child("HostList").child("Host").attribute("Name").value(), host);
  EXPECT_EQ(env.child("HostList").child("Host").attribute("Version").value(), versions);
  EXPECT_STREQ(env.child("LocaleList").child("Locale").attribute("Code").value(), "All");
  EXPECT_STREQ(env.child("RequiredRuntimeList").child("RequiredRuntime").attribute("Name").value(), "CSXS");
  EXPECT_STREQ(env.child("RequiredRuntimeList").child("RequiredRuntime").attribute("Version").value(), "6.0");
  const auto dispatch = root.child("DispatchInfoList").child("Extension");
  EXPECT_EQ(dispatch.attribute("Id").value(), bundle + ".import");
  const auto info = dispatch.child("DispatchInfo");
  EXPECT_STREQ(info.child("Resources").child_value("MainPath"), "./index.html");
  EXPECT_STREQ(info.child("Resources").child_value("ScriptPath"), "./jsx/host.jsx");
  EXPECT_STREQ(info.child("Lifecycle").child_value("AutoVisible"), "true");
  EXPECT_STREQ(info.child("UI").child_value("Type"), "Panel");
  EXPECT_STREQ(info.child("UI").child_value("Menu"), "Quillmar Import");
  EXPECT_STREQ(info.child("UI").child("Geometry").child("Size").child_value("Height"), "180");
  EXPECT_STREQ(info.child("UI").child("Geometry").child("Size").child_value("Width"), "280");
}

TEST_F(NleInstall, AuditionWritesItsSetAndTheBridgeToken) {
  auto installed = install_audition_integration_blocking();
  ASSERT_TRUE(installed) << installed.error();
  expect_set(audition(), kAuditionFiles);
  expect_cep_manifest(audition() / "CSXS/manifest.xml", "com.quillmar.audition", "Quillmar Audition Import", "AUDT",
                      "[9.2,99.9]");
  EXPECT_TRUE(installed->ok);
  // Only the beginning is fixed here; what follows in the message is left open.
  EXPECT_TRUE(installed->message.starts_with("Audition CEP 集成已写入。"));
  EXPECT_EQ(installed->install_dir, audition().native());
  EXPECT_EQ(installed->entry_path, (audition() / "index.js").native());
  EXPECT_EQ(installed->manifest_path, (audition() / "CSXS/manifest.xml").native());
  // No other test of this program asks for the process-wide Audition bridge, so this
  // install made it, and its token file, under this home without it ever listening.
  EXPECT_TRUE(local_ipc::is_valid_session_token(text::trimmed(read_file(home() / ".quillmar/audition_bridge/.session"))));
  EXPECT_EQ(nle_integration_installed("audition"), true);
}

TEST_F(NleInstall, PremiereWritesBothSetsTwiceAndKeepsTheUsersFile) {
  // The first install creates the folders so that a user's file can be put among the installed
  // ones. The second must rewrite its own files without emptying the folder first.
  ASSERT_TRUE(install_premiere_integration_blocking());
  testing::write_file(premiere_cep() / "mine.txt", "keep");
  auto installed = install_premiere_integration_blocking();
  ASSERT_TRUE(installed) << installed.error();
  expect_set(premiere_uxp(), kPremiereUxpFiles);
  expect_set(premiere_cep(), kPremiereCepFiles);
  EXPECT_EQ(read_file(premiere_cep() / "mine.txt"), "keep");
  // Two sets but one field: the UXP manifest comes first, then a semicolon, then the CEP manifest.
  // The entry path below names the CEP script alone.
  EXPECT_EQ(installed->manifest_path,
            (premiere_uxp() / "manifest.json").native() + ";" + (premiere_cep() / "CSXS/manifest.xml").native());
  EXPECT_EQ(installed->entry_path, (premiere_cep() / "index.js").native());
  expect_cep_manifest(premiere_cep() / "CSXS/manifest.xml", "com.quillmar.premiere", "Quillmar Premiere Import", "PPRO",
                      "[14.0,99.9]");

  // ordered_json keeps the members in the file's order, which is compared next; the plain json
  // type would sort them by name.
  const auto uxp = nlohmann::ordered_json::parse(read_file(premiere_uxp() / "manifest.json"));
  std::vector<std::string> members;
  for (const auto& [key, value] : uxp.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"id", "name", "shortname", "version", "main", "host", "manifestVersion",
                                               "requiredPermissions", "entrypoints"}));
  EXPECT_EQ(uxp["id"], "com.quillmar.premiere");
  EXPECT_EQ(uxp["host"], (nlohmann::ordered_json{{"app", "premierepro"}, {"minVersion", "25.6.0"}}));
  EXPECT_EQ(uxp["manifestVersion"], 5);
  // UXP lets a panel reach only the domains listed in its manifest, so this entry has to match the
  // address, port included, that the panel calls.
  EXPECT_EQ(uxp["requiredPermissions"]["network"]["domains"], nlohmann::json::array({"http://127.0.0.1:43965"}));
  EXPECT_EQ(uxp["requiredPermissions"]["localFileSystem"], "fullAccess");
  // Stops the test before the first entry is read from a list that might be empty.
  ASSERT_EQ(uxp["entrypoints"].size(), 1u);
  const auto& entry = uxp["entrypoints"][0];
  EXPECT_EQ(entry["id"], "quillmar-import");
  EXPECT_EQ(entry["type"], "panel");
  EXPECT_EQ(entry["minimumSize"], (nlohmann::ordered_json{{"width", 220}, {"height", 140}}));
  EXPECT_EQ(entry["maximumSize"], (nlohmann::ordered_json{{"width", 1200}, {"height", 1200}}));
  EXPECT_EQ(entry["preferredDockedSize"], (nlohmann::ordered_json{{"width", 260}, {"height", 180}}));
  EXPECT_EQ(entry["preferredFloatingSize"], (nlohmann::ordered_json{{"width", 320}, {"height", 200}}));
  EXPECT_EQ(entry["label"]["default"], "Quillmar Import");
}

// The set's first file cannot be written: read-only folders for a normal user, a folder
// standing in the file's place for root too (whom permissions do not stop).
void block_first_file(const fs::path& folder) {
  // Has to come before the loop, which takes away the write permission needed to create anything
  // in CSXS.
  fs::create_directories(folder / "CSXS" / "manifest.xml");
  // The set's own folder, the empty name, comes last: once it is 0500, readable and searchable but
  // not writable, no subfolder could be created in it any more.
  for (const auto& sub : {"CSXS", "jsx", "lib", ""}) {
    fs::create_directories(folder / sub);
    ::chmod((folder / sub).c_str(), 0500);
  }
}

// Gives the owner full access again; without it the files in these folders could not be deleted by
// a normal user when the home is cleared.
void unblock(const fs::path& folder) {
  for (const auto& sub : {"", "CSXS", "jsx", "lib"}) ::chmod((folder / sub).c_str(), 0700);
}

TEST_F(NleInstall, UnwritableFolderFailsWithTheSetsText) {
  block_first_file(audition());
  auto audition_failed = install_audition_integration_blocking();
  // Restored before the first ASSERT, since a failing one leaves the test at once and would leave
  // the folders locked.
  unblock(audition());
  ASSERT_FALSE(audition_failed);
  EXPECT_TRUE(audition_failed.error().starts_with("写入 Audition CEP 插件失败：")) << audition_failed.error();
  // Root could still write into this folder, so there the missing page shows that the set stops at
  // the first file that fails.
  EXPECT_FALSE(fs::exists(audition() / "index.html"));

  block_first_file(premiere_cep());
  auto premiere_failed = install_premiere_integration_blocking();
  unblock(premiere_cep());
  ASSERT_FALSE(premiere_failed);
  EXPECT_TRUE(premiere_failed.error().starts_with("写入 Premiere CEP 插件失败：")) << premiere_failed.error();
  // The UXP set is written before the CEP set and stays complete when the latter fails; nothing is
  // rolled back.
  expect_set(premiere_uxp(), kPremiereUxpFiles);
}

TEST_F(NleInstall, UserProfileAloneAndNoHomeAtAll) {
  home_.env().unset("HOME");
  // With HOME gone, USERPROFILE alone must lead to the very same folders.
  home_.env().set("USERPROFILE", home().native());
  ASSERT_TRUE(install_audition_integration_blocking());
  EXPECT_TRUE(fs::exists(audition() / "CSXS/manifest.xml"));
  EXPECT_EQ(*premiere_cep_plugin_install_dir(), premiere_cep());
  EXPECT_EQ(*resolve_script_install_dir(), home() / ".local/share/DaVinciResolve/Fusion/Scripts/Utility");

  home_.env().unset("USERPROFILE");
  // Both installers run while this table is being built, so it has to stand after the line that
  // removes the last home variable.
  const std::pair<Result<NleIntegrationInstallDto>, std::string> cases[] = {
      {install_audition_integration_blocking(), "无法定位 Audition CEP 插件目录。"},
      {install_premiere_integration_blocking(), "无法定位 Premiere UXP 插件目录。"}};
  for (const auto& [result, text] : cases) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), text);
  }
  // Without a home the check is an error and not a plain false. For Premiere the text names the
  // UXP folder, the same one the installer reports.
  EXPECT_EQ(nle_integration_installed("premiere").error(), "无法定位 Premiere UXP 插件目录。");
  EXPECT_EQ(nle_integration_installed("resolve").error(), "无法定位 Resolve 用户脚本目录。");
}

TEST_F(NleInstall, InstalledChecks) {
  EXPECT_EQ(nle_integration_installed("premiere"), false);
  // Either manifest is enough for Premiere, and its mere presence counts: a bare <x/> here and {}
  // further down pass as installed.
  testing::write_file(premiere_cep() / "CSXS/manifest.xml", "<x/>");
  EXPECT_EQ(nle_integration_installed("premiere"), true) << "a CEP install from before the UXP flavour";
  // Removed so that the next true can come only from the UXP manifest.
  fs::remove_all(premiere_cep());
  testing::write_file(premiere_uxp() / "manifest.json", "{}");
  EXPECT_EQ(nle_integration_installed("premiere"), true);
  EXPECT_EQ(nle_integration_installed("audition"), false);

  // Resolve: the script, and the system's Python with Resolve's module; a downloaded
  // runtime plays no part.
  const fs::path script = resolve_script();
  testing::write_file(script, "#");
  EXPECT_EQ(nle_integration_installed("resolve"), false) << "no module";
  const fs::path runtime = home() / ".local/share/quillmar/ResolveRuntime/3.11.9";
  // A complete runtime under the home, interpreter and module included, must not change the answer
  // as long as the system's own lookup finds no module.
  testing::write_file(runtime / "runtime/bin/python3", "#!/bin/sh\n");
  testing::write_file(runtime / "resolve_api/DaVinciResolveScript.py", "");
  EXPECT_EQ(nle_integration_installed("resolve"), false) << "a runtime without the system's module";
  give_resolve_module();
  EXPECT_EQ(nle_integration_installed("resolve"), true);
  // The module is still in place, so this shows that the script is required too.
  fs::remove(script);
  EXPECT_EQ(nle_integration_installed("resolve"), false) << "no script";

  // The names are case-sensitive: resolve is known, Resolve is not, and the error repeats the name
  // as given.
  auto unknown = nle_integration_installed("Resolve");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "未知 NLE 集成：Resolve");
}

// Puts the values in place of the {} marks from left to right: "a {} b {}" with x and y gives "a x
// b y". There must be a mark for each value, as replace throws when find has found none, and a
// value must not contain {} itself unless it is the last.
std::string filled(std::string_view pattern, const std::vector<std::string>& values) {
  std::string out(pattern);
  for (const auto& value : values) out.replace(out.find("{}"), 2, value);
  return out;
}

// The install on the system's Python 3: nothing is downloaded, the script lands in
// Resolve's Linux folder and the check then says installed; what is missing is said.
TEST_F(NleInstall, ResolveInstallsOnTheSystemsPython) {
  // With Resolve on the machine its module would be found without the variable, and the failure
  // expected next could not be produced.
  ASSERT_FALSE(fs::exists(fs::path(resolve_runtime::SYSTEM_SCRIPT_MODULES))) << "this machine has Resolve installed";
  auto missing = install_resolve_integration_blocking(std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            filled(resolve_runtime::NO_SCRIPT_MODULE, {std::string(resolve_runtime::SYSTEM_SCRIPT_MODULES)}));
  // The module is looked for before anything is written, so a refused install leaves no script
  // that Resolve would list but could not run.
  EXPECT_FALSE(fs::exists(resolve_script())) << "no script without the module";

  // The second attempt runs in the same home, which also shows that the failed one left nothing in
  // its way.
  give_resolve_module();
  auto installed = install_resolve_integration_blocking(std::nullopt);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(resolve_script()), std::string(resolve_companion_script_text()));
  EXPECT_EQ(installed->entry_path, resolve_script().native());
  EXPECT_EQ(installed->install_dir, resolve_script().parent_path().native());
  // Resolve takes a bare script, so there is no manifest to report.
  EXPECT_EQ(installed->manifest_path, "");
  // The two marks are filled with the interpreter used and the module folder, so the user can see
  // which ones were picked.
  EXPECT_EQ(installed->message,
            filled("Resolve 集成已安装。请重启 Resolve，然后运行 Workspace > Scripts > Utility > "
                   "Quillmar_ResolveSpot。（Python：{}；Resolve 脚本模块：{}）",
                   {"/usr/bin/python3", resolve_modules().string()}));
  EXPECT_FALSE(fs::exists(home() / ".local/share/quillmar/ResolveRuntime")) << "nothing downloaded";
  EXPECT_EQ(nle_integration_installed("resolve"), true);
}

TEST_F(NleInstall, ResolveScriptingSaysWhatIsMissing) {
  give_resolve_module();
  const fs::path broken = home() / "bin/python3";
  // Starts like an interpreter but fails whatever it is asked, which stands for a Python that
  // cannot import the module.
  testing::write_file(broken, "#!/bin/sh\nexit 1\n");
  // Without the execute bit the file could not be started at all, which would be a different
  // failure from the one wanted.
  fs::permissions(broken, fs::perms::owner_all);
  const fs::path absent = home() / "nowhere/python3";
  struct Case {
    fs::path python;
    std::string error;  // empty: found
  };
  // The module is in place for all three rows, so only the interpreter decides: a missing one gets
  // a text with its path, one that fails gets its path and the module folder, and the system's own
  // is accepted.
  const Case cases[] = {
      {absent, filled(resolve_runtime::NO_SYSTEM_PYTHON, {absent.string()})},
      {broken, filled(resolve_runtime::SCRIPT_MODULE_NOT_IMPORTABLE, {broken.string(), resolve_modules().string()})},
      {fs::path(resolve_runtime::SYSTEM_PYTHON), ""},
  };
  for (const auto& c : cases) {
    auto found = resolve_runtime::system_scripting(c.python);
    if (c.error.empty()) {
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(found->python, c.python);
      EXPECT_EQ(found->modules, resolve_modules());
    } else {
      // An unexpected success is compared as an empty string, which differs from the expected text
      // and fails cleanly; calling error() on it would not be allowed.
      EXPECT_EQ(found ? std::string() : found.error(), c.error) << c.python;
    }
  }
}

}  // namespace
}  // namespace quillmar::nle_commands
