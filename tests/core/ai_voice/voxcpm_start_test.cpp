/*
 * Runs the VoxCPM start code against an engine pack staged under a temporary home and checks the
 * result mostly from outside the worker. The fixture only computes paths, so a test stages the
 * pack, and sets the parent's environment, before it spawns the child process. The child is then
 * checked through /proc, its event lines and its log files. Failed starts are compared by message,
 * in the order in which the start reaches each check. The remaining tests call the helpers
 * directly, with a hand-built status, a command that is not run, or folders of empty files.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/ai_voice/engine_inspection.h"
#include "core/ai_voice/worker_process.h"
#include "core/ai_voice/worker_scripts.h"
#include "tests/core/ai_voice/ai_voice_test_pack.h"
#include "tests/support/test_env.h"

namespace quillmar::ai_voice_commands {
namespace {

namespace fs = std::filesystem;
using ai_voice_testing::next_event;
using ai_voice_testing::proc_entries;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::read_file;
using testing::ScopedHome;
using testing::write_file;

class VoxCpmStartTest : public ::testing::Test {
 protected:
  fs::path engine() const { return home_.home() / ".local/share/quillmar/AIEngine"; }
  // Computes the path and creates nothing; StartErrors relies on this when it spawns before any
  // pack exists.
  fs::path pack() const { return engine() / "voxcpm"; }
  // Declared before app_, so it is built first and destroyed after it.
  ScopedHome home_;
  app_runtime::AppHandle app_;
};

TEST_F(VoxCpmStartTest, CommandLineWorkingFolderAndEnvironment) {
  ai_voice_testing::make_voxcpm_pack(engine());
  // A child gets its environment when it is spawned, so the values that must not reach it are set
  // in the parent beforehand. Set later, they would be absent from the worker for the wrong
  // reason.
  home_.env().set("PYTHONPATH", "/parent/path");
  home_.env().set("PYTHONHOME", "/parent/home");
  home_.env().set("QUILLMAR_AI_VOICE_SERVICE_TOKEN", "secret");
  home_.env().set("LD_PRELOAD", "/nonexistent/preload.so");
  auto worker = spawn_voxcpm_worker(app_, "cpu", "balanced");
  ASSERT_TRUE(worker) << worker.error();
  // /proc is read only after the ready event: by then the child runs the worker script, so cmdline
  // and environ are those of the worker.
  auto ready = next_event(*worker, "ready");
  ASSERT_TRUE(ready) << read_file(pack() / "logs/quillmar_worker.stderr.log");
  const pid_t pid = worker->child.pid();
  const fs::path model = fs::canonical(pack() / "models/checkpoints");
  // ElementsAre fixes both number and order, so an extra argument fails too. The model folder is
  // compared in its canonical form, the script path as pack() spells it.
  EXPECT_THAT(proc_entries(pid, "cmdline"),
              ElementsAre("/usr/bin/python3", (pack() / ".quillmar_voxcpm_worker.py").string(), "--model-dir",
                          model.string(), "--runtime-mode", "cpu"));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), pack());
  const auto env = proc_entries(pid, "environ");
  const std::string cache = (pack() / ".hf-cache").string();
  // A variable the interpreter did not receive is recorded as the text <unset>, which lets
  // Contains check for its absence like any other entry.
  for (const std::string& entry :
       {std::string("QUILLMAR_TEST_WRAPPER_PYTHONPATH=<unset>"),
        std::string("QUILLMAR_TEST_WRAPPER_PYTHONHOME=<unset>"), std::string("PYTHONUNBUFFERED=1"),
        std::string("TOKENIZERS_PARALLELISM=false"), std::string("QUILLMAR_VOXCPM_RUNTIME_MODE=cpu"),
        std::string("QUILLMAR_AI_CPU_PROFILE=balanced"), std::string("PYTORCH_ENABLE_MPS_FALLBACK=1"),
        "HF_HOME=" + cache, "HF_HUB_CACHE=" + cache, "TRANSFORMERS_CACHE=" + cache, std::string("HF_HUB_OFFLINE=1"),
        std::string("TRANSFORMERS_OFFLINE=1")}) {
    EXPECT_THAT(env, Contains(entry));
  }
  // The trailing '=' ends the name, so a longer variable name with the same beginning does not
  // count as a match.
  for (const char* removed : {"QUILLMAR_AI_VOICE_SERVICE_TOKEN=", "LD_PRELOAD=", "PYTHONNOUSERSITE="}) {
    EXPECT_THAT(env, Not(Contains(::testing::StartsWith(removed)))) << removed;
  }
  EXPECT_EQ(read_file(pack() / ".quillmar_voxcpm_worker.py"), std::string(voxcpm_worker_script()));
  terminate_worker(*worker);
}

TEST_F(VoxCpmStartTest, TheRealScriptGeneratesThroughTheStubEngine) {
  ai_voice_testing::make_voxcpm_pack(engine());
  // Left over from an earlier run on purpose: both logs must be started afresh by the spawn, which
  // the two "old run" checks below show.
  write_file(pack() / "logs/quillmar_worker.stdout.log", "old run\n");
  write_file(pack() / "logs/quillmar_worker.stderr.log", "old run\n");
  auto worker = spawn_voxcpm_worker(app_, "cpu", std::nullopt);
  ASSERT_TRUE(worker) << worker.error();
  ASSERT_TRUE(next_event(*worker, "ready"));
  const fs::path out = home_.home() / "out.wav";
  // The path is pasted into the JSON text without escaping, so it must hold no quote or backslash.
  ASSERT_TRUE(write_worker_line(
      *worker, R"({"command":"generate","id":"quillmar-voxcpm-5","mode":"design","text":"你好","output_path":")" +
                   out.string() + "\"}"));
  auto generated = next_event(*worker, "generated");
  ASSERT_TRUE(generated) << read_file(pack() / "logs/quillmar_worker.stderr.log");
  EXPECT_EQ(generated->output_path, out.string());
  EXPECT_TRUE(fs::exists(out));
  terminate_worker(*worker);
  const std::string log = read_file(pack() / "logs/quillmar_worker.stdout.log");
  EXPECT_THAT(log, Not(HasSubstr("old run")));
  // The space after the colon is how Python's json module writes by default; nlohmann's compact
  // dump has none. The log therefore holds the worker's own line, not one serialised again.
  EXPECT_THAT(log, HasSubstr("\"event\": \"generated\""));
  EXPECT_THAT(read_file(pack() / "logs/quillmar_worker.stderr.log"), Not(HasSubstr("old run")));
  EXPECT_THAT(read_file(home_.home() / ".local/state/quillmar/logs/voxcpm_worker.log"),
              HasSubstr("Worker starting with runtime_mode=cpu"));
}

// The steps build on each other: each fault is repaired before the next is made, because an
// earlier check would otherwise answer first and hide the message under test.
TEST_F(VoxCpmStartTest, StartErrors) {
  auto absent = spawn_voxcpm_worker(app_, "cpu", std::nullopt);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "VoxCPM 未就绪，缺少：VoxCPM 目录、Python 运行环境、AI 服务、模型文件");
  ai_voice_testing::make_voxcpm_pack(engine());
  // The same pack lacks only the extra files that mps mode asks for, and the message names that
  // mode.
  auto mps = spawn_voxcpm_worker(app_, "mps", std::nullopt);
  ASSERT_FALSE(mps);
  EXPECT_EQ(mps.error(), "VoxCPM MPS 未就绪，缺少：MPS 运行时文件");
  fs::remove(pack() / "models/checkpoints/tokenizer.json");
  EXPECT_EQ(spawn_voxcpm_worker(app_, "cpu", std::nullopt).error(), "VoxCPM 未就绪，缺少：模型文件");
  ai_voice_testing::write_voxcpm_model(pack() / "models/checkpoints");
  // A regular file under this name makes creating the folder fail. The refused starts above left
  // no logs folder behind, so the name is still free.
  write_file(pack() / "logs", "a file where the folder should be");
  auto logs = spawn_voxcpm_worker(app_, "cpu", std::nullopt);
  ASSERT_FALSE(logs);
  // Only the beginning is compared, as the rest gives the particular cause.
  EXPECT_TRUE(logs.error().starts_with("无法创建 VoxCPM 日志目录：")) << logs.error();
  fs::remove(pack() / "logs");
  // The interpreter still exists, so the pack is not reported as incomplete; without any execute
  // bit the failure comes only when the process is started.
  fs::permissions(pack() / "runtime/bin/python3", fs::perms::owner_read, fs::perm_options::replace);
  auto start = spawn_voxcpm_worker(app_, "cpu", std::nullopt);
  ASSERT_FALSE(start);
  EXPECT_TRUE(start.error().starts_with("启动 VoxCPM 服务失败：")) << start.error();
}

TEST(VoxCpmStartRefusalTest, WhatAnInspectionMustHaveFound) {
  AiVoiceEngineStatus ready;
  ready.ready = true;
  ready.runtime_python = "/p/python3";
  ready.model_dir = "/p/model";
  AiVoiceEngineStatus not_ready = ready;
  not_ready.ready = false;
  not_ready.missing = {"Python 运行环境", "模型文件"};
  // The status stays ready while one path is empty, so these two cases reach the checks behind the
  // readiness test, each with its own message.
  AiVoiceEngineStatus no_python = ready;
  no_python.runtime_python.reset();
  AiVoiceEngineStatus no_model = ready;
  no_model.model_dir.reset();
  EXPECT_FALSE(voxcpm_start_refusal(ready, false));
  EXPECT_EQ(voxcpm_start_refusal(not_ready, false), "VoxCPM 未就绪，缺少：Python 运行环境、模型文件");
  EXPECT_EQ(voxcpm_start_refusal(not_ready, true), "VoxCPM MPS 未就绪，缺少：Python 运行环境、模型文件");
  EXPECT_EQ(voxcpm_start_refusal(no_python, false), "未找到 VoxCPM Python 运行环境");
  EXPECT_EQ(voxcpm_start_refusal(no_model, false), "未找到 VoxCPM 模型文件");
}

// The command's changes of PYTHONHOME and PYTHONNOUSERSITE, in order.
std::vector<std::pair<std::string, std::optional<std::string>>> python_home_changes(const process_utils::Command& c) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  for (const auto& change : c.env_changes()) {
    if (change.first == "PYTHONHOME" || change.first == "PYTHONNOUSERSITE") out.push_back(change);
  }
  return out;
}

TEST(PackagedPythonHomeTest, SetWhenThePackCarriesItsPythonElseRemoved) {
  using Change = std::pair<std::string, std::optional<std::string>>;
  testing::TempDir dir;
  process_utils::Command without("/bin/true");
  without.env("PYTHONHOME", "/earlier");
  // Changes are appended, not merged: the earlier PYTHONHOME stays in the list and the removal,
  // written as nullopt, follows it. The later change has to win.
  apply_packaged_python_home(without, dir.path());
  EXPECT_THAT(python_home_changes(without),
              ElementsAre(Change{"PYTHONHOME", "/earlier"}, Change{"PYTHONHOME", std::nullopt},
                          Change{"PYTHONNOUSERSITE", std::nullopt}));
  fs::create_directories(dir.path() / "runtime/python");
  fs::create_directories(dir.path() / "runtime/macos-x64/python");  // a Mac pack's folder is not this system's
  process_utils::Command with("/bin/true");
  apply_packaged_python_home(with, dir.path());
  EXPECT_THAT(python_home_changes(with), ElementsAre(Change{"PYTHONHOME", (dir.path() / "runtime/python").string()},
                                                     Change{"PYTHONNOUSERSITE", "1"}));
}

TEST(MpsPythonPathTest, OnlyASourceFolderOutsideThePacksOwnPythonIsNamed) {
  testing::TempDir dir;
  // The files are empty, so the lookup can only go by their presence at these relative paths.
  auto make_sources = [](const fs::path& folder) {
    for (const char* name : {"model/utils.py", "model/voxcpm2.py", "modules/minicpm4/model.py",
                             "modules/minicpm4/cache.py", "modules/locdit/unified_cfm.py"}) {
      write_file(folder / name, "");
    }
  };
  EXPECT_FALSE(voxcpm_mps_pythonpath(dir.path()));
  make_sources(dir.path() / "src/voxcpm");
  // The parent of the package folder is named, since Python looks for voxcpm inside each
  // PYTHONPATH entry: src/voxcpm gives src.
  EXPECT_EQ(voxcpm_mps_pythonpath(dir.path()), dir.path() / "src");
  // The src copy is still there; the copy in the pack's own site-packages alone turns the answer
  // to empty.
  make_sources(dir.path() / "runtime/python/lib/python3.11/site-packages/voxcpm");
  EXPECT_FALSE(voxcpm_mps_pythonpath(dir.path()));
}

}  // namespace
}  // namespace quillmar::ai_voice_commands
