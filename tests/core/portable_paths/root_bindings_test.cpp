/*
 * Exercises the store that maps root UUIDs to folders, from bind and unbind in memory to the JSON
 * file written by save and read by load. The base fixture derives the store's path from the home
 * it sets up and keeps the folders to be bound in a separate temporary directory. Its derived
 * fixture passes save a rename function that fails on chosen calls, so the tests can stop an
 * installation at a given step. After such a failure they check that the old content, or its
 * absence, is preserved and that no working files remain.
 */
#include "core/portable_paths/root_bindings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/runtime/path_utils.h"
#include "core/portable_paths/portable_paths.h"
#include "tests/support/test_env.h"

namespace quillmar::portable_paths {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::read_file;
using quillmar::testing::ScopedHome;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

// Already in normalised form, so it serves both as an argument to bind and as the key to look up
// in the map afterwards.
constexpr const char* kBindingUuid = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";

// Turns whole seconds since 1970 into the time that bind takes, so the stored last_seen_at is
// known in advance.
std::chrono::system_clock::time_point at(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

fs::path store_path_in(const fs::path& support_root) {
  return support_root / ROOT_BINDINGS_DIR_NAME / ROOT_BINDINGS_FILE_NAME;
}

// Lists what lies beside the store file. Tests expect nothing there after a save, successful or
// not, because a staged or set-aside copy would be a leftover.
std::vector<std::string> other_files(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != ROOT_BINDINGS_FILE_NAME) names.push_back(entry.path().filename().string());
  }
  return names;
}

// Both arguments are pasted in as raw JSON, which lets a test write a version or a body that the
// store itself would not produce.
std::string binding_file(const std::string& bindings_body, const std::string& version = "1") {
  return "{\"store_version\": " + version + ", \"bindings\": {" + bindings_body + "}}";
}

// The key and the inner UUID are separate so that a test can make them disagree. `extra` follows
// the last member and has to bring its own leading comma. The platform is "macos", unlike the
// "linux" that bind records in these tests, so a value replaced on loading would be noticed.
// Nothing is escaped, so pass plain text.
std::string binding_entry(const std::string& key, const std::string& uuid, const std::string& root,
                          const std::string& extra = "") {
  return "\"" + key + "\": {\"root_uuid\": \"" + uuid + "\", \"absolute_root\": \"" + root +
         "\", \"platform\": \"macos\", \"last_seen_at\": 5" + extra + "}";
}

// Members are initialised in the order they are declared, and the order matters: `home` has to be
// in place before the support folder is read from the environment, `store_path` needs `support`,
// and `base` needs `roots`.
class RootBindingStoreTest : public ::testing::Test {
 protected:
  ScopedHome home;
  fs::path support = *path_utils::quillmar_support_root_from_env();
  fs::path store_path = store_path_in(support);
  TempDir roots;
  // bind stores the resolved path, so expected values have to start from a resolved folder as
  // well.
  fs::path base = fs::canonical(roots.path());
};

TEST_F(RootBindingStoreTest, EmptyStoreWritesFourLinesAndCreatesTheFolder) {
  ASSERT_FALSE(fs::exists(store_path.parent_path()));
  // A store file that does not exist loads as an empty store and not as an error, which is the
  // state of a first start.
  const auto store = RootBindingStore::load(store_path);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(*store, RootBindingStore{});
  ASSERT_TRUE(store->save(store_path));
  EXPECT_EQ(read_file(store_path), "{\n  \"store_version\": 1,\n  \"bindings\": {}\n}\n");
  EXPECT_TRUE(other_files(store_path.parent_path()).empty());
}

TEST_F(RootBindingStoreTest, ExactPrettyFormatInKeyOrder) {
  fs::create_directories(base / "F");
  fs::create_directories(base / "Zero \"quoted\" é");
  fs::create_directories(base / "8");
  RootBindingStore store;
  // The three UUIDs are bound out of order and in three spellings. The file must list them by
  // normalised key, 0 before 8 before f, whatever the order of binding.
  ASSERT_TRUE(store.bind("ffffffff-0000-4000-8000-000000000000", base / "F", at(1700000000)));
  ASSERT_TRUE(store.bind("{00000000-0000-4000-8000-000000000000}", base / "Zero \"quoted\" é", at(7)));
  ASSERT_TRUE(store.bind("88888888000040008000000000000000", base / "8", at(0)));
  ASSERT_TRUE(store.save(store_path));
  const std::string b = base.string();
  // Quotes in a path are escaped while é is written as it is. The exact comparison also fixes
  // indentation, member order and the final newline.
  EXPECT_EQ(read_file(store_path),
            "{\n"
            "  \"store_version\": 1,\n"
            "  \"bindings\": {\n"
            "    \"00000000-0000-4000-8000-000000000000\": {\n"
            "      \"root_uuid\": \"00000000-0000-4000-8000-000000000000\",\n"
            "      \"absolute_root\": \"" + b + "/Zero \\\"quoted\\\" é\",\n"
            "      \"platform\": \"linux\",\n"
            "      \"last_seen_at\": 7\n"
            "    },\n"
            "    \"88888888-0000-4000-8000-000000000000\": {\n"
            "      \"root_uuid\": \"88888888-0000-4000-8000-000000000000\",\n"
            "      \"absolute_root\": \"" + b + "/8\",\n"
            "      \"platform\": \"linux\",\n"
            "      \"last_seen_at\": 0\n"
            "    },\n"
            "    \"ffffffff-0000-4000-8000-000000000000\": {\n"
            "      \"root_uuid\": \"ffffffff-0000-4000-8000-000000000000\",\n"
            "      \"absolute_root\": \"" + b + "/F\",\n"
            "      \"platform\": \"linux\",\n"
            "      \"last_seen_at\": 1700000000\n"
            "    }\n"
            "  }\n"
            "}\n");
}

TEST_F(RootBindingStoreTest, RoundTripAcrossRestarts) {
  fs::create_directories(base / "A");
  RootBindingStore first;
  ASSERT_TRUE(first.bind(kBindingUuid, base / "A", at(42)));
  ASSERT_TRUE(first.save(store_path));
  const auto second = RootBindingStore::load(store_path);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, first);
  // Saving what was loaded and loading it again must give the same store, so nothing is lost or
  // altered by passing through the file twice.
  ASSERT_TRUE(second->save(store_path));
  EXPECT_EQ(RootBindingStore::load(store_path), first);
}

TEST_F(RootBindingStoreTest, BindNormalisesReplacesAndResolvesLinks) {
  fs::create_directories(base / "real");
  fs::create_directories(base / "other");
  fs::create_directory_symlink(base / "real", base / "link");
  RootBindingStore store;
  // The UUID is normalised and the link is resolved before storing, so the entry is found under
  // kBindingUuid and names the real folder.
  ASSERT_TRUE(store.bind("{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}", base / "link", at(10)));
  ASSERT_EQ(store.bindings.size(), 1u);
  EXPECT_EQ(store.bindings.at(kBindingUuid), (RootBinding{kBindingUuid, (base / "real").string(), "linux", 10}));

  // Binding a known UUID again replaces the folder and the time, and the number of entries stays
  // at one.
  ASSERT_TRUE(store.bind(kBindingUuid, base / "other", at(20)));
  ASSERT_EQ(store.bindings.size(), 1u);
  EXPECT_EQ(store.bindings.at(kBindingUuid), (RootBinding{kBindingUuid, (base / "other").string(), "linux", 20}));

  // A time before 1970 is stored as 0, so -5 seconds does not become a negative last_seen_at.
  ASSERT_TRUE(store.bind("11111111-0000-4000-8000-000000000000", base / "real", at(-5)));
  EXPECT_EQ(store.bindings.at("11111111-0000-4000-8000-000000000000").last_seen_at, 0);  // clock before 1970

  // Without a time argument bind uses the current clock. Both sides are cut to whole seconds, so a
  // bind at 100.9 after a reading at 100.2 compares 100 with 100 and passes.
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(store.bind(kBindingUuid, base / "real"));
  EXPECT_GE(store.bindings.at(kBindingUuid).last_seen_at,
            std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
}

TEST_F(RootBindingStoreTest, FailedBindLeavesTheStoreUnchanged) {
  fs::create_directories(base / "A");
  write_file(base / "file", "x");
  RootBindingStore store;
  ASSERT_TRUE(store.bind(kBindingUuid, base / "A", at(1)));
  // A full copy to compare with. The failing calls pass a different time, so an entry touched
  // before the error would show up even for the same UUID.
  const RootBindingStore before = store;
  struct Case {
    std::string uuid;
    fs::path root;
    std::string message;
  };
  const std::vector<Case> cases = {
      {kBindingUuid, base / "missing", "failed to resolve portable root: 找不到该文件或文件夹。"},
      {kBindingUuid, base / "file", "portable root binding is not a directory"},
      {kBindingUuid, "relative/A", "portable root binding must be an absolute path"},
      {"not-a-uuid", base / "A", "invalid portable UUID: "},
  };
  for (const auto& c : cases) {
    const auto result = store.bind(c.uuid, c.root, at(2));
    ASSERT_FALSE(result) << c.root;
    EXPECT_TRUE(result.error().starts_with(c.message)) << result.error();
    EXPECT_EQ(store, before);
  }
}

TEST_F(RootBindingStoreTest, Unbind) {
  fs::create_directories(base / "A");
  RootBindingStore store;
  ASSERT_TRUE(store.bind(kBindingUuid, base / "A", at(1)));
  // An unknown but well-formed UUID is a success with the value false, while malformed text is an
  // error. The value is compared explicitly because the truth of the result itself says only that
  // there was no error.
  EXPECT_EQ(store.unbind("11111111-0000-4000-8000-000000000000"), false);
  EXPECT_EQ(store.bindings.size(), 1u);
  EXPECT_TRUE(store.unbind("oops").error().starts_with("invalid portable UUID: "));
  EXPECT_EQ(store.unbind("0A1B2C3D4E5F4A6B8C7D9E0F1A2B3C4D"), true);
  EXPECT_TRUE(store.bindings.empty());
}

TEST_F(RootBindingStoreTest, LoadingAcceptsWhatTheRulesAllow) {
  // Members in any order, unknown ones dropped at the next save, a missing folder is fine,
  // a repeated binding key keeps the last, and the platform is carried as read.
  const std::string text =
      "\n {\"bindings\": {" +
      binding_entry(kBindingUuid, kBindingUuid, "/gone/first") + ", " +
      binding_entry(kBindingUuid, kBindingUuid, "/gone/second", ", \"extra\": {\"x\": 1, \"x\": 2}") +
      "}, \"store_version\": 1, \"comment\": \"hi\"}\n ";
  write_file(store_path, text);
  const auto store = RootBindingStore::load(store_path);
  ASSERT_TRUE(store) << store.error();
  ASSERT_EQ(store->bindings.size(), 1u);
  // The entry comes back unchanged although /gone/second does not exist: loading checks the text
  // of a path, while bind requires the folder.
  EXPECT_EQ(store->bindings.at(kBindingUuid), (RootBinding{kBindingUuid, "/gone/second", "macos", 5}));
  ASSERT_TRUE(store->save(store_path));
  EXPECT_EQ(read_file(store_path).find("extra"), std::string::npos);
  EXPECT_EQ(read_file(store_path).find("comment"), std::string::npos);
}

TEST_F(RootBindingStoreTest, LoadingRefusesBadFiles) {
  const std::string upper = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
  const std::string other = "11111111-0000-4000-8000-000000000000";
  struct Case {
    std::string text, message;
  };
  // Key and inner UUID must both be in normalised form already, so capitals on either side count
  // as a mismatch even for the same UUID. Two equal strings that are no UUID still fail. The large
  // numbers lie one past a range: 4294967296 is 2^32, and 9223372036854775808 is 2^63, where a
  // signed 64-bit integer ends at 2^63 - 1. A second document after the first is refused, though
  // trailing blanks are allowed.
  const std::vector<Case> cases = {
      {binding_file("", "2"), "unsupported portable root binding store version: 2"},
      {binding_file(binding_entry(upper, kBindingUuid, "/a")), "portable root binding UUID key mismatch"},
      {binding_file(binding_entry(kBindingUuid, upper, "/a")), "portable root binding UUID key mismatch"},
      {binding_file(binding_entry(kBindingUuid, other, "/a")), "portable root binding UUID key mismatch"},
      {binding_file(binding_entry("junk", "junk", "/a")), "invalid portable UUID: "},
      {binding_file(binding_entry(kBindingUuid, kBindingUuid, "relative/a")), "portable root binding must be an absolute path"},
      {binding_file("\"" + std::string(kBindingUuid) + "\": {\"root_uuid\": \"" + kBindingUuid +
                    "\", \"absolute_root\": \"/a\", \"last_seen_at\": 1}"),
       "failed to parse portable root bindings: "},  // no platform
      {binding_file(binding_entry(kBindingUuid, kBindingUuid, "/a", ", \"platform\": \"x\"")),
       "failed to parse portable root bindings: "},  // a member given twice
      {"{\"store_version\": 1, \"store_version\": 1, \"bindings\": {}}", "failed to parse portable root bindings: "},
      {"{\"store_version\": 1}", "failed to parse portable root bindings: "},
      {"{\"store_version\": -1, \"bindings\": {}}", "failed to parse portable root bindings: "},
      {"{\"store_version\": 4294967296, \"bindings\": {}}", "failed to parse portable root bindings: "},
      {"{\"store_version\": 1.0, \"bindings\": {}}", "failed to parse portable root bindings: "},
      {"{\"store_version\": \"1\", \"bindings\": {}}", "failed to parse portable root bindings: "},
      {"{\"store_version\": 1, \"bindings\": []}", "failed to parse portable root bindings: "},
      {binding_file("\"" + std::string(kBindingUuid) + "\": {\"root_uuid\": \"" + kBindingUuid +
                    "\", \"absolute_root\": \"/a\", \"platform\": \"p\", \"last_seen_at\": 9223372036854775808}"),
       "failed to parse portable root bindings: "},
      {"{\"store_version\": 1, \"bindings\": {}} {}", "failed to parse portable root bindings: "},
      {"{\"store_version\": 1, \"bindings\": {", "failed to parse portable root bindings: "},
      {"", "failed to parse portable root bindings: "},
  };
  for (const auto& c : cases) {
    write_file(store_path, c.text);
    const auto result = RootBindingStore::load(store_path);
    ASSERT_FALSE(result) << c.text;
    EXPECT_TRUE(result.error().starts_with(c.message)) << c.text << " -> " << result.error();
  }
  // The extreme values of the ranges are fine.
  write_file(store_path, binding_file("\"" + std::string(kBindingUuid) + "\": {\"root_uuid\": \"" + kBindingUuid +
                                      "\", \"absolute_root\": \"/a\", \"platform\": \"p\", "
                                      "\"last_seen_at\": -9223372036854775808}"));
  const auto extreme = RootBindingStore::load(store_path);
  ASSERT_TRUE(extreme) << extreme.error();
  // The smallest 64-bit value loads as it stands. The lower limit of 0 is applied by bind and not
  // when reading a file.
  EXPECT_EQ(extreme->bindings.at(kBindingUuid).last_seen_at, INT64_MIN);
}

TEST_F(RootBindingStoreTest, UnreadableFileFailsToLoad) {
  fs::create_directories(store_path);  // a folder where the file should be
  // Only a missing file counts as an empty store. Any other read failure has to surface, or the
  // next save could replace bindings that were merely unreadable.
  EXPECT_EQ(RootBindingStore::load(store_path).error(), "failed to read portable root bindings: Is a directory");
}

TEST_F(RootBindingStoreTest, SaveRefusals) {
  RootBindingStore store;
  // The parent_path of "/" is "/" itself and not empty, so the root directory has to be recognised
  // as a case of its own.
  EXPECT_EQ(store.save("/").error(), "portable root binding path has no parent");
  // A plain file where a folder is needed makes creating the parent directories fail.
  write_file(base / "blocker", "x");
  EXPECT_TRUE(store.save(base / "blocker" / "PortableRoots" / "root-bindings.json")
                  .error()
                  .starts_with("failed to create portable root binding directory: "));
  // The version is checked before anything is written, so the refusal leaves no file behind.
  store.store_version = 2;
  EXPECT_EQ(store.save(store_path).error(), "cannot write unsupported portable root binding store");
  EXPECT_FALSE(fs::exists(store_path));
}

// Save with a rename that fails on the listed calls (1-based) and otherwise renames.
class RootBindingStoreRenameTest : public RootBindingStoreTest {
 protected:
  // The list is captured by value because the returned function outlives this call. It also holds
  // `this` to reach the counter, so it must not be used after the fixture is gone.
  RenameFunction failing_on(std::vector<int> calls) {
    return [this, calls](const fs::path& from, const fs::path& to) -> std::error_code {
      // Counted before the decision, so failed calls use up a number too and the list refers to
      // positions in the whole sequence.
      ++rename_calls;
      if (std::find(calls.begin(), calls.end(), rename_calls) != calls.end()) {
        // The error is returned without touching the disk, just as a rename that failed would
        // leave both names in place.
        return std::make_error_code(std::errc::device_or_resource_busy);
      }
      std::error_code ec;
      fs::rename(from, to, ec);
      return ec;
    };
  }

  // Puts old_store on disk and keeps new_store, with the same UUID but another folder, in memory.
  // This first save uses the default rename, so the counter is still 0 when a test begins.
  void SetUp() override {
    fs::create_directories(base / "old");
    fs::create_directories(base / "new");
    ASSERT_TRUE(old_store.bind(kBindingUuid, base / "old", at(1)));
    ASSERT_TRUE(old_store.save(store_path));
    old_text = read_file(store_path);
    ASSERT_TRUE(new_store.bind(kBindingUuid, base / "new", at(2)));
  }

  int rename_calls = 0;
  RootBindingStore old_store;
  RootBindingStore new_store;
  std::string old_text;
};

TEST_F(RootBindingStoreRenameTest, EveryRenameFailingKeepsTheOldFile) {
  // The first rename tries to install the new file directly and the second to move the old one
  // aside. When both fail the save gives up, and the message carries both errors, the direct
  // attempt's first.
  const auto result = new_store.save(store_path, failing_on({1, 2, 3, 4}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "failed to stage portable root bindings after Device or resource busy: Device or resource busy");
  EXPECT_EQ(read_file(store_path), old_text);
  EXPECT_TRUE(other_files(store_path.parent_path()).empty());
}

TEST_F(RootBindingStoreRenameTest, SecondInstallFailingPutsTheOldFileBack) {
  // Call 1 fails, call 2 moves the old file aside, call 3 fails to install the new one, and call 4
  // puts the old file back. That is why four calls are expected and the old text must return byte
  // for byte.
  const auto result = new_store.save(store_path, failing_on({1, 3}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to install portable root bindings: Device or resource busy");
  EXPECT_EQ(rename_calls, 4);
  EXPECT_EQ(read_file(store_path), old_text);
  EXPECT_TRUE(other_files(store_path.parent_path()).empty());
  EXPECT_EQ(RootBindingStore::load(store_path), old_store);
}

TEST_F(RootBindingStoreRenameTest, FallbackInstallsTheNewFile) {
  ASSERT_TRUE(new_store.save(store_path, failing_on({1})));
  // One failed direct attempt, then the old file is moved aside and the second installation
  // succeeds. The copy set aside has to be removed afterwards, which the last check covers.
  EXPECT_EQ(rename_calls, 3);
  EXPECT_EQ(RootBindingStore::load(store_path), new_store);
  EXPECT_TRUE(other_files(store_path.parent_path()).empty());
}

TEST_F(RootBindingStoreRenameTest, FailedRenameWithoutAnOldFile) {
  fs::remove(store_path);
  // With no old file there is nothing to move aside, so the first failure is final. A second
  // attempt would have succeeded here, as only call 1 is made to fail.
  const auto result = new_store.save(store_path, failing_on({1}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "failed to install portable root bindings: Device or resource busy");
  EXPECT_FALSE(fs::exists(store_path));
  EXPECT_TRUE(other_files(store_path.parent_path()).empty());
}

TEST_F(RootBindingStoreRenameTest, ReplacingKeepsTheFileMode) {
  // Access for the owner alone is set on the old file. The new content arrives as a different file
  // through the rename, so the mode has to be carried over explicitly or it would fall back to the
  // default for new files.
  fs::permissions(store_path, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(new_store.save(store_path));
  EXPECT_EQ(fs::status(store_path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(RootBindingStore::load(store_path), new_store);
}

}  // namespace
}  // namespace quillmar::portable_paths
