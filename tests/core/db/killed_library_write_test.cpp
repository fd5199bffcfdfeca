// A library whose writer was killed (SIGKILL) at moments spread over its upgrade from the
// oldest shape, or over its creation, opens again at the next start: the same library
// with every row, quick_check ok, never an empty one in its place.
//
// The child counts the writes SQLite makes to library files and journals (a VFS in front
// of the default one) and kills itself at the chosen write, so the moments are spread by
// progress, not by time. The default run is small; the long one
// (ctest -C Long -L long, or QUILLMAR_KILLED_WRITE_ASSETS=20000
// QUILLMAR_KILLED_WRITE_UPGRADE_KILLS=20 QUILLMAR_KILLED_WRITE_CREATE_KILLS=10) kills the
// upgrade of a 20,000-sound library at 20 moments and a creation at 10.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/channel.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "core/db/files.h"
#include "core/db/library_check.h"
#include "core/db/maintenance.h"
#include "core/db/upgrade.h"
#include "tests/support/legacy_db_fixtures.h"
#include "tests/support/test_env.h"

extern char** environ;

namespace quillmar::db {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::ScopedEnv;
using quillmar::testing::TempDir;

constexpr const char* kModeVariable = "QUILLMAR_KILLED_WRITE_MODE";
constexpr const char* kFolderVariable = "QUILLMAR_KILLED_WRITE_FOLDER";
constexpr const char* kKillAtVariable = "QUILLMAR_KILLED_WRITE_KILL_AT";
constexpr const char* kCountFileVariable = "QUILLMAR_KILLED_WRITE_COUNT_FILE";

std::optional<int64_t> environment_number(const char* name, std::optional<int64_t> fallback = std::nullopt) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (*end != '\0' || value < 0) return fallback;
  return value;
}

// ---- The child's write counter: a VFS in front of the default one ----

std::atomic<int64_t> writes_seen{0};
int64_t kill_at_write = 0;  // 0: never
sqlite3_vfs* inner_vfs = nullptr;
sqlite3_vfs counting_vfs{};
sqlite3_io_methods counting_methods{};

struct CountingFile {
  sqlite3_file base;
  sqlite3_file* inner;
};

sqlite3_file* inner_of(sqlite3_file* file) { return reinterpret_cast<CountingFile*>(file)->inner; }

int counting_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  const int64_t seen = writes_seen.fetch_add(1) + 1;
  if (kill_at_write != 0 && seen == kill_at_write) ::kill(::getpid(), SIGKILL);
  return inner_of(file)->pMethods->xWrite(inner_of(file), data, amount, offset);
}

int counting_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* counting = reinterpret_cast<CountingFile*>(file);
  counting->inner = reinterpret_cast<sqlite3_file*>(counting + 1);
  const int rc = inner_vfs->xOpen(inner_vfs, name, counting->inner, flags, out_flags);
  // SQLite calls xClose only on a file whose methods are set.
  counting->base.pMethods = counting->inner->pMethods != nullptr ? &counting_methods : nullptr;
  return rc;
}

void install_counting_vfs() {
  inner_vfs = sqlite3_vfs_find(nullptr);
  counting_vfs = *inner_vfs;
  counting_vfs.zName = "quillmar-write-counter";
  counting_vfs.szOsFile = static_cast<int>(sizeof(CountingFile)) + inner_vfs->szOsFile;
  counting_vfs.xOpen = counting_open;
  counting_vfs.pAppData = nullptr;
  counting_methods.iVersion = 3;
  counting_methods.xClose = [](sqlite3_file* f) { return inner_of(f)->pMethods->xClose(inner_of(f)); };
  counting_methods.xRead = [](sqlite3_file* f, void* d, int n, sqlite3_int64 o) {
    return inner_of(f)->pMethods->xRead(inner_of(f), d, n, o);
  };
  counting_methods.xWrite = counting_write;
  counting_methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) {
    return inner_of(f)->pMethods->xTruncate(inner_of(f), s);
  };
  counting_methods.xSync = [](sqlite3_file* f, int flags) { return inner_of(f)->pMethods->xSync(inner_of(f), flags); };
  counting_methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) {
    return inner_of(f)->pMethods->xFileSize(inner_of(f), s);
  };
  counting_methods.xLock = [](sqlite3_file* f, int l) { return inner_of(f)->pMethods->xLock(inner_of(f), l); };
  counting_methods.xUnlock = [](sqlite3_file* f, int l) { return inner_of(f)->pMethods->xUnlock(inner_of(f), l); };
  counting_methods.xCheckReservedLock = [](sqlite3_file* f, int* r) {
    return inner_of(f)->pMethods->xCheckReservedLock(inner_of(f), r);
  };
  counting_methods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
    return inner_of(f)->pMethods->xFileControl(inner_of(f), op, arg);
  };
  counting_methods.xSectorSize = [](sqlite3_file* f) { return inner_of(f)->pMethods->xSectorSize(inner_of(f)); };
  counting_methods.xDeviceCharacteristics = [](sqlite3_file* f) {
    return inner_of(f)->pMethods->xDeviceCharacteristics(inner_of(f));
  };
  counting_methods.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return inner_of(f)->pMethods->xShmMap(inner_of(f), page, size, extend, out);
  };
  counting_methods.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
    return inner_of(f)->pMethods->xShmLock(inner_of(f), offset, n, flags);
  };
  counting_methods.xShmBarrier = [](sqlite3_file* f) { inner_of(f)->pMethods->xShmBarrier(inner_of(f)); };
  counting_methods.xShmUnmap = [](sqlite3_file* f, int remove) {
    return inner_of(f)->pMethods->xShmUnmap(inner_of(f), remove);
  };
  counting_methods.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
    return inner_of(f)->pMethods->xFetch(inner_of(f), o, n, p);
  };
  counting_methods.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
    return inner_of(f)->pMethods->xUnfetch(inner_of(f), o, p);
  };
  ASSERT_EQ(sqlite3_vfs_register(&counting_vfs, 1), SQLITE_OK);
}

// The roads a killed writer is on: the start-up open (which upgrades or creates the
// library), and the window's upgrade before it (QUILLMAR_DB_PATH names the library).
constexpr std::string_view kStartUp = "start-up";
constexpr std::string_view kWindowUpgrade = "window-upgrade";

// The child's side, started by the kill tests below; skipped in an ordinary run.
TEST(KilledLibraryWriteChild, RunsTheWriteOfItsEnvironment) {
  const char* mode = std::getenv(kModeVariable);
  if (mode == nullptr) GTEST_SKIP() << "runs only as the child of the kill tests";
  kill_at_write = environment_number(kKillAtVariable).value_or(0);
  install_counting_vfs();
  const fs::path folder = std::getenv(kFolderVariable);
  if (std::string_view(mode) == kWindowUpgrade) {
    auto [sender, receiver] = make_channel<DatabaseUpgradeProgressDto>(0);
    auto upgraded = AppDb::upgrade_default_database_with_progress(sender);
    if (!upgraded) fmt::print(stderr, "kill test child: upgrade failed: {}\n", upgraded.error());
  }
  {
    auto db = AppDb::open(std::make_shared<fs::path>(folder));
    if (!db) {
      fmt::print(stderr, "kill test child: open failed: {}\n", db.error());
      std::_Exit(3);
    }
  }
  if (const char* count_file = std::getenv(kCountFileVariable); count_file != nullptr) {
    std::ofstream(count_file) << writes_seen.load();
  }
  std::_Exit(0);
}

// Runs the child to its end or its kill; whether it was killed.
bool run_child(std::string_view mode, const fs::path& folder, int64_t kill_at, const fs::path& count_file) {
  ScopedEnv env;
  env.set(kModeVariable, std::string(mode));
  env.set(kFolderVariable, folder.string());
  env.set(kKillAtVariable, std::to_string(kill_at));
  env.set(kCountFileVariable, count_file.string());
  if (mode == kWindowUpgrade) env.set("QUILLMAR_DB_PATH", (folder / "Main.db").string());
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=KilledLibraryWriteChild.*";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) {
    ADD_FAILURE() << "no child";
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mode << " child ended with status " << status;
  return false;
}

struct Reopened {
  bool same_library = false;  // Main.db current, nothing set aside, no reset library
  bool empty_in_place = false;
  int64_t assets = -1;
  std::string quick_check;
  std::string failure;
};

// The next start's real open of the folder, then what it holds.
Reopened reopen(const fs::path& folder) {
  Reopened out;
  {
    auto db = AppDb::open(std::make_shared<fs::path>(folder));
    if (!db) {
      out.failure = db.error();
      return out;
    }
    const auto& failure = (*db)->open_failure();
    if (failure) out.failure = failure->reason;
    out.empty_in_place = (*db)->current_path() != folder / "Main.db";
    out.same_library = !failure && !out.empty_in_place;
    auto counted = (*db)->with_connection([](const Connection& conn) -> Result<std::string> {
      auto assets = conn.query_text("SELECT count(*) FROM assets");
      if (!assets) return err(assets.error());
      auto check = quick_check_first_row(conn);
      if (!check) return err(check.error());
      // A write lands: a library whose file is damaged under its journal refuses every one.
      if (auto wrote = conn.exec("CREATE TABLE kill_test_write(x); DROP TABLE kill_test_write"); !wrote) {
        return err(wrote.error());
      }
      return assets->value_or("") + " " + *check;
    });
    if (!counted) {
      out.quick_check = counted.error();
    } else {
      const auto space = counted->find(' ');
      out.assets = std::stoll(counted->substr(0, space));
      out.quick_check = counted->substr(space + 1);
    }
  }
  EXPECT_TRUE(wait_for_background_database_maintenance(std::chrono::minutes(2)));
  return out;
}

class KilledLibraryWriteTest : public ::testing::Test {
 protected:
  static int64_t assets() { return environment_number("QUILLMAR_KILLED_WRITE_ASSETS", 8000).value(); }
  static int64_t upgrade_kills() { return environment_number("QUILLMAR_KILLED_WRITE_UPGRADE_KILLS", 4).value(); }
  static int64_t create_kills() { return environment_number("QUILLMAR_KILLED_WRITE_CREATE_KILLS", 3).value(); }

  // A fresh folder holding what `prepare` puts there, Main current.
  fs::path fresh_folder(int round) {
    const fs::path folder = scratch_.path() / fmt::format("round-{}", round);
    fs::create_directories(folder);
    return folder;
  }

  // One whole run of `mode`, in a folder `prepare` filled: how many writes it makes, and
  // the rows of the library it leaves.
  struct WholeRun {
    int64_t writes = 0;
    int64_t assets = -1;
  };
  template <typename Prepare>
  WholeRun whole_run(std::string_view mode, Prepare&& prepare) {
    const fs::path folder = fresh_folder(0);
    prepare(folder);
    const fs::path count_file = scratch_.path() / "writes.txt";
    EXPECT_FALSE(run_child(mode, folder, 0, count_file));
    WholeRun run;
    std::ifstream(count_file) >> run.writes;
    const Reopened opened = reopen(folder);
    EXPECT_TRUE(opened.same_library) << opened.failure;
    EXPECT_EQ(opened.quick_check, "ok");
    run.assets = opened.assets;
    std::error_code ec;
    fs::remove_all(folder, ec);
    return run;
  }

  // Kills `mode` at `kills` writes spread over a whole run, each in a folder `prepare`
  // filled, then opens it as the next start does: the rows of a whole run each time (the
  // upgrade adds one of its own to the `least_assets` of the oldest shape).
  template <typename Prepare>
  void kill_and_reopen(std::string_view mode, int64_t kills, int64_t least_assets, Prepare&& prepare) {
    const WholeRun run = whole_run(mode, prepare);
    const int64_t writes = run.writes;
    const int64_t expected_assets = run.assets;
    ASSERT_GE(expected_assets, least_assets) << mode;
    ASSERT_GT(writes, kills) << mode;
    int killed = 0;
    int journals = 0;  // kills that left the writer's journal beside the library
    int empty = 0;
    for (int64_t k = 1; k <= kills; ++k) {
      const int64_t at = writes * k / (kills + 1);
      SCOPED_TRACE(fmt::format("{} killed at write {} of {}", mode, at, writes));
      const fs::path folder = fresh_folder(static_cast<int>(k));
      prepare(folder);
      if (run_child(mode, folder, at, scratch_.path() / "unused.txt")) ++killed;
      if (fs::exists(folder / "Main.db-journal")) ++journals;
      const Reopened opened = reopen(folder);
      if (opened.empty_in_place) ++empty;
      EXPECT_TRUE(opened.same_library) << opened.failure;
      EXPECT_EQ(opened.assets, expected_assets);
      EXPECT_EQ(opened.quick_check, "ok");
      EXPECT_FALSE(fs::exists(folder / UNREADABLE_DATABASES_FOLDER)) << "something was set aside";
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
    fmt::print("{}: {} of {} runs killed ({} writes in a whole run), {} leaving a journal; {} opened an empty "
               "library in its place\n",
               mode, killed, kills, writes, journals, empty);
    EXPECT_EQ(killed, kills) << "every chosen write is before the end";
  }

  // The oldest-shape library, built once and copied into each round's folder.
  void put_oldest_library(const fs::path& folder) {
    if (!fs::exists(pristine())) {
      auto conn = Connection::open(pristine().string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      ASSERT_TRUE(conn) << conn.error();
      ASSERT_TRUE(testing::create_oldest_library_shape(*conn));
      auto filled = testing::fill_oldest_library(*conn, assets());
      ASSERT_TRUE(filled) << filled.error();
      ASSERT_EQ(filled->assets, assets());
    }
    fs::copy_file(pristine(), folder / "Main.db");
    ASSERT_TRUE(save_current_database_name(folder / "Main.db"));
  }
  fs::path pristine() const { return scratch_.path() / "oldest.db"; }

  TempDir scratch_;
};

TEST_F(KilledLibraryWriteTest, AnUpgradeKilledAtAnyMomentOpensAgainWhole) {
  const int64_t kills = upgrade_kills();
  // Half the kills on the start-up's own upgrade, half on the window's upgrade before it.
  kill_and_reopen(kStartUp, (kills + 1) / 2, assets(), [&](const fs::path& folder) { put_oldest_library(folder); });
  kill_and_reopen(kWindowUpgrade, kills / 2, assets(), [&](const fs::path& folder) { put_oldest_library(folder); });
}

TEST_F(KilledLibraryWriteTest, ACreationKilledAtAnyMomentOpensAgainWhole) {
  kill_and_reopen(kStartUp, create_kills(), 0, [](const fs::path& folder) {
    ASSERT_TRUE(save_current_database_name(folder / "Main.db"));
  });
}

}  // namespace
}  // namespace quillmar::db
