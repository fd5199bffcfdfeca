// The whole model-download job and the manual install against a loopback HTTPS server.
#include "core/model_packs/model_download.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <mutex>

#include "core/base/hash.h"
#include "core/model_packs/browser_handoff.h"
#include "core/model_packs/manual_install.h"
#include "core/runtime/app_runtime.h"
#include "tests/core/model_packs/pack_archive.h"
#include "tests/support/https_loopback.h"
#include "tests/support/test_env.h"

namespace quillmar::model_download {
namespace {

namespace fs = std::filesystem;
using namespace test_packs;
using quillmar::testing::LoopbackHttpsServer;
using quillmar::testing::read_file;
using quillmar::testing::ScopedHome;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

// Runs whole model-download jobs, manual installs and the browser hand-off against a loopback
// server and a temporary home directory, then checks the name matching for browser downloads on
// its own. A test publishes packs, which writes an archive, serves its bytes and lists it in the
// manifest, and then starts a job. It judges the job by its result, the progress events drained
// from a channel and the installed directories. Packs have to be published before the job that
// needs them.
const char* const kSenseVoiceFiles[] = {"config.yaml", "configuration.json", "model.pt", "tokens.json",
                                        "chn_jpn_yue_eng_ko_spectok.bpe.model", "am.mvn"};

// Each file's content is its own name. The prefix is joined as it stands, so it needs its trailing
// slash. The same list serves for a pack of its own and for a copy nested inside the VoxCPM pack.
std::vector<PackEntry> sensevoice_pack(const std::string& prefix) {
  std::vector<PackEntry> entries;
  for (const char* name : kSenseVoiceFiles) entries.push_back(file(prefix + name, name));
  return entries;
}

// Joins the server, the manifest, the event channel and the home directory for one job test. Each
// test starts with an empty manifest and no packs.
class ModelDownloadJobTest : public ::testing::Test {
 protected:
  ModelDownloadJobTest() {
    auto [sender, receiver] = make_channel<app_runtime::CoreEvent>(0);
    receiver_.emplace(std::move(receiver));
    app_ = app_runtime::AppHandleBuilder().event_sink(std::move(sender)).build();
    seams_.server = ModelServer{server_.host(), server_.ca_file()};
    // The manifest is turned into text at request time, so a pack published after construction
    // appears in the next answer.
    server_.on_get("/manifests/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest_.dump(), "application/json");
    });
  }

  // Builds a pack, serves it at /{name}.tar.gz and lists it in the manifest.
  void publish(const std::string& feature, const std::vector<PackEntry>& entries, bool wrong_digest = false) {
    const fs::path archive = packs_.path() / (feature + ".tar.gz");
    write_pack(archive, entries);
    const std::string bytes = read_file(archive);
    {
      std::lock_guard lock(served_mutex_);
      // The route is registered once per feature. Publishing again only swaps the bytes, which the
      // handler looks up anew on each request.
      if (!served_.contains(feature)) {
        server_.on_get("/" + feature + ".tar.gz", [this, feature](const httplib::Request&, httplib::Response& res) {
          // This runs on a server thread when a request arrives, not inside publish(), so it has
          // to take the lock itself.
          std::lock_guard lock(served_mutex_);
          res.status = 200;
          res.set_content(served_.at(feature), "application/gzip");
        });
      }
      served_[feature] = bytes;
    }
    // A wrong digest still has 64 characters and the size stays right, so the pack passes the
    // choice of asset and the size check and fails only when its content is hashed.
    manifest_["models"][feature] = {
        {"version", feature + "-1"},
        {PLATFORM_KEY_LINUX_X64,
         {{"url", server_.url("/" + feature + ".tar.gz")},
          {"size", bytes.size()},
          {"sha256", wrong_digest ? std::string(64, '0') : hash::sha256_hex(bytes)}}}};
  }
  // Empties the channel, so a call returns just the events since the previous one.
  std::vector<nlohmann::json> events() {
    std::vector<nlohmann::json> out;
    while (auto event = receiver_->try_recv()) out.push_back(event->payload);
    return out;
  }
  // Folds neighbouring repeats: download, download, verify becomes download, verify. A phase that
  // comes back later is listed again, which lets tests see a second pack.
  std::vector<std::string> phases(const std::vector<nlohmann::json>& seen) {
    std::vector<std::string> out;
    for (const auto& e : seen) {
      if (out.empty() || out.back() != e.at("phase")) out.push_back(e.at("phase"));
    }
    return out;
  }
  fs::path engine() const { return home_.home() / ".local/share/quillmar/AIEngine"; }
  // Working files and directories have names starting with a dot, so an empty list means that the
  // job tidied up. The engine directory must exist, or the iterator throws.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(engine())) {
      const auto name = e.path().filename().string();
      if (name.starts_with(".")) names.push_back(name);
    }
    return names;
  }

  ScopedHome home_;
  TempDir packs_;
  std::mutex served_mutex_;
  std::map<std::string, std::string> served_;
  LoopbackHttpsServer server_;
  nlohmann::json manifest_ = {{"models", nlohmann::json::object()}};
  std::optional<Receiver<app_runtime::CoreEvent>> receiver_;
  app_runtime::AppHandle app_;
  JobSeams seams_;
};

TEST_F(ModelDownloadJobTest, voxcpm_is_followed_by_the_shared_sensevoice_pack_under_its_own_feature) {
  publish("voxcpm", engine_pack("v1"));
  auto sensevoice = sensevoice_pack("models/sensevoice-small/");
  sensevoice.push_back(file("manifest.json", "{}"));
  publish("sensevoice", sensevoice);
  // The blanks around the name check that it is trimmed before the lookup.
  auto result = model_download_start(app_, "  voxcpm ", ModelDownloadControl{}, false, seams_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->feature, "voxcpm");
  // This version comes from the manifest. The one inside the pack, "v1" here, is what
  // installed_pack_version reads.
  EXPECT_EQ(result->version, "voxcpm-1");
  EXPECT_EQ(result->message, "VoxCPM 语音模型已安装。");
  const auto seen = events();
  // The second run of phases is the shared pack. There is a single "done" at the very end, so a
  // listener does not take the first pack for the whole job.
  EXPECT_EQ(phases(seen), (std::vector<std::string>{"manifest", "download", "verify", "mount", "install", "finalize",
                                                    "manifest", "download", "verify", "mount", "install", "finalize",
                                                    "done"}));
  // The shared pack reports under the feature that was asked for, which keeps its progress with
  // the job the user started.
  for (const auto& e : seen) EXPECT_EQ(e.at("feature"), "voxcpm");
  EXPECT_EQ(seen.back().at("message"), "模型安装完成。");
  EXPECT_TRUE(sensevoice_model_ready());
  EXPECT_EQ(sensevoice_model_dir(), engine() / "sensevoice/models/sensevoice-small");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ModelDownloadJobTest, a_complete_sensevoice_copy_inside_voxcpm_skips_the_shared_pack) {
  auto voxcpm = engine_pack("v1");
  // Adds the full set of speech files to the VoxCPM pack. The separate pack is not published, so a
  // job that still wanted it would fail.
  for (auto& e : sensevoice_pack("models/sensevoice-small/")) voxcpm.push_back(e);
  publish("voxcpm", voxcpm);
  ASSERT_TRUE(model_download_start(app_, "voxcpm", ModelDownloadControl{}, false, seams_));
  const auto p = phases(events());
  EXPECT_EQ(std::count(p.begin(), p.end(), "manifest"), 1);
  EXPECT_EQ(sensevoice_model_dir(), engine() / "voxcpm/models/sensevoice-small");
  EXPECT_FALSE(sensevoice_model_installed() && fs::exists(engine() / "sensevoice"));
}

TEST_F(ModelDownloadJobTest, a_digest_mismatch_fails_deletes_the_pack_file_and_keeps_the_installed_pack) {
  publish("translate", engine_pack("old"));
  // No speech pack is published here and the job still succeeds: unlike voxcpm, translate does not
  // need it.
  ASSERT_TRUE(model_download_start(app_, "translate", ModelDownloadControl{}, false, seams_));
  publish("translate", engine_pack("new"), true);
  (void)events();
  auto result = model_download_start(app_, "translate", ModelDownloadControl{}, false, seams_);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("模型文件校验失败（sha256 不匹配）。期望 0000")) << result.error();
  // The first job's events were drained before the second began, so the last one here belongs to
  // the failed job.
  const auto seen = events();
  EXPECT_EQ(seen.back().at("phase"), "error");
  EXPECT_EQ(seen.back().at("message"), result.error());
  // The digest is checked before the installed directory is replaced, so a bad pack leaves the old
  // version usable.
  EXPECT_EQ(installed_pack_version(engine() / "translate"), "old");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ModelDownloadJobTest, a_feature_missing_from_the_manifest_names_its_label) {
  auto result = model_download_start(app_, "sensevoice", ModelDownloadControl{}, false, seams_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "模型服务器暂无 SenseVoiceSmall 语音识别 组件。");
}

TEST_F(ModelDownloadJobTest, the_manual_plan_predicts_the_browser_file_name) {
  publish("voxcpm", engine_pack("v1"));
  auto plan = model_download_prepare_manual(app_, "voxcpm", seams_);
  ASSERT_TRUE(plan) << plan.error();
  // The name comes from the last part of the address; the user is told to expect it in the
  // browser's download folder.
  EXPECT_EQ(plan->file_name, "voxcpm.tar.gz");
  EXPECT_EQ(plan->url, server_.url("/voxcpm.tar.gz"));
  EXPECT_EQ(plan->version, "voxcpm-1");
  EXPECT_EQ(plan->target_dir, (engine() / "voxcpm").string());
}

TEST_F(ModelDownloadJobTest, a_picked_file_is_installed_after_its_size_and_digest_match_and_stays_the_users) {
  publish("voxcpm", engine_pack("v1"));
  const fs::path picked = home_.home() / "Downloads/voxcpm.tar.gz";
  fs::create_directories(picked.parent_path());
  // A copy stands for the user's own download, so checks on it do not touch the served archive.
  fs::copy_file(packs_.path() / "voxcpm.tar.gz", picked);
  auto result = model_download_install_manual_package(app_, "voxcpm", picked.string(), ModelDownloadControl{}, seams_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(installed_pack_version(engine() / "voxcpm"), "v1");
  // The installer reads the picked file but must not move or delete it, on success or on refusal.
  EXPECT_TRUE(fs::exists(picked));

  // These 12 bytes differ from the size in the manifest, so the refusal names the size and not the
  // digest.
  write_file(picked, "not the pack");
  auto refused = model_download_install_manual_package(app_, "voxcpm", picked.string(), ModelDownloadControl{}, seams_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("VoxCPM 语音大小不匹配。")) << refused.error();
  EXPECT_TRUE(fs::exists(picked));
}

TEST_F(ModelDownloadJobTest, the_browser_hand_off_takes_a_finished_file_and_never_deletes_it) {
  publish("voxcpm", engine_pack("v1"));
  const fs::path downloads = home_.home() / "Downloads";
  fs::create_directories(downloads);
  // The numbered name is what a browser gives a second download, and it has to be accepted in
  // place of "voxcpm.tar.gz".
  fs::copy_file(packs_.path() / "voxcpm.tar.gz", downloads / "voxcpm (1).tar.gz");
  seams_.download.downloads_dir = [&] { return std::optional<fs::path>(downloads); };
  // Keeps the test from opening a real browser. The failure does not end the job, because a
  // finished file is already waiting.
  seams_.download.open_browser = [](std::string_view) -> Result<void> { return err(std::string("no browser here")); };
  auto result = model_download_start(app_, "voxcpm", ModelDownloadControl{}, true, seams_);
  // The shared SenseVoiceSmall pack is not published: the VoxCPM pack is in, the job fails after it.
  ASSERT_FALSE(result);
  EXPECT_EQ(installed_pack_version(engine() / "voxcpm"), "v1");
  EXPECT_TRUE(fs::exists(downloads / "voxcpm (1).tar.gz"));
}

TEST(BrowserNameTest, names_for_addresses) {
  struct Case {
    const char* url;
    const char* name;
  };
  // An address without a last part falls back to the given name. Escapes and letter case are kept
  // as written. The query goes first: splitting "pack.dmg?x=1/y.zip" at its last slash would give
  // "y.zip".
  const Case cases[] = {
      {"https://h/dir/", "voxcpm.tar.gz"},
      {"https://h/a%20b.tar.gz", "a%20b.tar.gz"},
      {"https://h/PACK.ZIP", "PACK.ZIP"},
      {"https://h/pack.dmg?x=1/y.zip", "pack.dmg"},
  };
  for (const auto& c : cases) EXPECT_EQ(*browser_download_name_for_url(c.url, "voxcpm.tar.gz"), c.name) << c.url;
  EXPECT_EQ(package_extension_for_url("https://h/pack.dmg?x=1/y.zip"), "dmg");
  EXPECT_EQ(package_extension_for_url("https://h/dir/"), "tar.gz");
}

TEST(BrowserCandidateTest, only_the_expected_name_its_numbered_copies_and_unfinished_forms) {
  TempDir dir;
  struct Case {
    const char* name;
    bool candidate, complete, exact;
  };
  // The copy number may stand before the whole ending or only before the last part of it. Sharing
  // the first letters is not enough, as "packages.tar.gz" shows.
  const Case cases[] = {
      {"pack.tar.gz", true, true, true},         {"pack.tar.gz.crdownload", true, false, false},
      {"pack (1).tar.gz", true, true, false},    {"pack.tar (2).gz", true, true, false},
      {"pack.tar", false, false, false},         {"pack-other.tar.gz", false, false, false},
      {"packages.tar.gz", false, false, false},
  };
  for (const auto& c : cases) {
    write_file(dir.path() / c.name, "x");
    // Judges one directory entry by itself, so the files left by earlier cases do not affect the
    // result.
    auto found = browser_download_candidate_from_entry(dir.path() / c.name, c.name, "pack.tar.gz");
    ASSERT_EQ(found.has_value(), c.candidate) << c.name;
    if (found) {
      EXPECT_EQ(found->complete, c.complete) << c.name;
      EXPECT_EQ(found->exact_name, c.exact) << c.name;
    }
  }
}

TEST(BrowserCandidateTest, the_larger_file_wins_then_the_complete_one) {
  TempDir dir;
  write_file(dir.path() / "p.zip", "12");
  write_file(dir.path() / "p.zip.part", "12");
  // Both files hold two bytes, so the finished one breaks the tie.
  EXPECT_TRUE(browser_download_candidate(dir.path(), "p.zip")->complete);
  write_file(dir.path() / "p.zip.part", "123");
  // With three bytes against two the unfinished file wins, because size is compared before
  // completeness.
  EXPECT_FALSE(browser_download_candidate(dir.path(), "p.zip")->complete);
}

}  // namespace
}  // namespace quillmar::model_download
