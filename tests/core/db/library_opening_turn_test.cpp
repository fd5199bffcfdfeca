// Turns of the processes that make or open a library: a second opener waits for the first,
// and two processes that open a library not made yet, at the same moment, both open the
// one library one of them made.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/annotations/ui_tree_state.h"
#include "core/base/channel.h"
#include "core/db/app_db.h"
#include "core/db/library_opening_turn.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

namespace fs = std::filesystem;

// A turn taken on another thread (its own descriptor, as another process's would be) is
// waited for: the waiting one says so once, and holds the turn after the first let go.
TEST(LibraryOpeningTurnTest, ASecondOpenerWaitsForTheFirstAndThenHoldsTheTurn) {
  testing::TempDir dir;
  const fs::path library = dir.path() / "Main.db";
  auto [held_tx, held_rx] = make_channel<int>(1);
  auto [release_tx, release_rx] = make_channel<int>(1);
  std::thread first([&, held_tx = std::move(held_tx), release_rx = std::move(release_rx)]() mutable {
    LibraryOpeningTurn turn(library);
    (void)held_tx.send(turn.held() ? 1 : 0);
    (void)release_rx.recv();
  });
  ASSERT_EQ(held_rx.recv().value_or(-1), 1);
  int waits = 0;
  std::optional<LibraryOpeningTurn> second;
  second.emplace(library, std::chrono::minutes(1), [&] {
    ++waits;
    (void)release_tx.send(1);
  });
  first.join();
  EXPECT_EQ(waits, 1);
  EXPECT_TRUE(second->waited());
  EXPECT_TRUE(second->held());
  // The same thread opening inside its opening takes the turn at once.
  LibraryOpeningTurn inner(library, std::chrono::milliseconds(0), [&] { ++waits; });
  EXPECT_EQ(waits, 1);
  EXPECT_FALSE(inner.waited());
}

// Processes that start together on a home with no library yet: each opens the library at
// the same path, and every one of them opens it and writes into it.
TEST(LibraryOpeningTurnTest, ProcessesOpeningALibraryNotMadeYetTogetherAllOpenIt) {
  constexpr int kProcesses = 3;
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    testing::TempDir dir;
    const fs::path library = dir.path() / "Databases" / "Main.db";
    fs::create_directories(library.parent_path());
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(go[1]);
        char byte = 0;
        // Everyone starts when the pipe closes.
        while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
        }
        auto db = AppDb::open_at(library);
        if (!db) ::_exit(2);
        if (!set_ui_tree_state(**db, "opened-" + std::to_string(i), "1")) ::_exit(3);
        ::_exit(0);
      }
      children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (pid_t child : children) {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": status " << status;
    }
    auto db = AppDb::open_at(library);
    ASSERT_TRUE(db) << db.error();
    for (int i = 0; i < kProcesses; ++i) {
      EXPECT_TRUE(get_ui_tree_state(**db, "opened-" + std::to_string(i)).value_or(std::nullopt).has_value()) << i;
    }
  }
}

}  // namespace
}  // namespace quillmar::db
