// The companion's start: the held lock, both interpreters (the system's with Resolve's
// module, the downloaded runtime), the environment the child reads back, the failures.
// The child reports through a sitecustomize module beside the fake Resolve module, which
// Python imports from PYTHONPATH before the companion, and then ends itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/daw_bridges/nle_commands.h"
#include "core/daw_bridges/resolve_runtime.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::resolve_runtime {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::read_file;
using quillmar::testing::write_file;

// The report is written under a temporary name and then renamed, so a test that polls for the
// final path never parses half a JSON text. /proc ends every argument with a NUL, hence the empty
// last piece cut off by [:-1]. os._exit(0) ends the interpreter before the companion script gets
// to run.
constexpr const char* kReporter = R"(import json, os
cmdline = open("/proc/self/cmdline", "rb").read().split(b"\0")[:-1]
report = {"env": dict(os.environ), "sid": os.getsid(0), "pid": os.getpid(),
          "argv": [part.decode() for part in cmdline]}
path = os.environ["QUILLMAR_SPAWN_REPORT"]
with open(path + ".tmp", "w") as out:
    json.dump(report, out)
os.rename(path + ".tmp", path)
os._exit(0)
)";

class ResolveCompanionSpawn : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", home_.path().string());
    env_.set("XDG_DATA_HOME", (home_.path() / ".local/share").string());
    env_.unset("RESOLVE_SCRIPT_API");
    env_.unset("RESOLVE_SCRIPT_LIB");
    env_.set("QUILLMAR_SPAWN_REPORT", report_path().string());
    // What the child must not see, and one it must see replaced.
    env_.set("QUILLMAR_AI_VOICE_SERVICE_TOKEN", "secret");
    env_.set("LD_LIBRARY_PATH", "/nowhere");
    env_.set("LD_PRELOAD", "");
    // With the runtime this value must be replaced; with the system's Python it must be gone
    // altogether.
    env_.set("PYTHONHOME", "/wrong");
    // An empty file is enough, since the fake module never loads it. The tests that need it found
    // point RESOLVE_SCRIPT_LIB at it.
    write_file(fusionscript(), "");
  }

  fs::path report_path() const { return home_.path() / "report.json"; }
  fs::path fusionscript() const { return home_.path() / "fusionscript.so"; }
  fs::path lock_file() const { return home_.path() / ".quillmar/resolve_spot/.companion.lock"; }
  fs::path runtime_dir() const { return home_.path() / ".local/share/quillmar/ResolveRuntime/3.11.9"; }

  // The fake module and the reporter in `folder`.
  static void write_api(const fs::path& folder) {
    write_file(folder / "DaVinciResolveScript.py", "def scriptapp(name):\n    return None\n");
    write_file(folder / "sitecustomize.py", kReporter);
  }

  // A ready runtime over the system's Python: bin/python3 and the Python home link to it.
  void make_runtime() {
    // This makes runtime/ as well as runtime/bin, the parents both links below need.
    fs::create_directories(runtime_dir() / "runtime/bin");
    fs::create_symlink("/usr/bin/python3", runtime_dir() / "runtime/bin/python3");
    // PYTHONHOME will name this link, so it has to lead to the prefix where the system's python3
    // finds its standard library.
    fs::create_directory_symlink("/usr", runtime_dir() / "runtime/python");
    write_api(runtime_dir() / "resolve_api");
  }

  // Returns an empty object when no report came, after recording the failure, since EXPECT does
  // not end the test.
  nlohmann::json wait_for_report() const {
    EXPECT_TRUE(quillmar::testing::wait_until([&] { return fs::exists(report_path()); })) << "no child reported";
    if (!fs::exists(report_path())) return nlohmann::json::object();
    return nlohmann::json::parse(read_file(report_path()));
  }

  // Members are destroyed in reverse order, so env_ goes before the directory its values point
  // into.
  quillmar::testing::TempDir home_;
  quillmar::testing::ScopedEnv env_;
};

TEST_F(ResolveCompanionSpawn, AHeldLockReturnsWithoutTouchingTheRuntime) {
  write_file(lock_file(), "");
  // A flock belongs to the open file description, so this descriptor conflicts with another open
  // of the same file even inside this process.
  const int fd = ::open(lock_file().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  // No runtime exists: going on would fail with the "not installed" text.
  const auto spawned = spawn_companion_if_needed();
  ::close(fd);
  // A held lock counts as success: a companion is taken to be running already.
  EXPECT_TRUE(spawned) << spawned.error();
  EXPECT_FALSE(fs::exists(home_.path() / ".local/share/quillmar/ResolveRuntime"));
}

TEST_F(ResolveCompanionSpawn, AStaleLockStartsTheRuntimeCompanionInANewSessionWithItsEnvironment) {
  // The file exists but nobody locks it, so its mere presence must not pass for a running
  // companion.
  write_file(lock_file(), "");
  make_runtime();
  env_.set("RESOLVE_SCRIPT_LIB", fusionscript().string());
  const auto spawned = spawn_companion_if_needed();
  ASSERT_TRUE(spawned) << spawned.error();
  const auto report = wait_for_report();
  const auto& env = report["env"];
  const std::string api = (runtime_dir() / "resolve_api").string();
  EXPECT_EQ(env.value("PYTHONHOME", ""), (runtime_dir() / "runtime/python").string());
  EXPECT_EQ(env.value("PYTHONNOUSERSITE", ""), "1");
  EXPECT_EQ(env.value("PYTHONDONTWRITEBYTECODE", ""), "1");
  // Both variables name the module's folder. PYTHONPATH is also what lets the child find the
  // reporter.
  EXPECT_EQ(env.value("RESOLVE_SCRIPT_API", ""), api);
  EXPECT_EQ(env.value("PYTHONPATH", ""), api);
  EXPECT_EQ(env.value("RESOLVE_SCRIPT_LIB", ""), fusionscript().string());
  // The test is for absence, so a variable handed on with an empty value would fail too.
  for (const char* stripped : {"QUILLMAR_AI_VOICE_SERVICE_TOKEN", "LD_LIBRARY_PATH", "LD_PRELOAD"}) {
    EXPECT_FALSE(env.contains(stripped)) << stripped;
  }
  // A process that calls setsid() gets a session id equal to its own pid.
  EXPECT_EQ(report["sid"], report["pid"]) << "the companion leads a session of its own";
  EXPECT_NE(report["sid"].get<int>(), ::getsid(0));
  const fs::path copy = runtime_dir() / std::string(COMPANION_FILE_NAME);
  // The whole array is compared: the interpreter goes by the link's path, not by its target, and
  // the copy is the sole argument.
  EXPECT_EQ(report["argv"], nlohmann::json::array({(runtime_dir() / "runtime/bin/python3").string(), copy.string()}));
  EXPECT_EQ(read_file(copy), std::string(nle_commands::resolve_companion_script_text()));
  // Two empty texts would satisfy the comparison above.
  EXPECT_FALSE(read_file(copy).empty());
}

TEST_F(ResolveCompanionSpawn, TheSystemPythonRunsWhenResolvesModuleIsInstalled) {
  // No runtime is made here, so a successful start can come only from the system's Python.
  const fs::path modules = home_.path() / "resolve/Modules";
  write_api(modules);
  env_.set("RESOLVE_SCRIPT_API", modules.string());
  env_.set("RESOLVE_SCRIPT_LIB", fusionscript().string());
  const auto spawned = spawn_companion_if_needed();
  ASSERT_TRUE(spawned) << spawned.error();
  const auto report = wait_for_report();
  // The copy for the system's Python lies directly in ResolveRuntime, not in the folder of a
  // runtime version.
  const fs::path copy = home_.path() / ".local/share/quillmar/ResolveRuntime" / std::string(COMPANION_FILE_NAME);
  EXPECT_EQ(report["argv"], nlohmann::json::array({std::string(SYSTEM_PYTHON), copy.string()}));
  EXPECT_FALSE(report["env"].contains("PYTHONHOME"));
  EXPECT_EQ(report["env"].value("PYTHONPATH", ""), modules.string());
  EXPECT_EQ(report["env"].value("RESOLVE_SCRIPT_API", ""), modules.string());
  EXPECT_TRUE(fs::exists(copy));
}

TEST_F(ResolveCompanionSpawn, AMissingFusionscriptFailsAfterTheCompanionCopyWasWritten) {
  // RESOLVE_SCRIPT_LIB stays unset, so the file that SetUp wrote is not found.
  make_runtime();
  const auto spawned = spawn_companion_if_needed();
  ASSERT_FALSE(spawned);
  EXPECT_EQ(spawned.error(), NO_FUSIONSCRIPT);
  EXPECT_TRUE(fs::exists(runtime_dir() / std::string(COMPANION_FILE_NAME)));
  EXPECT_FALSE(fs::exists(report_path()));
}

TEST_F(ResolveCompanionSpawn, FailsWithoutARuntimeOrWithoutHome) {
  EXPECT_EQ(spawn_companion_if_needed().error(), NOT_INSTALLED);
  // The runtime is still missing, so the different error shows that the home is checked first.
  env_.unset("HOME");
  EXPECT_EQ(spawn_companion_if_needed().error(), NO_RENDEZVOUS);
}

TEST_F(ResolveCompanionSpawn, FusionscriptIsLookedForInTheVariableThenUnderHome) {
  env_.set("RESOLVE_SCRIPT_LIB", (home_.path() / "absent.so").string());
  EXPECT_EQ(locate_fusionscript_lib().error(), NO_FUSIONSCRIPT);
  // relative_path() drops the leading root; joining an absolute path with / would discard the
  // home.
  const fs::path under_home = home_.path() / fs::path(FUSIONSCRIPT_LIB).relative_path();
  write_file(under_home, "");
  EXPECT_EQ(*locate_fusionscript_lib(), under_home);
  // Now both files exist, and the variable wins.
  env_.set("RESOLVE_SCRIPT_LIB", fusionscript().string());
  EXPECT_EQ(*locate_fusionscript_lib(), fusionscript());
}

}  // namespace
}  // namespace quillmar::resolve_runtime
