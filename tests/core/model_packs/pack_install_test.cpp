// Unpacking and installing packs: the entry rules, the engine-root layouts, staging,
// backup and swap with rollback, and the start-up clean-up.
#include "core/model_packs/pack_install.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/model_packs/archive_extract.h"
#include "core/model_packs/leftovers.h"
#include "tests/core/model_packs/pack_archive.h"
#include "tests/support/test_env.h"

namespace quillmar::model_download {
namespace {

namespace fs = std::filesystem;
using namespace test_packs;
using quillmar::testing::read_file;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

struct Phases {
  std::vector<std::string> seen;
  DownloadProgressReporter reporter() {
    return [this](std::string_view phase, std::uint64_t, std::uint64_t, std::uint64_t, std::string_view) {
      seen.emplace_back(phase);
    };
  }
};

class PackInstallTest : public ::testing::Test {
 protected:
  Result<void> install(const std::vector<PackEntry>& entries, const InstallSeams& seams = {}) {
    write_pack(archive_, entries);
    return install_from_archive(archive_, engine_, installed_, phases_.reporter(), 1, seams);
  }
  std::vector<std::string> names_in_engine() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(engine_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  fs::path engine_ = dir_.path() / "AIEngine";
  fs::path installed_ = engine_ / "voxcpm";
  fs::path archive_ = dir_.path() / "pack.tar.gz";
  Phases phases_;
};

TEST_F(PackInstallTest, the_three_engine_root_layouts_install_their_root) {
  struct Case {
    std::vector<PackEntry> entries;
    const char* probe;  // a file of the root, as installed
  };
  const Case cases[] = {
      {engine_pack("1"), "app/worker.py"},
      {engine_pack("1", "Quillmar Engine.app/Contents/Resources/payload/engine/"), "app/worker.py"},
      {{folder("voxcpm-1/runtime"), file("voxcpm-1/worker/run.py", "w")}, "worker/run.py"},
  };
  for (const auto& c : cases) {
    fs::remove_all(installed_);
    auto done = install(c.entries);
    ASSERT_TRUE(done) << done.error();
    EXPECT_TRUE(fs::is_regular_file(installed_ / c.probe)) << c.probe;
  }
  EXPECT_EQ(phases_.seen.back(), "finalize");
}

TEST_F(PackInstallTest, a_tree_without_an_engine_root_is_refused_and_leaves_nothing_behind) {
  auto done = install({folder("only/runtime"), file("only/readme.txt")});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "模型包结构无法识别（未找到 manifest.json 引擎目录）。");
  EXPECT_TRUE(names_in_engine().empty());
}

TEST_F(PackInstallTest, installing_over_a_pack_leaves_one_folder_and_no_backup) {
  ASSERT_TRUE(install(engine_pack("1")));
  ASSERT_TRUE(install(engine_pack("2")));
  EXPECT_EQ(installed_pack_version(installed_), "2");
  EXPECT_EQ(names_in_engine(), std::vector<std::string>{"voxcpm"});
  EXPECT_EQ(phases_.seen, (std::vector<std::string>{"mount", "install", "finalize", "mount", "install", "finalize"}));
  // The interpreter the pack carries is executable.
  EXPECT_EQ(fs::status(installed_ / "runtime/bin/python3").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST_F(PackInstallTest, a_failing_final_rename_restores_the_previous_pack) {
  ASSERT_TRUE(install(engine_pack("1")));
  InstallSeams failing;
  failing.final_rename = [](const fs::path&, const fs::path&) { return std::make_error_code(std::errc::io_error); };
  auto done = install(engine_pack("2"), failing);
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("安装模型失败：")) << done.error();
  EXPECT_EQ(installed_pack_version(installed_), "1");
  EXPECT_EQ(names_in_engine(), std::vector<std::string>{"voxcpm"});
}

TEST_F(PackInstallTest, a_relocated_checkpoints_link_is_kept_when_the_new_pack_has_none) {
  ASSERT_TRUE(install(engine_pack("1")));
  const fs::path weights = dir_.path() / "elsewhere";
  fs::create_directories(weights);
  fs::create_directories(installed_ / "models");
  fs::create_directory_symlink(weights, installed_ / "models/checkpoints");
  ASSERT_TRUE(install(engine_pack("2")));
  ASSERT_TRUE(fs::is_symlink(installed_ / "models/checkpoints"));
  EXPECT_EQ(fs::read_symlink(installed_ / "models/checkpoints"), weights);

  auto own = engine_pack("3");
  own.push_back(file("models/checkpoints/w.bin", "w"));
  ASSERT_TRUE(install(own));
  EXPECT_FALSE(fs::is_symlink(installed_ / "models/checkpoints"));
}

TEST_F(PackInstallTest, a_refused_pack_leaves_the_installed_one_and_no_unpack_folder) {
  ASSERT_TRUE(install(engine_pack("1")));
  auto bad = engine_pack("2");
  bad.push_back(file("../escape.txt"));
  ASSERT_FALSE(install(bad));
  EXPECT_EQ(installed_pack_version(installed_), "1");
  EXPECT_EQ(names_in_engine(), std::vector<std::string>{"voxcpm"});
  EXPECT_FALSE(fs::exists(dir_.path() / "escape.txt"));
  // A pack that cannot be unpacked ends before the install phases.
  EXPECT_EQ(phases_.seen.back(), "mount");
}

TEST_F(PackInstallTest, links_that_lead_out_only_together_are_refused_and_change_nothing_outside) {
  // Each link alone stays inside; followed together "runtime" leads beside the pack.
  write_file(engine_ / "x/bin/python3", "outside");
  fs::permissions(engine_ / "x/bin/python3", fs::perms(0600), fs::perm_options::replace);
  ASSERT_TRUE(install(engine_pack("1")));
  auto done = install({file("manifest.json", "{}"), symlink("runtime", "m/../x"), symlink("m", ".")});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "模型包包含指向包外的链接：runtime");
  EXPECT_EQ(fs::status(engine_ / "x/bin/python3").permissions(), fs::perms(0600));
  EXPECT_EQ(installed_pack_version(installed_), "1");
}

// A tmpfs of a few hundred KiB mounted for one test (the tests run as root), unmounted
// after it.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& at) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=512k") == 0;
    if (!mounted_) why_ = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_;
};

TEST_F(PackInstallTest, a_full_disk_fails_the_install_and_keeps_the_working_pack) {
  const SmallDisk disk(engine_);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs was refused: " << disk.why();
  ASSERT_TRUE(install(engine_pack("1")));
  auto big = engine_pack("2");
  std::string weights(2 << 20, '\0');
  for (std::size_t i = 0; i < weights.size(); i += 4096) weights[i] = static_cast<char>(i / 4096);
  big.push_back(file("models/w.bin", weights));
  auto done = install(big);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "解压模型包失败：磁盘已满。");
  EXPECT_EQ(installed_pack_version(installed_), "1");
  EXPECT_EQ(read_file(installed_ / "app/worker.py"), "1");
  EXPECT_EQ(names_in_engine(), std::vector<std::string>{"voxcpm"});
}

TEST(PackEntryRulesTest, refused_entries) {
  struct Case {
    const char* name;
    std::vector<PackEntry> entries;
    const char* error;
  };
  const ExtractLimits small{4, 10};
  const Case cases[] = {
      {"climbing", {file("a/../../x")}, "模型包包含非法路径：a/../../x"},
      {"absolute", {file("/etc/x")}, "模型包包含非法绝对路径。"},
      {"link out of the pack", {symlink("a/l", "../../outside")}, "模型包包含指向包外的链接：a/l"},
      {"absolute link", {symlink("l", "/etc/passwd")}, "模型包包含指向包外的链接：l"},
      {"link through a link", {symlink("p/q", ".."), symlink("z", "p/q/..")}, "模型包包含指向包外的链接：z"},
      {"link through a later link", {symlink("l", "m/../x"), symlink("m", ".")}, "模型包包含指向包外的链接：l"},
      {"a loop of links", {symlink("a", "b/c"), symlink("b", "a")}, "模型包包含指向包外的链接：a"},
      {"entry through a link", {folder("inner"), symlink("l", "inner"), file("l/x")}, "模型包包含非法路径：l/x"},
      {"hard link to nothing unpacked", {hardlink("h", "later")}, "模型包的硬链接必须指向包内已解压的文件：h"},
      {"device", {{"dev", PackEntry::Type::device, {}}}, "模型包包含不支持的文件类型：dev"},
      {"fifo", {{"fifo", PackEntry::Type::fifo, {}}}, "模型包包含不支持的文件类型：fifo"},
      {"too many entries", {file("1"), file("2"), file("3"), file("4"), file("5")}, "模型包文件数量超过限制。"},
      {"more bytes than allowed", {file("a", "123456"), file("b", "12345")}, "模型包解压内容超过限制。"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_pack(dir.path() / "p.tar.gz", c.entries);
    auto done = extract_pack_archive(dir.path() / "p.tar.gz", dir.path() / "out", small);
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error(), c.error) << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / "x")) << c.name;
  }
}

TEST(PackEntryRulesTest, links_inside_the_pack_and_caps_exactly_reached_are_unpacked) {
  TempDir dir;
  write_pack(dir.path() / "p.tar.gz", {folder("./"), file("a/data", "12345"), symlink("a/l", "data"),
                                        symlink("b", "a/../a"), hardlink("c", "./a/data"), file("./d", "12345")});
  auto done = extract_pack_archive(dir.path() / "p.tar.gz", dir.path() / "out", {6, 10});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(dir.path() / "out/a/l"), "12345");
  EXPECT_EQ(read_file(dir.path() / "out/c"), "12345");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "out/b"));
}

TEST(PackEntryRulesTest, nothing_is_written_through_a_link_of_the_pack) {
  TempDir dir;
  fs::create_directories(dir.path() / "out");
  write_pack(dir.path() / "p.tar.gz", {folder("inner"), symlink("l", "inner"), file("l/x", "through")});
  auto done = extract_pack_archive(dir.path() / "p.tar.gz", dir.path() / "out");
  ASSERT_FALSE(done);
  EXPECT_FALSE(fs::exists(dir.path() / "out/inner/x"));
}

TEST(MpsAddonPathTest, the_add_on_rule) {
  struct Case {
    const char* path;
    const char* error;  // "" accepted
  };
  const Case cases[] = {
      {"addon.json", ""},
      {"payload", ""},
      {"payload/voxcpm/a.py", ""},
      {"./payload/x", "MPS 增量包包含未声明路径：./payload/x"},
      {"README.md", "MPS 增量包包含未声明路径：README.md"},
      {"models/w.bin", "MPS 增量包不能包含模型权重。"},
      {"payload/../x", "MPS 增量包包含非法路径：payload/../x"},
      {"/abs", "MPS 增量包包含非法绝对路径。"},
  };
  for (const auto& c : cases) {
    auto ok = validate_mps_addon_relative_path(c.path);
    if (*c.error == '\0') {
      EXPECT_TRUE(ok) << c.path;
    } else {
      ASSERT_FALSE(ok) << c.path;
      EXPECT_EQ(ok.error(), c.error);
    }
  }
}

TEST(MpsAddonArchiveTest, links_are_refused_in_the_add_on) {
  TempDir dir;
  write_pack(dir.path() / "a.tar.gz", {file("addon.json", "{}"), symlink("payload/l", "x")});
  auto done = extract_mps_addon_archive(dir.path() / "a.tar.gz", dir.path() / "out");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "MPS 增量包不允许包含符号链接或硬链接。");
}

TEST(EngineRootTest, the_two_rules) {
  TempDir dir;
  fs::create_directories(dir.path() / "runtime");
  fs::create_directories(dir.path() / "worker");
  EXPECT_TRUE(is_engine_root(dir.path(), EngineRootRule::pack));
  EXPECT_FALSE(is_engine_root(dir.path(), EngineRootRule::voice_inspection));
}

TEST(PackVersionTest, files_are_tried_before_keys) {
  TempDir dir;
  write_file(dir.path() / "runtime.manifest.json", R"({"runtime_version":"r1"})");
  write_file(dir.path() / "manifest.json", R"({"packVersion":"p1"})");
  EXPECT_EQ(installed_pack_version(dir.path()), "r1");
  EXPECT_EQ(installed_pack_version(dir.path() / "missing"), std::nullopt);
}

TEST(LeftoversTest, the_clean_up_removes_what_interrupted_jobs_left) {
  TempDir dir;
  const fs::path e = dir.path();
  for (const char* folder : {"voxcpm", "previous", "voxcpm.previous.1", ".staging.voxcpm.1", ".extract.1.2",
                             ".mount.1.2", "my-previous-pack"}) {
    fs::create_directories(e / folder);
  }
  for (const char* file : {".download.voxcpm.tar.gz", ".download.voxcpm.tar.gz.part", "notes.txt"}) {
    write_file(e / file, "x");
  }
  fs::create_directories(e / ".staging.active.1");
  {
    const ActiveEntry running(e / ".staging.active.1");
    cleanup_stale_download_artifacts_in(e);
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(e)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".download.voxcpm.tar.gz.part", ".staging.active.1", "my-previous-pack",
                                            "notes.txt", "previous", "voxcpm"}));
}

TEST(MoveTest, a_move_across_file_systems_falls_back_to_a_copy) {
  TempDir dir;
  write_file(dir.path() / "from/a/b.txt", "b");
  fs::create_directory_symlink("a", dir.path() / "from/link");
  const RenameCall cross_device = [](const fs::path&, const fs::path&) {
    return std::make_error_code(std::errc::cross_device_link);
  };
  ASSERT_FALSE(move_path(dir.path() / "from", dir.path() / "to", cross_device));
  EXPECT_FALSE(fs::exists(dir.path() / "from"));
  EXPECT_EQ(read_file(dir.path() / "to/a/b.txt"), "b");
  EXPECT_EQ(fs::read_symlink(dir.path() / "to/link"), "a");
}

}  // namespace
}  // namespace quillmar::model_download
