// A library that was read-only, or whose folder or drive is: each refusal names its real
// cause, and nothing a read-only opening leaves behind refuses the writes of the next one.
//
// Read-only files bind no root, so the file-mode cases run in a child process as an
// unprivileged user; a drive is made read-only by a read-only bind mount in a child's own
// mount namespace. Both need root to set up and are skipped without it.
#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "core/annotations/ui_tree_state.h"
#include "core/base/system_errors.h"
#include "core/db/app_db.h"
#include "core/db/backup.h"
#include "core/db/library_check.h"
#include "core/folder_watch/watched_folders.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

namespace fs = std::filesystem;
using system_errors::Cause;

constexpr uid_t kNobody = 65534;

// Runs `body` in a child process and gives back what it said (empty: all went as it
// should). The child's failures never reach this process's state.
std::string in_child(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t child = ::fork();
  if (child < 0) return std::string("fork: ") + std::strerror(errno);
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string said;
    try {
      said = body();
    } catch (const std::exception& error) {
      said = std::string("threw: ") + error.what();
    }
    for (std::size_t at = 0; at < said.size();) {
      const ssize_t wrote = ::write(pipe_fds[1], said.data() + at, said.size() - at);
      if (wrote <= 0) break;
      at += static_cast<std::size_t>(wrote);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    said.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return "the child ended abnormally: " + said;
  return said;
}

// The child becomes the unprivileged user, or says why not.
std::string become_nobody() {
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
    return std::string("could not become an unprivileged user: ") + std::strerror(errno);
  }
  return {};
}

// The child's own mount namespace with `folder` bound read-only on itself, or why not.
std::string make_read_only(const fs::path& folder) {
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return std::string("private: ") + std::strerror(errno);
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return std::string("bind: ") + std::strerror(errno);
  if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    return std::string("read-only: ") + std::strerror(errno);
  }
  return {};
}

void chown_tree(const fs::path& folder, uid_t user) {
  ASSERT_EQ(::chown(folder.c_str(), user, user), 0);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
  }
}

// A library with a row, closed (its log folded away).
void make_library(const fs::path& path) {
  auto db = AppDb::open_at(path);
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(set_ui_tree_state(**db, "made", "1"));
}

std::string text_of(const Result<void>& done) { return done ? std::string() : done.error(); }

class ReadOnlyLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "setting up an unprivileged user or a read-only mount needs root";
    folder_ = dir_.path() / "Libraries";
    fs::create_directories(folder_);
    library_ = folder_ / "library.db";
    make_library(library_);
  }

  testing::TempDir dir_;
  fs::path folder_;
  fs::path library_;
};

// The owner makes the library read-only, opens it (SQLite makes its "-wal" and "-shm" with
// the file's mode then), makes it writable again: the next opening writes. Every write of
// it used to be refused as "attempt to write a readonly database".
TEST_F(ReadOnlyLibraryTest, ALibraryWritableAgainTakesWritesAfterAReadOnlyOpening) {
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  chown_tree(folder_, kNobody);
  const std::string said = in_child([&]() -> std::string {
    if (auto refused = become_nobody(); !refused.empty()) return refused;
    if (::chmod(library_.c_str(), 0444) != 0) return "chmod";
    {
      auto db = AppDb::open_at(library_);
      if (!db) return "the read-only library did not open: " + db.error();
      auto read = get_ui_tree_state(**db, "made");
      if (!read || !*read) return "the read-only library did not read";
      const std::string refusal = text_of(set_ui_tree_state(**db, "while read-only", "2"));
      if (system_errors::cause_named_in(refusal) != Cause::permission) return "the read-only write said: " + refusal;
    }
    if (::chmod(library_.c_str(), 0644) != 0) return "chmod back";
    auto db = AppDb::open_at(library_);
    if (!db) return "the writable library did not open: " + db.error();
    if (auto wrote = text_of(set_ui_tree_state(**db, "written again", "3")); !wrote.empty()) {
      return "the writable library refused a write: " + wrote;
    }
    return {};
  });
  EXPECT_EQ(said, "");
  for (std::string_view suffix : {"-wal", "-shm"}) {
    struct stat info {};
    if (::stat((library_.native() + std::string(suffix)).c_str(), &info) == 0) {
      EXPECT_NE(info.st_mode & S_IWUSR, 0u) << suffix << " is left writable by its owner";
    }
  }
}

// A "-shm" another user left that this one may not write (not this user's to mend): the
// refused write names that file and the cause.
TEST_F(ReadOnlyLibraryTest, ACompanionThisUserMayNotWriteIsNamed) {
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  chown_tree(folder_, kNobody);
  const fs::path shm = library_.native() + "-shm";
  // Left by another user's run (root's here), readable to this one only.
  testing::write_file(shm, std::string(32768, '\0'));
  ASSERT_EQ(::chown(shm.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(shm.c_str(), 0444), 0);
  const std::string said = in_child([&]() -> std::string {
    if (auto refused = become_nobody(); !refused.empty()) return refused;
    auto opened = AppDb::open_at(library_);
    std::string refusal = opened ? text_of(set_ui_tree_state(**opened, "refused", "2")) : opened.error();
    if (refusal.empty()) return "the write was taken";
    if (refusal.find(shm.string()) == std::string::npos) return "the refusal names no file: " + refusal;
    if (system_errors::cause_named_in(refusal) != Cause::permission) return "the refusal names no cause: " + refusal;
    return {};
  });
  EXPECT_EQ(said, "");
}

// A library in WAL mode on a read-only drive: its refusal says the drive is read-only,
// never that a file is missing (SQLite could not make its "-wal" there).
TEST_F(ReadOnlyLibraryTest, ALibraryOnAReadOnlyDriveIsSaidReadOnlyNotMissing) {
  const std::string said = in_child([&]() -> std::string {
    if (auto refused = make_read_only(folder_); !refused.empty()) return "skip: " + refused;
    auto opened = AppDb::open_at(library_);
    const std::string refusal = opened ? text_of(set_ui_tree_state(**opened, "refused", "2")) : opened.error();
    if (system_errors::cause_named_in(refusal) != Cause::read_only) return "the refusal said: " + refusal;
    // A new file there (a library's waveform cache, say) is refused for the same cause.
    const auto made = Connection::open((folder_ / "new.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (made || system_errors::cause_named_in(made.error()) != Cause::read_only) {
      return "a new file said: " + (made ? std::string("made") : made.error());
    }
    const auto check = check_library_file(library_);
    if (check.state == LibraryFileState::inaccessible &&
        system_errors::cause_named_in(library_open_refusal(library_, check)) != Cause::read_only) {
      return "the check said: " + library_open_refusal(library_, check);
    }
    return {};
  });
  if (said.starts_with("skip: ")) GTEST_SKIP() << said;
  EXPECT_EQ(said, "");
}

// A backup, a restore's snapshot or the copy an import takes first, into a folder on a
// read-only drive: each says the drive is read-only and where, in a sentence of its own,
// not that a file is missing, and no internal name of the copy.
TEST_F(ReadOnlyLibraryTest, ACopyIntoAReadOnlyFolderSaysSo) {
  const fs::path backups = dir_.path() / "Backups";
  fs::create_directories(backups);
  for (std::string_view kind : {BACKUP_SNAPSHOT_KIND, RESTORE_SNAPSHOT_KIND, CSV_IMPORT_BACKUP_SNAPSHOT_KIND}) {
    const std::string said = in_child([&]() -> std::string {
      if (auto refused = make_read_only(backups); !refused.empty()) return "skip: " + refused;
      auto db = AppDb::open_at(library_);
      if (!db) return db.error();
      const std::string refusal = text_of((*db)->with_connection(
          [&](const Connection& conn) { return write_verified_backup(conn, backups / "copy.db", kind); }));
      if (system_errors::cause_named_in(refusal) != Cause::read_only) return "said: " + refusal;
      std::string words = refusal;
      const std::size_t folder_at = words.find(backups.string());
      if (folder_at == std::string::npos) return "no folder named: " + refusal;
      words.erase(folder_at, backups.string().size());
      if (words.find(kind) != std::string::npos || words.find("snapshot") != std::string::npos) {
        return "an internal word: " + refusal;
      }
      return {};
    });
    if (said.starts_with("skip: ")) GTEST_SKIP() << said;
    EXPECT_EQ(said, "") << kind;
  }
  EXPECT_TRUE(fs::is_empty(backups));
}

// A library file this user may not write, opened (read-only) and asked to take a setting,
// and a writable library in a folder this user may not write (no "-wal" or "-shm" can be
// made beside it), opened: each refusal names the file or the folder that refused and says
// the permission is the cause, not that the file may be missing, nor the engine's words.
TEST_F(ReadOnlyLibraryTest, EachPermissionRefusalNamesTheFileOrFolderThatRefused) {
  struct Case {
    const char* what;
    mode_t file_mode;
    mode_t folder_mode;
    bool folder_refuses;
  };
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  for (const Case& c : {Case{"a read-only file", 0444, 0755, false}, Case{"a read-only folder", 0644, 0555, true}}) {
    SCOPED_TRACE(c.what);
    const fs::path folder = dir_.path() / (c.folder_refuses ? "Folder" : "File");
    fs::create_directories(folder);
    const fs::path library = folder / "library.db";
    make_library(library);
    chown_tree(folder, kNobody);
    ASSERT_EQ(::chmod(library.c_str(), c.file_mode), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    const fs::path refusing = c.folder_refuses ? folder : library;
    const std::string said = in_child([&]() -> std::string {
      if (auto refused = become_nobody(); !refused.empty()) return refused;
      auto db = AppDb::open_at(library);
      const std::string refusal = db ? text_of(set_folder_watch_enabled(**db, true)) : db.error();
      if (refusal.empty()) return "the write was taken";
      const std::string named = system_errors::refused_file_text(Cause::permission, refusing);
      if (refusal.find(named) == std::string::npos) return "the refusal does not name " + refusing.string() + ": " + refusal;
      for (std::string_view wrong : {"请确认文件存在", "readonly", "找不到"}) {
        if (refusal.find(wrong) != std::string::npos) return "the refusal says " + std::string(wrong) + ": " + refusal;
      }
      return {};
    });
    EXPECT_EQ(said, "");
  }
}

}  // namespace
}  // namespace quillmar::db
