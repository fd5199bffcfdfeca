/*
 * Checks the pieces of a file-based exchange between the application and companion programs:
 * signatures, the texts that get signed, session tokens and the files that hold them. A request or
 * response is turned into one canonical line, which is signed with the token as the key; the token
 * itself lives in a .session file inside the exchange folder. Files are written to a temporary
 * sibling and then put in place whole, with private modes unless the user is meant to keep the
 * file. The tests work on real temporary folders and look at contents, modes and leftover names.
 */
#include "core/runtime/local_ipc.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_env.h"

namespace quillmar::local_ipc {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::read_file;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

// Uses lstat so that a link is reported as itself and not as its target. The mask drops the file
// type and keeps the permission, setuid, setgid and sticky bits. If lstat fails, the check fails
// and the zeroed struct gives mode 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Sorted because directory iteration has no defined order and the tests compare whole lists.
// Hidden names are included, which is what reveals a leftover temporary file.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Stricter than is_valid_session_token, which also accepts upper case: this is the form of newly
// generated tokens.
bool is_lower_hex_token(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// ---- signatures --------------------------------------------------------------------------

TEST(LocalIpcSign, ReproducesRfc4231Vectors) {
  struct Case {
    std::string key;
    std::string data;
    std::string expected;
  };
  std::string key4;
  // Builds the 25 key bytes 0x01 to 0x19.
  for (char c = 1; c <= 25; ++c) key4.push_back(c);
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key4, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      // Keys longer than the 64-byte block are hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
       "be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) EXPECT_EQ(sign_message(c.key, c.data), c.expected) << c.data.substr(0, 20);
}

TEST(LocalIpcSign, KeyIsTheTokenText) {
  // The 64 hexadecimal characters themselves are the key, not the 32 bytes they spell.
  EXPECT_EQ(sign_message(std::string(64, 'a'), "v1|req|ping|N"),
            "cee323cd77f3d6e87fed920ad7575a5abe27c7c8f7cc77eea14e3bb76f6fe1af");
}

// White space is trimmed from the signature only; the message and the token are taken as they are.
// The hexadecimal digits must be lower case.
TEST(LocalIpcVerify, TrimsWhiteSpaceAndIsCaseSensitive) {
  const std::string token(64, 'b');
  const std::string message = "v1|res|n-1|ok|";
  const std::string good = sign_message(token, message);
  std::string upper = good;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string signature;
    bool expected;
  };
  const Case cases[] = {
      {good, true},
      {"  " + good + "  ", true},
      {good + "\n", true},
      {"\t" + good + "\r\n", true},
      {"\xe3\x80\x80" + good + "\xc2\xa0", true},  // Unicode white space
      {upper, false},
      {good.substr(1), false},
      {good + "0", false},
      {good.substr(0, 63) + (good[63] == '0' ? "1" : "0"), false},
      {"", false},
      {"   ", false},
  };
  // One of the cases changes only the last of the 64 digits, to 1 if it is 0 and to 0 otherwise,
  // so it differs from the right signature whatever that ends in. A comparison that stopped early
  // would accept it.
  for (const auto& c : cases) EXPECT_EQ(verify_message(token, message, c.signature), c.expected) << c.signature;
  EXPECT_FALSE(verify_message(std::string(64, 'c'), message, good));
  // One added space in the message must change the signature.
  EXPECT_FALSE(verify_message(token, message + " ", good));
}

// ---- canonical texts ---------------------------------------------------------------------

TEST(LocalIpcCanonical, RequestText) {
  struct Case {
    std::string type;
    std::string nonce;
    CanonicalPairs pairs;
    std::string expected;
  };
  // A pair with an empty value still appears, as in file=, while an empty list adds nothing, not
  // even a bar after the nonce. Both sides must therefore build the same pairs in the same order,
  // or their signatures differ.
  const Case cases[] = {
      {"ping", "N", {{"file", ""}, {"track", ""}, {"position", ""}, {"mode", ""}, {"name", ""}},
       "v1|req|ping|N|file=|track=|position=|mode=|name="},
      {"ping", "N", {}, "v1|req|ping|N"},
      // Verbatim: no escaping, sorting or trimming.
      {"insert", " n ", {{"z", "a|b=c"}, {"a", " 1 "}}, "v1|req|insert| n |z=a|b=c|a= 1 "},
      {"insert", "n", {{"position", canonical_number(-7)}, {"track", canonical_number(std::nullopt)}},
       "v1|req|insert|n|position=-7|track="},
  };
  for (const auto& c : cases) EXPECT_EQ(companion_request_canonical(c.type, c.nonce, c.pairs), c.expected);
}

// The last field is always present: without a text the line still ends in a bar. A text is written
// out for successful responses too, not only for errors.
TEST(LocalIpcCanonical, ResponseText) {
  EXPECT_EQ(companion_response_canonical("N", true, std::nullopt), "v1|res|N|ok|");
  EXPECT_EQ(companion_response_canonical("N", false, "T"), "v1|res|N|err|T");
  EXPECT_EQ(companion_response_canonical("N", true, "done|x"), "v1|res|N|ok|done|x");
  EXPECT_EQ(companion_response_canonical("N", false, std::nullopt), "v1|res|N|err|");
}

TEST(LocalIpcCanonical, NumberText) {
  // A missing number gives an empty text and zero gives 0, so the two stay distinct in the signed
  // line. The smallest 64-bit value is included because its magnitude does not fit in the signed
  // type.
  const std::pair<std::optional<std::int64_t>, std::string> cases[] = {
      {std::nullopt, ""},
      {0, "0"},
      {42, "42"},
      {-7, "-7"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
  };
  for (const auto& [number, expected] : cases) EXPECT_EQ(canonical_number(number), expected);
}

// ---- tokens ------------------------------------------------------------------------------

TEST(LocalIpcToken, GeneratedTokensAreFreshLowercaseHex) {
  auto a = generate_session_token();
  auto b = generate_session_token();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(is_lower_hex_token(*a)) << *a;
  EXPECT_NE(*a, *b);
}

TEST(LocalIpcToken, Validity) {
  // Exactly 64 hexadecimal digits in either case are valid. Nothing is trimmed here, so a caller
  // reading a token from a file has to remove the line end first.
  const std::pair<std::string, bool> cases[] = {
      {std::string(64, 'a'), true},
      {std::string(64, 'F'), true},
      {std::string(32, '0') + std::string(32, 'E'), true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(63, 'a') + "g", false},
      {std::string(63, 'a') + " ", false},
      {"", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_session_token(text), valid) << text;
}

// The token is kept in memory per folder for the life of the process, and the file is written only
// when it is made. This differs from load_or_create_session_token, which takes over a valid token
// already in the file.
TEST(LocalIpcToken, AppOwnedTokenIsMadeOncePerFolderPerRun) {
  TempDir dir;
  const fs::path folder = dir.path() / "reaper" / "exchange";
  const fs::path file = folder / ".session";
  // A file left by an earlier run is replaced, not read.
  const std::string earlier(64, 'd');
  write_file(file, earlier + "\n");

  auto first = app_owned_session_token(folder);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(is_lower_hex_token(*first));
  EXPECT_NE(*first, earlier);
  // The file holds the token followed by a line end, while the returned value has none.
  EXPECT_EQ(read_file(file), *first + "\n");
  EXPECT_EQ(mode_of(file), 0600u);

  // The second call answers from memory: the file is not written again.
  write_file(file, "changed");
  auto second = app_owned_session_token(folder);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(read_file(file), "changed");

  // Another folder has its own token.
  auto other = app_owned_session_token(dir.path() / "resolve");
  ASSERT_TRUE(other);
  EXPECT_NE(*other, *first);
}

TEST(LocalIpcToken, AppOwnedTokenConcurrentFirstUseMakesOneToken) {
  TempDir dir;
  const fs::path folder = dir.path() / "exchange";
  std::vector<std::string> tokens(8);
  std::vector<std::thread> threads;
  // The vector has its final size already, so each thread can safely write through the reference
  // to its own element.
  for (auto& token : tokens) {
    threads.emplace_back([&] { token = app_owned_session_token(folder).value_or("error"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& token : tokens) EXPECT_EQ(token, tokens[0]);
  // Also catches the case where every call failed: all elements would then equal "error" and pass
  // the comparison above, but the file would not hold that text.
  EXPECT_EQ(read_file(folder / ".session"), tokens[0] + "\n");
}

TEST(LocalIpcToken, AppOwnedTokenReportsFolderErrorAndRecordsNothing) {
  TempDir dir;
  // A regular file stands where a folder is needed, so creating the exchange folder below it must
  // fail.
  write_file(dir.path() / "blocker", "x");
  auto token = app_owned_session_token(dir.path() / "blocker" / "exchange");
  ASSERT_FALSE(token);
  EXPECT_TRUE(token.error().starts_with("failed to create folder")) << token.error();
  // Nothing was recorded: once the way is clear the next call makes the token.
  fs::remove(dir.path() / "blocker");
  auto retried = app_owned_session_token(dir.path() / "blocker" / "exchange");
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(read_file(dir.path() / "blocker" / "exchange" / ".session"), *retried + "\n");
}

TEST(LocalIpcToken, StoredTokenIsReturnedExactlyAndMadePrivate) {
  TempDir dir;
  const fs::path folder = dir.path() / "premiere";
  const fs::path file = folder / ".session";
  // Upper case and digits, unlike anything the generator makes, so a regenerated or lower-cased
  // token would be noticed.
  const std::string stored = std::string(40, 'A') + std::string(24, '9');
  write_file(file, "  " + stored + "\n");
  ::chmod(file.c_str(), 0644);

  auto token = load_or_create_session_token(folder);
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, stored);
  EXPECT_EQ(mode_of(file), 0600u);
  // Only the mode was corrected. The surrounding white space is trimmed from the result, but the
  // file is not rewritten.
  EXPECT_EQ(read_file(file), "  " + stored + "\n");
}

TEST(LocalIpcToken, InvalidStoredTokenIsReplaced) {
  // In order: one digit short, a wrong last character, a valid token followed by a byte that is
  // not UTF-8, and an empty file.
  const std::string invalid_contents[] = {
      std::string(63, 'a') + "\n",
      std::string(63, 'a') + "x\n",
      std::string(64, 'a') + "\xff",
      "",
  };
  for (const auto& content : invalid_contents) {
    // Each content gets a folder of its own, so no token from an earlier round can be picked up.
    TempDir dir;
    const fs::path file = dir.path() / ".session";
    write_file(file, content);
    auto token = load_or_create_session_token(dir.path());
    ASSERT_TRUE(token) << token.error();
    EXPECT_TRUE(is_lower_hex_token(*token));
    EXPECT_EQ(read_file(file), *token + "\n");
    EXPECT_EQ(mode_of(file), 0600u);
  }
}

TEST(LocalIpcToken, LoadOrCreateKeepsTokenAcrossCalls) {
  TempDir dir;
  const fs::path folder = dir.path() / "audition" / "bridge";
  auto first = load_or_create_session_token(folder);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(mode_of(folder), 0700u);
  // Every missing folder on the way is made private, not only the last one.
  EXPECT_EQ(mode_of(dir.path() / "audition"), 0700u);
  auto second = load_or_create_session_token(folder);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
}

TEST(LocalIpcToken, LinkInPlaceOfTokenFileIsReplacedNotFollowed) {
  TempDir dir;
  const fs::path outside = dir.path() / "outside.txt";
  // The linked file holds a valid token, so code that followed the link would return it. Getting a
  // different one shows that the link was not read through.
  const std::string outside_token(64, 'c');
  write_file(outside, outside_token);
  ::chmod(outside.c_str(), 0644);
  const fs::path folder = dir.path() / "bridge";
  fs::create_directories(folder);
  fs::create_symlink(outside, folder / ".session");

  auto token = load_or_create_session_token(folder);
  ASSERT_TRUE(token);
  EXPECT_NE(*token, outside_token);
  EXPECT_FALSE(fs::is_symlink(folder / ".session"));
  EXPECT_EQ(read_file(outside), outside_token);
  // Setting the private mode through the link would have changed this file to 0600.
  EXPECT_EQ(mode_of(outside), 0644u);
}

// ---- private files -----------------------------------------------------------------------

TEST(LocalIpcPrivateFile, TempPathIsHiddenSiblingWithProcessId) {
  const std::string pid = std::to_string(::getpid());
  // The name is a dot, the target's name, the process id and .tmp. When the target has no name, or
  // one that is not valid UTF-8, the word tmp takes its place, as the last two checks show.
  EXPECT_EQ(private_temp_path("/x/y/request.json"), fs::path("/x/y/.request.json." + pid + ".tmp"));
  EXPECT_EQ(private_temp_path("request.json"), fs::path(".request.json." + pid + ".tmp"));
  EXPECT_EQ(private_temp_path("/x/y/"), fs::path("/x/y/.tmp." + pid + ".tmp"));
  EXPECT_EQ(private_temp_path("/x/bad\xff"), fs::path("/x/.tmp." + pid + ".tmp"));
}

// With 250 characters, the two dots and .tmp alone bring the name to 256 before the process id is
// added, which is over the usual limit of 255 bytes. The short form is used instead.
TEST(LocalIpcPrivateFile, TempPathOfALongNameStaysWithinTheNameLimit) {
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(private_temp_path("/x/" + std::string(250, 'n')), fs::path("/x/.tmp." + pid + ".tmp"));
}

// What interrupted writes left: this process's own temporary file (the write's first
// step removes it) and the files of writers that no longer run, in the current naming
// and in the one earlier versions used. A running writer's file stays.
TEST(LocalIpcPrivateFile, LeftoversOfInterruptedWritesAreRemoved) {
  TempDir dir;
  const fs::path target = dir.path() / "request.json";
  const std::string dead = std::to_string(quillmar::testing::ended_process_id());
  write_file(private_temp_path(target), "half of an earlier write");
  write_file(dir.path() / (".request.json." + dead + ".tmp"), "killed writer");
  write_file(dir.path() / (".request.json." + dead + ".12.tmp"), "killed writer, older naming");
  // Process 1 is always running, so this file counts as belonging to a live writer and must stay.
  write_file(dir.path() / ".request.json.1.tmp", "a running writer");
  write_file(dir.path() / (".other.json." + dead + ".tmp"), "another target's");

  ASSERT_TRUE(write_private_atomic(target, "new"));

  EXPECT_EQ(read_file(target), "new");
  // What remains are the other target's file, although its writer is gone, the live writer's file
  // and the new target. Cleaning up is limited to temporary names made for the same target.
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{".other.json." + dead + ".tmp", ".request.json.1.tmp", "request.json"}));
}

TEST(LocalIpcPrivateFile, CreatesPrivateFolderAndFileAndLeavesNoTemp) {
  TempDir dir;
  const fs::path target = dir.path() / "new" / "nested" / "request.json";
  ASSERT_TRUE(write_private_atomic(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(dir.path() / "new"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "new" / "nested"), 0700u);

  ASSERT_TRUE(write_private_atomic(target, "second, longer"));
  EXPECT_EQ(read_file(target), "second, longer");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"request.json"});
}

// A file the user keeps (an exported document) takes the modes the umask leaves, for
// the file and for the folders made on the way, and is still replaced whole.
TEST(LocalIpcSharedFile, TakesTheUsersUsualModes) {
  TempDir dir;
  const fs::path target = dir.path() / "exports" / "theme.json";
  // The first mask gives 0666 without 022, which is 0644, and the second gives 0600. The second
  // write replaces the file from the first, so its mode must come from the current umask and not
  // from the file it replaces.
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    // The umask belongs to the whole process. It is restored right after the write and before any
    // ASSERT, because a failing ASSERT leaves the function and would pass the changed mask on to
    // later tests.
    const mode_t previous = ::umask(mask);
    const auto written = write_shared_atomic(target, "v" + std::to_string(mask));
    ::umask(previous);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(mode_of(target), 0666u & ~mask);
    EXPECT_EQ(read_file(target), "v" + std::to_string(mask));
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"theme.json"});
  }
  // The mask 022 turns 0777 into 0755. The second round finds the folder in place and must not
  // narrow it to 0700.
  EXPECT_EQ(mode_of(dir.path() / "exports"), 0755u);  // made under the first umask
}

// Only folders made by the write become private; one that already exists may be shared with other
// programs. The file itself is replaced and ends up with 0600 whatever mode the old one had.
TEST(LocalIpcPrivateFile, ExistingFolderKeepsItsMode) {
  TempDir dir;
  const fs::path folder = dir.path() / "editor-scripts";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  const fs::path target = folder / "companion.lua";
  write_file(target, "old");
  ::chmod(target.c_str(), 0644);

  ASSERT_TRUE(write_private_atomic(target, "new"));
  EXPECT_EQ(mode_of(folder), 0755u);
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(read_file(target), "new");
}

TEST(LocalIpcPrivateFile, ReplacesALinkRatherThanWritingThroughIt) {
  TempDir dir;
  const fs::path outside = dir.path() / "outside";
  write_file(outside, "keep");
  const fs::path target = dir.path() / "request.json";
  fs::create_symlink(outside, target);
  ASSERT_TRUE(write_private_atomic(target, "new"));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(read_file(target), "new");
  // Opening the target for writing would have followed the link and overwritten this file.
  EXPECT_EQ(read_file(outside), "keep");
}

TEST(LocalIpcPrivateFile, Errors) {
  TempDir dir;
  write_file(dir.path() / "file", "x");
  // The parent is a regular file, so the folder for the target cannot be made.
  auto under_file = write_private_atomic(dir.path() / "file" / "x.json", "data");
  ASSERT_FALSE(under_file);
  EXPECT_TRUE(under_file.error().starts_with("failed to ")) << under_file.error();

  fs::create_directories(dir.path() / "folder");
  // A file cannot take the place of a folder, so this write fails at its target. The listing below
  // shows that the temporary file is removed on this path too.
  auto onto_folder = write_private_atomic(dir.path() / "folder", "data");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"file", "folder"}));
  // A path that ends in a separator names no file, so it must be refused.
  EXPECT_FALSE(write_private_atomic(dir.path() / "x" / "", "data"));
}

// The temporary name contains the process id but nothing about the thread, so all eight threads
// would use the same one, and a write starts by removing it. Writes within a process must
// therefore not overlap, or one would delete or mix up another's file.
TEST(LocalIpcPrivateFile, ConcurrentWritersLeaveOneCompleteFile) {
  TempDir dir;
  const fs::path target = dir.path() / "exchange" / "request.json";
  constexpr int kThreads = 8;
  constexpr int kWrites = 25;
  std::vector<std::string> contents;
  // Each content has its own letter and length: thread 2 writes 65538 times the letter c. A mixed
  // or cut-off file would equal none of them.
  for (int t = 0; t < kThreads; ++t) contents.push_back(std::string(64 * 1024 + t, static_cast<char>('a' + t)));
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value, since the loop variable changes while the threads run. Each
    // thread counts its failures in its own element, so no lock is needed.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        if (!write_private_atomic(target, contents[t])) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
  const std::string final_content = read_file(target);
  // Which writer comes last is not defined, so any one of the complete contents is accepted.
  EXPECT_NE(std::find(contents.begin(), contents.end(), final_content), contents.end())
      << "size " << final_content.size();
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"request.json"});
  EXPECT_EQ(mode_of(target), 0600u);
}

}  // namespace
}  // namespace quillmar::local_ipc
