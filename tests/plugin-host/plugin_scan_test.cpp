// The plug-in scan on a temporary tree of the project's test bundles, with the real helper.
#include "core/dsp_rack_library/plugin_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/plugin-host/host_process.h"
#include "tests/support/app_event_log.h"
#include "tests/support/test_env.h"

namespace quillmar::dsp_rack_commands {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using plugin_host_test::bundle;

class PluginScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = GlobalDb::open_at(home_.home() / "vst_plugins.db");
    ASSERT_TRUE(opened) << opened.error();
    catalogue_ = *opened;
    auto [sender, receiver] = unbounded_channel<app_runtime::CoreEvent>();
    receiver_.emplace(std::move(receiver));
    app_ = app_runtime::AppHandle::builder().event_sink(std::move(sender)).manage(catalogue_).build();
  }

  // A copy of a test bundle at `where` (relative to the tree), named `name` (its own by default).
  fs::path place(const std::string& test_bundle, const fs::path& where, std::string name = "") {
    const fs::path target = tree_.path() / where / (name.empty() ? test_bundle + ".vst3" : name);
    fs::create_directories(target.parent_path());
    fs::copy(bundle(test_bundle), target, fs::copy_options::recursive);
    return target;
  }
  // A helper that notes each sub-command before running the real one.
  HelperLocator logging_helper() {
    const fs::path script = tree_.path() / "logging-helper";
    testing::write_file(script, "#!/bin/sh\necho \"$1\" >> '" + calls_path().string() + "'\nexec '" +
                                    std::string(QUILLMAR_PLUGIN_HOST) + "' \"$@\"\n");
    fs::permissions(script, fs::perms(0755));
    return [script] { return std::optional<fs::path>(script); };
  }
  fs::path calls_path() const { return tree_.path() / "calls.txt"; }
  HelperLocator failing_helper() {
    const fs::path script = tree_.path() / "failing-helper";
    testing::write_file(script, "#!/bin/sh\necho 'module exploded' >&2\nexit 1\n");
    fs::permissions(script, fs::perms(0755));
    return [script] { return std::optional<fs::path>(script); };
  }
  static HelperLocator real_helper() {
    return [] { return std::optional<fs::path>(QUILLMAR_PLUGIN_HOST); };
  }
  Result<PluginScanJobDto> scan(const std::vector<fs::path>& folders, const HelperLocator& helper = real_helper()) {
    return scan_plugin_paths(app_, *catalogue_, "job-1", folders, helper);
  }
  std::vector<VstPluginDto> rows() { return *catalogue_->list_vst_plugins(std::nullopt, std::nullopt); }
  std::vector<app_runtime::CoreEvent> events() {
    std::vector<app_runtime::CoreEvent> out;
    while (auto event = receiver_->try_recv()) out.push_back(std::move(*event));
    return out;
  }
  std::set<std::string> relative(const std::vector<fs::path>& paths, const fs::path& base) {
    std::set<std::string> out;
    for (const auto& p : paths) out.insert(p.lexically_relative(base).string());
    return out;
  }

  testing::ScopedHome home_;
  testing::TempDir tree_;
  std::shared_ptr<GlobalDb> catalogue_;
  std::optional<Receiver<app_runtime::CoreEvent>> receiver_;
  app_runtime::AppHandle app_;
};

TEST_F(PluginScanTest, DiscoveryTakesBundlesAndFollowsNoLinkedFolder) {
  const fs::path root = tree_.path() / "root";
  place("qm_gain", "root/a");
  place("qm_latency", "root/a/qm_gain.vst3/Contents");  // a bundle inside a bundle
  place("qm_multi", "root/b/deeper", "qm_multi.VST3");
  const fs::path outside = place("qm_sidechain", "outside");
  fs::create_directories(root / "c");
  fs::create_directory_symlink(tree_.path() / "outside", root / "linked-folder");
  fs::create_directory_symlink(outside, root / "c" / "linked.vst3");
  testing::write_file(root / "notes.txt", "");
  EXPECT_EQ(relative(discover_vst3_bundles({root}), root),
            (std::set<std::string>{"a/qm_gain.vst3", "b/deeper/qm_multi.VST3", "c/linked.vst3"}));
  // A bundle path is taken as it is; a missing folder or a plain file gives nothing.
  EXPECT_THAT(discover_vst3_bundles({root / "gone.vst3", root / "notes.txt", root / "missing"}),
              ElementsAre(root / "gone.vst3"));

  // A folder given through a link is walked; rows keep the canonical path.
  fs::create_directory_symlink(root / "a", tree_.path() / "via-link");
  auto job = scan({tree_.path() / "via-link"});
  ASSERT_TRUE(job) << job.error();
  const auto progress = events();
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress[1].payload["currentPath"], (tree_.path() / "via-link" / "qm_gain.vst3").string());
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].path, fs::canonical(root / "a" / "qm_gain.vst3").string());
  EXPECT_EQ(rows()[0].id, plugin_id_for_path_class(rows()[0].path, plugin_host_test::kGainId));
}

TEST_F(PluginScanTest, IdsHashThePathAndTheClass) {
  EXPECT_EQ(plugin_id_for_path_class("abc", std::nullopt), "vst3:ba7816bf8f01cfea414140de5dae2223");
  EXPECT_EQ(plugin_id_for_path_class("abc", "xyz"), "vst3:06ad82869dec2100e17aa84a8e20a347");
}

TEST_F(PluginScanTest, AJobSendsTwoEventsPerBundleAroundItAndStoresEachClass) {
  const fs::path gain = place("qm_gain", "plugins");
  const fs::path multi = place("qm_multi", "plugins");
  place("qm_controller_only", "elsewhere");
  auto job = scan({tree_.path() / "plugins"});
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(job->status, "finished");
  EXPECT_EQ(job->scanned, 2u);
  EXPECT_EQ(job->discovered, 3u);
  EXPECT_EQ(job->failed, 0u);

  const auto sent = events();
  ASSERT_EQ(sent.size(), 6u);
  std::vector<std::string> seen;
  for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
    ASSERT_EQ(sent[i].name, "quillmar-plugin-scan-progress");
    const auto& p = sent[i].payload;
    EXPECT_EQ(p["jobId"], "job-1");
    EXPECT_EQ(p["total"], 2);
    seen.push_back(std::to_string(p["scanned"].get<int>()) + ":" + fs::path(p["currentPath"].get<std::string>()).filename().string());
  }
  // The walk's order within a folder is the file system's.
  const std::string a = sent[1].payload["currentPath"].get<std::string>() == gain.string() ? "qm_gain.vst3" : "qm_multi.vst3";
  const std::string b = a == "qm_gain.vst3" ? "qm_multi.vst3" : "qm_gain.vst3";
  EXPECT_THAT(seen, ElementsAre("0:", "0:" + a, "1:" + a, "1:" + b, "2:" + b));
  EXPECT_EQ(sent.back().name, "quillmar-plugin-scan-finished");
  EXPECT_EQ(sent.back().payload, (nlohmann::json{{"jobId", "job-1"}, {"scanned", 2}, {"total", 2}, {"discovered", 3}, {"failed", 0}}));

  const auto stored = rows();
  ASSERT_EQ(stored.size(), 3u);
  for (const auto& row : stored) {
    EXPECT_EQ(row.scan_status, "ok");
    EXPECT_FALSE(row.scan_error);
    EXPECT_EQ(row.format, "vst3");
    EXPECT_EQ(row.id, plugin_id_for_path_class(row.path, row.class_id));
  }
  // Scanned again: the same rows, replaced in place.
  ASSERT_TRUE(scan({tree_.path() / "plugins"}));
  const auto again = rows();
  ASSERT_EQ(again.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(again[i].id, stored[i].id);
}

TEST_F(PluginScanTest, AFailedScanAddsAMetadataRowThatTheNextGoodScanRemoves) {
  const fs::path gain = place("qm_gain", "Acme");
  ASSERT_TRUE(scan({gain}));
  auto job = scan({gain}, failing_helper());
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(job->discovered, 1u);
  EXPECT_EQ(job->failed, 0u);
  auto stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  const auto fallback = std::find_if(stored.begin(), stored.end(), [](const auto& r) { return !r.class_id; });
  ASSERT_NE(fallback, stored.end());
  EXPECT_EQ(fallback->scan_status, "metadata_only");
  EXPECT_THAT(fallback->scan_error.value_or(""), StartsWith("plugin host scan failed: plugin host exited with exit status: 1: module exploded"));
  EXPECT_EQ(fallback->id, plugin_id_for_path_class(fs::canonical(gain).string(), std::nullopt));
  EXPECT_EQ(fallback->name, "qm_gain");
  EXPECT_EQ(fallback->vendor, "Acme");
  // The picker lists "ok" rows only: the fallback is not among them.
  EXPECT_EQ(plugin_list(std::nullopt, std::string("ok"), *catalogue_)->size(), 1u);

  ASSERT_TRUE(scan({gain}));
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].scan_status, "ok");
}

TEST_F(PluginScanTest, WithoutTheHelperEveryBundleIsOneMetadataRow) {
  place("qm_gain", ".vst3");
  place("qm_multi", "VST3");
  auto job = scan({tree_.path()}, [] { return std::optional<fs::path>(); });
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(job->discovered, 2u);
  EXPECT_EQ(job->failed, 0u);
  for (const auto& row : rows()) {
    EXPECT_EQ(row.scan_status, "metadata_only");
    EXPECT_EQ(row.scan_error, "plugin host sidecar unavailable; file metadata only");
    EXPECT_FALSE(row.vendor) << row.path;  // ".vst3" and "VST3" name no vendor
    EXPECT_GT(row.file_mtime, 0);
  }
}

TEST_F(PluginScanTest, ABundleTheHelperFindsEmptyOrAPathThatIsNotABundleFails) {
  const auto not_bundle = scan_single_plugin_path_with_probe(tree_.path() / "x.so", false, real_helper());
  EXPECT_EQ(not_bundle.error(), "path is not a VST3 plugin");
  const auto missing = scan_single_plugin_path_with_probe(tree_.path() / "gone.vst3", false, real_helper());
  EXPECT_THAT(missing.error(), StartsWith("failed to read VST3 metadata: "));
  auto job = scan({tree_.path() / "gone.vst3"});
  ASSERT_TRUE(job);
  EXPECT_EQ(job->failed, 1u);
  EXPECT_TRUE(rows().empty());
}

TEST_F(PluginScanTest, ProbingRunsForYesAndNotForYes) {
  place("qm_multi", "plugins");
  testing::ScopedEnv env;
  const std::vector<std::pair<std::string, std::size_t>> cases = {{"Yes", 0}, {" yes ", 2}, {"TRUE", 2}, {"2", 0}};
  for (const auto& [value, probes] : cases) {
    fs::remove(calls_path());
    env.set(std::string(PLUGIN_SCAN_PROBE_ENV), value);
    ASSERT_TRUE(scan({tree_.path() / "plugins"}, logging_helper()));
    const auto calls = testing::split_lines(testing::read_file(calls_path()));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "probe"), static_cast<std::ptrdiff_t>(probes)) << value;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "scan"), 1) << value;
  }
  // The probe's answer fills what the scan left out: both classes are still "ok" rows.
  EXPECT_EQ(plugin_list(std::nullopt, std::string("ok"), *catalogue_)->size(), 2u);
}

TEST_F(PluginScanTest, AJobWithoutTheCatalogueFailsAndLogsItsEnd) {
  const auto bare = app_runtime::AppHandle::builder().build();
  auto job = plugin_scan_start(bare, std::vector<std::string>{tree_.path().string()}, real_helper());
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error(), "VST 插件缓存库不可用");
  auto good = plugin_scan_start(app_, std::vector<std::string>{tree_.path().string()}, real_helper());
  ASSERT_TRUE(good) << good.error();

  const auto starts = testing::app_events("vst.scan.start");
  const auto finishes = testing::app_events("vst.scan.finish");
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_EQ(finishes.size(), 2u);
  EXPECT_THAT(testing::event_keys(starts[0]), ElementsAre("operation_id", "job_id", "root_count"));
  EXPECT_THAT(testing::event_field(starts[0], "operation_id"), ::testing::MatchesRegex("vst-scan-[0-9a-f]{32}"));
  EXPECT_THAT(testing::event_keys(finishes[0]), ElementsAre("operation_id", "elapsed_ms", "status", "error_kind"));
  EXPECT_EQ(testing::event_field(finishes[0], "status"), "error");
  EXPECT_EQ(testing::event_field(finishes[0], "error_kind"), "scan");
  EXPECT_THAT(testing::event_keys(finishes[1]), ElementsAre("operation_id", "elapsed_ms", "status", "discovered"));
  EXPECT_EQ(testing::event_field(finishes[1], "discovered"), "0");
}

TEST(PluginScanPaths, DefaultsAndTildes) {
  testing::ScopedEnv env;
  env.set("HOME", "/home/q");
  env.unset(std::string(PLUGIN_SCAN_PATH_ENV));
  EXPECT_THAT(plugin_scan_paths(std::nullopt),
              ElementsAre(fs::path("/home/q/.vst3"), fs::path("/usr/lib/vst3"), fs::path("/usr/local/lib/vst3")));
  EXPECT_EQ(plugin_scan_paths(std::vector<std::string>{}).size(), 3u);
  EXPECT_THAT(plugin_scan_paths(std::vector<std::string>{"~", "~/x", "~q/x", "a~/b"}),
              ElementsAre(fs::path("/home/q"), fs::path("/home/q/x"), fs::path("~q/x"), fs::path("a~/b")));
  env.unset("HOME");
  EXPECT_EQ(expand_tilde("~/x"), fs::path("~/x"));
}

// QUILLMAR_VST3_PATH stands in for the default folders, never for folders a request names.
TEST(PluginScanPaths, TheEnvironmentsFoldersReplaceTheDefaults) {
  testing::ScopedEnv env;
  env.set("HOME", "/home/q");
  const std::vector<fs::path> defaults = {"/home/q/.vst3", "/usr/lib/vst3", "/usr/local/lib/vst3"};
  struct Case {
    const char* value;
    std::vector<fs::path> folders;
  };
  for (const Case& c : std::vector<Case>{
           {"/t/a", {"/t/a"}},
           {"/t/a:~/b:/t/c.vst3", {"/t/a", "/home/q/b", "/t/c.vst3"}},
           {"::/t/a::", {"/t/a"}},
           {"", defaults},
           {":", defaults},
       }) {
    env.set(std::string(PLUGIN_SCAN_PATH_ENV), c.value);
    EXPECT_EQ(plugin_scan_paths(std::nullopt), c.folders) << "\"" << c.value << "\"";
    EXPECT_EQ(plugin_scan_paths(std::vector<std::string>{}), c.folders) << "\"" << c.value << "\"";
    EXPECT_THAT(plugin_scan_paths(std::vector<std::string>{"/named"}), ElementsAre(fs::path("/named"))) << c.value;
  }
}

// A scan that names no folder finds the bundles of the environment's folders, and nothing of
// the machine's own.
TEST_F(PluginScanTest, AScanWithoutFoldersTakesTheEnvironmentsFolders) {
  place("qm_gain", "given");
  testing::ScopedEnv env;
  env.set(std::string(PLUGIN_SCAN_PATH_ENV), (tree_.path() / "given").string());
  auto job = plugin_scan_start(app_, std::nullopt, real_helper());
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(job->scanned, 1u);
  const auto found = rows();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "QM Gain");
}

}  // namespace
}  // namespace quillmar::dsp_rack_commands
