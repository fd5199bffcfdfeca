/*
 * Exercises the secret key behind the hashes that stand in for sensitive text in the log. The
 * lower tests call the loader on a bare temporary folder, where the key file is created, reused,
 * or replaced when it cannot be used. The last two tests go through hash_sensitive_value under a
 * scoped home, so the key comes from the support root that the environment gives. Both layers meet
 * in one file in that folder: whatever a load returns must match what the file holds afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/hash.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/runtime/path_utils.h"
#include "tests/support/app_event_log.h"
#include "tests/support/test_env.h"

namespace quillmar::diagnostic_log_commands {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::read_file;
using quillmar::testing::ScopedHome;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

// Gives all bytes the same value, so keys made from 1 and 2 differ everywhere and the tests need
// no randomness.
LogHashKey key_filled_with(unsigned char byte) {
  LogHashKey key{};
  key.fill(byte);
  return key;
}

std::string key_file_bytes(const fs::path& folder) { return read_file(folder / LOG_HASH_KEY_FILE_NAME); }

TEST(LogHashKeyTest, KeyedHashIsStablePerKeyAndDiffersAcrossKeys) {
  const LogHashKey a = key_filled_with(1);
  const LogHashKey b = key_filled_with(2);
  for (std::string_view text : {"", "rain on tin roof", "雨声"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(keyed_sensitive_hash(a, text), keyed_sensitive_hash(a, text));
    EXPECT_NE(keyed_sensitive_hash(a, text), keyed_sensitive_hash(b, text));
    // Sixteen lowercase hex digits spell 8 bytes, whatever the length of the text.
    EXPECT_TRUE(std::regex_match(keyed_sensitive_hash(a, text), std::regex("[0-9a-f]{16}")));
  }
  // One capital letter is enough to change the hash, so the text is not case-folded first.
  EXPECT_NE(keyed_sensitive_hash(a, "rain"), keyed_sensitive_hash(a, "Rain"));
}

TEST(LogHashKeyTest, FirstUseCreatesAnOwnerOnlyKeyThatLaterLoadsReuse) {
  TempDir dir;
  auto first = load_or_create_log_hash_key(dir.path());
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->replaced_reason);

  const fs::path file = dir.path() / LOG_HASH_KEY_FILE_NAME;
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask keeps the set-id and sticky bits as well as the permission bits, so equality also
  // rules those out.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_size, static_cast<off_t>(LOG_HASH_KEY_BYTES));

  auto second = load_or_create_log_hash_key(dir.path());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->key, first->key);
  // Only the key is left in the folder: no temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(LogHashKeyTest, ProcessesStartingTogetherAgreeOnOneKey) {
  TempDir dir;
  constexpr int kLoaders = 8;
  std::vector<LogHashKey> keys(kLoaders);
  std::vector<std::thread> loaders;
  for (int i = 0; i < kLoaders; ++i) {
    // Each thread writes only its own element of a vector that is already full size, so no lock is
    // needed; the joins below make the writes visible before the comparison.
    loaders.emplace_back([&, i] {
      auto load = load_or_create_log_hash_key(dir.path());
      if (load) keys[static_cast<std::size_t>(i)] = load->key;
    });
  }
  for (auto& loader : loaders) loader.join();
  // Loaded after the race, this is the key the folder really kept. A loader that returned a key
  // which another one then overwrote would differ from it.
  auto settled = load_or_create_log_hash_key(dir.path());
  ASSERT_TRUE(settled);
  for (const auto& key : keys) EXPECT_EQ(key, settled->key);
}

TEST(LogHashKeyTest, UnusableKeyFilesAreReplacedWithTheReason) {
  struct Case {
    const char* label;
    void (*make)(const fs::path& file);
    // Only the start is compared, because the text after "unreadable: " comes from the failure
    // itself.
    const char* reason_prefix;
  };
  const Case cases[] = {
      {"empty", [](const fs::path& file) { write_file(file, ""); }, "short: 0 bytes"},
      {"short", [](const fs::path& file) { write_file(file, std::string(31, 'k')); }, "short: 31 bytes"},
      {"link to nowhere", [](const fs::path& file) { fs::create_symlink(file.parent_path() / "gone", file); },
       "unreadable: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path file = dir.path() / LOG_HASH_KEY_FILE_NAME;
    c.make(file);
    auto load = load_or_create_log_hash_key(dir.path());
    ASSERT_TRUE(load) << load.error();
    ASSERT_TRUE(load->replaced_reason);
    EXPECT_TRUE(load->replaced_reason->starts_with(c.reason_prefix)) << *load->replaced_reason;
    // is_symlink looks at the link and not its target, so this fails if the new key was written
    // through the link to "gone".
    EXPECT_FALSE(fs::is_symlink(file));
    // The key handed out must be the one on disk, or the next load would hash the same text
    // differently.
    EXPECT_EQ(key_file_bytes(dir.path()), std::string(load->key.begin(), load->key.end()));
  }
}

TEST(LogHashKeyTest, BytesBeyondTheKeyAreIgnored) {
  TempDir dir;
  const std::string key(LOG_HASH_KEY_BYTES, 'q');
  // The file is longer than a key, yet that is no reason to replace it: the leading bytes are the
  // key.
  write_file(dir.path() / LOG_HASH_KEY_FILE_NAME, key + "trailing");
  auto load = load_or_create_log_hash_key(dir.path());
  ASSERT_TRUE(load) << load.error();
  EXPECT_FALSE(load->replaced_reason);
  EXPECT_EQ(std::string(load->key.begin(), load->key.end()), key);
}

// The logged hash is the installation's key applied to the text: same text, same hash
// within one support folder; another installation (another key) hashes it differently.
TEST(LogHashKeyTest, SensitiveHashUsesTheSupportFolderKey) {
  std::string first_install;
  {
    ScopedHome home;
    auto root = path_utils::quillmar_support_root_from_env();
    ASSERT_TRUE(root);
    first_install = hash_sensitive_value("door slam");
    EXPECT_EQ(hash_sensitive_value("door slam"), first_install);
    auto load = load_or_create_log_hash_key(*root);
    ASSERT_TRUE(load);
    // Recomputing the hash from the folder's own key ties the logged value to that file, beyond
    // merely being stable.
    EXPECT_EQ(keyed_sensitive_hash(load->key, "door slam"), first_install);
    const hash::Sha256 unkeyed = hash::sha256("door slam");
    // The first 8 bytes of the plain digest give the same 16-digit shape, so a difference here
    // comes from the key and not from the length.
    EXPECT_NE(first_install, hash::hex(std::span(unkeyed).first(8)));
  }
  ScopedHome other;
  EXPECT_NE(hash_sensitive_value("door slam"), first_install);
}

TEST(LogHashKeyTest, ReplacingAShortKeyIsLogged) {
  ScopedHome home;
  auto root = path_utils::quillmar_support_root_from_env();
  ASSERT_TRUE(root);
  // The short file must be in place before the first hash under this home, since that call is what
  // loads and replaces the key.
  write_file(*root / LOG_HASH_KEY_FILE_NAME, "abc");
  (void)hash_sensitive_value("x");
  bool found = false;
  for (const auto& line : quillmar::testing::app_event_lines("stderr")) {
    found = found || line.find("log hash key replaced: short: 3 bytes") != std::string::npos;
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace quillmar::diagnostic_log_commands
